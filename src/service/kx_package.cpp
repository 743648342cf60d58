#include "service/kx_package.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>

namespace gtquery {
namespace {

// Finds closing tags "</name>" in one text without rescanning it for every element: each "</" that
// has a ">" after it is indexed once by the hash of the text between them (a polynomial hash modulo
// 2^61 - 1, computed backwards from each ">"), so a look-up is a hash plus a check of the candidate.
class ClosingTagIndex {
public:
    explicit ClosingTagIndex(std::string_view text) : text_(text) {
        size_t prev = 0;  // first position after the previous '>'
        std::vector<std::pair<uint64_t, size_t>> segment;
        for (size_t g = text.find('>'); g != std::string_view::npos; prev = g + 1, g = text.find('>', g + 1)) {
            segment.clear();
            uint64_t h = 0;
            // a is the start of the candidate name; its "</" lies at a - 2 >= prev.
            for (size_t a = g; a >= prev + 2; --a) {
                if (text[a - 2] == '<' && text[a - 1] == '/') segment.emplace_back(Key(h, g - a), a - 2);
                if (a == prev + 2) break;
                h = Step(h, text[a - 1]);
            }
            for (auto it = segment.rbegin(); it != segment.rend(); ++it) positions_[it->first].push_back(it->second);
        }
    }

    // First q >= from where "</" + name + ">" starts, or npos.
    size_t Find(std::string_view name, size_t from) const {
        uint64_t h = 0;
        for (size_t i = name.size(); i > 0; --i) h = Step(h, name[i - 1]);
        const auto found = positions_.find(Key(h, name.size()));
        if (found == positions_.end()) return std::string_view::npos;
        const std::vector<size_t>& qs = found->second;
        for (auto it = std::lower_bound(qs.begin(), qs.end(), from); it != qs.end(); ++it) {
            const size_t q = *it;
            if (text_.compare(q + 2, name.size(), name) == 0 && q + 2 + name.size() < text_.size() &&
                text_[q + 2 + name.size()] == '>')
                return q;
        }
        return std::string_view::npos;
    }

private:
    static constexpr uint64_t kMod = (uint64_t{1} << 61) - 1;
    static constexpr uint64_t kBase = 0x1F3A5C7E9B2D4F61ull % kMod;

    // h * kBase + c + 1 reduced mod 2^61-1, with the 128-bit product kept in two 64-bit halves
    // (32-bit targets have no 128-bit integer).
    static uint64_t Step(uint64_t h, char c) {
        const uint64_t aLo = h & 0xFFFFFFFFu, aHi = h >> 32;
        const uint64_t bLo = kBase & 0xFFFFFFFFu, bHi = kBase >> 32;
        const uint64_t ll = aLo * bLo, lh = aLo * bHi, hl = aHi * bLo, hh = aHi * bHi;
        const uint64_t mid = (ll >> 32) + (lh & 0xFFFFFFFFu) + (hl & 0xFFFFFFFFu);
        uint64_t lo = (ll & 0xFFFFFFFFu) | (mid << 32);
        uint64_t hi = hh + (lh >> 32) + (hl >> 32) + (mid >> 32);
        const uint64_t add = static_cast<uint64_t>(static_cast<uint8_t>(c)) + 1;
        lo += add;
        hi += lo < add ? 1 : 0;
        // p & kMod and p >> 61 of the 128-bit value p = hi:lo.
        uint64_t r = (lo & kMod) + ((lo >> 61) | (hi << 3));
        r = (r & kMod) + (r >> 61);
        return r >= kMod ? r - kMod : r;
    }
    static uint64_t Key(uint64_t h, size_t length) {
        return h ^ (static_cast<uint64_t>(length) * 0x9E3779B97F4A7C15ull);
    }

    std::string_view text_;
    std::unordered_map<uint64_t, std::vector<size_t>> positions_;
};

// Cuts elements off a text by position, with the same results as ParseElement on the remaining text.
// Each closing tag is searched for directly, which reads a well-formed text about once. The work of
// those searches is counted (bytes passed, plus the name's length for every candidate compared);
// once it passes a few lengths of the text (unclosed, repeated or self-similar names), the
// closing-tag index is built and answers the rest, so the worst case stays linear.
class ElementCutter {
public:
    explicit ElementCutter(std::string_view text) : text_(text), budget_(kBudgetPasses * (text.size() + 64)) {}

    bool Done() const { return pos_ >= text_.size(); }

    void Next(std::string_view& name, std::string_view& value) {
        size_t s = pos_;
        const size_t lt = FindCached(s, '<', lt_);
        if (lt != std::string_view::npos) s = lt + 1;
        const size_t gt = FindCached(s, '>', gt_);
        const size_t nameLen = gt == std::string_view::npos ? 0 : gt - s;
        name = text_.substr(s, nameLen);
        const size_t q = FindClosing(name, s);
        if (q != std::string_view::npos) {
            const size_t valueStart = s + nameLen + 1;
            value = q > valueStart ? text_.substr(valueStart, q - valueStart) : std::string_view();
            pos_ = q + nameLen + 3;
        } else {
            value = std::string_view();
            pos_ = std::min(text_.size(), s + nameLen + 2);
        }
    }

private:
    static constexpr size_t kBudgetPasses = 4;
    static constexpr size_t kGaveUp = std::string_view::npos - 1;  // never a tag position

    // First q >= from where "</" + name + ">" starts, or npos.
    size_t FindClosing(std::string_view name, size_t from) {
        if (!index_) {
            const size_t q = FindDirect(name, from);
            if (q != kGaveUp) return q;
            index_ = std::make_unique<ClosingTagIndex>(text_);
        }
        return index_->Find(name, from);
    }

    // The search itself, or kGaveUp once the budget is spent without an answer. Between two checks
    // of the budget it does at most one scan for '<' and one comparison of the name.
    size_t FindDirect(std::string_view name, size_t from) {
        const size_t size = text_.size();
        const size_t tagLen = name.size() + 3;
        const char* const data = text_.data();
        size_t p = from;
        while (p <= size && size - p >= tagLen) {
            const size_t span = size - tagLen + 1 - p;  // candidate starts p .. size - tagLen
            const void* hit = std::memchr(data + p, '<', span);
            if (!hit) {
                Spend(span);
                return std::string_view::npos;
            }
            const size_t c = static_cast<size_t>(static_cast<const char*>(hit) - data);
            Spend(c + 1 - p);
            if (data[c + 1] == '/' && data[c + tagLen - 1] == '>') {
                Spend(name.size());
                if (std::memcmp(data + c + 2, name.data(), name.size()) == 0) return c;
            }
            if (budget_ == 0) return kGaveUp;
            p = c + 1;
        }
        return std::string_view::npos;
    }

    void Spend(size_t work) { budget_ = work < budget_ ? budget_ - work : 0; }

    struct Cache {
        bool known = false;
        size_t at = 0;  // found position, or npos when none lies beyond the last search start
    };
    // Every search starts beyond the previous result, so the text is scanned once per character.
    size_t FindCached(size_t from, char c, Cache& cache) const {
        if (cache.known && (cache.at == std::string_view::npos || cache.at >= from)) return cache.at;
        cache.known = true;
        cache.at = text_.find(c, from);
        return cache.at;
    }

    std::string_view text_;
    size_t budget_;
    std::unique_ptr<ClosingTagIndex> index_;
    size_t pos_ = 0;
    Cache lt_, gt_;
};

}  // namespace

TkxParsedElement ParseElement(std::string_view s) {
    const size_t lt = s.find('<');
    if (lt != std::string_view::npos) s.remove_prefix(lt + 1);
    const size_t gt = s.find('>');
    const size_t nameLen = gt == std::string_view::npos ? 0 : gt;
    TkxParsedElement e;
    e.Name = s.substr(0, nameLen);
    const std::string tag = "</" + std::string(e.Name) + ">";
    const size_t q = s.find(tag);
    if (q != std::string_view::npos) {
        const size_t valueStart = nameLen + 1;
        if (q > valueStart) e.Value = s.substr(valueStart, q - valueStart);
        e.Rest = s.substr(q + tag.size());
    } else {
        e.Rest = s.substr(std::min(s.size(), nameLen + 2));
    }
    return e;
}

TkxPackage::TkxPackage() { Clear(); }

TkxPackage::TkxPackage(std::string_view text) : TkxPackage() { SetText(text); }

TkxPackage::~TkxPackage() = default;

void TkxPackage::Clear() { items_.clear(); }

TkxPackageItem* TkxPackage::Find(std::string_view name) {
    for (TkxPackageItem& item : items_)
        if (item.Name == name) return &item;
    return nullptr;
}

const TkxPackageItem* TkxPackage::Find(std::string_view name) const {
    for (const TkxPackageItem& item : items_)
        if (item.Name == name) return &item;
    return nullptr;
}

void TkxPackage::Store(std::string_view name, std::string_view value) {
    if (TkxPackageItem* item = Find(name)) {
        item->Value.assign(value);
        return;
    }
    items_.push_back(TkxPackageItem{std::string(name), std::string(value)});
}

void TkxPackage::SetValue(const std::string& name, const std::string& value) { Store(name, value); }

void TkxPackage::SetIntValue(const std::string& name, int32_t value) { Store(name, std::to_string(value)); }

bool TkxPackage::GetValue(const std::string& name, std::string& value) const {
    const TkxPackageItem* item = Find(name);
    if (!item) return false;
    value = item->Value;
    return true;
}

bool TkxPackage::GetIntValue(const std::string& name, int32_t& value) const {
    const TkxPackageItem* item = Find(name);
    if (!item) return false;
    const std::string& t = item->Value;
    size_t i = 0;
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    if (i >= t.size()) return false;
    int64_t v = 0;
    for (; i < t.size(); ++i) {
        if (t[i] < '0' || t[i] > '9') return false;
        v = v * 10 + (t[i] - '0');
        if (v > int64_t{2147483648}) return false;
    }
    if (negative) v = -v;
    if (v > INT32_MAX || v < INT32_MIN) return false;
    value = static_cast<int32_t>(v);
    return true;
}

std::string TkxPackage::GetText() const {
    size_t size = 0;
    for (const TkxPackageItem& item : items_) size += 2 * item.Name.size() + item.Value.size() + 5;
    std::string s;
    s.reserve(size);
    for (const TkxPackageItem& item : items_) {
        s += '<';
        s += item.Name;
        s += '>';
        s += item.Value;
        s += "</";
        s += item.Name;
        s += '>';
    }
    return s;
}

void TkxPackage::SetText(std::string_view text) {
    if (text.empty()) return;
    // Name → index for this parse, so many elements do not make it quadratic.
    std::unordered_map<std::string, size_t> index;
    for (size_t i = 0; i < items_.size(); ++i) index.emplace(items_[i].Name, i);
    ElementCutter cutter(text);
    while (!cutter.Done()) {
        std::string_view name, value;
        cutter.Next(name, value);
        auto [it, inserted] = index.try_emplace(std::string(name), items_.size());
        if (inserted)
            items_.push_back(TkxPackageItem{std::string(name), std::string(value)});
        else
            items_[it->second].Value.assign(value);
    }
}

}  // namespace gtquery
