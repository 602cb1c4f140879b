/*
 * Parses a pattern string into a list of Parts and turns a part list back into a regular
 * expression source with its group names, or into a normalised pattern string.
 * parse_pattern_string decodes the input to code points and tokenizes it under the strict policy.
 * PatternParser then walks the tokens once, from left to right. It buffers literal text in
 * pending_fixed_value_ and flushes that text as an encoded kFixedText part before each matching
 * part and before the end token. The two generators each walk a finished part list on their own,
 * and both take the segment wildcard and the automatic prefix from the options.
 */
#include "url_pattern/pattern_parser.h"

#include <algorithm>
#include <optional>

#include "url_pattern/tokenizer.h"
#include "url_pattern/unicode.h"

namespace kemro::url_pattern {
namespace {

// A regexp group whose text equals this value is stored as kFullWildcard with an empty value, so
// "(.*)" and "*" parse to the same part.
constexpr std::string_view kFullWildcardRegexpValue = ".*";

// A lazy run of one or more code points other than the delimiter. escape_regexp_string escapes
// "/", so the delimiter "/" gives "[^\/]+?".
std::string segment_wildcard_regexp(const CompileOptions& options) {
  return "[^" + escape_regexp_string(options.delimiter) + "]+?";
}

// Returns the same text for the regexp and the pattern syntax. kNone gives "", so callers can
// always append the result.
std::string_view modifier_string(Modifier modifier) {
  switch (modifier) {
    case Modifier::kZeroOrMore: return "*";
    case Modifier::kOptional: return "?";
    case Modifier::kOneOrMore: return "+";
    case Modifier::kNone: break;
  }
  return "";
}

// Numbered group names come from a decimal counter, so a leading ASCII digit marks a group that
// had no name of its own.
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Use it once: run() advances index_ over tokens_ and moves parts_ out.
class PatternParser {
 public:
  PatternParser(std::vector<Token> tokens, const CompileOptions& options,
                EncodingCallback encoding_callback)
      : tokens_(std::move(tokens)),
        options_(options),
        encoding_callback_(encoding_callback),
        segment_wildcard_regexp_(segment_wildcard_regexp(options)) {}

  // Each pass tries these in order: an optional char followed by a name or regexp/wildcard (a
  // matching part), a lone char or escaped char (literal text), a "{...}" group, and finally the
  // end token. A failed try_consume does not advance, so a char taken at the top that has no name
  // or regexp after it is reused below as literal text.
  Result<std::vector<Part>> run() {
    while (index_ < tokens_.size()) {
      const Token* char_token = try_consume(TokenType::kChar);
      const Token* name_token = try_consume(TokenType::kName);
      const Token* regexp_or_wildcard_token = try_consume_regexp_or_wildcard(name_token);
      if (name_token != nullptr || regexp_or_wildcard_token != nullptr) {
        std::string prefix;
        if (char_token != nullptr) prefix = char_token->value;
        // The char becomes the part's prefix only when it equals the automatic prefix. With
        // pathname options, "/:id" gives a part with prefix "/", but "-:id" gives fixed text "-"
        // followed by a part with no prefix.
        if (!prefix.empty() && prefix != options_.prefix) {
          pending_fixed_value_ += prefix;
          prefix.clear();
        }
        // The buffered text must become a part before the new part is added, or the part order
        // would not follow the source.
        if (auto added = maybe_add_part_from_pending_fixed_value(); !added) return fail(added.error());
        // A modifier is taken only after the name or regexp, so in ":id*" the "*" reaches this
        // call rather than the wildcard test.
        const Token* modifier_token = try_consume_modifier();
        if (auto added = add_part(prefix, name_token, regexp_or_wildcard_token, "", modifier_token);
            !added) {
          return fail(added.error());
        }
        continue;
      }
      const Token* fixed_token = char_token;
      if (fixed_token == nullptr) fixed_token = try_consume(TokenType::kEscapedChar);
      if (fixed_token != nullptr) {
        pending_fixed_value_ += fixed_token->value;
        continue;
      }
      // A group of the form "{prefix :name (regexp) suffix}modifier", where prefix and suffix are
      // runs of plain and escaped chars that may be empty.
      const Token* open_token = try_consume(TokenType::kOpen);
      if (open_token != nullptr) {
        std::string prefix = consume_text();
        name_token = try_consume(TokenType::kName);
        regexp_or_wildcard_token = try_consume_regexp_or_wildcard(name_token);
        std::string suffix = consume_text();
        // For example, "{a(x)(y)}" fails here, because the second regexp token is neither text nor
        // "}".
        if (try_consume(TokenType::kClose) == nullptr) return fail("a \"{\" group is not closed");
        const Token* modifier_token = try_consume_modifier();
        if (auto added =
                add_part(prefix, name_token, regexp_or_wildcard_token, suffix, modifier_token);
            !added) {
          return fail(added.error());
        }
        continue;
      }
      // Reached when the next token can start nothing, such as end, "}" or a "?" that follows
      // literal text. Trailing text is flushed before the end token, and any other token fails.
      // For example, "a?" fails on "?".
      if (auto added = maybe_add_part_from_pending_fixed_value(); !added) return fail(added.error());
      if (try_consume(TokenType::kEnd) == nullptr) {
        return fail("unexpected \"" + tokens_[index_].value + "\" in the pattern");
      }
    }
    return std::move(parts_);
  }

 private:
  // Advances only on a match. The pointer stays valid because tokens_ is never changed after
  // construction.
  const Token* try_consume(TokenType type) {
    if (index_ >= tokens_.size()) return nullptr;
    const Token& next = tokens_[index_];
    if (next.type != type) return nullptr;
    ++index_;
    return &next;
  }
  // "+" and "?" come as kOtherModifier. "*" comes as kAsterisk, which is a modifier here but a
  // wildcard in try_consume_regexp_or_wildcard.
  const Token* try_consume_modifier() {
    if (const Token* token = try_consume(TokenType::kOtherModifier)) return token;
    return try_consume(TokenType::kAsterisk);
  }
  // "*" counts as a wildcard only when no name came before it. After ":name" it is left for
  // try_consume_modifier.
  const Token* try_consume_regexp_or_wildcard(const Token* name_token) {
    const Token* token = try_consume(TokenType::kRegexp);
    if (name_token == nullptr && token == nullptr) token = try_consume(TokenType::kAsterisk);
    return token;
  }
  // Stops at the first token that is neither a char nor an escaped char, and may return "".
  std::string consume_text() {
    std::string result;
    while (true) {
      const Token* token = try_consume(TokenType::kChar);
      if (token == nullptr) token = try_consume(TokenType::kEscapedChar);
      if (token == nullptr) break;
      result += token->value;
    }
    return result;
  }
  // When the encoding callback fails, the buffer is kept and the error is returned. An empty
  // buffer adds no part.
  Result<void> maybe_add_part_from_pending_fixed_value() {
    if (pending_fixed_value_.empty()) return {};
    auto encoded = encoding_callback_(pending_fixed_value_);
    if (!encoded) return fail(encoded.error());
    pending_fixed_value_.clear();
    parts_.push_back(Part{PartType::kFixedText, std::move(*encoded), Modifier::kNone, "", "", ""});
    return {};
  }
  // A linear scan over every part. Fixed-text parts carry an empty name, and the names tested here
  // come from non-empty name tokens or from the counter.
  bool is_duplicate_name(std::string_view name) const {
    return std::any_of(parts_.begin(), parts_.end(),
                       [&](const Part& part) { return part.name == name; });
  }

  // There are three outcomes. "{abc}" with no modifier merges into the pending literal text.
  // "{abc}?" becomes a fixed-text part with that modifier. Anything with a name or regexp becomes
  // a matching part.
  Result<void> add_part(const std::string& prefix, const Token* name_token,
                        const Token* regexp_or_wildcard_token, const std::string& suffix,
                        const Token* modifier_token) {
    Modifier modifier = Modifier::kNone;
    if (modifier_token != nullptr) {
      if (modifier_token->value == "?") {
        modifier = Modifier::kOptional;
      } else if (modifier_token->value == "*") {
        modifier = Modifier::kZeroOrMore;
      } else if (modifier_token->value == "+") {
        modifier = Modifier::kOneOrMore;
      }
    }
    if (name_token == nullptr && regexp_or_wildcard_token == nullptr &&
        modifier == Modifier::kNone) {
      pending_fixed_value_ += prefix;
      return {};
    }
    if (auto added = maybe_add_part_from_pending_fixed_value(); !added) return added;
    if (name_token == nullptr && regexp_or_wildcard_token == nullptr) {
      if (!suffix.empty()) return fail("a \"{\" group with a modifier holds a suffix");
      // "{}?" adds nothing.
      if (prefix.empty()) return {};
      auto encoded = encoding_callback_(prefix);
      if (!encoded) return fail(encoded.error());
      parts_.push_back(Part{PartType::kFixedText, std::move(*encoded), modifier, "", "", ""});
      return {};
    }
    std::string regexp_value;
    if (regexp_or_wildcard_token == nullptr) {
      regexp_value = segment_wildcard_regexp_;
    } else if (regexp_or_wildcard_token->type == TokenType::kAsterisk) {
      regexp_value = kFullWildcardRegexpValue;
    } else {
      regexp_value = regexp_or_wildcard_token->value;
    }
    // A regexp that is textually one of the wildcards is normalised to that type with an empty
    // value. With pathname options, ":id([^\/]+?)" is stored exactly like ":id".
    PartType type = PartType::kRegexp;
    if (regexp_value == segment_wildcard_regexp_) {
      type = PartType::kSegmentWildcard;
      regexp_value.clear();
    } else if (regexp_value == kFullWildcardRegexpValue) {
      type = PartType::kFullWildcard;
      regexp_value.clear();
    }
    // Names come from the name token, or else from the counter, which counts only unnamed groups.
    // "(a)/:x/(b)" names them "0", "x" and "1".
    std::string name;
    if (name_token != nullptr) {
      name = name_token->value;
    } else if (regexp_or_wildcard_token != nullptr) {
      name = std::to_string(next_numeric_name_);
      ++next_numeric_name_;
    }
    if (is_duplicate_name(name)) return fail("the group name \"" + name + "\" is used twice");
    // The prefix and suffix are encoded separately, and either may be "".
    auto encoded_prefix = encoding_callback_(prefix);
    if (!encoded_prefix) return fail(encoded_prefix.error());
    auto encoded_suffix = encoding_callback_(suffix);
    if (!encoded_suffix) return fail(encoded_suffix.error());
    parts_.push_back(Part{type, std::move(regexp_value), modifier, std::move(name),
                          std::move(*encoded_prefix), std::move(*encoded_suffix)});
    return {};
  }

  // Always ends with the kEnd token the tokenizer appends, so run() stops by consuming it.
  std::vector<Token> tokens_;
  // A reference, so the options must outlive the parser. The parser in parse_pattern_string lives
  // only within that call.
  const CompileOptions& options_;
  EncodingCallback encoding_callback_;
  // Cached so that add_part can compare each regexp against it.
  std::string segment_wildcard_regexp_;
  std::vector<Part> parts_;
  std::string pending_fixed_value_;
  std::size_t index_ = 0;
  // Incremented only for unnamed matching parts.
  std::size_t next_numeric_name_ = 0;
};

}  // namespace

Result<std::vector<Part>> parse_pattern_string(std::string_view input,
                                               const CompileOptions& options,
                                               EncodingCallback encoding_callback) {
  // The tokenizer re-encodes each token value as UTF-8.
  auto tokens = tokenize(unicode::decode(input), TokenizePolicy::kStrict);
  if (!tokens) return fail(tokens.error());
  return PatternParser(std::move(*tokens), options, encoding_callback).run();
}

// Builds "^...$". Fixed text adds only non-capturing syntax, and each other part adds exactly one
// capturing group, whose name is pushed in the same order.
RegularExpression generate_regular_expression(const std::vector<Part>& parts,
                                              const CompileOptions& options) {
  RegularExpression out;
  std::string& result = out.source;
  result = "^";
  for (const Part& part : parts) {
    if (part.type == PartType::kFixedText) {
      if (part.modifier == Modifier::kNone) {
        result += escape_regexp_string(part.value);
      } else {
        result += "(?:";
        result += escape_regexp_string(part.value);
        result += ")";
        result += modifier_string(part.modifier);
      }
      continue;
    }
    // Runs once per capturing group, which keeps names aligned with the group numbers.
    out.names.push_back(part.name);
    std::string regexp_value = part.value;
    if (part.type == PartType::kSegmentWildcard) {
      regexp_value = segment_wildcard_regexp(options);
    } else if (part.type == PartType::kFullWildcard) {
      regexp_value = kFullWildcardRegexpValue;
    }
    if (part.prefix.empty() && part.suffix.empty()) {
      if (part.modifier == Modifier::kNone || part.modifier == Modifier::kOptional) {
        result += "(" + regexp_value + ")";
        result += modifier_string(part.modifier);
      } else {
        // A repeated group is wrapped in an outer capture, "((?:R)+)", so the group holds every
        // repetition rather than only the last, as "(R)+" would.
        result += "((?:" + regexp_value + ")";
        result += modifier_string(part.modifier);
        result += ")";
      }
      continue;
    }
    if (part.modifier == Modifier::kNone || part.modifier == Modifier::kOptional) {
      result += "(?:" + escape_regexp_string(part.prefix) + "(" + regexp_value + ")" +
                escape_regexp_string(part.suffix) + ")";
      result += modifier_string(part.modifier);
      continue;
    }
    // Repeats the value with the suffix and prefix between copies. Prefix "/", no suffix and "+"
    // give "(?:\/((?:R)(?:\/(?:R))*))", where the one capture holds "a/b" for "/a/b". "*" adds "?"
    // to make the whole optional.
    result += "(?:" + escape_regexp_string(part.prefix) + "((?:" + regexp_value + ")(?:" +
              escape_regexp_string(part.suffix) + escape_regexp_string(part.prefix) + "(?:" +
              regexp_value + "))*)" + escape_regexp_string(part.suffix) + ")";
    if (part.modifier == Modifier::kZeroOrMore) result += "?";
  }
  result += "$";
  return out;
}

// Chooses braces and escapes so that parsing the result again, with the same options, gives back
// the same parts.
std::string generate_pattern_string(const std::vector<Part>& parts, const CompileOptions& options) {
  std::string result;
  for (std::size_t index = 0; index < parts.size(); ++index) {
    const Part& part = parts[index];
    const Part* previous = index > 0 ? &parts[index - 1] : nullptr;
    const Part* next = index + 1 < parts.size() ? &parts[index + 1] : nullptr;
    if (part.type == PartType::kFixedText) {
      if (part.modifier == Modifier::kNone) {
        result += escape_pattern_string(part.value);
        continue;
      }
      result += "{" + escape_pattern_string(part.value) + "}";
      result += modifier_string(part.modifier);
      continue;
    }
    // Counter-generated names start with a digit and are left out of the output.
    const bool custom_name = part.name.empty() || !is_ascii_digit(part.name[0]);
    // The parser takes a bare prefix only when it equals the automatic prefix, and takes a suffix
    // only inside braces.
    bool needs_grouping =
        !part.suffix.empty() || (!part.prefix.empty() && part.prefix != options.prefix);
    // A bare ":a" followed by the fixed text "b" would read back as the name "ab". Followed by an
    // unnamed group, it would take "(...)" as its regexp, or take "*" as its modifier. Both cases
    // give "{:a}".
    if (!needs_grouping && custom_name && part.type == PartType::kSegmentWildcard &&
        part.modifier == Modifier::kNone && next != nullptr && next->prefix.empty() &&
        next->suffix.empty()) {
      if (next->type == PartType::kFixedText) {
        needs_grouping = !next->value.empty() &&
                         unicode::is_identifier_part(unicode::first_code_point(next->value));
      } else {
        needs_grouping = !next->name.empty() && is_ascii_digit(next->name[0]);
      }
    }
    // With pathname options, fixed text "/" followed by ":id" with no prefix is written "/{:id}",
    // so the "/" is not read back as the prefix.
    if (!needs_grouping && part.prefix.empty() && previous != nullptr &&
        previous->type == PartType::kFixedText && !previous->value.empty() &&
        !options.prefix.empty() && previous->value.back() == options.prefix[0]) {
      needs_grouping = true;
    }
    if (needs_grouping) result += "{";
    result += escape_pattern_string(part.prefix);
    if (custom_name) result += ":" + part.name;
    if (part.type == PartType::kRegexp) {
      result += "(" + part.value + ")";
    } else if (part.type == PartType::kSegmentWildcard && !custom_name) {
      result += "(" + segment_wildcard_regexp(options) + ")";
    } else if (part.type == PartType::kFullWildcard) {
      // "*" is unsafe directly after ":name" or after a part that has no modifier, because there
      // it would read back as a modifier. In those places "(.*)" is written instead.
      if (!custom_name && (previous == nullptr || previous->type == PartType::kFixedText ||
                           previous->modifier != Modifier::kNone || needs_grouping ||
                           !part.prefix.empty())) {
        result += "*";
      } else {
        result += "(";
        result += kFullWildcardRegexpValue;
        result += ")";
      }
    }
    // A backslash turns the suffix's first code point into an escaped char, so name "a" with
    // suffix "b" gives "{:a\b}" rather than the name "ab".
    if (part.type == PartType::kSegmentWildcard && custom_name && !part.suffix.empty() &&
        unicode::is_identifier_part(unicode::first_code_point(part.suffix))) {
      result += "\\";
    }
    result += escape_pattern_string(part.suffix);
    if (needs_grouping) result += "}";
    // Written after the closing brace, so it applies to the whole group.
    result += modifier_string(part.modifier);
  }
  return result;
}

namespace {

// `input` with a backslash before each of the `special` characters.
std::string escape_characters(std::string_view input, std::string_view special) {
  std::string result;
  result.reserve(input.size());
  // Works byte by byte. Bytes of multi-byte UTF-8 sequences are at least 0x80, so they never match
  // the ASCII specials.
  for (char c : input) {
    if (special.find(c) != std::string_view::npos) result += '\\';
    result += c;
  }
  return result;
}

}  // namespace

// ECMAScript syntax characters plus "/".
std::string escape_regexp_string(std::string_view input) {
  return escape_characters(input, ".+*?^${}()[]|/\\");
}

// Only pattern syntax is escaped, so "." and "/" stay literal.
std::string escape_pattern_string(std::string_view input) {
  return escape_characters(input, "+*?:{}()\\");
}

}  // namespace kemro::url_pattern
