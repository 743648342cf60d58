// ChildProcess's stdin pipe and the clean stop request, with this test program as the child: started
// with GTQ_CHILD_PROCESS_ROLE set, it plays the role and ends before any test runs.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include "fixtures/wait.h"
#include "platform/child_process.h"
#include "platform/os/os.h"

namespace gtquery::os {
namespace {

constexpr const char* kRoleVariable = "GTQ_CHILD_PROCESS_ROLE";

void Say(const std::string& line) { std::cout << line << std::endl; }

[[noreturn]] void End(int code) {
    std::cout.flush();
    std::fflush(stdout);
    std::_Exit(code);
}

// echo: copies stdin to stdout until its end, then says how many lines it read.
// stop-requests: reports each termination request; the first one ends nothing, the second one ends
// the process with the signal number. Between them, a "probe" line on stdin is answered at once,
// which shows whether a second request was seen before one was sent.
// exit: ends at once with 7, never reading stdin.
bool PlayRoleIfAsked() {
    const auto role = GetEnv(kRoleVariable);
    if (!role) return false;
    if (*role == "echo") {
        int lines = 0;
        std::string line;
        while (std::getline(std::cin, line)) {
            std::cout << line << '\n';
            ++lines;
        }
        std::cout << "end of input after " << lines << " lines\n";
        End(0);
    }
    if (*role == "stop-requests") {
        BlockTerminationSignals();
        Say("ready");
        const int first = WaitTerminationSignal();
        Say("request 1: " + std::to_string(first));
        std::thread([] {
            const int second = WaitTerminationSignal();
            Say("request 2");
            End(second);
        }).detach();
        std::string line;
        while (std::getline(std::cin, line))
            if (line == "probe") Say("probed");
        for (;;) SleepMs(1000);  // the second request ends the process
    }
    if (*role == "exit") End(7);
    End(99);
}

const bool kPlayedRole = PlayRoleIfAsked();

// This program by a path ChildProcess takes (the file system's own form on Unix).
std::string SelfPath() {
#ifdef _WIN32
    return ExecutablePath();
#else
    return GbkToUtf8(ExecutablePath());
#endif
}

class ChildProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(kPlayedRole);
        folder_ =
            std::filesystem::temp_directory_path() / ("gtq_child_process_" + std::to_string(CurrentProcessId()) + "_" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override {
        child_.reset();
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }

    void StartRole(const std::string& role, bool pipeInput = true) {
        SetEnv(kRoleVariable, role);
        std::string error;
        child_ = ChildProcess::Start({SelfPath()}, ChildProcess::Options{OutputFile(), pipeInput}, &error);
        UnsetEnv(kRoleVariable);
        ASSERT_NE(child_, nullptr) << error;
    }
    std::string OutputFile() const { return (folder_ / "out.txt").string(); }
    std::string Output() const {
        std::string text = ReadFile(OutputFile()).value_or("");
        std::string plain;  // without the carriage returns of a text-mode stdout
        for (char c : text)
            if (c != '\r') plain += c;
        return plain;
    }
    bool WaitForOutput(const std::string& text, int timeoutMs = 30000) const {
        return testing::WaitUntil([&] { return Output().find(text) != std::string::npos; },
                                  std::chrono::milliseconds(timeoutMs));
    }

    std::filesystem::path folder_;
    std::unique_ptr<ChildProcess> child_;
};

TEST_F(ChildProcessTest, InputReachesTheChildAndClosingItEndsTheInput) {
    StartRole("echo");
    // More than a pipe buffer holds: the writes wait for the child to read.
    std::string block;
    for (int i = 0; i < 4000; ++i) block += "line " + std::to_string(i) + " of the large block\n";
    ASSERT_TRUE(child_->WriteInput("first\n"));
    ASSERT_TRUE(child_->WriteInput(block));
    child_->CloseInput();
    EXPECT_FALSE(child_->WriteInput("after the close\n"));
    auto rc = child_->Wait(60000);
    ASSERT_TRUE(rc.has_value()) << "the child never saw the end of its input";
    EXPECT_EQ(*rc, 0);
    EXPECT_EQ(Output(), "first\n" + block + "end of input after 4001 lines\n");
}

TEST_F(ChildProcessTest, WritingToAChildThatEndedFailsWithoutHarm) {
    StartRole("exit");
    auto rc = child_->Wait(30000);
    ASSERT_TRUE(rc.has_value());
    EXPECT_EQ(*rc, 7);
    // The read end is gone with the child: the write fails instead of ending this process.
    EXPECT_FALSE(child_->WriteInput(std::string(100000, 'x')));
    EXPECT_FALSE(child_->WriteInput("again\n"));
}

TEST_F(ChildProcessTest, WithoutAnInputPipeNothingIsWritten) {
    StartRole("exit", /*pipeInput=*/false);
    EXPECT_FALSE(child_->WriteInput("x\n"));
    child_->CloseInput();
    auto rc = child_->Wait(30000);
    ASSERT_TRUE(rc.has_value());
    EXPECT_EQ(*rc, 7);
}

TEST_F(ChildProcessTest, EachTerminateIsOneCleanStopRequest) {
    StartRole("stop-requests");
    ASSERT_TRUE(WaitForOutput("ready\n")) << Output();
    child_->Terminate();
    ASSERT_TRUE(WaitForOutput("request 1: 15\n")) << Output();
    // The first request is taken: nothing is pending until the next one is sent.
    ASSERT_TRUE(child_->WriteInput("probe\n"));
    ASSERT_TRUE(WaitForOutput("probed\n")) << Output();
    EXPECT_EQ(Output().find("request 2"), std::string::npos) << Output();
    child_->Terminate();
    auto rc = child_->Wait(30000);
    ASSERT_TRUE(rc.has_value()) << Output();
    EXPECT_EQ(*rc, 15) << "a clean stop returns the request; a killed child reports 128 + 15";
    EXPECT_EQ(Output(), "ready\nrequest 1: 15\nprobed\nrequest 2\n");
}

}  // namespace
}  // namespace gtquery::os
