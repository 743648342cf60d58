#include "counter/unpack.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

#include "common/convert.h"
#include "common/failure.h"

namespace gtquery {

namespace {

// A count of the packet header: 0 when the text is no number.
int32_t CountValue(const char* text, size_t length) { return TryStrToInt(std::string_view(text, length)).value_or(0); }

// Rounds to the nearest integer, exact halves to the even neighbour, whatever the FPU mode.
double RoundHalfEven(double x) {
    double r = std::floor(x);
    double diff = x - r;
    if (diff > 0.5) return r + 1;
    if (diff < 0.5) return r;
    return std::fmod(r, 2.0) == 0 ? r : r + 1;
}

}  // namespace

int32_t TField::AsInteger() const {
    std::string_view text = View();
    if (auto d = TryStrToFloat(text); d && std::isfinite(*d)) {
        double r = RoundHalfEven(*d);
        if (r >= -2147483648.0 && r <= 2147483647.0) return static_cast<int32_t>(r);
    }
    return TryStrToInt(text).value_or(0);
}

// ---- TUnpackSection -------------------------------------------------------------------------------

void TUnpackSection::First() {
    if (rowCount_ != 0) {
        rowStart_ = colCount_;
        eof_ = false;
        bof_ = false;
    } else {
        eof_ = true;
        bof_ = true;
    }
}

void TUnpackSection::Next() {
    if (static_cast<int64_t>(rowStart_) + colCount_ < static_cast<int64_t>(cells_.size())) {
        rowStart_ += colCount_;
        eof_ = false;
        bof_ = false;
    } else {
        eof_ = true;
    }
}

int TUnpackSection::HeaderIndex(std::string_view name) const {
    int64_t headers = std::min<int64_t>(colCount_, static_cast<int64_t>(cells_.size()));
    for (int64_t i = 0; i < headers; ++i) {
        if (name == cells_[static_cast<size_t>(i)].View()) return static_cast<int>(i);
    }
    return -1;
}

const TField* TUnpackSection::FindField(std::string_view name) const {
    int i = HeaderIndex(name);
    if (i < 0) return nullptr;
    size_t cell = static_cast<size_t>(rowStart_) + static_cast<size_t>(i);
    // A section without rows has no cell for its header: it reads as the empty text rather than
    // past the end of the cells.
    static const TField kEmpty;
    return cell < cells_.size() ? &cells_[cell] : &kEmpty;
}

std::string TUnpackSection::ColumnHoldingNul() const {
    if (eof_) return {};
    const int64_t headers = std::min<int64_t>(colCount_, static_cast<int64_t>(cells_.size()));
    for (int64_t i = 0; i < headers; ++i) {
        const size_t cell = static_cast<size_t>(rowStart_) + static_cast<size_t>(i);
        if (cell < cells_.size() && cells_[cell].HeldNul()) return cells_[static_cast<size_t>(i)].AsString();
    }
    return {};
}

const TField& TUnpackSection::FieldByName(std::string_view name) const {
    const TField* f = FindField(name);
    if (!f) throw Failure("找不到列 " + std::string(name));
    return *f;
}

void TUnpackSection::Clear() {
    eof_ = true;
    colCount_ = 0;
    rowCount_ = 0;
    cells_.clear();
    keepAlive_.reset();
    bof_ = true;
    rowStart_ = 0;
}

// ---- TUnpack --------------------------------------------------------------------------------------

TUnpack::TUnpack(bool ownsData) : ownsData_(ownsData) {
    for (int i = 0; i < 4; ++i) sections_.push_back(std::make_unique<TUnpackSection>(*this));
}

TUnpack::~TUnpack() = default;

void TUnpack::Unpack(char* buffer, int32_t length) {
    if (length <= 0) {
        for (auto& s : sections_) s->Clear();
        return;
    }
    char* data = buffer;
    if (ownsData_) {
        data_ = std::make_shared<std::vector<char>>(buffer, buffer + length);
        data = data_->data();
    }
    Parse(data, length);
}

void TUnpack::Unpack(const char* buffer, int32_t length) {
    if (length > 0 && !ownsData_) throw std::logic_error("TUnpack: a reader working in place needs a writable buffer");
    Unpack(const_cast<char*>(buffer), length);  // copied before anything is written
}

void TUnpack::Parse(char* data, int32_t length) {
    sectionCount_ = 0;
    const size_t total = static_cast<size_t>(length);
    size_t pos = 0;
    // Position of the next terminator at or after `from`, or npos.
    auto next = [&](size_t from) -> size_t {
        if (from >= total) return std::string::npos;
        const void* p = std::memchr(data + from, kUnpackTerminator, total - from);
        return p ? static_cast<size_t>(static_cast<const char*>(p) - data) : std::string::npos;
    };

    while (pos < total) {
        ++sectionCount_;
        if (sectionCount_ > Capacity()) sections_.push_back(std::make_unique<TUnpackSection>(*this));
        TUnpackSection& s = *sections_[static_cast<size_t>(sectionCount_ - 1)];
        s.cells_.clear();
        s.keepAlive_ = data_;

        // Column count; when the data ends first the section keeps the count it had.
        size_t end = next(pos);
        if (end != std::string::npos) {
            data[end] = '\0';
            s.colCount_ = CountValue(data + pos, end - pos);
            s.rowStart_ = s.colCount_;
            pos = end + 1;
        } else {
            pos = total;
        }
        if (s.colCount_ <= 0) throw Failure("解包列个数错误");

        end = next(pos);
        if (end != std::string::npos) {
            data[end] = '\0';
            s.rowCount_ = CountValue(data + pos, end - pos);
            pos = end + 1;
        } else {
            pos = total;
        }
        if (s.rowCount_ < 0) throw Failure("解包记录数错误");

        const int64_t wanted = static_cast<int64_t>(s.colCount_) * (static_cast<int64_t>(s.rowCount_) + 1);
        // Every cell takes at least its terminator: never reserve more than the bytes left.
        s.cells_.reserve(static_cast<size_t>(std::min<int64_t>(wanted, static_cast<int64_t>(total - pos))));
        bool complete = false;
        while ((end = next(pos)) != std::string::npos) {
            data[end] = '\0';
            // A value holding a NUL byte ends there, as its C text does; the cell remembers it was cut.
            const size_t text = strnlen(data + pos, end - pos);
            s.cells_.emplace_back(data + pos, text, text < end - pos);
            pos = end + 1;
            if (static_cast<int64_t>(s.cells_.size()) == wanted) {
                s.First();
                complete = true;
                break;
            }
        }
        if (!complete) throw Failure("行、列数与实际不符");
    }
}

}  // namespace gtquery
