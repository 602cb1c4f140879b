#include "url_pattern/regexp.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdlib>

#include "base/fatal.h"
#include "url_pattern/js_regexp.h"

namespace kemro::url_pattern {
namespace {

// Limits per match: far above what a URL component needs, low enough that a
// hostile pattern gives up within milliseconds.
constexpr std::uint32_t kMatchLimit = 1'000'000;
constexpr std::uint32_t kDepthLimit = 10'000;
constexpr std::uint32_t kHeapLimitKibibytes = 16 * 1024;

// Shared by every match; PCRE2 only reads it.
pcre2_match_context* match_context() {
  static pcre2_match_context* const context = [] {
    pcre2_match_context* created = pcre2_match_context_create(nullptr);
    if (created == nullptr) fatal_stop("out of memory");
    pcre2_set_match_limit(created, kMatchLimit);
    pcre2_set_depth_limit(created, kDepthLimit);
    pcre2_set_heap_limit(created, kHeapLimitKibibytes);
    return created;
  }();
  return context;
}

std::string pcre2_message(int code) {
  PCRE2_UCHAR buffer[256];
  if (pcre2_get_error_message(code, buffer, sizeof buffer) < 0) return "error " + std::to_string(code);
  return reinterpret_cast<const char*>(buffer);
}

struct MatchDataDeleter {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

}  // namespace

struct Regexp::Code {
  pcre2_code* code = nullptr;
  // Its own context when the pattern has callouts (pointing back here).
  pcre2_match_context* context = nullptr;
  std::vector<std::uint32_t> groups;   // PCRE2 number of ECMAScript group 1..n
  std::vector<std::uint32_t> markers;  // PCRE2 number of marker group K

  ~Code() {
    pcre2_match_context_free(context);
    pcre2_code_free(code);
  }
  pcre2_match_context* match_context_for_use() const {
    return context != nullptr ? context : match_context();
  }

  // The callout after an atom with an empty-checked quantifier: fails the
  // iteration when it consumed nothing since its marker group.
  static int empty_iteration_check(pcre2_callout_block* block, void* data) {
    const Code* self = static_cast<const Code*>(data);
    if (block->callout_string == nullptr) return 0;
    const std::size_t marker = std::strtoul(reinterpret_cast<const char*>(block->callout_string),
                                            nullptr, 10);
    if (marker >= self->markers.size()) return 0;
    const std::uint32_t group = self->markers[marker];
    if (group >= block->capture_top) return 0;
    const PCRE2_SIZE start = block->offset_vector[2 * group];
    return start != PCRE2_UNSET && start == block->current_position ? 1 : 0;
  }
};

Result<Regexp> Regexp::compile(std::string_view ecmascript_source, CaseSensitivity sensitivity) {
  auto translated = translate_regexp(ecmascript_source);
  if (!translated) return fail(translated.error());
  std::uint32_t options = PCRE2_UTF | PCRE2_MATCH_UNSET_BACKREF | PCRE2_NEVER_BACKSLASH_C |
                          PCRE2_DOLLAR_ENDONLY;
  if (sensitivity == CaseSensitivity::kInsensitive) options |= PCRE2_CASELESS;
  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  auto code = std::make_shared<Code>();
  code->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated->source.data()),
                             translated->source.size(), options, &error_code, &error_offset,
                             nullptr);
  if (code->code == nullptr) {
    return fail("invalid regular expression: " + pcre2_message(error_code));
  }
  const auto number_of = [&](std::string name) {
    const int number = pcre2_substring_number_from_name(code->code,
                                                        reinterpret_cast<PCRE2_SPTR>(name.c_str()));
    if (number <= 0) fatal_stop("translated regular expression lacks a group");
    return static_cast<std::uint32_t>(number);
  };
  for (std::size_t group = 1; group <= translated->group_count; ++group) {
    code->groups.push_back(number_of("g" + std::to_string(group)));
  }
  for (std::size_t marker = 0; marker < translated->marker_count; ++marker) {
    code->markers.push_back(number_of("m" + std::to_string(marker)));
  }
  if (!code->markers.empty()) {
    code->context = pcre2_match_context_copy(match_context());
    if (code->context == nullptr) fatal_stop("out of memory");
    pcre2_set_callout(code->context, &Code::empty_iteration_check, code.get());
  }
  // Without JIT the interpreter runs the same pattern, only slower.
  (void)pcre2_jit_compile(code->code, PCRE2_JIT_COMPLETE);
  return Regexp(std::move(code), translated->group_count);
}

Result<bool> Regexp::run(std::string_view subject, void* match_data) const {
  const int rc = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()),
                             subject.size(), 0, 0, static_cast<pcre2_match_data*>(match_data),
                             code_->match_context_for_use());
  if (rc == PCRE2_ERROR_NOMATCH) return false;
  if (rc < 0) return fail("regular expression match failed: " + pcre2_message(rc));
  return true;  // 0 as well: a match whose groups did not all fit
}

Result<std::optional<Regexp::Groups>> Regexp::exec(std::string_view subject) const {
  std::unique_ptr<pcre2_match_data, MatchDataDeleter> data(
      pcre2_match_data_create_from_pattern(code_->code, nullptr));
  if (!data) fatal_stop("out of memory");
  auto rc = run(subject, data.get());
  if (!rc) return fail(rc.error());
  if (!*rc) return std::optional<Groups>();
  const PCRE2_SIZE* offsets = pcre2_get_ovector_pointer(data.get());
  const std::uint32_t pairs = pcre2_get_ovector_count(data.get());
  Groups groups(group_count_);
  for (std::size_t group = 0; group < group_count_; ++group) {
    const std::uint32_t number = code_->groups[group];
    if (number >= pairs) continue;
    const PCRE2_SIZE start = offsets[2 * number], end = offsets[2 * number + 1];
    if (start == PCRE2_UNSET || end < start || end > subject.size()) continue;
    groups[group] = std::string(subject.substr(start, end - start));
  }
  return std::optional<Groups>(std::move(groups));
}

Result<bool> Regexp::matches(std::string_view subject) const {
  if (code_->markers.empty()) {
    // One pair suffices when only whether it matches counts; each thread
    // keeps one for all its matches (a match never starts another).
    thread_local const std::unique_ptr<pcre2_match_data, MatchDataDeleter> single(
        pcre2_match_data_create(1, nullptr));
    if (!single) fatal_stop("out of memory");
    return run(subject, single.get());
  }
  // Callouts read the marker groups, which need room.
  std::unique_ptr<pcre2_match_data, MatchDataDeleter> data(
      pcre2_match_data_create_from_pattern(code_->code, nullptr));
  if (!data) fatal_stop("out of memory");
  return run(subject, data.get());
}

}  // namespace kemro::url_pattern
