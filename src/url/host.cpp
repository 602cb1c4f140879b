// The host parser and serialisers: domains (through IDNA), IPv4 in all its
// number forms, IPv6, and opaque hosts.
#include <array>
#include <cstdint>
#include <optional>

#include "url/idna.h"
#include "url/text.h"
#include "url/url.h"

namespace kemro::url {
namespace {

// Code points that may appear in no host, opaque or not; '%' is absent, so opaque hosts may keep
// percent-escapes.
bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// Domains also reject every C0 control, '%' and DEL; domain_to_ascii checks this after lowercasing
// or IDNA.
bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Values above 2^32 are clamped: every caller only compares against smaller
// bounds, and clamping keeps very long digit runs from overflowing.
constexpr std::uint64_t kNumberClamp = std::uint64_t{1} << 40;

// One parsed IPv4 part: value is capped at kNumberClamp, and non_decimal is set when a 0x or
// leading-zero prefix chose base 16 or 8.
struct Ipv4Number {
  std::uint64_t value;
  bool non_decimal;
};

// The IPv4 number parser.
std::optional<Ipv4Number> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  bool validation_error = false;
  int radix = 10;
  // The prefix picks the radix: "0x1F" is hex 31 and "010" is octal 8, while "0" alone stays
  // decimal because the octal branch needs two characters.
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    validation_error = true;
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    validation_error = true;
    input.remove_prefix(1);
    radix = 8;
  }
  if (input.empty()) return Ipv4Number{0, true};
  std::uint64_t value = 0;
  for (char c : input) {
    int digit;
    if (radix == 16 && text::is_ascii_hex_digit(c)) {
      digit = text::hex_value(c);
    } else if (radix == 10 && text::is_ascii_digit(c)) {
      digit = c - '0';
    } else if (radix == 8 && c >= '0' && c <= '7') {
      digit = c - '0';
    } else {
      // A digit outside the radix, such as '9' in "09", makes the whole part non-numeric.
      return std::nullopt;
    }
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    // Capping at each step keeps value*16+15 far below 2^64, so no run of digits can overflow.
    if (value > kNumberClamp) value = kNumberClamp;
  }
  return Ipv4Number{value, validation_error};
}

// Splits on '.', keeping empty parts (the standard's strict split).
std::vector<std::string_view> split_on_dots(std::string_view input) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // The result always has at least one part: "" gives [""], and "a..b." gives ["a", "", "b", ""].
  while (true) {
    std::size_t dot = input.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(input.substr(start));
      return parts;
    }
    parts.push_back(input.substr(start, dot - start));
    start = dot + 1;
  }
}

// The "ends in a number" checker.
bool ends_in_a_number(std::string_view input) {
  // One trailing dot is ignored, so "1.2.3.4." still ends in a number.
  if (!input.empty() && input.back() == '.') input.remove_suffix(1);
  std::size_t dot = input.rfind('.');
  std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
  if (!last.empty()) {
    bool all_digits = true;
    for (char c : last) all_digits = all_digits && text::is_ascii_digit(c);
    if (all_digits) return true;
  }
  // A last label in non-decimal form such as "0x1f" also counts; an empty label or "com" does not.
  return parse_ipv4_number(last).has_value();
}

std::string serialize_ipv4(std::uint32_t address) {
  std::string output;
  for (int shift = 24; shift >= 0; shift -= 8) {
    output += std::to_string((address >> shift) & 0xFF);
    if (shift > 0) output.push_back('.');
  }
  return output;
}

// The IPv4 parser; `input` ends in a number.
Result<std::string> parse_ipv4(std::string_view input) {
  std::vector<std::string_view> parts = split_on_dots(input);
  // A single trailing dot is dropped; an empty part anywhere else fails as non-numeric below.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail("IPv4 address with too many parts");
  std::array<std::uint64_t, 4> numbers{};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    auto number = parse_ipv4_number(parts[i]);
    if (!number) return fail("IPv4 address with a non-numeric part");
    numbers[i] = number->value;
  }
  const std::size_t count = parts.size();
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return fail("IPv4 address part out of range");
  }
  // The last part fills the bytes the other parts leave: with count 1 it must be below 2^32, with
  // count 4 below 2^8. Clamped values always fail here.
  if (numbers[count - 1] >= (std::uint64_t{1} << (8 * (5 - count)))) {
    return fail("IPv4 address part out of range");
  }
  std::uint64_t ipv4 = numbers[count - 1];
  for (std::size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return serialize_ipv4(static_cast<std::uint32_t>(ipv4));
}

using Ipv6Address = std::array<std::uint16_t, 8>;

// The IPv6 parser.
std::optional<Ipv6Address> parse_ipv6(std::string_view input) {
  Ipv6Address address{};
  std::size_t piece_index = 0;
  std::optional<std::size_t> compress;
  std::size_t pointer = 0;
  const auto c = [&]() -> int {
    return pointer < input.size() ? static_cast<unsigned char>(input[pointer]) : -1;
  };
  const auto at = [&](std::size_t i) -> int {
    return i < input.size() ? static_cast<unsigned char>(input[i]) : -1;
  };
  // A leading colon must be half of "::"; piece 0 stays zero and compress is set to 1.
  if (c() == ':') {
    if (at(pointer + 1) != ':') return std::nullopt;
    pointer += 2;
    ++piece_index;
    compress = piece_index;
  }
  while (c() != -1) {
    if (piece_index == 8) return std::nullopt;
    if (c() == ':') {
      // A second "::" fails; the first one sets compress to the piece after the skipped one.
      if (compress) return std::nullopt;
      ++pointer;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    std::uint32_t value = 0;
    std::size_t length = 0;
    // At most four hex digits make a piece; a fifth digit then fails the checks below.
    while (length < 4 && text::is_ascii_hex_digit(c())) {
      value = value * 0x10 + static_cast<std::uint32_t>(text::hex_value(c()));
      ++pointer;
      ++length;
    }
    if (c() == '.') {
      if (length == 0) return std::nullopt;
      // A dot means the digits began an embedded IPv4 address. The pointer is rewound over them
      // and four decimal bytes are read into two pieces, which is why piece_index may be at most
      // 6.
      pointer -= length;
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (c() != -1) {
        std::optional<std::uint32_t> ipv4_piece;
        if (numbers_seen > 0) {
          if (c() == '.' && numbers_seen < 4) {
            ++pointer;
          } else {
            return std::nullopt;
          }
        }
        if (!text::is_ascii_digit(c())) return std::nullopt;
        while (text::is_ascii_digit(c())) {
          auto number = static_cast<std::uint32_t>(c() - '0');
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return std::nullopt;
          ++pointer;
        }
        address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      // Nothing may follow the IPv4 part, since the inner loop has already run to the end.
      break;
    } else if (c() == ':') {
      ++pointer;
      if (c() == -1) return std::nullopt;
    } else if (c() != -1) {
      return std::nullopt;
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress) {
    // Pieces written after the gap move to the end. For "1::2", compress is 2, and one swap moves
    // piece 2 to piece 7, giving [1,0,0,0,0,0,0,2].
    std::size_t swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const Ipv6Address& address) {
  // The first longest run of two or more zero pieces is compressed.
  std::optional<std::size_t> compress;
  // Starting at 1 means a single zero piece is never compressed, and the strict comparison keeps
  // the first of equal runs.
  std::size_t longest = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < 8 && address[end] == 0) ++end;
    if (end - i > longest) {
      longest = end - i;
      compress = i;
    }
    i = end;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string output = "[";
  bool ignore_zero = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore_zero && address[i] == 0) continue;
    ignore_zero = false;
    // For [1,0,0,2,0,0,0,3] the run at 4 wins, giving "[1:0:0:2::3]"; an all-zero address gives
    // "[::]".
    if (compress == i) {
      output += i == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      int digit = (address[i] >> shift) & 0xF;
      if (digit != 0 || started || shift == 0) {
        output.push_back(kHex[digit]);
        started = true;
      }
    }
    if (i != 7) output.push_back(':');
  }
  output.push_back(']');
  return output;
}

Result<std::string> parse_opaque_host(std::string_view input) {
  for (unsigned char c : input) {
    if (is_forbidden_host_code_point(c)) return fail("forbidden code point in host");
  }
  std::string output;
  output.reserve(input.size());
  // Opaque hosts get no IDNA and no lowercasing, only percent-encoding under the C0-control set.
  text::append_percent_encoded(output, input, EncodeSet::kC0Control);
  return output;
}

Result<std::string> parse_host_scalar(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return fail("unclosed IPv6 address");
    // The brackets are stripped before parsing and put back by serialize_ipv6, which also
    // compresses zero runs.
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return fail("invalid IPv6 address");
    return serialize_ipv6(*address);
  }
  if (is_opaque) return parse_opaque_host(input);
  if (input.empty()) return fail("empty host");
  std::string decoded = percent_decode(input);
  // Percent-decoding may produce bytes that are not valid UTF-8, so the text is converted to
  // scalar values again before IDNA.
  if (!text::is_valid_utf8(decoded)) decoded = text::to_scalar_values(decoded);
  auto ascii_domain = domain_to_ascii(decoded, false);
  if (!ascii_domain) return ascii_domain;
  if (ends_in_a_number(*ascii_domain)) return parse_ipv4(*ascii_domain);
  return ascii_domain;
}

}  // namespace

Result<std::string> domain_to_ascii(std::string_view domain, bool be_strict) {
  std::string replaced;
  std::string_view scalar = domain;
  // replaced owns the repaired text, so that scalar, a view, stays valid until the function
  // returns.
  if (!text::is_valid_utf8(domain)) scalar = replaced = text::to_scalar_values(domain);
  // Strict mode leaves everything to IDNA and skips the empty and forbidden-code-point checks
  // below.
  if (be_strict) return idna::to_ascii(scalar, idna::Strictness::kStrict);
  std::string result;
  // Plain ASCII is only lowercased, with no IDNA processing.
  if (text::is_ascii(scalar)) {
    result = text::ascii_lowercase(scalar);
  } else {
    auto converted = idna::to_ascii(scalar, idna::Strictness::kLenient);
    if (!converted) return converted;
    result = std::move(*converted);
  }
  if (result.empty()) return fail("empty domain");
  for (unsigned char c : result) {
    if (is_forbidden_domain_code_point(c)) return fail("forbidden code point in domain");
  }
  return result;
}

Result<std::string> parse_host(std::string_view input, bool is_opaque) {
  if (text::is_valid_utf8(input)) return parse_host_scalar(input, is_opaque);
  return parse_host_scalar(text::to_scalar_values(input), is_opaque);
}

}  // namespace kemro::url
