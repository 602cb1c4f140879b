#include "page_services/shell/link_pattern.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace kemro::page_services::shell {

void LinkPattern::CodeDeleter::operator()(pcre2_code_8* code) const { pcre2_code_free(code); }

Result<LinkPattern> LinkPattern::create(std::string_view expression) {
  // "." stops at a line feed only, whatever newline convention the library
  // was built with.
  std::unique_ptr<pcre2_compile_context, decltype(&pcre2_compile_context_free)> context(
      pcre2_compile_context_create(nullptr), &pcre2_compile_context_free);
  if (!context) return fail("cannot compile the link pattern: out of memory");
  pcre2_set_newline(context.get(), PCRE2_NEWLINE_LF);

  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(expression.data()),
                                   expression.size(), PCRE2_UTF | PCRE2_UCP, &error_code,
                                   &error_offset, context.get());
  if (code == nullptr) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(error_code, message, sizeof message);
    return fail("cannot compile the link pattern at offset " + std::to_string(error_offset) +
                ": " + reinterpret_cast<const char*>(message));
  }
  return LinkPattern(std::shared_ptr<pcre2_code>(code, CodeDeleter{}));
}

bool LinkPattern::matches(std::string_view address) const {
  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> match_data(
      pcre2_match_data_create_from_pattern(code_.get(), nullptr), &pcre2_match_data_free);
  if (!match_data) return false;
  // Invalid UTF-8 is reported as a negative error code: no match.
  int result = pcre2_match(code_.get(), reinterpret_cast<PCRE2_SPTR>(address.data()),
                           address.size(), 0, 0, match_data.get(), nullptr);
  return result >= 0;
}

}  // namespace kemro::page_services::shell
