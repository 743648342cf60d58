#pragma once
// The control kit's edit box as far as the settings dialog uses it: an integer box with a range,
// a length limit, an optional empty text and a field caption for its messages. Knows no toolkit.
#include <cstdint>
#include <optional>
#include <string>

namespace gtquery {

class TKxEdit {
public:
    // Settings
    std::string FieldCaption;
    int64_t MinValue = 0;
    int64_t MaxValue = 0;
    size_t MaxLength = 0;  // 0: no limit
    bool AllowEmpty = true;

    const std::string& Text() const { return text_; }
    // Programmatic assignment: not limited by MaxLength, as with the platform's edit boxes.
    void SetText(const std::string& text);

    // Entering the box selects its whole text; the next typed key or paste replaces it.
    void SelectAll() { selected_ = !text_.empty(); }
    bool AllSelected() const { return selected_; }
    void ClearSelection() { selected_ = false; }

    // Typing and pasting respect MaxLength (pasted text is cut to what fits); false when nothing changed.
    bool InsertChar(char c);
    bool Paste(const std::string& text);
    bool Backspace();

    // The check made when the box is left: nullopt when the text is acceptable, else the message to show.
    std::optional<std::string> Check() const;
    // The range part of that check for a value: nullopt inside MinValue..MaxValue, else the message.
    std::optional<std::string> CheckRange(int64_t value) const;

private:
    std::string text_;
    bool selected_ = false;
};

}  // namespace gtquery
