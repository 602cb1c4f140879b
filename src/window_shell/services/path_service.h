// The path service ("path"): path names and the user's base folders.
//
//   resolve_directory {directory, path?}  a base folder (by number or name),
//                                         optionally with `path` joined on
//   resolve {paths}, normalize {path}, join {paths}, dirname {path},
//   extname {path}, basename {path, ext?}, is_absolute {path}
//
// Path names follow POSIX: "/" is the only separator, nothing touches the
// file system. Main thread only (the functions themselves are pure).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "window_shell/services/command_service.h"

namespace kemro::shell::services {

namespace path_names {

// Resolves ".", ".." and repeated "/"; keeps a trailing "/" and a leading
// "/". "" gives "."; ".." above a relative start is kept ("a/../../b" gives
// "../b"), above "/" dropped.
std::string normalize(std::string_view path);
// The non-empty parts joined with "/" and normalized; "." when all are empty.
std::string join(const std::vector<std::string>& parts);
// Right to left until a part is absolute, against `current_folder` if none
// is; normalized, without a trailing "/" (except for "/" itself).
std::string resolve(const std::vector<std::string>& parts, std::string_view current_folder);
// Everything before the last name: "/a/b/" gives "/a", "a" gives ".",
// "/" gives "/".
std::string dirname(std::string_view path);
// The last name, trailing "/" ignored; "/" gives "". With `extension`, a
// name that ends with it (and is longer) loses it.
std::string basename(std::string_view path, std::optional<std::string_view> extension = {});
// From the last "." of the last name: "a.tar.gz" gives ".gz", "file."
// gives "."; a name whose only "." leads it (".bashrc") and ".." give "".
std::string extname(std::string_view path);
bool is_absolute(std::string_view path);

}  // namespace path_names

// The base folders, numbered as pages name them (1 to 23).
enum class BaseDirectory {
  kAudio = 1, kCache, kConfig, kData, kLocalData, kDocument, kDownload, kPicture, kPublic,
  kVideo, kResource, kTemp, kAppConfig, kAppData, kAppLocalData, kAppCache, kAppLog, kDesktop,
  kExecutable, kFont, kHome, kRuntime, kTemplate,
};

// A base folder from a page's argument: its number or its name ("appData").
Result<BaseDirectory> parse_base_directory(const Json& value);

// The user folders of xdg-user-dirs.
enum class UserFolder { kDesktop, kDocuments, kDownload, kMusic, kPictures, kPublicShare,
                        kTemplates, kVideos };

// What the base folders are found from.
struct DirectoryEnvironment {
  // An environment variable, or nothing when unset.
  std::function<std::optional<std::string>(std::string_view)> variable;
  std::string home;
  // A user folder from user-dirs.dirs, or nothing when it has none.
  std::function<std::optional<std::string>(UserFolder)> user_folder;
  std::string identifier;  // the application identifier
  std::optional<std::string> resource_folder;

  // The process's own environment, with the given identifier and resource
  // folder.
  static DirectoryEnvironment of_process(std::string identifier,
                                         std::optional<std::string> resource_folder);
};

// The folder of `directory` following the XDG rules: XDG_*_HOME when set to
// an absolute path, else the folder under the home folder; application
// folders are the base folder with the identifier appended. Fails when the
// folder is not known on this system (no user folder, no XDG_RUNTIME_DIR).
Result<std::string> resolve_directory(BaseDirectory directory, const DirectoryEnvironment& env);

class PathService final : public CommandService {
 public:
  std::string_view name() const override { return "path"; }
  Result<void> setup(AppHandle& app, const nlohmann::json& settings) override;

 protected:
  Result<Json> call(std::string_view command, const Call& call) override;

 private:
  std::optional<std::string> resource_folder_;
};

}  // namespace kemro::shell::services
