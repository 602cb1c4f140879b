/*
 * Splits a pattern's code points into tokens. index_ marks the start of the current token and
 * next_index_ is the read cursor. Each add() records the start position and the token text
 * re-encoded as UTF-8, then moves index_ on. A ":" reads an identifier, and a "(" reads a balanced
 * regexp body. Under the strict policy the first error fails the call; otherwise the offending
 * span becomes a kInvalidChar token and scanning goes on. A kEnd token is always appended last.
 */
#include "url_pattern/tokenizer.h"

#include "url_pattern/unicode.h"

namespace kemro::url_pattern {
namespace {

class Tokenizer {
 public:
  Tokenizer(std::u32string_view input, TokenizePolicy policy) : input_(input), policy_(policy) {}

  Result<std::vector<Token>> run() {
    const std::size_t length = input_.size();
    // Each token consumes at least one code point, plus one for kEnd, so the vector never grows
    // past this.
    tokens_.reserve(length + 1);
    while (index_ < length) {
      seek_and_get_next(index_);
      if (code_point_ == U'*') {
        add_default(TokenType::kAsterisk);
        continue;
      }
      if (code_point_ == U'+' || code_point_ == U'?') {
        add_default(TokenType::kOtherModifier);
        continue;
      }
      if (code_point_ == U'\\') {
        // A trailing backslash: the error token covers just the backslash.
        if (index_ == length - 1) {
          if (!error(next_index_, index_)) return fail("pattern ends with a lone backslash");
          continue;
        }
        const std::size_t escaped_index = next_index_;
        get_next();
        // The token's value is only the escaped code point, while index_ moves past both code
        // points.
        add_default_length(TokenType::kEscapedChar, next_index_, escaped_index);
        continue;
      }
      if (code_point_ == U'{') {
        add_default(TokenType::kOpen);
        continue;
      }
      if (code_point_ == U'}') {
        add_default(TokenType::kClose);
        continue;
      }
      if (code_point_ == U':') {
        if (!name()) return fail("a \":\" in the pattern is not followed by a group name");
        continue;
      }
      if (code_point_ == U'(') {
        if (auto result = regexp(); !result) return fail(std::move(result.error()));
        continue;
      }
      add_default(TokenType::kChar);
    }
    // An empty value at position length.
    add_default_length(TokenType::kEnd, index_, index_);
    return std::move(tokens_);
  }

 private:
  void get_next() {
    code_point_ = input_[next_index_];
    ++next_index_;
  }
  void seek_and_get_next(std::size_t index) {
    next_index_ = index;
    get_next();
  }
  // The token records index_ before it is moved to next_position.
  void add(TokenType type, std::size_t next_position, std::size_t value_position,
           std::size_t value_length) {
    tokens_.push_back(
        Token{type, index_, unicode::encode(input_.substr(value_position, value_length))});
    index_ = next_position;
  }
  void add_default_length(TokenType type, std::size_t next_position, std::size_t value_position) {
    add(type, next_position, value_position, next_position - value_position);
  }
  void add_default(TokenType type) { add_default_length(type, next_index_, index_); }
  // The standard's "process a tokenizing error": false under the strict
  // policy (the caller fails), otherwise an invalid-char token.
  [[nodiscard]] bool error(std::size_t next_position, std::size_t value_position) {
    if (policy_ == TokenizePolicy::kStrict) return false;
    add_default_length(TokenType::kInvalidChar, next_position, value_position);
    return true;
  }

  // Reads an identifier start followed by identifier parts and stops at the first code point that
  // fits neither. An empty name makes an error token of just the ":", after which scanning resumes
  // past it.
  [[nodiscard]] bool name() {
    std::size_t name_position = next_index_;
    const std::size_t name_start = name_position;
    while (name_position < input_.size()) {
      seek_and_get_next(name_position);
      const bool first = name_position == name_start;
      const bool valid = first ? unicode::is_identifier_start(code_point_)
                               : unicode::is_identifier_part(code_point_);
      if (!valid) break;
      name_position = next_index_;
    }
    if (name_position <= name_start) return error(name_start, index_);
    add_default_length(TokenType::kName, name_position, name_start);
    return true;
  }

  // depth counts open parentheses. The body must be ASCII and must not start with "?". Each nested
  // "(" must be followed by "?". A backslash carries the next code point, which must also be
  // ASCII.
  Result<void> regexp() {
    const std::size_t length = input_.size();
    std::size_t depth = 1;
    std::size_t regexp_position = next_index_;
    const std::size_t regexp_start = regexp_position;
    const char* problem = nullptr;
    while (regexp_position < length) {
      seek_and_get_next(regexp_position);
      if (code_point_ >= 0x80) {
        problem = "a regular expression group holds a non-ASCII character";
        break;
      }
      // regexp_start is just past the "(", so "(?:a)" at top level is rejected.
      if (regexp_position == regexp_start && code_point_ == U'?') {
        problem = "a regular expression group begins with \"?\"";
        break;
      }
      if (code_point_ == U'\\') {
        if (regexp_position == length - 1) {
          problem = "a regular expression group ends with a lone backslash";
          break;
        }
        get_next();
        if (code_point_ >= 0x80) {
          problem = "a regular expression group holds a non-ASCII character";
          break;
        }
        regexp_position = next_index_;
        continue;
      }
      if (code_point_ == U')') {
        --depth;
        if (depth == 0) {
          regexp_position = next_index_;
          break;
        }
      } else if (code_point_ == U'(') {
        ++depth;
        // A "(" as the last code point can never be closed.
        if (regexp_position == length - 1) {
          problem = "a regular expression group is not closed";
          break;
        }
        // A peek only: next_index_ is restored, so the "?" is read again on the next pass.
        const std::size_t temporary_position = next_index_;
        get_next();
        if (code_point_ != U'?') {
          problem = "a regular expression group holds a capturing group";
          break;
        }
        next_index_ = temporary_position;
      }
      regexp_position = next_index_;
    }
    if (problem != nullptr) {
      // In lenient mode the error token is just the "(", and scanning resumes inside the body.
      if (!error(regexp_start, index_)) return fail(problem);
      return {};
    }
    if (depth != 0) {
      if (!error(regexp_start, index_)) return fail("a regular expression group is not closed");
      return {};
    }
    // regexp_position is just past the closing ")". For "(ab)" starting at 0, that gives 4 - 1 - 1
    // = 2 code points, "ab".
    const std::size_t regexp_length = regexp_position - regexp_start - 1;
    // "()" is an error.
    if (regexp_length == 0) {
      if (!error(regexp_start, index_)) return fail("a regular expression group is empty");
      return {};
    }
    add(TokenType::kRegexp, regexp_position, regexp_start, regexp_length);
    return {};
  }

  std::u32string_view input_;
  TokenizePolicy policy_;
  std::vector<Token> tokens_;
  std::size_t index_ = 0;
  std::size_t next_index_ = 0;
  char32_t code_point_ = 0;
};

}  // namespace

Result<std::vector<Token>> tokenize(std::u32string_view input, TokenizePolicy policy) {
  return Tokenizer(input, policy).run();
}

}  // namespace kemro::url_pattern
