/*
 * Builds a child's environment from "NAME=value" entries: each change removes every entry whose
 * name matches its own in any letter case, then appends itself.
 */
#include "platform/process.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace kemro::platform {

namespace {
std::string_view name_of(std::string_view entry) { return entry.substr(0, entry.find('=')); }

bool same_name(std::string_view left, std::string_view right) {
  return std::ranges::equal(left, right, [](unsigned char a, unsigned char b) {
    return std::tolower(a) == std::tolower(b);
  });
}
}  // namespace

std::vector<std::string> apply_environment_changes(std::vector<std::string> base,
                                                   const std::vector<EnvironmentChange>& changes) {
  for (const EnvironmentChange& change : changes) {
    std::erase_if(base, [&](const std::string& entry) {
      // An entry without '=' has no name to match, so it survives every change.
      return entry.find('=') != std::string::npos && same_name(name_of(entry), change.name);
    });
    base.push_back(change.name + "=" + change.value);
  }
  return base;
}

}  // namespace kemro::platform
