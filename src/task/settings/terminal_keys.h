#pragma once
// Keys as a terminal sends them in raw mode, decoded into what a dialog needs: characters, Tab and
// Shift+Tab, Enter, Backspace, Escape, the Up and Down arrows and bracketed pastes (a paste arrives as one key).
#include <string>

#include "platform/terminal/terminal.h"

namespace gtquery {

struct TerminalKey {
    enum class Kind { None, Char, Tab, BackTab, Enter, Backspace, Escape, Up, Down, Paste, Other, EndOfInput };
    Kind kind = Kind::None;
    char ch = 0;       // Kind::Char
    std::string text;  // Kind::Paste (bytes as the terminal sent them)
};

// Reads one key, waiting at most waitMs for its first byte (Kind::None when nothing came).
TerminalKey ReadTerminalKey(term::Terminal& terminal, int waitMs);

// Escape sequences the dialog's view writes around its run.
inline constexpr const char* kBracketedPasteOn = "\x1b[?2004h";
inline constexpr const char* kBracketedPasteOff = "\x1b[?2004l";

}  // namespace gtquery
