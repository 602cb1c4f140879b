// The opener service's scope entries and the rules that match them.
//
// A scope value {"url": PATTERN} limits the addresses `open_url` may open: the
// pattern is matched against the whole address, case-sensitively; "*" stands
// for any run of characters ("/" included) and "?" for one character. A value
// {"path": PATTERN} limits the files `open_path` may open: a leading "$HOME"
// stands for the user's home folder, "**" as a whole component for any number
// of components (none included), and within a component "*" for any run of
// characters and "?" for one. Paths are matched after they have been made
// absolute and every link in them resolved, so a pattern sees where a path
// really leads. Values of any other form are ignored.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "window_shell/acl.h"

namespace kemro::page_services::opener {

// Whether `pattern` ("*" any run, "?" one character, everything else itself)
// matches the whole of `text`.
bool wildcard_matches(std::string_view pattern, std::string_view text);

// A "path" pattern with "$HOME" already expanded. Immutable.
class PathPattern {
 public:
  // `home` is the resolved home folder, or nothing when it cannot be found;
  // a pattern that needs it then matches nothing, and so does a pattern that
  // is not absolute.
  static PathPattern parse(std::string_view text, const std::optional<std::filesystem::path>& home);
  // Whether the pattern matches `path`, an absolute path without ".", ".."
  // or repeated separators (as `resolve_path` gives it).
  bool matches(const std::filesystem::path& path) const;

 private:
  std::vector<std::string> components_;
  bool matches_nothing_ = false;
};

// One scope in the opener's entry form.
struct OpenerScope {
  std::vector<std::string> allowed_urls;
  std::vector<std::string> denied_urls;
  std::vector<PathPattern> allowed_paths;
  std::vector<PathPattern> denied_paths;

  // Converts the scope's values, expanding "$HOME" to `home`.
  static OpenerScope from(const kemro::shell::acl::Scope& scope,
                          const std::optional<std::filesystem::path>& home);
};

using Scopes = std::vector<std::shared_ptr<const OpenerScope>>;

// Admitted when no scope denies it and at least one allows it.
bool url_allowed(const Scopes& scopes, std::string_view address);
bool path_allowed(const Scopes& scopes, const std::filesystem::path& resolved_path);

// The user's home folder with every link resolved: from $HOME, or from the
// user database when $HOME is unset or empty. Nothing when it does not exist.
std::optional<std::filesystem::path> home_folder();

// `path` made absolute (against the working folder) with every link, "." and
// ".." resolved. Fails when the path does not exist.
Result<std::filesystem::path> resolve_path(std::string_view path);

}  // namespace kemro::page_services::opener
