#include "config/remote_url_pattern.h"

#include <map>
#include <mutex>
#include <string>

namespace kemro::config {

namespace {

// The compiled patterns that handles are alive for, by pattern text. Weak
// handles: a pattern ends with its last user, and its entry is then dropped
// on the next compile.
class SharedPatterns {
 public:
  Result<std::shared_ptr<const url_pattern::UrlPattern>> get(std::string_view text) {
    std::lock_guard lock(mutex_);
    auto found = by_text_.find(text);
    if (found != by_text_.end()) {
      if (auto alive = found->second.lock()) return alive;
    }
    auto compiled = compile_remote_url_pattern(text);
    if (!compiled) return compiled;
    std::erase_if(by_text_, [](const auto& entry) { return entry.second.expired(); });
    by_text_.insert_or_assign(std::string(text), *compiled);
    return compiled;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::weak_ptr<const url_pattern::UrlPattern>, std::less<>> by_text_;
};

SharedPatterns& shared_patterns() {
  // Never destroyed, so that a pattern released while the process ends
  // finds the table still there.
  static auto* patterns = new SharedPatterns;
  return *patterns;
}

}  // namespace

Result<std::shared_ptr<const url_pattern::UrlPattern>> compile_remote_url_pattern(
    std::string_view text) {
  auto init = url_pattern::UrlPattern::parse_constructor_string(text);
  if (!init) return fail(init.error());
  // Without a base URL a pattern needs its own protocol.
  if (!init->protocol) return fail("a pattern without a protocol needs a base URL");
  if (!init->search || init->search->empty()) init->search = "*";
  if (!init->hash || init->hash->empty()) init->hash = "*";
  if (!init->pathname || init->pathname->empty() || *init->pathname == "/") init->pathname = "*";
  auto pattern = url_pattern::UrlPattern::create(*init);
  if (!pattern) return fail(pattern.error());
  return std::make_shared<const url_pattern::UrlPattern>(std::move(*pattern));
}

Result<shell::acl::RemoteUrlPattern> remote_url_pattern(std::string_view text) {
  auto pattern = shared_patterns().get(text);
  if (!pattern) return std::unexpected(pattern.error());
  return shell::acl::RemoteUrlPattern{std::move(*pattern), std::string(text)};
}

}  // namespace kemro::config
