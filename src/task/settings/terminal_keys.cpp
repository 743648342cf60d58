#include "task/settings/terminal_keys.h"

namespace gtquery {

namespace {

// The bytes of an escape sequence follow at once; a lone Escape is followed by nothing for a while.
constexpr int kSequenceWaitMs = 50;
constexpr int kPasteWaitMs = 1000;

TerminalKey Key(TerminalKey::Kind kind) {
    TerminalKey k;
    k.kind = kind;
    return k;
}

// Reads a bracketed paste up to its closing ESC [ 2 0 1 ~.
TerminalKey ReadPaste(term::Terminal& t) {
    static const std::string kEnd = "\x1b[201~";
    TerminalKey k = Key(TerminalKey::Kind::Paste);
    for (;;) {
        int b = t.ReadByte(kPasteWaitMs);
        if (b < 0) break;  // the terminal went quiet or away: keep what came
        k.text.push_back(char(b));
        if (k.text.size() >= kEnd.size() && k.text.compare(k.text.size() - kEnd.size(), kEnd.size(), kEnd) == 0) {
            k.text.resize(k.text.size() - kEnd.size());
            break;
        }
    }
    return k;
}

TerminalKey ReadEscape(term::Terminal& t) {
    int b = t.ReadByte(kSequenceWaitMs);
    if (b == term::Terminal::kTimeout) return Key(TerminalKey::Kind::Escape);
    if (b == term::Terminal::kEndOfInput) return Key(TerminalKey::Kind::EndOfInput);
    if (b == 'O') {  // SS3: arrows in application mode, function keys
        int c = t.ReadByte(kSequenceWaitMs);
        if (c == 'A') return Key(TerminalKey::Kind::Up);
        if (c == 'B') return Key(TerminalKey::Kind::Down);
        return Key(TerminalKey::Kind::Other);
    }
    if (b != '[') return Key(TerminalKey::Kind::Other);  // Alt+key
    std::string params;
    for (;;) {
        int c = t.ReadByte(kSequenceWaitMs);
        if (c < 0) return Key(TerminalKey::Kind::Other);
        if (c >= 0x40 && c <= 0x7E) {
            if (c == 'Z') return Key(TerminalKey::Kind::BackTab);
            if (c == 'A' && params.empty()) return Key(TerminalKey::Kind::Up);
            if (c == 'B' && params.empty()) return Key(TerminalKey::Kind::Down);
            if (c == '~' && params == "200") return ReadPaste(t);
            return Key(TerminalKey::Kind::Other);  // other arrows, Home, Delete, ...
        }
        params.push_back(char(c));
        if (params.size() > 16) return Key(TerminalKey::Kind::Other);
    }
}

}  // namespace

TerminalKey ReadTerminalKey(term::Terminal& terminal, int waitMs) {
    int b = terminal.ReadByte(waitMs);
    if (b == term::Terminal::kTimeout) return Key(TerminalKey::Kind::None);
    if (b == term::Terminal::kEndOfInput) return Key(TerminalKey::Kind::EndOfInput);
    switch (b) {
        case 0x1b: return ReadEscape(terminal);
        case '\t': return Key(TerminalKey::Kind::Tab);
        case '\r':
        case '\n': return Key(TerminalKey::Kind::Enter);
        case 0x7f:
        case 0x08: return Key(TerminalKey::Kind::Backspace);
        default: {
            TerminalKey k = Key(TerminalKey::Kind::Char);
            k.ch = char(b);
            return k;
        }
    }
}

}  // namespace gtquery
