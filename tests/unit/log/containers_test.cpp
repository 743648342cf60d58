/*
 * Exercises a list of values under string keys, kept in byte order, and a queue that owns its
 * values and takes them from several threads. The list is filled and then read back by key and by
 * position. The queue is tested first from one thread, then with pushers running while the test's
 * own thread pops.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "log/my_queue.h"
#include "log/str_order_list.h"

using namespace gtquery;

TEST(TStrOrderList, SortedByOrdinalBytesAndUnique) {
    TStrOrderList<int> list;
    EXPECT_TRUE(list.Add("b", 1));
    EXPECT_TRUE(list.Add("B", 2));
    EXPECT_TRUE(list.Add("a", 3));
    EXPECT_TRUE(list.Add("\xB2\xE9", 4));  // a GBK character sorts after every ASCII byte
    EXPECT_TRUE(list.Add("ab", 5));
    EXPECT_FALSE(list.Add("a", 99));  // an existing key changes nothing
    ASSERT_EQ(list.Count(), 5u);
    const char* order[] = {"B", "a", "ab", "b", "\xB2\xE9"};
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(list.Key(i), order[i]) << i;
    EXPECT_EQ(*list.Find("a"), 3);
    EXPECT_EQ(list.Find("A"), nullptr);  // case-sensitive
    EXPECT_EQ(list.IndexOf("b"), 3);
    EXPECT_EQ(list.IndexOf("c"), -1);
    EXPECT_TRUE(list.Delete("ab"));
    EXPECT_FALSE(list.Delete("ab"));
    EXPECT_EQ(list.IndexOf("b"), 2);
    list.Clear();
    EXPECT_EQ(list.Count(), 0u);
    EXPECT_EQ(list.Find("b"), nullptr);
}

// Keys go in by falling number, and byte order is not number order either: k10 lies before k2.
// Only real sorting passes the last loop.
TEST(TStrOrderList, LookupAcrossManyKeys) {
    TStrOrderList<int> list;
    for (int i = 999; i >= 0; --i) ASSERT_TRUE(list.Add("k" + std::to_string(i), i));
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(*list.Find("k" + std::to_string(i)), i);
    for (size_t i = 1; i < list.Count(); ++i) ASSERT_LT(list.Key(i - 1), list.Key(i));
}

TEST(TMyQueue, FirstInFirstOutAndNullWhenEmpty) {
    TMyQueue<int> q;
    EXPECT_EQ(q.Pop(), nullptr);
    q.Push(std::make_unique<int>(1));
    q.Push(std::make_unique<int>(2));
    EXPECT_EQ(q.Count(), 2u);
    EXPECT_EQ(*q.Pop(), 1);
    q.Push(std::make_unique<int>(3));
    EXPECT_EQ(*q.Pop(), 2);
    EXPECT_EQ(*q.Pop(), 3);
    EXPECT_EQ(q.Pop(), nullptr);
}

TEST(TMyQueue, ConcurrentPushersAndOnePopperLoseNothing) {
    TMyQueue<int> q;
    constexpr int kThreads = 4, kEach = 2000;
    std::vector<std::thread> pushers;
    for (int t = 0; t < kThreads; ++t)
        pushers.emplace_back([&q, t] {
            for (int i = 0; i < kEach; ++i) q.Push(std::make_unique<int>(t * kEach + i));
        });
    // A value names its pusher: 4001 / 2000 gives thread 2, and the rest is its item 1. Starting
    // at -1 lets thread 0's first value, 0, pass the strict comparison.
    std::vector<int> lastOf(kThreads, -1);
    std::set<int> seen;
    // Pop also answers null while the pushers are merely behind, so the loop ends on 8000 distinct
    // values and not on an empty queue.
    while (seen.size() < size_t(kThreads * kEach)) {
        if (auto v = q.Pop()) {
            int t = *v / kEach;
            ASSERT_GT(*v, lastOf[size_t(t)]);  // each pusher's order is kept
            lastOf[size_t(t)] = *v;
            seen.insert(*v);
        } else {
            std::this_thread::yield();
        }
    }
    for (auto& p : pushers) p.join();
    EXPECT_EQ(q.Pop(), nullptr);
}
