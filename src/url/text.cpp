/*
 * Implements the text helpers declared in the header: ASCII tests and case folding, dot-segment
 * matching, UTF-8 checking, repair and conversion, and percent-encoding. sequence_length is the
 * single place that applies the UTF-8 rules. is_valid_utf8 stops at its first failure, while
 * to_scalar_values uses its bad_length to replace each ill-formed run with U+FFFD. decode_utf8 and
 * append_utf8 do no checking of their own, so their input must already be well-formed text or
 * scalar values. Percent-encoding works byte by byte against in_encode_set.
 */
#include "url/text.h"

#include <array>

namespace kemro::url::text {

bool is_ascii(std::string_view input) {
  for (unsigned char c : input) {
    if (c >= 0x80) return false;
  }
  return true;
}

std::string ascii_lowercase(std::string_view input) {
  std::string output(input);
  for (char& c : output) c = ascii_lower(c);
  return output;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// Comparison ignores ASCII case, so "%2E" matches as well as "%2e".
bool is_single_dot_segment(std::string_view segment) {
  return segment == "." || equals_ignoring_ascii_case(segment, "%2e");
}

bool is_double_dot_segment(std::string_view segment) {
  return segment == ".." || equals_ignoring_ascii_case(segment, ".%2e") ||
         equals_ignoring_ascii_case(segment, "%2e.") ||
         equals_ignoring_ascii_case(segment, "%2e%2e");
}

namespace {

// Length of the well-formed UTF-8 sequence at `input[at]`, or 0 when the
// bytes there start an ill-formed one; `bad_length` then tells how many bytes
// the maximal ill-formed subpart spans (at least 1).
std::size_t sequence_length(std::string_view input, std::size_t at, std::size_t& bad_length) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(input[i]); };
  unsigned char lead = byte(at);
  bad_length = 1;
  if (lead < 0x80) return 1;
  std::size_t needed = 0;
  // lower and upper bound only the first continuation byte; after it, the loop resets them to the
  // plain 80..BF range.
  unsigned char lower = 0x80, upper = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    // E0 must be followed by A0 or above to exclude overlong forms, and ED by 9F or below to
    // exclude surrogates.
    if (lead == 0xE0) lower = 0xA0;
    if (lead == 0xED) upper = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    // F0 needs 90 or above so there are no overlongs, and F4 at most 8F so nothing exceeds
    // U+10FFFF.
    if (lead == 0xF0) lower = 0x90;
    if (lead == 0xF4) upper = 0x8F;
  } else {
    // C0, C1, F5 to FF and lone continuation bytes are ill-formed on their own, so bad_length
    // stays 1.
    return 0;
  }
  for (std::size_t k = 1; k <= needed; ++k) {
    // A sequence cut off by the end of input is ill-formed; bad_length counts the lead byte plus
    // the continuation bytes accepted so far.
    if (at + k >= input.size()) return 0;
    unsigned char next = byte(at + k);
    if (next < lower || next > upper) return 0;
    lower = 0x80;
    upper = 0xBF;
    // Example: for E2 82 41, the loop accepts 82 (bad_length 2) and rejects 41, returning 0. The
    // caller then replaces E2 82 with one U+FFFD and reads 41 next.
    bad_length = k + 1;
  }
  return needed + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view input) {
  std::size_t at = 0, bad = 0;
  while (at < input.size()) {
    if (static_cast<unsigned char>(input[at]) < 0x80) {
      ++at;
      continue;
    }
    std::size_t length = sequence_length(input, at, bad);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::string to_scalar_values(std::string_view input) {
  std::string output;
  output.reserve(input.size());
  std::size_t at = 0, bad = 0;
  while (at < input.size()) {
    std::size_t length = sequence_length(input, at, bad);
    if (length == 0) {
      append_utf8(output, kReplacementCharacter);
      // Skipping the whole maximal subpart rather than one byte gives one U+FFFD per subpart, as
      // the header describes.
      at += bad;
    } else {
      output.append(input.substr(at, length));
      at += length;
    }
  }
  return output;
}

std::vector<char32_t> decode_utf8(std::string_view valid_utf8) {
  std::vector<char32_t> output;
  output.reserve(valid_utf8.size());
  std::size_t at = 0;
  while (at < valid_utf8.size()) {
    auto lead = static_cast<unsigned char>(valid_utf8[at]);
    // The lead byte alone picks the length, which holds only for well-formed input.
    std::size_t extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
    char32_t value = extra == 0 ? lead : extra == 1 ? (lead & 0x1F) : extra == 2 ? (lead & 0x0F)
                                                                                 : (lead & 0x07);
    // The bound check keeps a truncated tail from reading past the end.
    for (std::size_t k = 1; k <= extra && at + k < valid_utf8.size(); ++k) {
      value = (value << 6) | (static_cast<unsigned char>(valid_utf8[at + k]) & 0x3F);
    }
    output.push_back(value);
    at += extra + 1;
  }
  return output;
}

void append_utf8(std::string& output, char32_t code_point) {
  // Picks the shortest form by range; the lead byte carries the top bits and each continuation
  // byte six more.
  if (code_point < 0x80) {
    output.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    output.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    output.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    output.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    output.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    output.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    output.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    output.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    output.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    output.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

std::string encode_utf8(const std::vector<char32_t>& code_points) {
  std::string output;
  output.reserve(code_points.size());
  for (char32_t c : code_points) append_utf8(output, c);
  return output;
}

void append_percent_encoded_byte(std::string& output, unsigned char byte) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  output.push_back('%');
  // Writes the high nibble first in upper-case hex: 0x2F gives "%2F".
  output.push_back(kHex[byte >> 4]);
  output.push_back(kHex[byte & 0xF]);
}

void append_percent_encoded(std::string& output, std::string_view input, EncodeSet set,
                            bool space_as_plus) {
  for (char ch : input) {
    auto c = static_cast<unsigned char>(ch);
    // Space is tested before the set, so with space_as_plus it becomes '+' even in sets that would
    // encode it.
    if (space_as_plus && c == ' ') {
      output.push_back('+');
    } else if (in_encode_set(c, set)) {
      append_percent_encoded_byte(output, c);
    } else {
      output.push_back(ch);
    }
  }
}

}  // namespace kemro::url::text
