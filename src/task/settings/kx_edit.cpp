/*
 * Holds the text of a single-line edit box whose selection is all or nothing, and checks it as an
 * integer field. Lengths are counted in bytes, with GBK double-byte characters kept whole. Typing
 * goes through Paste, so both obey the same limit.
 */
#include "task/settings/kx_edit.h"

#include "common/convert.h"
#include "common/gbk_text.h"

namespace gtquery {

void TKxEdit::SetText(const std::string& text) {
    text_ = text;
    selected_ = false;
}

bool TKxEdit::InsertChar(char c) { return Paste(std::string(1, c)); }

bool TKxEdit::Paste(const std::string& text) {
    std::string base = selected_ ? std::string() : text_;
    std::string add = text;
    if (MaxLength > 0) {
        // SetText does not apply MaxLength, so the base may already be too long; the test keeps
        // the unsigned subtraction from wrapping.
        size_t room = base.size() >= MaxLength ? 0 : MaxLength - base.size();
        if (add.size() > room) {
            add.resize(room);
            // Never cut a double-byte character in half.
            size_t i = 0;
            while (i < add.size()) i += IsGbkLeadByte(static_cast<unsigned char>(add[i])) ? 2 : 1;
            // The walk passes the end only when the last lead byte lost its partner: two
            // double-byte characters cut to 3 bytes step 0, 2, 4, and the odd byte is dropped.
            if (i > add.size()) add.pop_back();
        }
    }
    if (add.empty()) return false;
    text_ = base + add;
    selected_ = false;
    return true;
}

bool TKxEdit::Backspace() {
    if (selected_) {
        text_.clear();
        selected_ = false;
        return true;
    }
    if (text_.empty()) return false;
    size_t cut = 1;
    // Remove a whole double-byte character.
    if (text_.size() >= 2) {
        // The walk starts at the front because a GBK trail byte can look like a lead byte or ASCII
        // when read backwards.
        size_t i = 0, last = 0;
        while (i < text_.size()) {
            last = i;
            i += IsGbkLeadByte(static_cast<unsigned char>(text_[i])) && i + 1 < text_.size() ? 2 : 1;
        }
        cut = text_.size() - last;
    }
    text_.resize(text_.size() - cut);
    return true;
}

std::optional<std::string> TKxEdit::Check() const {
    if (text_.empty()) {
        if (AllowEmpty) return std::nullopt;
        return FieldCaption + "不能为空!";
    }
    // Commas count towards the length: "12,345" has 6 bytes and is refused at a limit of 5.
    if (MaxLength > 0 && text_.size() > MaxLength)
        return FieldCaption + "的长度不能超过" + std::to_string(MaxLength) + "个字符!";
    auto v = TryStrToInt64(ReplaceAll(text_, ",", ""));
    if (!v) return FieldCaption + "必须输入整数!";
    return CheckRange(*v);
}

std::optional<std::string> TKxEdit::CheckRange(int64_t value) const {
    if (value < MinValue || value > MaxValue)
        return FieldCaption + "必须在" + std::to_string(MinValue) + "到" + std::to_string(MaxValue) + "之间!";
    return std::nullopt;
}

}  // namespace gtquery
