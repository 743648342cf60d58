/*
 * Feeds fixed bytes to ReadTerminalKey and checks how control bytes, escape sequences and pastes
 * turn into single keys. The scripted terminal gives one byte for each read and then reports a
 * timeout or the end of input at once, so both ways a sequence can break off are tested without
 * real waiting.
 */
#include "task/settings/terminal_keys.h"

#include <gtest/gtest.h>

#include <deque>

namespace gtquery {
namespace {

// A terminal whose input is a fixed byte string; after it, only timeouts (or the end of input).
class ScriptedTerminal final : public term::Terminal {
public:
    explicit ScriptedTerminal(std::string input, bool endAfter = false)
        : in_(input.begin(), input.end()), end_(endAfter) {}
    void Write(const std::string& bytes) override { out += bytes; }
    int ReadByte(int) override {
        if (in_.empty()) return end_ ? kEndOfInput : kTimeout;
        // Keeps bytes from 0x80 up from turning negative where char is signed.
        unsigned char c = static_cast<unsigned char>(in_.front());
        in_.pop_front();
        return c;
    }
    std::string out;

private:
    std::deque<char> in_;
    bool end_;
};

using K = TerminalKey::Kind;

TEST(TerminalKeys, DecodesWhatARawTerminalSends) {
    // The lone escape byte has to come last, as only the silence after it tells the Escape key
    // from the start of a sequence. The tab between the paste markers must stay text and not
    // become a Tab key.
    ScriptedTerminal t(std::string("a\t\x1b[Z\r\n\x7f\x08\x1b[C\x1bOP\x1b[3~ \x03\x16\x1b[A\x1b[B\x1bOA\x1b[1;5A") +
                       "\x1b[200~12\tx\x1b[201~" + "\x1b");
    const std::vector<std::pair<K, char>> want = {
        {K::Char, 'a'},    {K::Tab, 0},       {K::BackTab, 0}, {K::Enter, 0},  {K::Enter, 0},
        {K::Backspace, 0}, {K::Backspace, 0}, {K::Other, 0},   {K::Other, 0},  {K::Other, 0},
        {K::Char, ' '},    {K::Char, 3},      {K::Char, 22},   {K::Up, 0},     {K::Down, 0},
        {K::Up, 0},        {K::Other, 0},     {K::Paste, 0},   {K::Escape, 0}, {K::None, 0},
    };
    // The last read finds the script used up and must give None.
    for (size_t i = 0; i < want.size(); ++i) {
        TerminalKey k = ReadTerminalKey(t, 0);
        EXPECT_EQ(k.kind, want[i].first) << i;
        if (k.kind == K::Char) {
            EXPECT_EQ(k.ch, want[i].second) << i;
        }
        if (k.kind == K::Paste) {
            EXPECT_EQ(k.text, "12\tx");
        }
    }
}

TEST(TerminalKeys, EndOfInputIsReported) {
    ScriptedTerminal t("", true);
    EXPECT_EQ(ReadTerminalKey(t, 0).kind, K::EndOfInput);
    ScriptedTerminal cut("\x1b[200~12", true);  // a paste cut short keeps what came
    TerminalKey k = ReadTerminalKey(cut, 0);
    EXPECT_EQ(k.kind, K::Paste);
    EXPECT_EQ(k.text, "12");
}

}  // namespace
}  // namespace gtquery
