/*
 * Draws the form as lines of styled text, turns each decoded key into a call on the form and
 * repeats until the form has a modal result. The form holds the focus, the interval text, the
 * pending message and the result, so every frame is rebuilt from it. ShowSettingsDialog creates
 * the form, ShowModal finds a terminal for it, and RunDialogOnTerminal marks it shown, loads it
 * through Show and runs the view. Text is measured and wrapped as GBK, where bytes equal columns,
 * and converted to the locale's encoding just before it is written.
 */
#include "task/settings/settings_dialog.h"

#include <algorithm>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "common/failure.h"
#include "common/gbk_text.h"
#include "platform/app/application.h"
#include "platform/os/os.h"
#include "task/settings/terminal_keys.h"

namespace gtquery {

namespace {

using Form = TFrmOpenFundGTQueryConfig;

constexpr int kInnerWidth = 62;     // the box's inner width on a terminal wide enough
constexpr int kMinInnerWidth = 20;  // the buttons' line
constexpr int kPollMs = 10;
constexpr const char* kReverse = "\x1b[7m";
constexpr const char* kUnderline = "\x1b[4m";
constexpr const char* kPlain = "\x1b[0m";
// The dialog draws on the terminal's alternate screen, so what the host printed before stays as it was.
constexpr const char* kAlternateScreenOn = "\x1b[?1049h";
constexpr const char* kAlternateScreenOff = "\x1b[?1049l";

// Splits GBK text into pieces of at most `width` columns (one per ASCII byte, two per double-byte
// character), never inside a character.
std::vector<std::string> WrapGbk(const std::string& text, int width) {
    std::vector<std::string> out;
    std::string line;
    for (size_t i = 0; i < text.size();) {
        // A lead byte that is the last byte of the text counts as one byte, so a step never runs
        // past the end.
        const size_t n = IsGbkLeadByte(static_cast<unsigned char>(text[i])) && i + 1 < text.size() ? 2 : 1;
        // With a width of 5, three double-byte characters give pieces of 4 and 2 bytes, since 4 +
        // 2 exceeds 5. The test for an empty line puts a character wider than the width on a line
        // of its own instead of pushing an empty piece.
        if (int(line.size() + n) > width && !line.empty()) {
            out.push_back(line);
            line.clear();
        }
        line.append(text, i, n);
        i += n;
    }
    // Empty text still yields one empty piece, so callers get at least one line.
    if (!line.empty() || out.empty()) out.push_back(line);
    return out;
}

// A piece of a line with an optional style; the width of GBK text is its byte count (one column per
// ASCII byte, two per double-byte character).
struct Piece {
    std::string text;
    const char* style = nullptr;
};

// Collects the pieces of one box line. The width counts text bytes only; styles are kept apart
// because their escape sequences take no columns and would spoil the padding.
class LineBuilder {
public:
    explicit LineBuilder(int inner) : inner_(inner) {}
    LineBuilder& Add(const std::string& text, const char* style = nullptr) {
        pieces_.push_back({text, style});
        width_ += int(text.size());
        return *this;
    }
    LineBuilder& PadTo(int column) {
        if (width_ < column) Add(std::string(size_t(column - width_), ' '));
        return *this;
    }
    int width() const { return width_; }
    std::string Boxed() const {
        std::string s = "|";
        // Each styled piece ends with a reset, so the padding and the right border stay plain.
        for (const auto& p : pieces_) s += p.style ? std::string(p.style) + p.text + kPlain : p.text;
        // The test also keeps the subtraction from going negative before the cast to size_t; a
        // line wider than the box is not cut.
        if (width_ < inner_) s += std::string(size_t(inner_ - width_), ' ');
        return s + "|";
    }

private:
    std::vector<Piece> pieces_;
    int inner_;
    int width_ = 0;
};

// Construction writes nothing; Run switches the screen, and Restore undoes that once, either at
// the end of Run or in the destructor.
class TerminalView {
public:
    TerminalView(Form& form, term::Terminal& terminal) : form_(form), t_(terminal) {}

    int Run() {
        t_.Write(std::string(kAlternateScreenOn) + kBracketedPasteOn + "\x1b[?25l");
        Draw();
        while (form_.ModalResult() == Form::mrNone) {
            // The read is also the loop's pause: it waits up to 10 ms for a key, and pending
            // messages are then processed whether or not one came.
            TerminalKey key = ReadTerminalKey(t_, kPollMs);
            Application().ProcessMessages();
            if (key.kind == TerminalKey::Kind::None) {
                // The width is compared on idle rounds only, because a handled key leads to a Draw
                // that reads the width afresh.
                if (t_.Columns() != drawnColumns_) Draw();  // the terminal was resized
                continue;
            }
            if (key.kind == TerminalKey::Kind::EndOfInput) {
                form_.SetModalResult(Form::mrCancel);  // the terminal went away: nobody can confirm
                break;
            }
            Handle(key);
            Draw();
        }
        Restore();
        // Back on the normal screen: what was saved stays there for the user to see.
        if (form_.ModalResult() == Form::mrOk && !form_.SavedReport().empty())
            t_.Write(os::GbkToLocale(form_.SavedReport()) + "\r\n");
        return form_.ModalResult();
    }

    // Gives the terminal back when an exception leaves Run early; after a normal run the flag
    // makes it do nothing.
    ~TerminalView() { Restore(); }

private:
    void Restore() {
        if (restored_) return;
        // Set before the write, so a write that throws here is not repeated by the destructor
        // during unwinding.
        restored_ = true;
        t_.Write(std::string(kBracketedPasteOff) + "\x1b[?25h" + kAlternateScreenOff);
    }

    static bool Presses(const TerminalKey& k) {
        return k.kind == TerminalKey::Kind::Enter || (k.kind == TerminalKey::Kind::Char && k.ch == ' ');
    }

    void Handle(const TerminalKey& key) {
        // The order of the tests matters: a pending message takes the key first, then come the
        // keys that act alike on every control, then the focused control. While a message stands,
        // keys other than Enter, space and Escape are dropped.
        if (!form_.Message().empty()) {  // a message box is modal over the form
            if (Presses(key) || key.kind == TerminalKey::Kind::Escape) form_.DismissMessage();
            return;
        }
        switch (key.kind) {
            case TerminalKey::Kind::Escape: form_.ClickCancel(); return;
            case TerminalKey::Kind::Tab: form_.FocusNext(); return;
            case TerminalKey::Kind::BackTab: form_.FocusPrevious(); return;
            default: break;
        }
        switch (form_.Focus()) {
            // Backspace is handed on as character 8, so erasing and typing share TypeKey. Pasted
            // bytes become GBK first, the encoding in which the view measures and writes the
            // form's text.
            case Form::Control::edtInterval:
                if (key.kind == TerminalKey::Kind::Char)
                    form_.TypeKey(key.ch);
                else if (key.kind == TerminalKey::Kind::Backspace)
                    form_.TypeKey(8);
                else if (key.kind == TerminalKey::Kind::Enter)
                    form_.ClickOk();  // Enter is the default button
                else if (key.kind == TerminalKey::Kind::Paste)
                    form_.PasteText(os::Utf8ToGbk(key.text));
                else if (key.kind == TerminalKey::Kind::Up)
                    form_.StepInterval(1);
                else if (key.kind == TerminalKey::Kind::Down)
                    form_.StepInterval(-1);
                break;
            // Enter confirms the dialog here too; only on the Cancel button does it cancel.
            case Form::Control::chksettle:
                if (key.kind == TerminalKey::Kind::Char && key.ch == ' ')
                    form_.ToggleSettle();
                else if (key.kind == TerminalKey::Kind::Enter)
                    form_.ClickOk();
                break;
            case Form::Control::kxbtbtnOK:
                if (Presses(key)) form_.ClickOk();
                break;
            case Form::Control::kxbtbtnCancel:
                if (Presses(key)) form_.ClickCancel();
                break;
        }
    }

    // The dialog for a terminal of `columns` columns (0: unknown, drawn at its full width).
    std::vector<std::string> Lines(int columns) const {
        using C = Form::Control;
        // Two columns go to the borders: 80 columns clamp from 78 to 62, 40 give 38, and 10 give
        // the minimum of 20, which is wider than that terminal.
        const int inner = columns > 0 ? std::clamp(columns - 2, kMinInnerWidth, kInnerWidth) : kInnerWidth;
        const C focus = form_.Focus();
        std::vector<std::string> lines;
        std::string top = std::string("+-- ") + Form::kCaption + " ";
        // Filled to inner + 1 bytes before the closing corner: an inner width of 62 gives 63 + 1 =
        // 64, the same as a boxed line. A longer caption gets no dashes.
        top += std::string(size_t(std::max(0, inner + 1 - int(top.size()))), '-') + "+";
        lines.push_back(top);
        lines.push_back(LineBuilder(inner).Boxed());

        const std::string label = Form::kIntervalLabel;
        std::string text = form_.IntervalText();
        const bool editFocused = focus == C::edtInterval;
        const bool selected = editFocused && form_.Interval().AllSelected();
        // The box shows at least five columns: "100" gets two spaces, while longer text widens the
        // box.
        std::string pad = text.size() < 5 ? std::string(5 - text.size(), ' ') : std::string();
        // Both layouts below share this. Text and padding are separate pieces so that the
        // selection's reverse video covers the text alone.
        auto addBox = [&](LineBuilder& b) {
            b.Add("[").Add(text, selected ? kReverse : (editFocused ? kUnderline : nullptr));
            b.Add(pad, editFocused ? kUnderline : nullptr).Add("]^v");
        };
        // Bracket, text with padding, then the three characters of "]^v": "100" makes 1 + 5 + 3 =
        // 9. With the indent of 2 and one space, an inner width of 62 leaves room for a label of
        // up to 50 bytes.
        const int boxWidth = 1 + int(text.size() + pad.size()) + 3;
        if (2 + int(label.size()) + 1 + boxWidth <= inner) {
            LineBuilder interval(inner);
            interval.Add("  ").Add(label).Add(" ");
            addBox(interval);
            lines.push_back(interval.Boxed());
        } else {  // a narrow terminal: the label above its box
            for (const auto& part : WrapGbk(label, inner - 2))
                lines.push_back(LineBuilder(inner).Add("  ").Add(part).Boxed());
            LineBuilder box(inner);
            box.Add("  ");
            addBox(box);
            lines.push_back(box.Boxed());
        }

        LineBuilder settle(inner);
        settle.Add("  ").Add(std::string(form_.SettleChecked() ? "[X] " : "[ ] ") + Form::kSettleCaption,
                             focus == C::chksettle ? kReverse : nullptr);
        lines.push_back(settle.Boxed());
        lines.push_back(LineBuilder(inner).Boxed());

        LineBuilder buttons(inner);
        // Starts the buttons 24 columns before the right border, at column 38 of 62; from 24 down
        // they start at the left edge, and below 24 the gap between them shrinks as well.
        buttons.PadTo(std::max(0, inner - 24));
        buttons.Add(std::string("[ ") + Form::kOkCaption + " ]", focus == C::kxbtbtnOK ? kReverse : nullptr);
        buttons.Add(inner >= 24 ? "    " : "  ");
        buttons.Add(std::string("[ ") + Form::kCancelCaption + " ]", focus == C::kxbtbtnCancel ? kReverse : nullptr);
        lines.push_back(buttons.Boxed());
        lines.push_back("+" + std::string(size_t(inner), '-') + "+");

        // The lines under the box have no borders, so they may use those two columns too.
        const int width = inner + 2;
        // The message takes the place of the key help, whose keys mostly do nothing until it is
        // dismissed.
        if (!form_.Message().empty()) {
            for (const auto& part : WrapGbk(" 提示: " + form_.Message() + "  [确定: 回车] ", width))
                lines.push_back(std::string(kReverse) + part + kPlain);
        } else {
            for (const auto& part :
                 WrapGbk(" Tab/Shift+Tab 切换  上下键 调整间隔  空格 勾选/按下  回车 确认  Esc 取消", width))
                lines.push_back(part);
        }
        return lines;
    }

    void Draw() {
        // Remembered before drawing, so Run compares later widths with the one this frame was laid
        // out for.
        drawnColumns_ = t_.Columns();
        const auto lines = Lines(drawnColumns_);
        // The frame is drawn over the old one from the top left corner. ESC[K clears what a longer
        // old line left behind, and ESC[J clears the rows below when the old frame was taller, as
        // after a wrapped message.
        std::string out = "\x1b[H";
        for (const auto& l : lines) out += l + "\x1b[K\r\n";
        out += "\x1b[J";
        t_.Write(os::GbkToLocale(out));
    }

    Form& form_;
    term::Terminal& t_;
    int drawnColumns_ = 0;
    bool restored_ = false;
};

// Marks the form shown for the length of a modal run.
class ShowingScope {
public:
    explicit ShowingScope(Form& form) : form_(form) {
        // Throwing in the constructor means the destructor does not run, so the mark set by the
        // run already in progress stays.
        if (form_.Showing()) throw Failure("Cannot make a visible window modal");
        form_.SetShowing(true);
    }
    ~ShowingScope() { form_.SetShowing(false); }
    ShowingScope(const ShowingScope&) = delete;
    ShowingScope& operator=(const ShowingScope&) = delete;

private:
    Form& form_;
};

}  // namespace

int RunDialogOnTerminal(TFrmOpenFundGTQueryConfig& form, term::Terminal& terminal) {
    ShowingScope showing(form);
    // Loading comes before the view exists, so when it fails no escape sequence has been written.
    // On the way out the view restores the terminal first, and then the form is marked hidden.
    form.Show();
    TerminalView view(form, terminal);
    return view.Run();
}

int ShowModal(TFrmOpenFundGTQueryConfig& form, const TerminalOpener& open) {
    // Tested before the opener is called, so a refused call opens no terminal.
    if (form.Showing()) throw Failure("Cannot make a visible window modal");
    std::string why;
    // An empty opener counts as having no terminal, with an empty reason in the message.
    auto terminal = open ? open(&why) : nullptr;
    if (!terminal) {
        std::cerr << os::GbkToLocale("配置对话框无法显示：宿主程序没有可用的终端（" + why + "），按取消处理")
                  << std::endl;
        // Only the return value says cancel; the form was never shown and its own modal result is
        // not set here.
        return TFrmOpenFundGTQueryConfig::mrCancel;
    }
    return RunDialogOnTerminal(form, *terminal);
}

int ShowSettingsDialog() {
    auto form = std::make_unique<TFrmOpenFundGTQueryConfig>();
    return ShowModal(*form);
}

}  // namespace gtquery
