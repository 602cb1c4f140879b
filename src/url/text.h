// Text helpers shared by the URL parser's pieces: UTF-8 decoding with
// replacement, ASCII classes and the percent-encode sets. Internal to
// kemro_url. Pure functions, no shared state.
#pragma once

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

// Whether the ASCII byte `c` is in `set`; bytes 0x7F and above are in every
// set (they are percent-encoded byte by byte, which equals UTF-8
// percent-encoding the code point they belong to).
bool in_encode_set(unsigned char c, EncodeSet set);
// Appends `input` (well-formed UTF-8) to `output`, percent-encoding the bytes
// in `set`.
void append_percent_encoded(std::string& output, std::string_view input, EncodeSet set,
                            bool space_as_plus = false);
void append_percent_encoded_byte(std::string& output, unsigned char byte);

}  // namespace kemro::url::text
