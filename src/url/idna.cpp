#include "url/idna.h"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/utf16.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "base/fatal.h"
#include "url/punycode.h"
#include "url/text.h"

namespace kemro::url::idna {
namespace {

using CodePoints = std::vector<char32_t>;

// ICU's normaliser with the UTS #46 mapping: maps and case-folds, removes
// ignored code points, composes to NFC, and turns disallowed code points into
// U+FFFD. The deviation characters (ß, ς, ZWJ, ZWNJ) are kept, which is
// non-transitional processing.
const UNormalizer2* mapping_normalizer() {
  static const UNormalizer2* instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* normalizer = unorm2_getInstance(nullptr, "uts46", UNORM2_COMPOSE, &status);
    if (U_FAILURE(status) || normalizer == nullptr) fatal_stop("ICU UTS #46 data is missing");
    return normalizer;
  }();
  return instance;
}

// The UTS #46 mapping table changed after the Unicode version of the
// system's ICU data: some characters that were disallowed only to follow
// IDNA2008 are mapped now, ẞ maps to ß, and a few deprecated format
// characters are ignored. These code points are decided here before ICU sees
// them; the targets are valid code points that ICU leaves unchanged.
enum class Override { kNone, kIgnore, kMap };

struct Decision {
  Override kind = Override::kNone;
  char32_t target = 0;
};

Decision override_for(char32_t c) {
  if (c < 0x04C0) return {};
  if (c == 0x1E9E) return {Override::kMap, 0x00DF};
  if (c == 0x04C0) return {Override::kMap, 0x04CF};
  if (c == 0x2132) return {Override::kMap, 0x214E};
  if (c == 0x2183) return {Override::kMap, 0x2184};
  if (c >= 0x10A0 && c <= 0x10C5) return {Override::kMap, c - 0x10A0 + 0x2D00};
  if (c == 0x10C7) return {Override::kMap, 0x2D27};
  if (c == 0x10CD) return {Override::kMap, 0x2D2D};
  // The CJK compatibility ideographs whose decompositions were corrected.
  if (c == 0x2F868) return {Override::kMap, 0x36FC};
  if (c == 0x2F874) return {Override::kMap, 0x5F53};
  if (c == 0x2F91F) return {Override::kMap, 0x243AB};
  if (c == 0x2F95F) return {Override::kMap, 0x7AEE};
  if (c == 0x2F9BF) return {Override::kMap, 0x45D7};
  if (c == 0x180E || (c >= 0x206A && c <= 0x206F)) return {Override::kIgnore, 0};
  return {};
}

void append_utf16(std::vector<UChar>& output, char32_t c) {
  if (c < 0x10000) {
    output.push_back(static_cast<UChar>(c));
  } else {
    output.push_back(static_cast<UChar>(U16_LEAD(c)));
    output.push_back(static_cast<UChar>(U16_TRAIL(c)));
  }
}

void normalize_into(CodePoints& output, const std::vector<UChar>& segment) {
  if (segment.empty()) return;
  if (segment.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max() / 4)) {
    // Beyond ICU's string lengths: treated as disallowed, which fails the
    // domain.
    output.push_back(text::kReplacementCharacter);
    return;
  }
  const UNormalizer2* normalizer = mapping_normalizer();
  const auto length = static_cast<int32_t>(segment.size());
  std::vector<UChar> buffer(segment.size() * 3 + 16);
  UErrorCode status = U_ZERO_ERROR;
  int32_t written = unorm2_normalize(normalizer, segment.data(), length, buffer.data(),
                                     static_cast<int32_t>(buffer.size()), &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    buffer.resize(static_cast<std::size_t>(written));
    status = U_ZERO_ERROR;
    written = unorm2_normalize(normalizer, segment.data(), length, buffer.data(),
                               static_cast<int32_t>(buffer.size()), &status);
  }
  if (U_FAILURE(status)) {
    // Only an allocation failure gets here; the code points are then
    // treated as disallowed, which fails the domain.
    output.push_back(text::kReplacementCharacter);
    return;
  }
  for (int32_t i = 0; i < written;) {
    UChar32 c;
    U16_NEXT(buffer.data(), i, written, c);
    output.push_back(static_cast<char32_t>(c));
  }
}

// UTS #46 processing steps 1 and 2: map, then normalise.
CodePoints map_code_points(const CodePoints& input) {
  std::vector<UChar> mapped;
  mapped.reserve(input.size());
  for (char32_t c : input) {
    Decision decision = override_for(c);
    if (decision.kind == Override::kIgnore) continue;
    append_utf16(mapped, decision.kind == Override::kMap ? decision.target : c);
  }
  CodePoints output;
  output.reserve(input.size());
  normalize_into(output, mapped);
  return output;
}

bool is_ascii(const CodePoints& label) {
  for (char32_t c : label) {
    if (c >= 0x80) return false;
  }
  return true;
}

bool starts_with_ace_prefix(const CodePoints& label) {
  return label.size() >= 4 && label[0] == 'x' && label[1] == 'n' && label[2] == '-' &&
         label[3] == '-';
}

bool is_virama(char32_t c) { return u_getCombiningClass(static_cast<UChar32>(c)) == 9; }

int joining_type(char32_t c) {
  return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_JOINING_TYPE);
}

// The CONTEXTJ rules of RFC 5892, appendix A.1 and A.2.
bool joiners_are_valid(const CodePoints& label) {
  for (std::size_t i = 0; i < label.size(); ++i) {
    if (label[i] != 0x200C && label[i] != 0x200D) continue;
    if (i > 0 && is_virama(label[i - 1])) continue;
    if (label[i] == 0x200D) return false;
    // ZERO WIDTH NON-JOINER between a left- or dual-joining and a right- or
    // dual-joining character, with only transparent ones in between.
    bool left_ok = false;
    for (std::size_t k = i; k-- > 0;) {
      int type = joining_type(label[k]);
      if (type == U_JT_TRANSPARENT) continue;
      left_ok = type == U_JT_LEFT_JOINING || type == U_JT_DUAL_JOINING;
      break;
    }
    bool right_ok = false;
    for (std::size_t k = i + 1; k < label.size(); ++k) {
      int type = joining_type(label[k]);
      if (type == U_JT_TRANSPARENT) continue;
      right_ok = type == U_JT_RIGHT_JOINING || type == U_JT_DUAL_JOINING;
      break;
    }
    if (!left_ok || !right_ok) return false;
  }
  return true;
}

UCharDirection direction(char32_t c) { return u_charDirection(static_cast<UChar32>(c)); }

bool is_rtl_label(const CodePoints& label) {
  for (char32_t c : label) {
    UCharDirection d = direction(c);
    if (d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC || d == U_ARABIC_NUMBER) return true;
  }
  return false;
}

// The Bidi Rule of RFC 5893, section 2.
bool satisfies_bidi_rule(const CodePoints& label) {
  if (label.empty()) return true;
  UCharDirection first = direction(label[0]);
  std::size_t last = label.size();
  while (last > 0 && direction(label[last - 1]) == U_DIR_NON_SPACING_MARK) --last;
  if (last == 0) return false;
  UCharDirection end = direction(label[last - 1]);
  if (first == U_RIGHT_TO_LEFT || first == U_RIGHT_TO_LEFT_ARABIC) {
    bool has_european = false, has_arabic = false;
    for (char32_t c : label) {
      switch (direction(c)) {
        case U_EUROPEAN_NUMBER: has_european = true; break;
        case U_ARABIC_NUMBER: has_arabic = true; break;
        case U_RIGHT_TO_LEFT: case U_RIGHT_TO_LEFT_ARABIC: case U_EUROPEAN_NUMBER_SEPARATOR:
        case U_COMMON_NUMBER_SEPARATOR: case U_EUROPEAN_NUMBER_TERMINATOR: case U_OTHER_NEUTRAL:
        case U_BOUNDARY_NEUTRAL: case U_DIR_NON_SPACING_MARK:
          break;
        default: return false;
      }
    }
    if (has_european && has_arabic) return false;
    return end == U_RIGHT_TO_LEFT || end == U_RIGHT_TO_LEFT_ARABIC || end == U_EUROPEAN_NUMBER ||
           end == U_ARABIC_NUMBER;
  }
  if (first != U_LEFT_TO_RIGHT) return false;
  for (char32_t c : label) {
    switch (direction(c)) {
      case U_LEFT_TO_RIGHT: case U_EUROPEAN_NUMBER: case U_EUROPEAN_NUMBER_SEPARATOR:
      case U_COMMON_NUMBER_SEPARATOR: case U_EUROPEAN_NUMBER_TERMINATOR: case U_OTHER_NEUTRAL:
      case U_BOUNDARY_NEUTRAL: case U_DIR_NON_SPACING_MARK:
        break;
      default: return false;
    }
  }
  return end == U_LEFT_TO_RIGHT || end == U_EUROPEAN_NUMBER;
}

bool is_ldh(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

// The validity criteria of UTS #46 section 4.1 (non-transitional).
// `from_punycode` labels were decoded from "xn--" form and must already be
// mapped and normalised.
bool label_is_valid(const CodePoints& label, bool from_punycode, Strictness strictness) {
  if (label.empty()) return true;
  if (from_punycode && map_code_points(label) != label) return false;
  for (char32_t c : label) {
    if (c == text::kReplacementCharacter || c == '.') return false;
  }
  if (strictness == Strictness::kStrict) {
    if (label.size() >= 4 && label[2] == '-' && label[3] == '-') return false;
    if (label.front() == '-' || label.back() == '-') return false;
    for (char32_t c : label) {
      if (c < 0x80 && !is_ldh(c)) return false;
    }
  } else if (starts_with_ace_prefix(label)) {
    return false;
  }
  if (U_GET_GC_MASK(static_cast<UChar32>(label.front())) & U_GC_M_MASK) return false;
  return joiners_are_valid(label);
}

}  // namespace

Result<std::string> to_ascii(std::string_view domain, Strictness strictness) {
  CodePoints mapped = map_code_points(text::decode_utf8(domain));

  // Break into labels and convert/validate each one (processing steps 3, 4).
  std::vector<CodePoints> labels(1);
  for (char32_t c : mapped) {
    if (c == '.') {
      labels.emplace_back();
    } else {
      labels.back().push_back(c);
    }
  }
  for (CodePoints& label : labels) {
    bool from_punycode = false;
    if (starts_with_ace_prefix(label)) {
      if (!is_ascii(label)) return fail("invalid Punycode label");
      std::string encoded;
      for (std::size_t i = 4; i < label.size(); ++i) encoded.push_back(static_cast<char>(label[i]));
      auto decoded = punycode::decode(encoded);
      if (!decoded) return fail("invalid Punycode label");
      if (decoded->empty() || is_ascii(*decoded)) return fail("invalid Punycode label");
      label = std::move(*decoded);
      from_punycode = true;
    }
    if (!label_is_valid(label, from_punycode, strictness)) return fail("invalid domain label");
  }
  bool is_bidi_domain = false;
  for (const CodePoints& label : labels) is_bidi_domain = is_bidi_domain || is_rtl_label(label);
  if (is_bidi_domain) {
    for (const CodePoints& label : labels) {
      if (!satisfies_bidi_rule(label)) return fail("domain label breaks the bidi rule");
    }
  }

  std::string output;
  output.reserve(domain.size());
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (i > 0) output.push_back('.');
    if (is_ascii(labels[i])) {
      for (char32_t c : labels[i]) output.push_back(static_cast<char>(c));
      continue;
    }
    auto encoded = punycode::encode(labels[i]);
    if (!encoded) return fail("domain label too long for Punycode");
    output += "xn--";
    output += *encoded;
  }

  if (strictness == Strictness::kStrict) {
    // VerifyDnsLength: 1 to 253 octets without a trailing root dot, labels
    // of 1 to 63 octets (the root label may be empty).
    std::string_view name = output;
    if (!name.empty() && name.back() == '.') name.remove_suffix(1);
    if (name.empty() || name.size() > 253) return fail("domain name length out of range");
    std::size_t start = 0;
    while (true) {
      std::size_t dot = name.find('.', start);
      std::size_t size = (dot == std::string_view::npos ? name.size() : dot) - start;
      if (size == 0 || size > 63) return fail("domain label length out of range");
      if (dot == std::string_view::npos) break;
      start = dot + 1;
    }
  }
  return output;
}

}  // namespace kemro::url::idna
