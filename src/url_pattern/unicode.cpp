/*
 * Converts between UTF-8 text and code points, and classifies code points as ECMAScript identifier
 * start or part. Decoding is delegated to url::text. Encoding writes any surrogate or out-of-range
 * value as U+FFFD. The identifier checks answer ASCII directly and send other code points to PCRE2
 * Unicode property classes. Each class is compiled once, in a function-local static, on first use.
 */
#include "url_pattern/unicode.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "base/fatal.h"
#include "url/text.h"

namespace kemro::url_pattern::unicode {
namespace {

// A compiled single-code-point class, built once and shared read-only.
class CodePointClass {
 public:
  // The pattern is compiled in UTF mode so that \p{...} properties apply to whole code points; a
  // pattern that does not compile stops the process instead of returning an error.
  explicit CodePointClass(const char* pattern) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                          PCRE2_UTF, &error, &offset, nullptr);
    if (code_ == nullptr) fatal_stop("identifier class does not compile");
  }
  ~CodePointClass() { pcre2_code_free(code_); }
  CodePointClass(const CodePointClass&) = delete;
  CodePointClass& operator=(const CodePointClass&) = delete;

  // Encodes the code point as UTF-8 and matches the anchored one-code-point pattern against it.
  // Match data is created per call, so concurrent calls share only the compiled code.
  bool contains(char32_t code_point) const {
    std::string subject;
    append(subject, code_point);
    pcre2_match_data* data = pcre2_match_data_create_from_pattern(code_, nullptr);
    if (data == nullptr) fatal_stop("out of memory");
    const int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(),
                               0, 0, data, nullptr);
    pcre2_match_data_free(data);
    // pcre2_match returns a positive count on a match and a negative code for no match or an
    // error, so only a real match answers true.
    return rc > 0;
  }

 private:
  pcre2_code* code_ = nullptr;
};

bool is_surrogate(char32_t code_point) { return code_point >= 0xD800 && code_point <= 0xDFFF; }

}  // namespace

std::u32string decode(std::string_view bytes) {
  const std::vector<char32_t> code_points = url::text::decode_utf8(url::text::to_scalar_values(bytes));
  return std::u32string(code_points.begin(), code_points.end());
}

void append(std::string& out, char32_t code_point) {
  // Surrogates and values above U+10FFFF have no UTF-8 form, so they are written as U+FFFD; for
  // example 0xD800 becomes the three bytes of U+FFFD.
  if (code_point > 0x10FFFF || is_surrogate(code_point)) code_point = url::text::kReplacementCharacter;
  url::text::append_utf8(out, code_point);
}

std::string encode(std::u32string_view code_points) {
  std::string out;
  // Every code point takes at least one byte, so the input size is a lower bound for the output.
  out.reserve(code_points.size());
  for (char32_t code_point : code_points) append(out, code_point);
  return out;
}

std::string to_scalar_values(std::string_view bytes) { return url::text::to_scalar_values(bytes); }

char32_t first_code_point(std::string_view bytes) {
  // Four bytes are the longest UTF-8 sequence, so they cover the first code point. A well-formed
  // first sequence decodes intact even if the cut splits the next one; an empty input decodes to
  // nothing and gives U+FFFD.
  const std::u32string code_points = decode(bytes.substr(0, 4));
  return code_points.empty() ? url::text::kReplacementCharacter : code_points.front();
}

bool is_identifier_start(char32_t code_point) {
  // ASCII is answered without PCRE2; digits are excluded here but accepted by is_identifier_part.
  if (code_point < 0x80) {
    return (code_point >= 'a' && code_point <= 'z') || (code_point >= 'A' && code_point <= 'Z') ||
           code_point == '$' || code_point == '_';
  }
  // These values are rejected before the lookup, because append() would turn them into U+FFFD and
  // the class would then test U+FFFD instead.
  if (is_surrogate(code_point) || code_point > 0x10FFFF) return false;
  static const CodePointClass id_start("\\A\\p{ID_Start}\\z");
  return id_start.contains(code_point);
}

bool is_identifier_part(char32_t code_point) {
  if (code_point < 0x80) {
    return is_identifier_start(code_point) || (code_point >= '0' && code_point <= '9');
  }
  // U+200C and U+200D (zero width non-joiner and joiner) are accepted explicitly, as
  // IdentifierPart requires, without the property lookup.
  if (code_point == 0x200C || code_point == 0x200D) return true;
  if (is_surrogate(code_point) || code_point > 0x10FFFF) return false;
  static const CodePointClass id_continue("\\A\\p{ID_Continue}\\z");
  return id_continue.contains(code_point);
}

}  // namespace kemro::url_pattern::unicode
