// Feeds arbitrary page input to the checks that judge it before anything is
// opened: the process-launch service's link pattern, the opener's url scope
// and its path patterns. None may crash, hang or read out of bounds; a
// wildcard without "*" or "?" must match only itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "page_services/opener/scope.h"
#include "page_services/shell/link_pattern.h"

using namespace kemro::page_services;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const shell::LinkPattern link_pattern = shell::LinkPattern::create(shell::kLinkPattern).value();
  static const opener::Scopes link_scope = [] {
    kemro::shell::acl::Scope scope;
    for (const char* pattern : {"mailto:*", "tel:*", "http://*", "https://*"}) {
      scope.allow.push_back({{"url", pattern}});
    }
    return opener::Scopes{std::make_shared<const opener::OpenerScope>(
        opener::OpenerScope::from(scope, std::filesystem::path("/home/user")))};
  }();

  std::string_view input(reinterpret_cast<const char*>(data), size);
  (void)link_pattern.matches(input);
  (void)opener::url_allowed(link_scope, input);

  // The first line is a pattern (kept short: patterns are compiled in), the
  // rest the text it is matched against.
  std::size_t line_end = input.find('\n');
  if (line_end == std::string_view::npos || line_end > 48) return 0;
  std::string_view pattern = input.substr(0, line_end);
  std::string_view text = input.substr(line_end + 1);
  bool matched = opener::wildcard_matches(pattern, text);
  if (pattern.find_first_of("*?") == std::string_view::npos && matched != (pattern == text)) {
    std::abort();
  }
  (void)opener::PathPattern::parse(pattern, std::filesystem::path("/home/user"))
      .matches(std::filesystem::path("/").concat(text.begin(), text.end()));
  return 0;
}
