#pragma once
// Prototype of a faster TkxPackage::SetText (the same results; see bench_proposals.cpp): the closing
// tag of each element is searched for directly, and the hashed closing-tag index is built only when
// the direct searches have cost more than a few passes over the text (malformed text), so the worst
// case stays linear while well-formed replies are read in one pass.
#include <string_view>
#include <vector>

#include "service/kx_package.h"

namespace gtquery::proto {

// Parses `text` into a fresh list of elements exactly as TkxPackage::SetText does on an empty package.
std::vector<TkxPackageItem> ParsePackage(std::string_view text);

}  // namespace gtquery::proto
