// Translation of ECMAScript regular expressions, as the URL Pattern Standard
// compiles them (flags "v", or "vi" for ignoreCase), into PCRE2 syntax.
//
// The translator parses the whole ECMAScript grammar of the "v" (unicodeSets)
// mode and rejects what that grammar rejects (e.g. "\m", "(?R)", a lone "{").
// It writes every construct in a form whose PCRE2 meaning is the ECMAScript
// one: "." excludes exactly the ECMAScript line terminators, "\s" is the
// ECMAScript white-space set, "^"/"$" are subject anchors, "\d"/"\w"/"\b"
// are ASCII, groups are named by their ECMAScript number, class intersection
// and subtraction become look-arounds, and an optional or starred atom that
// can match empty may not repeat emptily (ECMAScript's empty check, done by
// a callout).
//
// Where PCRE2 still differs, and the translation does not follow:
//  - captures inside a repeated group keep the value of an earlier
//    iteration ("(?:(a)|b)+" on "ab": group 1 is "a", ECMAScript undefined);
//  - the empty check for quantifiers with a minimum above zero;
//  - lookbehinds must be of bounded length (PCRE2 rejects the others);
//  - under ignoreCase "\p{..}" is not case-folded, and "\W" still matches
//    U+017F and U+212A (which "\w" then matches as well);
//  - Script values are matched loosely (PCRE2 accepts "greek" for "Greek").
// Constructs with no PCRE2 form at all are errors rather than approximations
// (see translate_regexp()).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kemro::url_pattern {

// ECMAScript group N is the PCRE2 group named "gN". Marker groups "mK"
// (empty) stand before an atom whose quantifier may not repeat it emptily;
// the callout with string "K" after the atom must fail the iteration when the
// current position equals the start of group "mK".
struct TranslatedRegexp {
  std::string source;           // PCRE2 pattern, to compile with PCRE2_UTF
  std::size_t group_count = 0;  // capturing groups, as ECMAScript numbers them
  std::size_t marker_count = 0;
};

// Translates `source` (UTF-8). Fails with a syntax error message for input the
// ECMAScript grammar rejects, and for the few valid constructs with no exact
// PCRE2 form: class set operations on strings, string properties, quantifier
// bounds above 65535, and nesting deeper than 200 levels.
Result<TranslatedRegexp> translate_regexp(std::string_view source);

}  // namespace kemro::url_pattern
