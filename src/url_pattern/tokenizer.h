// The pattern-string tokenizer of the URL Pattern Standard.
//
// tokenize() splits a pattern string (as code points) into tokens. Under the
// strict policy a malformed piece is an error; under the lenient policy it
// becomes an "invalid-char" token and tokenizing goes on. Token indexes count
// code points of the input.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kemro::url_pattern {

enum class TokenType {
  kOpen, kClose, kRegexp, kName, kChar, kEscapedChar, kOtherModifier, kAsterisk, kEnd,
  kInvalidChar,
};

enum class TokenizePolicy { kStrict, kLenient };

struct Token {
  TokenType type = TokenType::kInvalidChar;
  std::size_t index = 0;  // code point position of the token in the input
  std::string value;      // the token's code points, UTF-8
};

// The token list of `input`, always ending with an "end" token; fails under
// the strict policy at the first tokenizing error.
Result<std::vector<Token>> tokenize(std::u32string_view input, TokenizePolicy policy);

}  // namespace kemro::url_pattern
