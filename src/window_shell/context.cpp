/*
 * Looks up compiled-in assets by exact key, and parses and formats semantic versions. Parsing
 * reads three dot-separated decimal numbers from the front and splits off build metadata at the
 * first '+'. Whatever is left must then be a '-' followed by pre-release identifiers. Formatting
 * rebuilds the same text, leaving out empty parts, so valid input round-trips.
 */
#include "window_shell/context.h"

#include <algorithm>
#include <charconv>

namespace kemro::shell {

std::optional<std::span<const std::uint8_t>> AssetTable::get(std::string_view key) const {
  // A linear scan comparing each entry's key member with `key`. With duplicate keys, the first
  // entry wins.
  auto found = std::ranges::find(entries_, key, &Asset::key);
  if (found == entries_.end()) return std::nullopt;
  return found->bytes;
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// A decimal number without leading zeros that fits in 64 bits, taken from
// the front of `rest`.
std::optional<std::uint64_t> take_number(std::string_view& rest) {
  std::size_t length = 0;
  while (length < rest.size() && is_digit(rest[length])) ++length;
  // This rejects no digits and leading zeros: "0" is accepted, but "01" and "00" are not.
  if (length == 0 || (length > 1 && rest[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  // For digits beyond 18446744073709551615, from_chars reports result_out_of_range, so overflow
  // fails. On failure `rest` is left unconsumed.
  auto [end, error] = std::from_chars(rest.data(), rest.data() + length, value);
  if (error != std::errc() || end != rest.data() + length) return std::nullopt;
  rest.remove_prefix(length);
  return value;
}

enum class IdentifierRule { kPreRelease, kBuildMetadata };

// Dot-separated, non-empty identifiers of [0-9A-Za-z-]. Numeric pre-release
// identifiers carry no leading zeros; build identifiers may.
bool valid_identifiers(std::string_view text, IdentifierRule rule) {
  if (text.empty()) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    // When no dot remains, substr with npos takes everything from `start` to the end.
    std::string_view part = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (part.empty() || !std::ranges::all_of(part, is_identifier_char)) return false;
    // A numeric pre-release part such as "01" is rejected. "0alpha" passes because not all of its
    // characters are digits.
    if (rule == IdentifierRule::kPreRelease && part.size() > 1 && part[0] == '0' &&
        std::ranges::all_of(part, is_digit)) {
      return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

Result<SemanticVersion> SemanticVersion::parse(std::string_view text) {
  auto invalid = [text](std::string_view why) {
    return fail("invalid version \"" + std::string(text) + "\": " + std::string(why));
  };
  std::string_view rest = text;
  SemanticVersion version;
  std::uint64_t* numbers[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t index = 0; index < 3; ++index) {
    if (index > 0) {
      if (rest.empty() || rest[0] != '.') return invalid("expected major.minor.patch");
      rest.remove_prefix(1);
    }
    auto number = take_number(rest);
    if (!number) return invalid("expected a decimal number without leading zeros");
    *numbers[index] = *number;
  }
  std::string_view build;
  // Only the first '+' splits. A second one lands inside the build text and fails the identifier
  // check, as in "1.2.3+b+c".
  if (std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
    build = rest.substr(plus + 1);
    if (!valid_identifiers(build, IdentifierRule::kBuildMetadata)) {
      return invalid("malformed build metadata");
    }
    rest = rest.substr(0, plus);
  }
  // For "1.2.3-rc.1+sha", `rest` is now "-rc.1", giving pre_release "rc.1". For "1.2.3-", the text
  // after '-' is empty and is rejected.
  if (!rest.empty()) {
    if (rest[0] != '-') return invalid("unexpected text after the patch number");
    rest.remove_prefix(1);
    if (!valid_identifiers(rest, IdentifierRule::kPreRelease)) {
      return invalid("malformed pre-release");
    }
    version.pre_release = std::string(rest);
  }
  version.build_metadata = std::string(build);
  return version;
}

std::string SemanticVersion::to_string() const {
  std::string text =
      std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  // Empty parts get no '-' or '+', so {1,0,0,"","b"} formats as "1.0.0+b".
  if (!pre_release.empty()) text += "-" + pre_release;
  if (!build_metadata.empty()) text += "+" + build_metadata;
  return text;
}

}  // namespace kemro::shell
