// Punycode (RFC 3492) for IDNA labels. Both directions run in
// O(n log n) for a label of n code points, so a huge label cannot stall the
// parser. Pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kemro::url::punycode {

// Encodes code points (no "xn--" prefix is added). Fails (nullopt) on
// arithmetic overflow.
std::optional<std::string> encode(const std::vector<char32_t>& input);
// Decodes ASCII Punycode text (without the "xn--" prefix). Fails on
// characters outside the alphabet, overflow, or a result that is not a
// Unicode scalar value.
std::optional<std::vector<char32_t>> decode(std::string_view input);

}  // namespace kemro::url::punycode
