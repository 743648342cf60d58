#pragma once
// TStrOrderList: map from text keys to values, kept sorted by an ordinal, case-sensitive byte
// comparison; lookup is a binary search, entries can be read by index in key order. Keys are
// unique: adding an existing key fails and changes nothing. No lock: each user touches it from
// one thread at a time.
#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace gtquery {

template <class V>
class TStrOrderList {
public:
    struct TStrOrderListNode {
        std::string key;
        V value;
    };

    // False (and nothing changed) when the key is already present.
    bool Add(const std::string& key, V value) {
        auto it = LowerBound(key);
        if (it != nodes_.end() && it->key == key) return false;
        nodes_.insert(it, TStrOrderListNode{key, std::move(value)});
        return true;
    }
    // Index of the key in key order, or -1.
    ptrdiff_t IndexOf(std::string_view key) const {
        auto it = LowerBound(key);
        if (it == nodes_.end() || it->key != key) return -1;
        return it - nodes_.begin();
    }
    V* Find(std::string_view key) {
        ptrdiff_t i = IndexOf(key);
        return i < 0 ? nullptr : &nodes_[size_t(i)].value;
    }
    const V* Find(std::string_view key) const {
        ptrdiff_t i = IndexOf(key);
        return i < 0 ? nullptr : &nodes_[size_t(i)].value;
    }
    bool Delete(std::string_view key) {
        ptrdiff_t i = IndexOf(key);
        if (i < 0) return false;
        nodes_.erase(nodes_.begin() + i);
        return true;
    }
    size_t Count() const { return nodes_.size(); }
    const std::string& Key(size_t index) const { return nodes_.at(index).key; }
    V& Value(size_t index) { return nodes_.at(index).value; }
    const V& Value(size_t index) const { return nodes_.at(index).value; }
    void Clear() { nodes_.clear(); }

private:
    // std::string's comparison is an unsigned byte comparison (char_traits<char>::compare).
    typename std::vector<TStrOrderListNode>::iterator LowerBound(std::string_view key) {
        return std::lower_bound(nodes_.begin(), nodes_.end(), key, [](const TStrOrderListNode& n, std::string_view k) {
            return std::string_view(n.key) < k;
        });
    }
    typename std::vector<TStrOrderListNode>::const_iterator LowerBound(std::string_view key) const {
        return std::lower_bound(nodes_.begin(), nodes_.end(), key, [](const TStrOrderListNode& n, std::string_view k) {
            return std::string_view(n.key) < k;
        });
    }
    std::vector<TStrOrderListNode> nodes_;
};

}  // namespace gtquery
