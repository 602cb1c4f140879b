/*
 * Provides POSIX-style path string functions ('/' only, no filesystem access), a table linking
 * each BaseDirectory to its public name, and resolution of base directories against a
 * DirectoryEnvironment. That environment supplies variables, home, GLib's special user folders,
 * the app identifier and the resource folder. PathService::call dispatches commands by name, reads
 * and checks their arguments, and forwards them to these functions. setup stores the resource
 * folder once. Each resolve_directory call builds a fresh environment from the process, so
 * environment changes are seen on the next call.
 */
#include "window_shell/services/path_service.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <glib.h>

#include "window_shell/services/text.h"

namespace kemro::shell::services {

namespace path_names {

// Only a leading '/' counts, and an empty path is relative.
bool is_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

// Splits on '/', drops empty and "." names, and lets ".." remove the name before it. For example,
// "a/./b/../c/" becomes "a/c/". A trailing slash is kept, an empty result becomes ".", and the
// loop's `<=` makes sure the last name after the final '/' is read.
std::string normalize(std::string_view path) {
  if (path.empty()) return ".";
  bool absolute = is_absolute(path);
  bool trailing = path.back() == '/';
  std::vector<std::string_view> names;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view name = path.substr(start, end - start);
    if (name == "..") {
      // At the root, ".." is dropped: "/../x" gives "/x". In a relative path with nothing left to
      // remove, it is kept: "../../a" stays "../../a".
      if (!names.empty() && names.back() != "..") {
        names.pop_back();
      } else if (!absolute) {
        names.push_back(name);
      }
    } else if (!name.empty() && name != ".") {
      names.push_back(name);
    }
    start = end + 1;
  }
  std::string result = absolute ? "/" : "";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) result += '/';
    result += names[i];
  }
  if (result.empty()) result = ".";
  if (trailing && result != "/") result += '/';
  return result;
}

// Skips empty parts, glues the rest with '/' and normalizes. A later absolute part does not
// restart the path: {"a", "", "/b"} gives "a//b", which becomes "a/b".
std::string join(const std::vector<std::string>& parts) {
  std::string joined;
  for (const std::string& part : parts) {
    if (part.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  return normalize(joined);
}

// Works right to left, prepending parts until the path is absolute. For example, {"/x", "y", "/z",
// "w"} stops at "/z/w". If no part is absolute, the current folder is put in front. The result is
// normalized and loses any trailing slash except that of "/".
std::string resolve(const std::vector<std::string>& parts, std::string_view current_folder) {
  std::string resolved;
  for (auto part = parts.rbegin(); part != parts.rend() && !is_absolute(resolved); ++part) {
    if (part->empty()) continue;
    resolved = resolved.empty() ? *part : *part + "/" + resolved;
  }
  if (!is_absolute(resolved)) {
    resolved = resolved.empty() ? std::string(current_folder)
                                : std::string(current_folder) + "/" + resolved;
  }
  std::string result = normalize(resolved);
  if (result.size() > 1 && result.back() == '/') result.pop_back();
  return result;
}

namespace {

// Never strips a lone "/", so the root stays a path.
std::string_view without_trailing_separators(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

}  // namespace

// Trailing slashes are ignored and so are repeated separators before the last name. For example,
// "/a/b/" gives "/a", "a//b" gives "a", "/a" gives "/", and "a" gives ".".
std::string dirname(std::string_view path) {
  if (path.empty()) return ".";
  path = without_trailing_separators(path);
  std::size_t last = path.rfind('/');
  if (last == std::string_view::npos) return ".";
  std::string_view parent = without_trailing_separators(path.substr(0, last));
  if (parent.empty() || parent == "/") return "/";
  return std::string(parent);
}

// "/" and "" both give "". The extension is removed only when the name is longer than it, so
// ("a.txt", ".txt") gives "a" but (".txt", ".txt") stays ".txt".
std::string basename(std::string_view path, std::optional<std::string_view> extension) {
  path = without_trailing_separators(path);
  if (path == "/") return "";
  std::size_t last = path.rfind('/');
  std::string_view name = last == std::string_view::npos ? path : path.substr(last + 1);
  if (extension && !extension->empty() && name.size() > extension->size() &&
      name.ends_with(*extension)) {
    name.remove_suffix(extension->size());
  }
  return std::string(name);
}

std::string extname(std::string_view path) {
  std::string name = basename(path);
  if (name == "..") return "";
  std::size_t dot = name.rfind('.');
  // A dot only at the start means no extension: ".bashrc" gives "", "archive.tar.gz" gives ".gz"
  // and "a." gives ".".
  if (dot == std::string::npos || dot == 0) return "";
  return name.substr(dot);
}

}  // namespace path_names

namespace {

struct DirectoryName {
  BaseDirectory directory;
  std::string_view name;
};

// The names are the ones accepted and reported by parse_base_directory. Numbers are checked only
// against this table's size, 23 entries, and are then cast straight to the enum.
constexpr DirectoryName kDirectoryNames[] = {
    {BaseDirectory::kAudio, "audio"},
    {BaseDirectory::kCache, "cache"},
    {BaseDirectory::kConfig, "config"},
    {BaseDirectory::kData, "data"},
    {BaseDirectory::kLocalData, "localData"},
    {BaseDirectory::kDocument, "document"},
    {BaseDirectory::kDownload, "download"},
    {BaseDirectory::kPicture, "picture"},
    {BaseDirectory::kPublic, "public"},
    {BaseDirectory::kVideo, "video"},
    {BaseDirectory::kResource, "resource"},
    {BaseDirectory::kTemp, "temp"},
    {BaseDirectory::kAppConfig, "appConfig"},
    {BaseDirectory::kAppData, "appData"},
    {BaseDirectory::kAppLocalData, "appLocalData"},
    {BaseDirectory::kAppCache, "appCache"},
    {BaseDirectory::kAppLog, "appLog"},
    {BaseDirectory::kDesktop, "desktop"},
    {BaseDirectory::kExecutable, "executable"},
    {BaseDirectory::kFont, "font"},
    {BaseDirectory::kHome, "home"},
    {BaseDirectory::kRuntime, "runtime"},
    {BaseDirectory::kTemplate, "template"},
};

std::string_view directory_name(BaseDirectory directory) {
  // Expects every enumerator to be listed. It is used only to build error messages.
  return std::ranges::find(kDirectoryNames, directory, &DirectoryName::directory)->name;
}

// XDG_*_HOME when it holds an absolute path, else `fallback` under home.
std::string xdg_folder(const DirectoryEnvironment& env, std::string_view variable,
                       std::string_view fallback) {
  auto value = env.variable(variable);
  if (value && path_names::is_absolute(*value)) return *value;
  return env.home + "/" + std::string(fallback);
}

// An absent or empty folder fails with a message that names the base directory, such as "the
// download folder is not known on this system".
Result<std::string> user_folder(const DirectoryEnvironment& env, BaseDirectory directory,
                                UserFolder folder) {
  auto found = env.user_folder(folder);
  if (!found || found->empty()) {
    return fail(format("the {} folder is not known on this system", directory_name(directory)));
  }
  return *found;
}

// Puts the app identifier under `base`, normalized by join.
std::string app_folder(const std::string& base, const DirectoryEnvironment& env) {
  return path_names::join({base, env.identifier});
}

}  // namespace

Result<BaseDirectory> parse_base_directory(const Json& value) {
  // Accepts whole numbers 1 to 23. For example, 0 or 24 fail with "unknown base directory 0" or
  // "unknown base directory 24".
  if (auto number = as_whole_number(value)) {
    if (*number >= 1 && *number <= std::size(kDirectoryNames)) {
      return static_cast<BaseDirectory>(*number);
    }
    return fail(format("unknown base directory {}", *number));
  }
  if (value.is_string()) {
    auto text = value.get<std::string>();
    // Names must match exactly, including case, such as "appData".
    auto found = std::ranges::find(kDirectoryNames, text, &DirectoryName::name);
    if (found != std::end(kDirectoryNames)) return found->directory;
    return fail(format("unknown base directory \"{}\"", text));
  }
  return fail("base directory must be a number or a name");
}

Result<std::string> resolve_directory(BaseDirectory directory, const DirectoryEnvironment& env) {
  using enum BaseDirectory;
  // XDG variables are used only when they hold absolute paths. For example, with XDG_CONFIG_HOME
  // unset, home "/home/u" and identifier "ident", kAppConfig gives "/home/u/.config/ident".
  switch (directory) {
    case kHome: return env.home;
    case kCache: return xdg_folder(env, "XDG_CACHE_HOME", ".cache");
    case kConfig: return xdg_folder(env, "XDG_CONFIG_HOME", ".config");
    case kData:
    case kLocalData: return xdg_folder(env, "XDG_DATA_HOME", ".local/share");
    case kExecutable: return xdg_folder(env, "XDG_BIN_HOME", ".local/bin");
    case kFont: return xdg_folder(env, "XDG_DATA_HOME", ".local/share") + "/fonts";
    case kAppConfig: return app_folder(xdg_folder(env, "XDG_CONFIG_HOME", ".config"), env);
    case kAppData:
    case kAppLocalData: return app_folder(xdg_folder(env, "XDG_DATA_HOME", ".local/share"), env);
    case kAppCache: return app_folder(xdg_folder(env, "XDG_CACHE_HOME", ".cache"), env);
    case kAppLog:
      return app_folder(xdg_folder(env, "XDG_DATA_HOME", ".local/share"), env) + "/logs";
    // Unlike the XDG folders above, there is no fallback here: a missing or relative
    // XDG_RUNTIME_DIR is an error.
    case kRuntime: {
      auto value = env.variable("XDG_RUNTIME_DIR");
      if (!value || !path_names::is_absolute(*value)) {
        return fail("the runtime folder is not known on this system (XDG_RUNTIME_DIR is unset)");
      }
      return *value;
    }
    case kTemp: {
      auto value = env.variable("TMPDIR");
      return value && path_names::is_absolute(*value) ? *value : std::string("/tmp");
    }
    case kResource:
      if (!env.resource_folder) return fail("the resource folder is not known");
      return *env.resource_folder;
    case kAudio: return user_folder(env, directory, UserFolder::kMusic);
    case kDesktop: return user_folder(env, directory, UserFolder::kDesktop);
    case kDocument: return user_folder(env, directory, UserFolder::kDocuments);
    case kDownload: return user_folder(env, directory, UserFolder::kDownload);
    case kPicture: return user_folder(env, directory, UserFolder::kPictures);
    case kPublic: return user_folder(env, directory, UserFolder::kPublicShare);
    case kTemplate: return user_folder(env, directory, UserFolder::kTemplates);
    case kVideo: return user_folder(env, directory, UserFolder::kVideos);
  }
  // Only reached by a value outside the listed enumerators.
  return fail("unknown base directory");
}

DirectoryEnvironment DirectoryEnvironment::of_process(std::string identifier,
                                                      std::optional<std::string> resource_folder) {
  DirectoryEnvironment env;
  // Reads the process environment at each lookup, not once when the environment is built.
  env.variable = [](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
  const char* home = std::getenv("HOME");
  // HOME is used only when it is absolute; otherwise GLib's idea of home is used.
  env.home = home != nullptr && path_names::is_absolute(home) ? home : g_get_home_dir();
  env.user_folder = [](UserFolder folder) -> std::optional<std::string> {
    static constexpr GUserDirectory kFolders[] = {
        G_USER_DIRECTORY_DESKTOP,  G_USER_DIRECTORY_DOCUMENTS,    G_USER_DIRECTORY_DOWNLOAD,
        G_USER_DIRECTORY_MUSIC,    G_USER_DIRECTORY_PICTURES,     G_USER_DIRECTORY_PUBLIC_SHARE,
        G_USER_DIRECTORY_TEMPLATES, G_USER_DIRECTORY_VIDEOS,
    };
    // The UserFolder value is used as the index into kFolders, and GLib's result is copied into a
    // string.
    const char* found = g_get_user_special_dir(kFolders[static_cast<int>(folder)]);
    if (found == nullptr) return std::nullopt;
    return std::string(found);
  };
  env.identifier = std::move(identifier);
  env.resource_folder = std::move(resource_folder);
  return env;
}

Result<void> PathService::setup(AppHandle& app, const nlohmann::json&) {
  // The resource folder is that of the program: it does not change, and a
  // failure here only means pages cannot ask for it.
  if (auto folder = app.resource_dir()) resource_folder_ = folder->string();
  return {};
}

namespace {

// Every element must be a string, or the whole call fails. An empty array gives an empty list.
Result<std::vector<std::string>> text_list(const Args& args, std::string_view name) {
  auto list = args.array(name);
  if (!list) return fail(list.error());
  std::vector<std::string> parts;
  for (const Json& part : **list) {
    if (!part.is_string()) return fail(args.invalid(name, "an array of texts"));
    parts.push_back(part.get<std::string>());
  }
  return parts;
}

Result<std::string> current_folder() {
  std::error_code error;
  auto folder = std::filesystem::current_path(error);
  if (error) return fail(Error::from_errno("getcwd", error.value()));
  return folder.string();
}

}  // namespace

Result<Json> PathService::call(std::string_view command, const Call& call) {
  const Args& args = call.args;
  // Builds a fresh environment per call. A "path" that is missing or empty returns the folder
  // itself; otherwise the path is joined under it and normalized.
  if (command == "resolve_directory") {
    const Json* value = args.find("directory");
    if (value == nullptr) return fail(args.missing("directory"));
    auto directory = parse_base_directory(*value);
    if (!directory) return fail(format("command \"{}\": {}", command, directory.error().message()));
    auto path = args.optional_string("path");
    if (!path) return fail(path.error());
    auto env = DirectoryEnvironment::of_process(call.host.context().config.identifier,
                                                resource_folder_);
    auto folder = resolve_directory(*directory, env);
    if (!folder) return fail(folder.error());
    if (*path && !(*path)->empty()) return Json(path_names::join({*folder, **path}));
    return Json(*folder);
  }
  // "join" works on the texts alone. "resolve" also needs the current folder, so it can fail where
  // join would not.
  if (command == "resolve" || command == "join") {
    auto parts = text_list(args, "paths");
    if (!parts) return fail(parts.error());
    if (command == "join") return Json(path_names::join(*parts));
    auto folder = current_folder();
    if (!folder) return fail(folder.error());
    return Json(path_names::resolve(*parts, *folder));
  }
  using PathFunction = std::string (*)(std::string_view);
  static const std::pair<std::string_view, PathFunction> kSimple[] = {
      {"normalize", &path_names::normalize},
      {"dirname", &path_names::dirname},
      {"extname", &path_names::extname},
  };
  auto simple = std::ranges::find(kSimple, command, &std::pair<std::string_view, PathFunction>::first);
  // The command is checked before "path" is read, so an unknown command reports that it is unknown
  // rather than that "path" is missing.
  bool known = simple != std::end(kSimple) || command == "basename" || command == "is_absolute";
  if (!known) return fail(unknown_command(command));
  auto path = args.string("path");
  if (!path) return fail(path.error());
  if (simple != std::end(kSimple)) return Json(simple->second(*path));
  if (command == "is_absolute") return Json(path_names::is_absolute(*path));
  // The optional "ext" only applies to basename.
  auto extension = args.optional_string("ext");
  if (!extension) return fail(extension.error());
  return Json(path_names::basename(*path, *extension));
}

}  // namespace kemro::shell::services
