#include "proto/package_parse_proto.h"

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_map>

namespace gtquery::proto {
namespace {

// ---- copied unchanged from src/service/kx_package.cpp
// Finds closing tags "</name>" in one text without rescanning it for every element: each "</" that
// has a ">" after it is indexed once by the hash of the text between them (a polynomial hash modulo
// 2^61 - 1, computed backwards from each ">"), so a look-up is a hash plus a check of the candidate.
class ClosingTagIndex {
public:
    explicit ClosingTagIndex(std::string_view text) : text_(text) {
        size_t prev = 0;   // first position after the previous '>'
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

    static uint64_t Step(uint64_t h, char c) {
        const unsigned __int128 p = static_cast<unsigned __int128>(h) * kBase + static_cast<uint8_t>(c) + 1;
        uint64_t r = static_cast<uint64_t>(p & kMod) + static_cast<uint64_t>(p >> 61);
        r = (r & kMod) + (r >> 61);
        return r >= kMod ? r - kMod : r;
    }
    static uint64_t Key(uint64_t h, size_t length) { return h ^ (static_cast<uint64_t>(length) * 0x9E3779B97F4A7C15ull); }

    std::string_view text_;
    std::unordered_map<uint64_t, std::vector<size_t>> positions_;
};

// ---- end of the copy

// Cuts elements off a text like ElementCutter, searching for each closing tag directly. The bytes the
// direct searches look at are counted; past kBudgetPasses passes over the text the index is built and
// used from then on.
class DirectCutter {
public:
    explicit DirectCutter(std::string_view text) : text_(text), budget_(kBudgetPasses * (text.size() + 64)) {}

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

    size_t FindClosing(std::string_view name, size_t from) {
        if (!index_) {
            tag_.assign("</").append(name).append(">");
            const size_t q = text_.find(tag_, from);
            const size_t cost = (q == std::string_view::npos ? text_.size() : q + tag_.size()) - std::min(from, text_.size());
            if (cost <= budget_) {
                budget_ -= cost;
                return q;
            }
            index_ = std::make_unique<ClosingTagIndex>(text_);   // the direct searches were too dear
            return q;
        }
        return index_->Find(name, from);
    }

    struct Cache {
        bool known = false;
        size_t at = 0;
    };
    size_t FindCached(size_t from, char c, Cache& cache) const {
        if (cache.known && (cache.at == std::string_view::npos || cache.at >= from)) return cache.at;
        cache.known = true;
        cache.at = text_.find(c, from);
        return cache.at;
    }

    std::string_view text_;
    size_t budget_;
    std::string tag_;
    std::unique_ptr<ClosingTagIndex> index_;
    size_t pos_ = 0;
    Cache lt_, gt_;
};

}  // namespace

std::vector<TkxPackageItem> ParsePackage(std::string_view text) {
    std::vector<TkxPackageItem> items;
    if (text.empty()) return items;
    std::unordered_map<std::string, size_t> index;
    DirectCutter cutter(text);
    while (!cutter.Done()) {
        std::string_view name, value;
        cutter.Next(name, value);
        auto [it, inserted] = index.try_emplace(std::string(name), items.size());
        if (inserted)
            items.push_back(TkxPackageItem{std::string(name), std::string(value)});
        else
            items[it->second].Value.assign(value);
    }
    return items;
}

}  // namespace gtquery::proto
