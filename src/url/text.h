// Text helpers shared by the URL parser's pieces: UTF-8 decoding with
// replacement, ASCII classes and the percent-encode sets. Internal to
// kemro_url. Pure functions, no shared state.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "url/url.h"

namespace kemro::url::text {

constexpr char32_t kReplacementCharacter = 0xFFFD;

inline bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_alphanumeric(int c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
inline bool is_ascii_hex_digit(int c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
inline int hex_value(int c) {
  if (is_ascii_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

bool is_ascii(std::string_view input);
std::string ascii_lowercase(std::string_view input);
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);
// The path segments "." and ".." in any of their percent-encoded spellings.
bool is_single_dot_segment(std::string_view segment);
bool is_double_dot_segment(std::string_view segment);

// True when `input` is well-formed UTF-8 (no overlongs, surrogates or code
// points above U+10FFFF).
bool is_valid_utf8(std::string_view input);
// UTF-8 decode without BOM handling: every maximal ill-formed subsequence
// becomes U+FFFD, as the Encoding Standard's decoder does. The result is
// well-formed UTF-8. A leading BOM is kept (it is not stripped).
std::string to_scalar_values(std::string_view input);
// Decodes well-formed UTF-8 into code points.
std::vector<char32_t> decode_utf8(std::string_view valid_utf8);
void append_utf8(std::string& output, char32_t code_point);
std::string encode_utf8(const std::vector<char32_t>& code_points);

namespace detail {

// One bit per encode set for each ASCII byte; each set includes the ones it
// is built from, as the standard defines them.
enum : std::uint8_t {
  kBitC0 = 1 << 0, kBitFragment = 1 << 1, kBitQuery = 1 << 2, kBitSpecialQuery = 1 << 3,
  kBitPath = 1 << 4, kBitUserinfo = 1 << 5, kBitComponent = 1 << 6, kBitForm = 1 << 7,
};

constexpr std::array<std::uint8_t, 128> make_table() {
  std::array<std::uint8_t, 128> table{};
  auto add = [&](std::string_view chars, std::uint8_t bits) {
    for (char c : chars) table[static_cast<unsigned char>(c)] |= bits;
  };
  const std::uint8_t all = kBitC0 | kBitFragment | kBitQuery | kBitSpecialQuery | kBitPath |
                           kBitUserinfo | kBitComponent | kBitForm;
  for (int c = 0; c < 0x20; ++c) table[c] |= all;
  table[0x7F] |= all;
  const std::uint8_t from_query = kBitQuery | kBitSpecialQuery | kBitPath | kBitUserinfo |
                                  kBitComponent | kBitForm;
  add(" \"<>", kBitFragment | from_query);
  add("`", kBitFragment);
  add("#", from_query);
  add("'", kBitSpecialQuery);
  const std::uint8_t from_path = kBitPath | kBitUserinfo | kBitComponent | kBitForm;
  add("?^`{}", from_path);
  const std::uint8_t from_userinfo = kBitUserinfo | kBitComponent | kBitForm;
  add("/:;=@[\\]|", from_userinfo);
  add("$%&+,", kBitComponent | kBitForm);
  add("!'()~", kBitForm);
  return table;
}

constexpr std::array<std::uint8_t, 128> kEncodeTable = make_table();

constexpr std::uint8_t bit_of(EncodeSet set) {
  switch (set) {
    case EncodeSet::kC0Control: return kBitC0;
    case EncodeSet::kFragment: return kBitFragment;
    case EncodeSet::kQuery: return kBitQuery;
    case EncodeSet::kSpecialQuery: return kBitSpecialQuery;
    case EncodeSet::kPath: return kBitPath;
    case EncodeSet::kUserinfo: return kBitUserinfo;
    case EncodeSet::kComponent: return kBitComponent;
    case EncodeSet::kFormUrlencoded: return kBitForm;
  }
  return kBitC0;
}

}  // namespace detail

// Whether the ASCII byte `c` is in `set`; bytes 0x7F and above are in every
// set (they are percent-encoded byte by byte, which equals UTF-8
// percent-encoding the code point they belong to).
constexpr bool in_encode_set(unsigned char c, EncodeSet set) {
  if (c >= 0x7F) return true;
  return (detail::kEncodeTable[c] & detail::bit_of(set)) != 0;
}

// Appends `input` (well-formed UTF-8) to `output`, percent-encoding the bytes
// in `set`.
void append_percent_encoded(std::string& output, std::string_view input, EncodeSet set,
                            bool space_as_plus = false);
void append_percent_encoded_byte(std::string& output, unsigned char byte);

}  // namespace kemro::url::text
