/*
 * Converts a tagged value to the type a caller asks for. Each accessor switches on kind() and
 * hands text to the parsers in convert. Null becomes empty text in AsString but raises a Failure
 * in the other conversions. AsInteger narrows the result of AsInt64, while AsBoolean and
 * AsDateTime use AsFloat for the kinds they do not handle themselves.
 */
#include "common/variant.h"

#include <cmath>

#include "common/convert.h"
#include "common/failure.h"

namespace gtquery {

Variant Variant::FromDateTime(double days) {
    Variant v;
    // The DateTime wrapper keeps the kind apart from Double, though both hold a double.
    v.v_ = DateTime{days};
    return v;
}

// The cast relies on Kind listing its values in the same order as the alternatives of v_; change
// both together.
Variant::Kind Variant::kind() const { return static_cast<Kind>(v_.index()); }

std::string Variant::AsString() const {
    switch (kind()) {
        case Kind::Null: return "";
        case Kind::Bool: return BoolToStr(std::get<bool>(v_));
        case Kind::Int32: return IntToStr(std::get<int32_t>(v_));
        case Kind::Int64: return IntToStr(std::get<int64_t>(v_));
        case Kind::Double: return FloatToStr(std::get<double>(v_));
        case Kind::Text: return std::get<std::string>(v_);
        case Kind::DateTime: return DateTimeToStr(std::get<DateTime>(v_).days);
    }
    return "";
}

namespace {
[[noreturn]] void NullFailure(const char* target) {
    throw Failure(std::string("Could not convert variant of type (Null) into type (") + target + ")");
}
// nearbyint follows the current rounding mode, by default half to even: 2.5 gives 2 and 3.5 gives
// 4.
int64_t RoundHalfEven(double d) { return static_cast<int64_t>(std::nearbyint(d)); }
}  // namespace

int64_t Variant::AsInt64() const {
    switch (kind()) {
        case Kind::Null: NullFailure("Int64");
        case Kind::Bool: return std::get<bool>(v_) ? -1 : 0;  // the platform's True is -1
        case Kind::Int32: return std::get<int32_t>(v_);
        case Kind::Int64: return std::get<int64_t>(v_);
        case Kind::Double: return RoundHalfEven(std::get<double>(v_));
        case Kind::DateTime: return RoundHalfEven(std::get<DateTime>(v_).days);
        case Kind::Text: {
            const auto& s = std::get<std::string>(v_);
            // Integer parsing comes first because a double cannot hold every integer above 2^53
            // exactly. Text like "1.5" fails there and is rounded to 2 by the next line.
            if (auto i = TryStrToInt64(s)) return *i;
            if (auto f = TryStrToFloat(s)) return RoundHalfEven(*f);
            throw Failure("Could not convert variant of type (String) into type (Int64)");
        }
    }
    return 0;
}

int32_t Variant::AsInteger() const {
    int64_t v = AsInt64();
    // Checked on the 64-bit value, before the cast could drop its upper bits.
    if (v < INT32_MIN || v > INT32_MAX) throw Failure("Invalid variant operation: integer overflow");
    return static_cast<int32_t>(v);
}

double Variant::AsFloat() const {
    switch (kind()) {
        case Kind::Null: NullFailure("Double");
        // True is -1 here too, matching AsInt64.
        case Kind::Bool: return std::get<bool>(v_) ? -1.0 : 0.0;
        case Kind::Int32: return std::get<int32_t>(v_);
        case Kind::Int64: return double(std::get<int64_t>(v_));
        case Kind::Double: return std::get<double>(v_);
        case Kind::DateTime: return std::get<DateTime>(v_).days;
        case Kind::Text: {
            if (auto f = TryStrToFloat(std::get<std::string>(v_))) return *f;
            throw Failure("Could not convert variant of type (String) into type (Double)");
        }
    }
    return 0;
}

bool Variant::AsBoolean() const {
    switch (kind()) {
        case Kind::Null: NullFailure("Boolean");
        case Kind::Bool: return std::get<bool>(v_);
        case Kind::Text: {
            if (auto b = TryStrToBool(std::get<std::string>(v_))) return *b;
            throw Failure("Could not convert variant of type (String) into type (Boolean)");
        }
        // Numbers and date-times are true unless zero, so a date-time of exactly day 0 is false.
        default: return AsFloat() != 0.0;
    }
}

double Variant::AsDateTime() const {
    if (kind() == Kind::DateTime) return std::get<DateTime>(v_).days;
    if (kind() == Kind::Null) NullFailure("Date");
    // Date text is refused, not parsed; numbers below are taken as day counts.
    if (kind() == Kind::Text) throw Failure("Could not convert variant of type (String) into type (Date)");
    return AsFloat();
}

}  // namespace gtquery
