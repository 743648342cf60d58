#pragma once
#include <cstdint>
#include <string>
#include <variant>

namespace gtquery {

// A database or platform value. Conversions follow the platform's rules (see convert.h);
// a conversion that cannot be made throws Failure.
class Variant {
public:
    enum class Kind { Null, Bool, Int32, Int64, Double, Text, DateTime };

    Variant() = default;  // null
    static Variant Null() { return Variant(); }
    Variant(bool b) : v_(b) {}
    Variant(int32_t i) : v_(i) {}
    Variant(int64_t i) : v_(i) {}
    Variant(double d) : v_(d) {}
    Variant(std::string s) : v_(std::move(s)) {}
    Variant(const char* s) : v_(std::string(s)) {}
    static Variant FromDateTime(double days);

    Kind kind() const;
    bool IsNull() const { return kind() == Kind::Null; }

    // Null → ""; Boolean → "True"/"False"; numbers in decimal; double in its general form;
    // date-time as "yyyy-mm-dd[ hh:nn:ss]".
    std::string AsString() const;
    int32_t AsInteger() const;  // text parsed; double rounded (half to even); null fails
    int64_t AsInt64() const;
    double AsFloat() const;
    bool AsBoolean() const;  // text by the text-to-Boolean rule; numbers non-zero; null fails
    double AsDateTime() const;

    bool operator==(const Variant& o) const = default;

private:
    struct DateTime {
        double days;
        bool operator==(const DateTime&) const = default;
    };
    std::variant<std::monostate, bool, int32_t, int64_t, double, std::string, DateTime> v_;
};

}  // namespace gtquery
