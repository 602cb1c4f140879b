/*
 * Translates an ECMAScript regular expression in unicode-sets syntax into PCRE2 syntax, using a
 * recursive-descent Translator over the decoded code points. Each parse step appends PCRE2 text to
 * an output string and reports whether what it parsed can match the empty string. The quantifier
 * uses that report to wrap a nullable atom in a marker group and a callout where ECMAScript
 * rejects empty iterations. Capturing groups are written as "g1", "g2"... by their ECMAScript
 * number, and both numbered and named references are rewritten to those names. translate_regexp
 * runs a first pass to learn the group names and, only when some group is named, a second pass
 * that resolves "\k<name>" against them.
 */
#include "url_pattern/js_regexp.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <vector>

#include "url_pattern/unicode.h"

namespace kemro::url_pattern {
namespace {

// Bounds the nesting of groups, look-arounds and bracketed classes, since disjunction and bracket
// both count a level; one level deeper fails with "nesting is too deep".
constexpr std::size_t kMaxDepth = 200;
constexpr std::uint32_t kMaxRepeat = 65535;  // PCRE2's largest quantifier bound

// ECMAScript's WhiteSpace and LineTerminator code points (the "\s" set), and
// the line terminators alone, as PCRE2 class items.
constexpr std::string_view kSpaceItems =
    "\\x{9}-\\x{d}\\x{20}\\x{a0}\\x{1680}\\x{2000}-\\x{200a}\\x{2028}\\x{2029}\\x{202f}"
    "\\x{205f}\\x{3000}\\x{feff}";
// Written out by "." without the s flag and by "^" and "$" with the m flag, so that exactly these
// four code points end a line.
constexpr std::string_view kLineTerminatorItems = "\\x{a}\\x{d}\\x{2028}\\x{2029}";

// General_Category values, long name then short name, and the other
// aliases ECMAScript accepts.
constexpr std::array<std::pair<std::string_view, std::string_view>, 42> kGeneralCategories{{
    {"Cased_Letter", "LC"}, {"Close_Punctuation", "Pe"}, {"Connector_Punctuation", "Pc"},
    {"Control", "Cc"}, {"cntrl", "Cc"}, {"Currency_Symbol", "Sc"}, {"Dash_Punctuation", "Pd"},
    {"Decimal_Number", "Nd"}, {"digit", "Nd"}, {"Enclosing_Mark", "Me"},
    {"Final_Punctuation", "Pf"}, {"Format", "Cf"}, {"Initial_Punctuation", "Pi"},
    {"Letter", "L"}, {"Letter_Number", "Nl"}, {"Line_Separator", "Zl"},
    {"Lowercase_Letter", "Ll"}, {"Mark", "M"}, {"Combining_Mark", "M"}, {"Math_Symbol", "Sm"},
    {"Modifier_Letter", "Lm"}, {"Modifier_Symbol", "Sk"}, {"Nonspacing_Mark", "Mn"},
    {"Number", "N"}, {"Open_Punctuation", "Ps"}, {"Other", "C"}, {"Other_Letter", "Lo"},
    {"Other_Number", "No"}, {"Other_Punctuation", "Po"}, {"Other_Symbol", "So"},
    {"Paragraph_Separator", "Zp"}, {"Private_Use", "Co"}, {"Punctuation", "P"},
    {"punct", "P"}, {"Separator", "Z"}, {"Space_Separator", "Zs"}, {"Spacing_Mark", "Mc"},
    {"Surrogate", "Cs"}, {"Symbol", "S"}, {"Titlecase_Letter", "Lt"}, {"Unassigned", "Cn"},
    {"Uppercase_Letter", "Lu"},
}};

// ECMAScript's binary Unicode properties (long and short names).
constexpr std::array<std::string_view, 104> kBinaryProperties{
    "ASCII_Hex_Digit", "AHex", "Alphabetic", "Alpha", "Bidi_Control", "Bidi_C",
    "Bidi_Mirrored", "Bidi_M", "Case_Ignorable", "CI", "Cased", "Changes_When_Casefolded", "CWCF",
    "Changes_When_Casemapped", "CWCM", "Changes_When_Lowercased", "CWL",
    "Changes_When_NFKC_Casefolded", "CWKCF", "Changes_When_Titlecased", "CWT",
    "Changes_When_Uppercased", "CWU", "Dash", "Default_Ignorable_Code_Point", "DI", "Deprecated",
    "Dep", "Diacritic", "Dia", "Emoji", "Emoji_Component", "EComp", "Emoji_Modifier", "EMod",
    "Emoji_Modifier_Base", "EBase", "Emoji_Presentation", "EPres", "Extended_Pictographic",
    "ExtPict", "Extender", "Ext", "Grapheme_Base", "Gr_Base", "Grapheme_Extend", "Gr_Ext",
    "Hex_Digit", "Hex", "IDS_Binary_Operator", "IDSB", "IDS_Trinary_Operator", "IDST",
    "ID_Continue", "IDC", "ID_Start", "IDS", "Ideographic", "Ideo", "Join_Control", "Join_C",
    "Logical_Order_Exception", "LOE", "Lowercase", "Lower", "Math", "Noncharacter_Code_Point",
    "NChar", "Pattern_Syntax", "Pat_Syn", "Pattern_White_Space", "Pat_WS", "Quotation_Mark",
    "QMark", "Radical", "Regional_Indicator", "RI", "Sentence_Terminal", "STerm", "Soft_Dotted",
    "SD", "Terminal_Punctuation", "Term", "Unified_Ideograph", "UIdeo", "Uppercase", "Upper",
    "Variation_Selector", "VS", "White_Space", "space", "XID_Continue", "XIDC", "XID_Start",
    "XIDS", "ASCII", "Any", "Assigned", "Emoji_Keycap_Sequence", "RGI_Emoji", "Basic_Emoji",
    "RGI_Emoji_Flag_Sequence", "RGI_Emoji_Modifier_Sequence",
};
constexpr std::array<std::string_view, 7> kStringProperties{
    "Basic_Emoji", "Emoji_Keycap_Sequence", "RGI_Emoji_Modifier_Sequence",
    "RGI_Emoji_Flag_Sequence", "RGI_Emoji_Tag_Sequence", "RGI_Emoji_ZWJ_Sequence", "RGI_Emoji",
};

bool is_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }
bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool is_hex_digit(char32_t c) {
  return is_digit(c) || (c >= U'a' && c <= U'f') || (c >= U'A' && c <= U'F');
}
// Expects a hex digit; every caller checks is_hex_digit before calling.
int hex_value(char32_t c) {
  if (is_digit(c)) return static_cast<int>(c - U'0');
  if (c >= U'a' && c <= U'f') return static_cast<int>(c - U'a' + 10);
  return static_cast<int>(c - U'A' + 10);
}
bool is_ascii_letter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }
bool is_syntax_character(char32_t c) {
  return std::u32string_view(U"^$\\.*+?()[]{}|").find(c) != std::u32string_view::npos;
}

// Writes a code point as PCRE2's "\x{hex}", for example U+00E9 as "\x{e9}". This form stands for
// the code point itself both inside and outside a class.
std::string hex_escape(char32_t c) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "\\x{%x}", static_cast<unsigned>(c));
  return buffer;
}
// A literal code point outside a class; a lone surrogate can never occur in
// a subject (subjects are well-formed UTF-8), so it never matches.
std::string literal(char32_t c) {
  if (is_surrogate(c)) return "(?!)";
  // ASCII letters and digits pass through unchanged. Everything else, including ".", "(" and
  // spaces, is hex-escaped so PCRE2 never reads it as syntax.
  if ((c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || is_digit(c)) {
    return std::string(1, static_cast<char>(c));
  }
  return hex_escape(c);
}
// Class items for the range lo..hi, leaving out surrogates.
std::string range_items(char32_t lo, char32_t hi) {
  // The range is split around U+D800-U+DFFF. For example, D000-E100 becomes
  // "\x{d000}-\x{d7ff}\x{e000}-\x{e100}". A range lying wholly inside the surrogates adds nothing,
  // and a one-point range adds a single escape.
  std::string items;
  auto add = [&](char32_t a, char32_t b) {
    if (a > b) return;
    items += hex_escape(a);
    if (b != a) items += "-" + hex_escape(b);
  };
  add(lo, std::min<char32_t>(hi, 0xD7FF));
  add(std::max<char32_t>(lo, 0xE000), hi);
  return items;
}

// The elements a class matches: single code points (class items and
// single-code-point matchers) and strings (from "\q{...}").
struct ClassSet {
  std::string items;                      // PCRE2 class items
  std::vector<std::string> matchers;      // atoms matching one code point
  std::vector<std::u32string> strings;    // strings other than one code point

  // The union of two sets. The item strings are simply concatenated, which PCRE2 reads as one
  // combined class.
  void merge(ClassSet other) {
    items += other.items;
    for (auto& matcher : other.matchers) matchers.push_back(std::move(matcher));
    for (auto& string : other.strings) strings.push_back(std::move(string));
  }
  // One PCRE2 atom matching any element, longest strings first as
  // ECMAScript tries them.
  std::string matcher() const {
    std::vector<std::string> alternatives;
    // Strings are sorted longest first so that alternation tries them in that order; the stable
    // sort keeps equal lengths in source order. The empty string goes last, so it is taken only
    // when nothing else matches. For example, items "a-z" with strings "ab" and "" give
    // "(?:ab|[a-z]|)".
    std::vector<std::u32string> sorted = strings;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.size() > b.size(); });
    bool empty_string = false;
    for (const auto& string : sorted) {
      if (string.empty()) {
        empty_string = true;
        continue;
      }
      std::string sequence;
      for (char32_t c : string) sequence += literal(c);
      alternatives.push_back(std::move(sequence));
    }
    if (!items.empty()) alternatives.push_back("[" + items + "]");
    for (const auto& matcher : matchers) alternatives.push_back(matcher);
    if (empty_string) alternatives.emplace_back();
    // An empty set never matches. Items alone stay a bare "[...]" without a group.
    if (alternatives.empty()) return "(?!)";
    if (alternatives.size() == 1 && !items.empty() && strings.empty()) return alternatives[0];
    std::string out = "(?:";
    for (std::size_t i = 0; i < alternatives.size(); ++i) {
      if (i > 0) out += "|";
      out += alternatives[i];
    }
    return out + ")";
  }
  std::string negated_matcher() const {
    // Callers pass a set without strings. Items alone are complemented inside one class, and an
    // empty set negates to any code point. With matchers, a negative look-ahead is followed by one
    // code point: "(?:(?!X)[\s\S])".
    if (matchers.empty()) return items.empty() ? "[\\s\\S]" : "[^" + items + "]";
    return "(?:(?!" + matcher() + ")[\\s\\S])";
  }
};

// The m and s flags change how "^", "$" and "." are written, so they are tracked here. The i flag
// is left to PCRE2 through the group opener.
struct Flags {
  bool multiline = false;
  bool dot_all = false;
};

class Translator {
 public:
  // known_names is null on the first pass. On the second pass it holds every group's name, with
  // index 0 for group 1.
  Translator(std::u32string input, const std::vector<std::u32string>* known_names)
      : input_(std::move(input)), known_names_(known_names) {}

  Result<std::string> run() {
    std::string out;
    bool nullable = false;
    if (auto result = disjunction(Flags{}, out, nullable); !result) return fail(result.error());
    // Top-level parsing stops only at a ")" that no group consumed, so any input left here is an
    // unmatched ")".
    if (position_ < input_.size()) {
      if (peek() == U')') return error("unmatched \")\"");
      return error("unexpected character");
    }
    // Numbered references are checked only once all groups are counted, because "\2" may appear
    // before group 2 opens.
    for (std::size_t reference : decimal_references_) {
      if (reference > group_names_.size()) return error("back reference to a missing group");
    }
    return out;
  }
  const std::vector<std::u32string>& group_names() const { return group_names_; }
  bool saw_named_reference() const { return saw_named_reference_; }
  std::size_t marker_count() const { return marker_count_; }

 private:
  std::unexpected<Error> error(std::string_view what) const {
    return fail("invalid regular expression: " + std::string(what));
  }
  bool at_end() const { return position_ >= input_.size(); }
  // Reading past the end gives U'\0', the same as a real NUL. Callers that need to tell them apart
  // use at_end or has.
  char32_t peek(std::size_t ahead = 0) const {
    return position_ + ahead < input_.size() ? input_[position_ + ahead] : U'\0';
  }
  // Whether the code point `ahead` places past the current position exists.
  bool has(std::size_t ahead) const { return position_ + ahead < input_.size(); }
  bool consume(char32_t c) {
    if (at_end() || input_[position_] != c) return false;
    ++position_;
    return true;
  }
  bool starts_with(std::u32string_view text) const {
    return std::u32string_view(input_).substr(position_).starts_with(text);
  }

  // Each parsing step sets `nullable` to whether what it parsed can match
  // the empty string.
  Result<void> disjunction(Flags flags, std::string& out, bool& nullable) {
    if (++depth_ > kMaxDepth) return error("nesting is too deep");
    if (auto result = alternative(flags, out, nullable); !result) return result;
    // Each "|" starts another alternative, and the union is nullable when any alternative is; "a|"
    // is nullable.
    while (consume(U'|')) {
      out += "|";
      bool alternative_nullable = false;
      if (auto result = alternative(flags, out, alternative_nullable); !result) return result;
      nullable = nullable || alternative_nullable;
    }
    --depth_;
    return {};
  }

  Result<void> alternative(Flags flags, std::string& out, bool& nullable) {
    // An empty alternative matches empty. A sequence is nullable only when all its terms are, so
    // "a?b*" is nullable and "a?b" is not.
    nullable = true;
    while (!at_end() && peek() != U'|' && peek() != U')') {
      bool term_nullable = false;
      if (auto result = term(flags, out, term_nullable); !result) return result;
      nullable = nullable && term_nullable;
    }
    return {};
  }

  Result<void> term(Flags flags, std::string& out, bool& nullable) {
    nullable = true;
    const char32_t c = peek();
    // Assertions: never quantifiable in the unicode modes.
    std::optional<std::string> assertion;
    if (c == U'^') {
      ++position_;
      // Without m, "^" and "$" anchor the whole subject: "\A", and "\z" rather than "\Z", so no
      // trailing newline is allowed before the end. With m they become look-arounds over
      // ECMAScript's line terminators.
      assertion = flags.multiline ? "(?<![^" + std::string(kLineTerminatorItems) + "])" : "\\A";
    } else if (c == U'$') {
      ++position_;
      assertion = flags.multiline ? "(?![^" + std::string(kLineTerminatorItems) + "])" : "\\z";
    } else if (c == U'\\' && (peek(1) == U'b' || peek(1) == U'B')) {
      position_ += 2;
      assertion = input_[position_ - 1] == U'b' ? "\\b" : "\\B";
    } else if (starts_with(U"(?=") || starts_with(U"(?!") || starts_with(U"(?<=") ||
               starts_with(U"(?<!")) {
      // A look-around opener is 4 code points for "(?<=" and "(?<!" and 3 for the look-aheads.
      // PCRE2 writes the same opener, so it is copied unchanged, while the contents are translated
      // recursively under the same flags.
      const std::size_t opener = starts_with(U"(?<") ? 4 : 3;
      std::string group(input_.begin() + position_, input_.begin() + position_ + opener);
      position_ += opener;
      std::string inner;
      bool inner_nullable = false;
      if (auto result = disjunction(flags, inner, inner_nullable); !result) return result;
      if (!consume(U')')) return error("unterminated group");
      assertion = group + inner + ")";
    }
    if (assertion) {
      out += *assertion;
      // Unicode mode forbids quantifying an assertion, so "^*" and "(?=a)+" fail.
      if (is_quantifier_start()) return error("nothing to repeat");
      return {};
    }
    std::string atom_text;
    if (auto result = atom(flags, atom_text, nullable); !result) return result;
    return quantifier(std::move(atom_text), nullable, out);
  }

  bool is_quantifier_start() const {
    const char32_t c = peek();
    return !at_end() && (c == U'*' || c == U'+' || c == U'?' || c == U'{');
  }

  Result<std::uint32_t> decimal() {
    if (!is_digit(peek()) || at_end()) return error("incomplete quantifier");
    std::uint64_t value = 0;
    while (!at_end() && is_digit(peek())) {
      // Clamped at 2^40 so that a long digit run cannot overflow. The result stays large enough to
      // fail the 65535 bound or the group-count check.
      value = std::min<std::uint64_t>(value * 10 + (peek() - U'0'), 1ull << 40);
      ++position_;
    }
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, 0xFFFFFFFFull));
  }

  // The quantifier after an atom, if any, written with the atom. An
  // ECMAScript iteration beyond the minimum that matches the empty string
  // fails (RepeatMatcher's empty check), where PCRE2 would accept it; for a
  // minimum of zero and an atom that can match empty, a marker group and a
  // callout after the atom reject such an iteration.
  Result<void> quantifier(std::string atom_text, bool& nullable, std::string& out) {
    if (at_end() || !is_quantifier_start()) {
      out += atom_text;
      return {};
    }
    std::string written;
    std::uint32_t minimum = 1;
    const char32_t c = peek();
    if (c == U'*' || c == U'+' || c == U'?') {
      ++position_;
      written += static_cast<char>(c);
      // "*" and "?" have a minimum of 0 and "+" a minimum of 1.
      minimum = c == U'+' ? 1 : 0;
    } else {
      ++position_;
      auto low = decimal();
      if (!low) return fail(low.error());
      // "{n}" sets both bounds to n, "{n,}" leaves the upper bound open, and "{n,m}" sets both.
      std::optional<std::uint32_t> high = *low;
      bool open_ended = false;
      if (consume(U',')) {
        if (peek() == U'}') {
          open_ended = true;
          high.reset();
        } else {
          auto upper = decimal();
          if (!upper) return fail(upper.error());
          high = *upper;
        }
      }
      if (!consume(U'}')) return error("incomplete quantifier");
      if (high && *high < *low) return error("numbers out of order in {} quantifier");
      if (*low > kMaxRepeat || (high && *high > kMaxRepeat)) {
        return error("quantifier bound above 65535 is not supported");
      }
      minimum = *low;
      // Written in canonical form: "{3,3}" becomes "{3}", while "{2,}" and "{2,5}" stay as
      // written.
      written += "{" + std::to_string(*low);
      if (open_ended) {
        written += ",";
      } else if (*high != *low) {
        written += "," + std::to_string(*high);
      }
      written += "}";
    }
    // A trailing "?" makes the quantifier lazy, and PCRE2 writes it the same way.
    if (consume(U'?')) written += "?";
    if (is_quantifier_start()) return error("nothing to repeat");
    if (minimum == 0 && nullable) {
      // Marker numbers count up from 0 through the whole expression. For example, "(a*)*" becomes
      // "(?:(?<m0>)(?<g1>a*)(?C"0"))*". The empty group m0 records where an iteration starts, and
      // callout "0" runs after the atom so that such an iteration can be rejected.
      const std::size_t marker = marker_count_++;
      out += "(?:(?<m" + std::to_string(marker) + ">)" + atom_text + "(?C\"" +
             std::to_string(marker) + "\"))";
    } else {
      out += atom_text;
    }
    out += written;
    // A minimum of zero makes the quantified atom nullable; otherwise it keeps the atom's own
    // answer.
    if (minimum == 0) nullable = true;
    return {};
  }

  Result<void> atom(Flags flags, std::string& out, bool& nullable) {
    nullable = false;
    const char32_t c = peek();
    switch (c) {
      case U'.':
        ++position_;
        // Without s, "." excludes only the four ECMAScript line terminators; with s it is any code
        // point.
        out += flags.dot_all ? "[\\s\\S]" : "[^" + std::string(kLineTerminatorItems) + "]";
        return {};
      case U'(':
        return group(flags, out, nullable);
      case U'[': {
        ++position_;
        auto set = character_class();
        if (!set) return fail(set.error());
        out += *set;
        return {};
      }
      case U'\\':
        return atom_escape(out, nullable);
      // In unicode mode a quantifier character cannot begin an atom, and a lone "]" or "}" is not
      // a literal.
      case U'*': case U'+': case U'?': case U'{':
        return error("nothing to repeat");
      case U')': case U']': case U'}': case U'|':
        return error("lone quantifier brackets");
      default:
        ++position_;
        out += literal(c);
        return {};
    }
  }

  // Capturing groups are written as "(?<gN>", N being the ECMAScript group
  // number, so that marker groups do not disturb the numbering seen outside.
  std::string capture_opener() const { return "(?<g" + std::to_string(group_names_.size()) + ">"; }

  Result<void> group(Flags flags, std::string& out, bool& nullable) {
    ++position_;  // "("
    if (!consume(U'?')) {
      // An unnamed group gets an empty name entry, which keeps the list index in step with the
      // group number.
      group_names_.emplace_back();
      return group_body(flags, capture_opener(), out, nullable);
    }
    if (consume(U':')) return group_body(flags, "(?:", out, nullable);
    if (peek() == U'<') {
      ++position_;
      auto name = group_name();
      if (!name) return fail(name.error());
      // Names must be unique across all groups in the pattern, so a second "(?<a>" fails.
      if (std::find(group_names_.begin(), group_names_.end(), *name) != group_names_.end()) {
        return error("duplicate capture group name");
      }
      group_names_.push_back(*name);
      return group_body(flags, capture_opener(), out, nullable);
    }
    // Modifiers: (?ims-ims:...)
    std::u32string add, remove;
    while (!at_end() && (peek() == U'i' || peek() == U'm' || peek() == U's')) add += input_[position_++];
    bool dash = consume(U'-');
    if (dash) {
      while (!at_end() && (peek() == U'i' || peek() == U'm' || peek() == U's')) {
        remove += input_[position_++];
      }
    }
    // At least one flag or a dash must come first, followed by ":". So "(?x:" and the flag form
    // "(?i)" both fail as an invalid group, and "(?-:" fails as having no modifiers.
    if ((add.empty() && !dash) || !consume(U':')) return error("invalid group");
    if (dash && add.empty() && remove.empty()) return error("invalid regular expression modifiers");
    std::u32string all = add + remove;
    std::sort(all.begin(), all.end());
    // Each flag may appear once across both sides, so "(?ii:" and "(?i-i:" fail.
    if (std::adjacent_find(all.begin(), all.end()) != all.end()) {
      return error("repeated regular expression modifier");
    }
    // Only i reaches PCRE2, as "(?i:" or "(?-i:". The m and s flags change the Flags copy that the
    // body is translated with. Flags is passed by value, so they revert at the group's ")".
    std::string opener = "(?";
    for (char32_t flag : add) {
      if (flag == U'i') opener += "i";
      if (flag == U'm') flags.multiline = true;
      if (flag == U's') flags.dot_all = true;
    }
    if (remove.find(U'i') != std::u32string::npos) opener += "-i";
    if (remove.find(U'm') != std::u32string::npos) flags.multiline = false;
    if (remove.find(U's') != std::u32string::npos) flags.dot_all = false;
    opener += ":";
    return group_body(flags, opener, out, nullable);
  }

  Result<void> group_body(Flags flags, std::string_view opener, std::string& out, bool& nullable) {
    // The body is translated into a separate string and wrapped only once its closing ")" is
    // found.
    std::string inner;
    if (auto result = disjunction(flags, inner, nullable); !result) return result;
    if (!consume(U')')) return error("unterminated group");
    out += opener;
    out += inner;
    out += ")";
    return {};
  }

  // RegExpIdentifierName followed by ">", after the "<".
  Result<std::u32string> group_name() {
    std::u32string name;
    while (true) {
      if (at_end()) return error("invalid capture group name");
      char32_t c = input_[position_];
      if (c == U'>') {
        ++position_;
        break;
      }
      if (c == U'\\') {
        ++position_;
        if (!consume(U'u')) return error("invalid capture group name");
        auto escaped = unicode_escape_body();
        if (!escaped) return error("invalid capture group name");
        c = *escaped;
      } else {
        ++position_;
      }
      const bool valid = name.empty() ? unicode::is_identifier_start(c)
                                      : unicode::is_identifier_part(c);
      if (!valid) return error("invalid capture group name");
      name.push_back(c);
    }
    if (name.empty()) return error("invalid capture group name");
    return name;
  }

  // After "\u": XXXX (with a following surrogate pair half), or {X...}.
  std::optional<char32_t> unicode_escape_body() {
    if (consume(U'{')) {
      std::uint32_t value = 0;
      std::size_t digits = 0;
      while (!at_end() && is_hex_digit(peek())) {
        value = value * 16 + static_cast<std::uint32_t>(hex_value(input_[position_++]));
        // Stops as soon as the value passes U+10FFFF, so a long digit run cannot overflow.
        if (value > 0x10FFFF) return std::nullopt;
        ++digits;
      }
      if (digits == 0 || !consume(U'}')) return std::nullopt;
      return static_cast<char32_t>(value);
    }
    auto four = [&]() -> std::optional<char32_t> {
      // The fixed form needs four hex digits; fewer remaining code points, or a non-hex one, fails
      // without consuming.
      if (!has(3)) return std::nullopt;
      char32_t value = 0;
      for (std::size_t i = 0; i < 4; ++i) {
        if (!is_hex_digit(peek(i))) return std::nullopt;
        value = value * 16 + static_cast<char32_t>(hex_value(peek(i)));
      }
      position_ += 4;
      return value;
    };
    auto lead = four();
    if (!lead) return std::nullopt;
    if (*lead >= 0xD800 && *lead <= 0xDBFF && peek() == U'\\' && peek(1) == U'u') {
      const std::size_t saved = position_;
      position_ += 2;
      auto trail = four();
      if (trail && *trail >= 0xDC00 && *trail <= 0xDFFF) {
        return 0x10000 + ((*lead - 0xD800) << 10) + (*trail - 0xDC00);
      }
      position_ = saved;
    }
    return lead;
  }

  // A CharacterEscape after the backslash (shared by atoms and classes).
  std::optional<char32_t> character_escape() {
    if (at_end()) return std::nullopt;
    const char32_t c = input_[position_];
    switch (c) {
      case U'f': ++position_; return U'\f';
      case U'n': ++position_; return U'\n';
      case U'r': ++position_; return U'\r';
      case U't': ++position_; return U'\t';
      case U'v': ++position_; return U'\v';
      case U'c':
        if (is_ascii_letter(peek(1))) {
          position_ += 2;
          // A control escape takes the letter modulo 32: "\cJ" is 74 % 32 = 10, a line feed.
          return input_[position_ - 1] % 32;
        }
        return std::nullopt;
      case U'0':
        // Unicode mode has no octal escapes, so "\0" followed by a digit is rejected.
        if (is_digit(peek(1))) return std::nullopt;
        ++position_;
        return U'\0';
      case U'x':
        if (is_hex_digit(peek(1)) && is_hex_digit(peek(2)) && has(2)) {
          const char32_t value = static_cast<char32_t>(hex_value(peek(1)) * 16 + hex_value(peek(2)));
          position_ += 3;
          return value;
        }
        return std::nullopt;
      case U'u':
        ++position_;
        return unicode_escape_body();
      default:
        // Only syntax characters and "/" are identity escapes here, so "\a" fails. Class parsing
        // accepts a few more punctuators itself.
        if (is_syntax_character(c) || c == U'/') {
          ++position_;
          return c;
        }
        return std::nullopt;
    }
  }

  Result<void> atom_escape(std::string& out, bool& nullable) {
    ++position_;  // "\"
    if (at_end()) return error("\\ at end of pattern");
    const char32_t c = peek();
    // "\1" to "\9" start a numbered reference, which is written as a reference to group
    // "g<number>" and checked in run() once all groups are known. A reference can match the empty
    // string, so it counts as nullable.
    if (c >= U'1' && c <= U'9') {
      auto number = decimal();
      if (!number) return fail(number.error());
      decimal_references_.push_back(*number);
      out += "\\k<g" + std::to_string(*number) + ">";
      nullable = true;
      return {};
    }
    if (c == U'k') {
      ++position_;
      if (!consume(U'<')) return error("invalid named reference");
      auto name = group_name();
      if (!name) return fail(name.error());
      if (known_names_ == nullptr) {
        saw_named_reference_ = true;
        // Either the second pass rewrites this placeholder, or translate_regexp fails because no
        // group is named.
        out += "(?:)";  // first pass: names are not known yet
        nullable = true;
        return {};
      }
      auto found = std::find(known_names_->begin(), known_names_->end(), *name);
      if (found == known_names_->end()) return error("invalid named capture referenced");
      // A named reference uses its group's number: "\k<year>" to the first group becomes "\k<g1>".
      out += "\\k<g" + std::to_string(found - known_names_->begin() + 1) + ">";
      nullable = true;
      return {};
    }
    ClassSet set;
    // A class escape such as "\d" becomes one matcher. Anything else must be a character escape,
    // written as a literal; "\n" becomes "\x{a}".
    auto escape = class_escape(set);
    if (!escape) return fail(escape.error());
    if (*escape) {
      out += set.matcher();
      return {};
    }
    auto code_point = character_escape();
    if (!code_point) return error("invalid escape");
    out += literal(*code_point);
    return {};
  }

  // \d \D \s \S \w \W \p{..} \P{..} at the position after the backslash:
  // fills `set` and answers true, or answers false when it is none of them.
  Result<bool> class_escape(ClassSet& set) {
    const char32_t c = peek();
    switch (c) {
      // "\d" and "\w" cover only their ASCII sets, as in ECMAScript. "\S" cannot be written as a
      // list of items, so it is kept as a separate negated-class matcher.
      case U'd': set.items += "0-9"; break;
      case U'D': set.items += "\\D"; break;
      case U'w': set.items += "A-Za-z0-9_"; break;
      case U'W': set.items += "\\W"; break;
      case U's': set.items += kSpaceItems; break;
      case U'S': set.matchers.push_back("[^" + std::string(kSpaceItems) + "]"); break;
      case U'p': case U'P': {
        ++position_;
        auto items = property(c == U'P');
        if (!items) return fail(items.error());
        set.items += *items;
        return true;
      }
      default: return false;
    }
    ++position_;
    return true;
  }

  // "{Name}" or "{Name=Value}" after \p or \P.
  Result<std::string> property(bool negated) {
    // A property is a name, or a name and a value joined by one "=". Both use only ASCII letters,
    // digits and "_", and neither may be empty.
    if (!consume(U'{')) return error("invalid property name");
    std::string name, value;
    bool has_value = false;
    while (!at_end() && peek() != U'}') {
      const char32_t c = input_[position_++];
      if (c == U'=' && !has_value) {
        has_value = true;
        continue;
      }
      if (!(is_ascii_letter(c) || is_digit(c) || c == U'_')) return error("invalid property name");
      (has_value ? value : name) += static_cast<char>(c);
    }
    if (!consume(U'}') || name.empty() || (has_value && value.empty())) {
      return error("invalid property name");
    }
    const std::string escape = negated ? "\\P" : "\\p";
    // General categories accept long names, short names and aliases, all written as the short
    // name. So "\p{Letter}" becomes "\p{L}" and "\P{gc=Lu}" becomes "\P{Lu}".
    auto general_category = [&](std::string_view text) -> std::optional<std::string> {
      for (const auto& [long_name, short_name] : kGeneralCategories) {
        if (text == long_name || text == short_name) return std::string(short_name);
      }
      return std::nullopt;
    };
    if (has_value) {
      if (name == "General_Category" || name == "gc") {
        if (auto category = general_category(value)) return escape + "{" + *category + "}";
        return error("invalid property name");
      }
      // Script values are passed to PCRE2 unchecked, as "\p{sc:Greek}" or "\p{scx:Greek}".
      if (name == "Script" || name == "sc") return escape + "{sc:" + value + "}";
      if (name == "Script_Extensions" || name == "scx") return escape + "{scx:" + value + "}";
      return error("invalid property name");
    }
    if (auto category = general_category(name)) return escape + "{" + *category + "}";
    // The string-property check comes before the binary-property list, which also contains some of
    // these names, so those names fail here.
    if (std::find(kStringProperties.begin(), kStringProperties.end(), name) !=
        kStringProperties.end()) {
      if (negated) return error("negated property of strings");
      return error("properties of strings are not supported");
    }
    if (std::find(kBinaryProperties.begin(), kBinaryProperties.end(), name) ==
        kBinaryProperties.end()) {
      return error("invalid property name");
    }
    // ASCII and Any become plain ranges. Assigned becomes the negation of unassigned (Cn). Negated
    // Any gives no items, which matches nothing.
    if (name == "ASCII") return negated ? std::string("\\x{80}-\\x{10ffff}") : "\\x{0}-\\x{7f}";
    if (name == "Any") return negated ? std::string() : "\\x{0}-\\x{10ffff}";
    if (name == "Assigned") return negated ? std::string("\\p{Cn}") : "\\P{Cn}";
    return escape + "{" + name + "}";
  }

  // ---- classes (unicodeSets mode) ----

  struct Operand {
    // single is set only for one plain or escaped character, the only operand that can start a
    // range.
    ClassSet set;
    std::optional<char32_t> single;  // a plain ClassSetCharacter
  };

  // After "[": the bracketed class up to and with its "]". A negated class
  // becomes one single-code-point matcher.
  Result<ClassSet> bracket() {
    if (++depth_ > kMaxDepth) return error("nesting is too deep");
    // A negated class may not contain strings. Its complement becomes one matcher one code point
    // wide, so "[^a]" gives "[^\x{61}]". Depth is given back only after the "]".
    const bool negated = consume(U'^');
    auto contents = class_contents();
    if (!contents) return fail(contents.error());
    if (!consume(U']')) return error("unterminated character class");
    --depth_;
    if (!negated) return contents;
    if (!contents->strings.empty()) return error("negated character class may contain strings");
    ClassSet set;
    set.matchers.push_back(contents->negated_matcher());
    return set;
  }

  // After "[": the class as one atom.
  Result<std::string> character_class() {
    auto set = bracket();
    if (!set) return fail(set.error());
    return set->matcher();
  }

  Result<ClassSet> class_contents() {
    // "[]" is an empty set, which never matches; "[^]" negates it to any code point.
    if (peek() == U']' || at_end()) return ClassSet{};
    auto first = class_operand();
    if (!first) return fail(first.error());
    if (starts_with(U"&&")) return class_operation(std::move(*first), U"&&");
    if (starts_with(U"--")) return class_operation(std::move(*first), U"--");
    ClassSet result;
    Operand operand = std::move(*first);
    while (true) {
      // A single character followed by one "-" starts a range; "--" is the difference operator
      // instead. For example, "[a-c]" adds "\x{61}-\x{63}", and its lower end is not merged
      // separately because the range covers it.
      if (operand.single && peek() == U'-' && peek(1) != U'-') {
        ++position_;
        auto upper = class_operand();
        if (!upper) return fail(upper.error());
        // Both ends of a range must be single characters, so "[a-\d]" fails.
        if (!upper->single) return error("invalid character class range");
        if (*upper->single < *operand.single) return error("range out of order in character class");
        result.items += range_items(*operand.single, *upper->single);
      } else {
        result.merge(std::move(operand.set));
      }
      if (at_end()) return error("unterminated character class");
      if (peek() == U']') return result;
      // An operator after a union of several operands fails. Mixing union with "&&" or "--" needs
      // nested brackets.
      if (starts_with(U"&&") || starts_with(U"--")) return error("invalid set operation in character class");
      auto next = class_operand();
      if (!next) return fail(next.error());
      operand = std::move(*next);
    }
  }

  Result<ClassSet> class_operation(Operand first, std::u32string_view op) {
    // All operators in one class must be the same, and the class must end at "]" after the last
    // operand.
    const bool intersection = op == U"&&";
    std::vector<ClassSet> operands;
    operands.push_back(std::move(first.set));
    while (starts_with(op)) {
      position_ += 2;
      // "&&&" is rejected.
      if (intersection && peek() == U'&') return error("invalid set operation in character class");
      auto next = class_operand();
      if (!next) return fail(next.error());
      operands.push_back(std::move(next->set));
    }
    if (peek() != U']') return error("invalid set operation in character class");
    // Only the first operand's code points can reach the result. Strings fail there, and in every
    // operand of an intersection. The strings of a subtracted operand cannot remove a single code
    // point, so they are dropped.
    for (std::size_t i = 0; i < operands.size(); ++i) {
      // Look-arounds are exact for single code points only.
      const bool strings_matter = intersection || i == 0;
      if (strings_matter && !operands[i].strings.empty()) {
        return error("set operations on strings are not supported");
      }
    }
    // Each later operand becomes a look-ahead in front of the first operand's matcher. For
    // example, "[\w--\d]" gives "(?:(?![0-9])[A-Za-z0-9_])", and "&&" uses "(?=" instead.
    std::string matcher = "(?:";
    for (std::size_t i = 1; i < operands.size(); ++i) {
      ClassSet single = operands[i];
      single.strings.clear();
      matcher += (intersection ? "(?=" : "(?!") + single.matcher() + ")";
    }
    matcher += operands[0].matcher() + ")";
    ClassSet result;
    result.matchers.push_back(std::move(matcher));
    return result;
  }

  Result<Operand> class_operand() {
    if (at_end()) return error("unterminated character class");
    const char32_t c = peek();
    Operand operand;
    if (c == U'[') {
      ++position_;
      auto set = bracket();
      if (!set) return fail(set.error());
      operand.set = std::move(*set);
      return operand;
    }
    if (c == U'\\') {
      ++position_;
      auto escape = class_escape(operand.set);
      if (!escape) return fail(escape.error());
      if (*escape) return operand;
      // "\q{ab|c}" adds "ab" as a string and "c" as an item. Each "|" ends one string, and an
      // empty string between separators is kept.
      if (consume(U'q')) {
        if (!consume(U'{')) return error("invalid escape");
        std::u32string current;
        while (true) {
          if (at_end()) return error("unterminated class string disjunction");
          if (consume(U'}')) break;
          if (consume(U'|')) {
            add_class_string(operand.set, std::move(current));
            current.clear();
            continue;
          }
          auto character = class_set_character();
          if (!character) return fail(character.error());
          current.push_back(*character);
        }
        add_class_string(operand.set, std::move(current));
        return operand;
      }
      // Steps back onto the backslash so that class_set_character reads the escape as a whole.
      --position_;
    }
    auto character = class_set_character();
    if (!character) return fail(character.error());
    operand.single = *character;
    operand.set.items += range_items(*character, *character);
    return operand;
  }

  static void add_class_string(ClassSet& set, std::u32string string) {
    // A one-code-point string is stored as an item, so "\q{a}" behaves like "a". The empty string
    // and longer strings stay strings.
    if (string.size() == 1) {
      set.items += range_items(string[0], string[0]);
    } else {
      set.strings.push_back(std::move(string));
    }
  }

  Result<char32_t> class_set_character() {
    if (at_end()) return error("unterminated character class");
    const char32_t c = input_[position_];
    if (c == U'\\') {
      ++position_;
      if (at_end()) return error("\\ at end of pattern");
      const char32_t next = peek();
      // These punctuators may be escaped inside a class. "\b" means backspace here.
      if (std::u32string_view(U"&-!#%,:;<=>@`~").find(next) != std::u32string_view::npos) {
        ++position_;
        return next;
      }
      if (next == U'b') {
        ++position_;
        return U'\b';
      }
      if (auto escaped = character_escape()) return *escaped;
      return error("invalid escape");
    }
    // In unicode-sets mode these characters must be escaped inside a class.
    if (std::u32string_view(U"()[]{}/-|").find(c) != std::u32string_view::npos) {
      return error("invalid character in character class");
    }
    // A doubled punctuator such as "!!" is reserved for set operations, so it fails here.
    if (std::u32string_view(U"&!#$%*+,.:;<=>?@^`~").find(c) != std::u32string_view::npos &&
        peek(1) == c && has(1)) {
      return error("invalid set operation in character class");
    }
    ++position_;
    return c;
  }

  std::u32string input_;
  const std::vector<std::u32string>* known_names_;
  std::size_t position_ = 0;
  std::size_t depth_ = 0;
  std::vector<std::u32string> group_names_;  // one per capturing group; "" when unnamed
  // The numbers of "\N" references, checked against the group count at the end of run().
  std::vector<std::size_t> decimal_references_;
  bool saw_named_reference_ = false;
  // Counts the marker groups "m0", "m1"... in order of appearance, and is reported as
  // marker_count().
  std::size_t marker_count_ = 0;
};

}  // namespace

Result<TranslatedRegexp> translate_regexp(std::string_view source) {
  std::u32string input = unicode::decode(source);
  // The first pass learns the group names, so that "\k<name>" may refer to
  // a group that comes later.
  Translator first(input, nullptr);
  auto first_result = first.run();
  if (!first_result) return fail(first_result.error());
  bool named = false;
  // Only a named group makes a second pass needed, because only then can "\k<name>" resolve.
  for (const auto& name : first.group_names()) named = named || !name.empty();
  if (!named && first.saw_named_reference()) {
    return fail("invalid regular expression: invalid named capture referenced");
  }
  // With no named group, the first pass's text is final. A "\k" placeholder cannot be in it, since
  // that case failed just above.
  if (!named) {
    return TranslatedRegexp{std::move(*first_result), first.group_names().size(),
                            first.marker_count()};
  }
  std::vector<std::u32string> names = first.group_names();
  // The second pass reads the same code points with the names the first pass found. Its output
  // replaces the placeholders with real references, and its group and marker counts are the ones
  // returned.
  Translator second(std::move(input), &names);
  auto second_result = second.run();
  if (!second_result) return fail(second_result.error());
  return TranslatedRegexp{std::move(*second_result), names.size(), second.marker_count()};
}

}  // namespace kemro::url_pattern
