#include "task/settings/settings_dialog.h"

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "common/failure.h"
#include "platform/app/application.h"
#include "platform/os/os.h"
#include "task/settings/terminal_keys.h"

namespace gtquery {

namespace {

using Form = TFrmOpenFundGTQueryConfig;

constexpr int kInnerWidth = 62;
constexpr int kPollMs = 10;
constexpr const char* kReverse = "\x1b[7m";
constexpr const char* kUnderline = "\x1b[4m";
constexpr const char* kPlain = "\x1b[0m";

// A piece of a line with an optional style; the width of GBK text is its byte count (one column per
// ASCII byte, two per double-byte character).
struct Piece {
    std::string text;
    const char* style = nullptr;
};

class LineBuilder {
public:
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
        for (const auto& p : pieces_) s += p.style ? std::string(p.style) + p.text + kPlain : p.text;
        if (width_ < kInnerWidth) s += std::string(size_t(kInnerWidth - width_), ' ');
        return s + "|";
    }

private:
    std::vector<Piece> pieces_;
    int width_ = 0;
};

class TerminalView {
public:
    TerminalView(Form& form, term::Terminal& terminal) : form_(form), t_(terminal) {}

    int Run() {
        t_.Write(std::string(kBracketedPasteOn) + "\x1b[?25l");
        Draw();
        while (form_.ModalResult() == Form::mrNone) {
            TerminalKey key = ReadTerminalKey(t_, kPollMs);
            Application().ProcessMessages();
            if (key.kind == TerminalKey::Kind::None) continue;
            if (key.kind == TerminalKey::Kind::EndOfInput) {
                form_.SetModalResult(Form::mrCancel);   // the terminal went away: nobody can confirm
                break;
            }
            Handle(key);
            Draw();
        }
        Draw();
        return form_.ModalResult();
    }

    ~TerminalView() { t_.Write(std::string(kBracketedPasteOff) + "\x1b[?25h"); }

private:
    static bool Presses(const TerminalKey& k) {
        return k.kind == TerminalKey::Kind::Enter || (k.kind == TerminalKey::Kind::Char && k.ch == ' ');
    }

    void Handle(const TerminalKey& key) {
        if (!form_.Message().empty()) {   // a message box is modal over the form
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
            case Form::Control::edtInterval:
                if (key.kind == TerminalKey::Kind::Char) form_.TypeKey(key.ch);
                else if (key.kind == TerminalKey::Kind::Backspace) form_.TypeKey(8);
                else if (key.kind == TerminalKey::Kind::Enter) form_.TypeKey(13);
                else if (key.kind == TerminalKey::Kind::Paste) form_.PasteText(os::Utf8ToGbk(key.text));
                else if (key.kind == TerminalKey::Kind::Up) form_.StepInterval(1);
                else if (key.kind == TerminalKey::Kind::Down) form_.StepInterval(-1);
                break;
            case Form::Control::chksettle:
                if (key.kind == TerminalKey::Kind::Char && key.ch == ' ') form_.ToggleSettle();
                break;
            case Form::Control::kxbtbtnOK:
                if (Presses(key)) form_.ClickOk();
                break;
            case Form::Control::kxbtbtnCancel:
                if (Presses(key)) form_.ClickCancel();
                break;
        }
    }

    std::vector<std::string> Lines() const {
        using C = Form::Control;
        const C focus = form_.Focus();
        std::vector<std::string> lines;
        std::string top = std::string("+-- ") + Form::kCaption + " ";
        top += std::string(size_t(kInnerWidth + 1 - int(top.size())), '-') + "+";
        lines.push_back(top);
        lines.push_back(LineBuilder().Boxed());

        LineBuilder interval;
        interval.Add("  ").Add(Form::kIntervalLabel).Add(" [");
        std::string text = form_.IntervalText();
        const bool editFocused = focus == C::edtInterval;
        const bool selected = editFocused && form_.Interval().AllSelected();
        std::string pad = text.size() < 5 ? std::string(5 - text.size(), ' ') : std::string();
        interval.Add(text, selected ? kReverse : (editFocused ? kUnderline : nullptr));
        interval.Add(pad, editFocused ? kUnderline : nullptr).Add("]^v");
        lines.push_back(interval.Boxed());

        LineBuilder settle;
        settle.Add("  ").Add(std::string(form_.SettleChecked() ? "[X] " : "[ ] ") + Form::kSettleCaption,
                             focus == C::chksettle ? kReverse : nullptr);
        lines.push_back(settle.Boxed());
        lines.push_back(LineBuilder().Boxed());

        LineBuilder buttons;
        buttons.PadTo(kInnerWidth - 24);
        buttons.Add(std::string("[ ") + Form::kOkCaption + " ]", focus == C::kxbtbtnOK ? kReverse : nullptr);
        buttons.Add("    ");
        buttons.Add(std::string("[ ") + Form::kCancelCaption + " ]", focus == C::kxbtbtnCancel ? kReverse : nullptr);
        lines.push_back(buttons.Boxed());
        lines.push_back("+" + std::string(size_t(kInnerWidth), '-') + "+");

        if (!form_.Message().empty())
            lines.push_back(std::string(kReverse) + " 提示: " + form_.Message() + "  [确定: 回车] " + kPlain);
        else
            lines.push_back(" Tab/Shift+Tab 切换  上下键 调整间隔  空格 勾选/按下  回车 按下按钮  Esc 取消");
        return lines;
    }

    void Draw() {
        const auto lines = Lines();
        std::string out;
        if (drawnLines_ > 0) out += "\r\x1b[" + std::to_string(drawnLines_) + "A";
        for (const auto& l : lines) out += "\x1b[2K" + l + "\r\n";
        drawnLines_ = int(lines.size());
        t_.Write(os::GbkToLocale(out));
    }

    Form& form_;
    term::Terminal& t_;
    int drawnLines_ = 0;
};

// Marks the form shown for the length of a modal run.
class ShowingScope {
public:
    explicit ShowingScope(Form& form) : form_(form) {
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
    form.Show();
    TerminalView view(form, terminal);
    return view.Run();
}

int ShowModal(TFrmOpenFundGTQueryConfig& form, const TerminalOpener& open) {
    if (form.Showing()) throw Failure("Cannot make a visible window modal");
    std::string why;
    auto terminal = open ? open(&why) : nullptr;
    if (!terminal) {
        std::cerr << os::GbkToLocale("配置对话框无法显示：宿主程序没有可用的终端（" + why + "），按取消处理") << std::endl;
        return TFrmOpenFundGTQueryConfig::mrCancel;
    }
    return RunDialogOnTerminal(form, *terminal);
}

int ShowSettingsDialog() {
    auto form = std::make_unique<TFrmOpenFundGTQueryConfig>();
    return ShowModal(*form);
}

}  // namespace gtquery
