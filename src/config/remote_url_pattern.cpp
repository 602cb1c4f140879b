#include "config/remote_url_pattern.h"

#include <memory>
#include <string>

namespace kemro::config {

Result<shell::acl::RemoteUrlPattern> remote_url_pattern(std::string_view text) {
  auto init = url_pattern::UrlPattern::parse_constructor_string(text);
  if (!init) return fail(init.error());
  // Without a base URL a pattern needs its own protocol.
  if (!init->protocol) return fail("a pattern without a protocol needs a base URL");
  if (!init->search || init->search->empty()) init->search = "*";
  if (!init->hash || init->hash->empty()) init->hash = "*";
  if (!init->pathname || init->pathname->empty() || *init->pathname == "/") init->pathname = "*";
  auto pattern = url_pattern::UrlPattern::create(*init);
  if (!pattern) return fail(pattern.error());
  return shell::acl::RemoteUrlPattern{
      std::make_shared<const url_pattern::UrlPattern>(std::move(*pattern)), std::string(text)};
}

}  // namespace kemro::config
