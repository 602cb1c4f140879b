// The address check of the process-launch service's `open` command: a regular
// expression (PCRE2, UTF with Unicode properties, so \w is any Unicode word
// character) that an address must match before it is handed to the default
// handler.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

typedef struct pcre2_real_code_8 pcre2_code_8;

namespace kemro::page_services::shell {

// The expression the configuration's {"open": true} switches on: the
// scheme, one word character, then at least one more character that is not
// a line break.
inline constexpr std::string_view kLinkPattern = "^((mailto:\\w+)|(tel:\\w+)|(https?://\\w+)).+";

// A compiled expression. Immutable after `create`; `matches` may be called
// from any thread.
class LinkPattern {
 public:
  // Compiles `expression`. Fails with PCRE2's description and offset when it
  // does not compile.
  static Result<LinkPattern> create(std::string_view expression);

  // Whether the expression matches `address` (unanchored at the end, as
  // written). An address that is not valid UTF-8 never matches.
  bool matches(std::string_view address) const;

 private:
  struct CodeDeleter {
    void operator()(pcre2_code_8* code) const;
  };
  explicit LinkPattern(std::shared_ptr<pcre2_code_8> code) : code_(std::move(code)) {}
  std::shared_ptr<pcre2_code_8> code_;
};

}  // namespace kemro::page_services::shell
