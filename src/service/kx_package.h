#pragma once
// The tag/value package of every middleware service request and reply: a flat run of
// <name>value</name> elements, no separators, no escaping, every value a text.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace gtquery {

struct TkxPackageItem {
    std::string Name;   // compared byte for byte, case-sensitive
    std::string Value;  // stored exactly as set or as it stood between the tags
};

// One element cut off the front of a text: views into that text, and the text after it.
struct TkxParsedElement {
    std::string_view Name;
    std::string_view Value;
    std::string_view Rest;
};

// Cuts the first element off `text` (the drop-to-first-"<", name-up-to-">", first-closing-tag rule).
// Never fails; malformed text yields whatever the rule produces. Every call shortens the text by at
// least two characters unless the text is empty.
[[nodiscard]] TkxParsedElement ParseElement(std::string_view text);

class TkxPackage {
public:
    TkxPackage();
    explicit TkxPackage(std::string_view text);  // SetText on an empty package
    ~TkxPackage();
    TkxPackage(const TkxPackage&) = default;
    TkxPackage& operator=(const TkxPackage&) = default;
    TkxPackage(TkxPackage&&) noexcept = default;
    TkxPackage& operator=(TkxPackage&&) noexcept = default;

    void Clear();

    // Replaces the value of an element of this name, else appends a new element.
    void SetValue(const std::string& name, const std::string& value);
    void SetIntValue(const std::string& name, int32_t value);

    // True and `value` filled when the element exists; otherwise false and `value` untouched.
    bool GetValue(const std::string& name, std::string& value) const;
    // True only when the element exists and its text is a 32-bit integer (leading blanks skipped,
    // optional sign, decimal digits); otherwise false, no error, `value` untouched.
    bool GetIntValue(const std::string& name, int32_t& value) const;

    std::string GetText() const;
    // Parses element by element and stores each with SetValue; existing elements stay (a merge).
    // Linear in the length of the text.
    void SetText(std::string_view text);

    int Count() const { return static_cast<int>(items_.size()); }
    const TkxPackageItem& Item(int index) const { return items_[static_cast<size_t>(index)]; }
    const std::vector<TkxPackageItem>& Items() const { return items_; }

private:
    TkxPackageItem* Find(std::string_view name);
    const TkxPackageItem* Find(std::string_view name) const;
    void Store(std::string_view name, std::string_view value);

    std::vector<TkxPackageItem> items_;
};

}  // namespace gtquery
