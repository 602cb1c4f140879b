#include "url/plain.h"

#include <array>

#include "url/text.h"

namespace kemro::url {
namespace {

struct PlainScheme {
  std::string_view name;
  std::uint16_t default_port;
};
constexpr std::array<PlainScheme, 5> kPlainSchemes{
    {{"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443}, {"ftp", 21}}};

// What each byte may be in a plain URL. A byte the parser would trim, drop,
// decode or percent-encode is none of these, and so is the backslash (a
// special URL's slash).
enum : std::uint8_t {
  kHostByte = 1 << 0,      // lowercase ASCII letter, digit, "-" or "."
  kSegmentByte = 1 << 1,   // kept as it is in a path segment (so no "/", "?" or "#")
  kQueryByte = 1 << 2,     // kept as it is in a special URL's query
  kFragmentByte = 1 << 3,  // kept as it is in a fragment
};

constexpr std::array<std::uint8_t, 256> make_classes() {
  std::array<std::uint8_t, 256> classes{};
  for (unsigned c = 0x21; c < 0x7F; ++c) {
    if (c == '\\') continue;
    const auto byte = static_cast<unsigned char>(c);
    std::uint8_t bits = 0;
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.') bits |= kHostByte;
    if (!text::in_encode_set(byte, EncodeSet::kPath) && c != '/') bits |= kSegmentByte;
    if (!text::in_encode_set(byte, EncodeSet::kSpecialQuery)) bits |= kQueryByte;
    if (!text::in_encode_set(byte, EncodeSet::kFragment)) bits |= kFragmentByte;
    classes[c] = bits;
  }
  return classes;
}

constexpr std::array<std::uint8_t, 256> kClasses = make_classes();

bool is(char c, std::uint8_t kind) { return (kClasses[static_cast<unsigned char>(c)] & kind) != 0; }

// Four decimal numbers 0-255 without leading zeros, the IPv4 serialiser's
// own output: the host parser gives it back unchanged.
bool is_serialized_ipv4(std::string_view host) {
  const char* at = host.data();
  const char* const end = at + host.size();
  for (int number = 0; number < 4; ++number) {
    if (number > 0 && (at == end || *at++ != '.')) return false;
    if (at == end || !text::is_ascii_digit(*at)) return false;
    unsigned value = static_cast<unsigned>(*at++ - '0');
    for (int more = 0; value != 0 && more < 2 && at != end && text::is_ascii_digit(*at); ++more) {
      value = value * 10 + static_cast<unsigned>(*at++ - '0');
    }
    // A digit left over: a leading zero, or more than three digits.
    if (value > 255 || (at != end && text::is_ascii_digit(*at))) return false;
  }
  return at == end;
}

// Moves `at` past the host bytes that start there and answers whether the
// host parser gives them back as they are: a domain without Punycode labels
// whose last label starts with a letter (it does not end in a number, so it
// is no IPv4 address, and ASCII lowercase is all the domain mapping does to
// it), or a serialised IPv4 address. (Which label counts as the last is
// taken from the last one that is not empty: where the host parser's choice
// differs, the host ends in two dots and is a domain either way, or this
// answer is no.)
bool scan_plain_host(std::string_view input, std::size_t& at) {
  const std::size_t start = at;
  std::size_t label = start;        // where the current label starts
  std::size_t last = input.size();  // where the last non-empty label starts
  for (; at < input.size(); ++at) {
    const char c = input[at];
    if (!is(c, kHostByte)) break;
    if (c == '.') {
      label = at + 1;
    } else if (at == label) {
      last = label;
    } else if (c == '-' && at == label + 3 && input.compare(label, 3, "xn-") == 0) {
      return false;
    }
  }
  if (last == input.size()) return false;  // no label, or only dots
  const char first = input[last];
  if (text::is_ascii_digit(first)) return is_serialized_ipv4(input.substr(start, at - start));
  return first >= 'a' && first <= 'z';
}

bool is_dot_segment(std::string_view segment) {
  if (segment.empty() || segment.size() > 6 || (segment[0] != '.' && segment[0] != '%'))
    return false;
  return text::is_single_dot_segment(segment) || text::is_double_dot_segment(segment);
}

}  // namespace

std::optional<PlainUrl> parse_plain(std::string_view input) {
  const PlainScheme* special = nullptr;
  for (const PlainScheme& candidate : kPlainSchemes) {
    const std::size_t length = candidate.name.size();
    if (input.size() > length + 2 && input.starts_with(candidate.name) && input[length] == ':' &&
        input[length + 1] == '/' && input[length + 2] == '/') {
      special = &candidate;
      break;
    }
  }
  if (special == nullptr) return std::nullopt;
  const std::size_t size = input.size();
  std::size_t at = special->name.size() + 3;

  // Host, up to the port's ":" or the end of the authority.
  const std::size_t host_start = at;
  if (!scan_plain_host(input, at)) return std::nullopt;
  const std::string_view host = input.substr(host_start, at - host_start);
  PlainUrl url{.scheme = special->name,
               .host = host,
               .port = std::nullopt,
               .port_text = "",
               .pathname = "/",
               .query = std::nullopt,
               .fragment = std::nullopt};
  if (at < size && input[at] == ':') {
    const std::size_t digits_start = ++at;
    std::uint32_t value = 0;
    while (at < size && text::is_ascii_digit(input[at])) {
      value = value * 10 + static_cast<std::uint32_t>(input[at] - '0');
      if (value > 0xFFFF) return std::nullopt;
      ++at;
    }
    const std::string_view digits = input.substr(digits_start, at - digits_start);
    if (digits.size() > 1 && digits.front() == '0') return std::nullopt;
    if (!digits.empty() && value != special->default_port) {
      url.port = static_cast<std::uint16_t>(value);
      url.port_text = digits;
    }
  }
  if (at < size && input[at] != '/' && input[at] != '?' && input[at] != '#') return std::nullopt;

  if (at < size && input[at] == '/') {
    const std::size_t path_start = at;
    for (;;) {
      const std::size_t segment_start = ++at;  // past the "/"
      while (at < size && is(input[at], kSegmentByte)) ++at;
      if (is_dot_segment(input.substr(segment_start, at - segment_start))) return std::nullopt;
      if (at == size || input[at] != '/') break;
    }
    if (at < size && input[at] != '?' && input[at] != '#') return std::nullopt;
    url.pathname = input.substr(path_start, at - path_start);
  }
  if (at < size && input[at] == '?') {
    const std::size_t query_start = ++at;
    while (at < size && input[at] != '#') {
      if (!is(input[at], kQueryByte)) return std::nullopt;
      ++at;
    }
    url.query = input.substr(query_start, at - query_start);
  }
  if (at < size) {  // at the "#"
    const std::size_t fragment_start = ++at;
    for (; at < size; ++at) {
      if (!is(input[at], kFragmentByte)) return std::nullopt;
    }
    url.fragment = input.substr(fragment_start);
  }
  return url;
}

}  // namespace kemro::url
