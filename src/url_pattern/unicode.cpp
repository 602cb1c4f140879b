#include "url_pattern/unicode.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "base/fatal.h"

namespace kemro::url_pattern::unicode {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at `bytes[index]`, advancing `index` past it (or
// past the maximal ill-formed subpart, which becomes U+FFFD).
char32_t decode_one(std::string_view bytes, std::size_t& index) {
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
  const unsigned char lead = byte(index++);
  if (lead < 0x80) return lead;
  int needed = 0;
  char32_t code_point = 0;
  unsigned char lower = 0x80, upper = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
    code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    if (lead == 0xE0) lower = 0xA0;
    if (lead == 0xED) upper = 0x9F;
    needed = 2;
    code_point = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    if (lead == 0xF0) lower = 0x90;
    if (lead == 0xF4) upper = 0x8F;
    needed = 3;
    code_point = lead & 0x07;
  } else {
    return kReplacement;
  }
  for (int seen = 0; seen < needed; ++seen) {
    if (index >= bytes.size()) return kReplacement;
    const unsigned char next = byte(index);
    if (next < lower || next > upper) return kReplacement;  // not consumed
    lower = 0x80;
    upper = 0xBF;
    code_point = (code_point << 6) | (next & 0x3F);
    ++index;
  }
  return code_point;
}

// A compiled single-code-point class, built once and shared read-only.
class CodePointClass {
 public:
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

  bool contains(char32_t code_point) const {
    std::string subject;
    append(subject, code_point);
    pcre2_match_data* data = pcre2_match_data_create_from_pattern(code_, nullptr);
    if (data == nullptr) fatal_stop("out of memory");
    const int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(),
                               0, 0, data, nullptr);
    pcre2_match_data_free(data);
    return rc > 0;
  }

 private:
  pcre2_code* code_ = nullptr;
};

bool is_surrogate(char32_t code_point) { return code_point >= 0xD800 && code_point <= 0xDFFF; }

}  // namespace

std::u32string decode(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  std::size_t index = 0;
  while (index < bytes.size()) out.push_back(decode_one(bytes, index));
  return out;
}

void append(std::string& out, char32_t code_point) {
  if (code_point > 0x10FFFF || is_surrogate(code_point)) code_point = kReplacement;
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

std::string encode(std::u32string_view code_points) {
  std::string out;
  out.reserve(code_points.size());
  for (char32_t code_point : code_points) append(out, code_point);
  return out;
}

std::string to_scalar_values(std::string_view bytes) {
  bool ascii = true;
  for (char c : bytes) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) return std::string(bytes);
  return encode(decode(bytes));
}

char32_t first_code_point(std::string_view bytes) {
  if (bytes.empty()) return kReplacement;
  std::size_t index = 0;
  return decode_one(bytes, index);
}

bool is_identifier_start(char32_t code_point) {
  if (code_point < 0x80) {
    return (code_point >= 'a' && code_point <= 'z') || (code_point >= 'A' && code_point <= 'Z') ||
           code_point == '$' || code_point == '_';
  }
  if (is_surrogate(code_point) || code_point > 0x10FFFF) return false;
  static const CodePointClass id_start("\\A\\p{ID_Start}\\z");
  return id_start.contains(code_point);
}

bool is_identifier_part(char32_t code_point) {
  if (code_point < 0x80) {
    return is_identifier_start(code_point) || (code_point >= '0' && code_point <= '9');
  }
  if (code_point == 0x200C || code_point == 0x200D) return true;
  if (is_surrogate(code_point) || code_point > 0x10FFFF) return false;
  static const CodePointClass id_continue("\\A\\p{ID_Continue}\\z");
  return id_continue.contains(code_point);
}

}  // namespace kemro::url_pattern::unicode
