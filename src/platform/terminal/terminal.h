#pragma once
// A character terminal in raw mode (no echo, no line editing, no signal keys), restored when freed,
// and a pseudo-terminal pair for driving a terminal program from tests.
#include <memory>
#include <string>

namespace gtquery::term {

class Terminal {
public:
    static constexpr int kTimeout = -1;     // nothing arrived in time
    static constexpr int kEndOfInput = -2;  // the terminal was closed or hung up

    virtual ~Terminal() = default;
    virtual void Write(const std::string& bytes) = 0;
    // Next input byte (0..255), waiting at most timeoutMs; kTimeout or kEndOfInput otherwise.
    virtual int ReadByte(int timeoutMs) = 0;
    // Width in columns; 0 when the terminal does not say.
    virtual int Columns() { return 0; }
};

// The host's own terminal (standard input and output) switched to raw mode. nullptr, with the reason in
// `why`, when either is not a terminal.
[[nodiscard]] std::unique_ptr<Terminal> OpenHostTerminal(std::string* why);

class PseudoTerminal {
public:
    // nullptr with the reason in `why` when no pseudo-terminal can be made.
    [[nodiscard]] static std::unique_ptr<PseudoTerminal> Open(std::string* why);
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    // The program's side, in raw mode. The pair must outlive it.
    [[nodiscard]] std::unique_ptr<Terminal> OpenProgramSide(std::string* why);
    // The user's side: what the user types, and what the program showed (whatever arrives in timeoutMs).
    bool Type(const std::string& bytes);
    // The window size the program side reports (on Windows, the pipe's sides opened after this call).
    bool SetSize(int columns, int rows);
    std::string ReadOutput(int timeoutMs);

private:
    PseudoTerminal(int master, std::string slaveName) : master_(master), slaveName_(std::move(slaveName)) {}
    int master_;
    std::string slaveName_;
    int columns_ = 0;  // Windows: what its program side reports
};

}  // namespace gtquery::term
