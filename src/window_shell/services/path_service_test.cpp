/*
 * Checks the path service at three levels: the pure path_names functions through a case table that
 * apply turns into calls, resolve_directory and parse_base_directory against an environment built
 * from a fixed map of variables, and the PathService commands run through a StandInHost with JSON
 * arguments. Each loop prints the failing case, so one test can hold many cases.
 */
#include "window_shell/services/path_service.h"

#include <gtest/gtest.h>

#include <map>

#include "support/stand_in_host.h"

namespace kemro::shell::services {
namespace {

using testing::invocation;
using testing::StandInHost;

// One call of a path_names function: `function` selects the function in apply, `input` holds its
// arguments in order, and `expected` is the answer written as text.
struct PathCase {
  std::string_view function;
  std::vector<std::string> input;
  std::string expected;
};

// Turns a case into a real call so that every case compares strings. resolve always runs against
// "/home/user/work", so the expected values of resolve cases are written against that folder. A
// misspelled function name gives "unknown function", which no expected value equals, so the case
// fails.
std::string apply(const PathCase& c) {
  namespace p = path_names;
  if (c.function == "normalize") return p::normalize(c.input.at(0));
  if (c.function == "join") return p::join(c.input);
  if (c.function == "resolve") return p::resolve(c.input, "/home/user/work");
  if (c.function == "dirname") return p::dirname(c.input.at(0));
  if (c.function == "extname") return p::extname(c.input.at(0));
  if (c.function == "basename") {
    // A second input is the extension to strip: {"/a/b.txt", ".txt"} gives "b", while "/a/.txt"
    // keeps ".txt" because the name must be longer than the extension.
    if (c.input.size() > 1) return p::basename(c.input[0], c.input[1]);
    return p::basename(c.input.at(0));
  }
  // is_absolute returns a bool, so it becomes "true" or "false" to fit the text comparison.
  if (c.function == "is_absolute") return p::is_absolute(c.input.at(0)) ? "true" : "false";
  return "unknown function";
}

TEST(PathNames, AnswerPosixRules) {
  // The rows trace the edge rules. "a/../../b" keeps one ".." because it climbs above a relative
  // start, but "/../a" drops it at the root. join does not restart at an absolute part ({"a",
  // "/b"} gives "a/b"), while resolve does ({"/x", "y", "/z", "w"} gives "/z/w"). Four ".." from
  // "/home/user/work" reach "/" after three steps and stay there.
  const PathCase cases[] = {
      {"normalize", {""}, "."},
      {"normalize", {"."}, "."},
      {"normalize", {"./"}, "./"},
      {"normalize", {"/"}, "/"},
      {"normalize", {"//a//b/"}, "/a/b/"},
      {"normalize", {"a/../../b"}, "../b"},
      {"normalize", {"/../a"}, "/a"},
      {"normalize", {"a/b/.."}, "a"},
      {"normalize", {"a/.."}, "."},
      {"normalize", {"../../x/./y"}, "../../x/y"},
      {"join", {"a", "", "b"}, "a/b"},
      {"join", {"", ""}, "."},
      {"join", {}, "."},
      {"join", {"/a", "../b", "c/"}, "/b/c/"},
      {"join", {"a", "/b"}, "a/b"},
      {"resolve", {}, "/home/user/work"},
      {"resolve", {"a", "b/"}, "/home/user/work/a/b"},
      {"resolve", {"/x", "y", "/z", "w"}, "/z/w"},
      {"resolve", {"..", "..", "..", ".."}, "/"},
      {"resolve", {"", "a"}, "/home/user/work/a"},
      {"dirname", {"/a/b/"}, "/a"},
      {"dirname", {"/a/b/c.txt"}, "/a/b"},
      {"dirname", {"a"}, "."},
      {"dirname", {""}, "."},
      {"dirname", {"/"}, "/"},
      {"dirname", {"/a"}, "/"},
      {"dirname", {"//a"}, "/"},
      {"dirname", {"a//b"}, "a"},
      {"basename", {"/a/b.txt"}, "b.txt"},
      {"basename", {"/a/b/"}, "b"},
      {"basename", {"/"}, ""},
      {"basename", {""}, ""},
      {"basename", {"/a/b.txt", ".txt"}, "b"},
      {"basename", {"/a/.txt", ".txt"}, ".txt"},
      {"basename", {"/a/b.txt", "x"}, "b.txt"},
      {"extname", {".bashrc"}, ""},
      {"extname", {"a.tar.gz"}, ".gz"},
      {"extname", {"file."}, "."},
      {"extname", {"/dir.d/file"}, ""},
      {"extname", {".."}, ""},
      {"extname", {"a/b.c/"}, ".c"},
      {"is_absolute", {"/a"}, "true"},
      {"is_absolute", {"a/b"}, "false"},
      {"is_absolute", {""}, "false"},
  };
  for (const PathCase& c : cases) {
    // Builds a readable form of the call, such as dirname("/a/b/" ), so a failure names its case.
    std::string shown = std::string(c.function) + "(";
    for (const auto& part : c.input) shown += "\"" + part + "\" ";
    shown += ")";
    EXPECT_EQ(apply(c), c.expected) << shown;
  }
}

// The map is captured by value, so the lambda stays usable after the argument is gone. Only the
// Download and Music user folders are known, so kDownload and kAudio resolve while kVideo and
// kDesktop fail.
DirectoryEnvironment controlled_environment(std::map<std::string, std::string> variables) {
  DirectoryEnvironment env;
  env.variable = [variables](std::string_view name) -> std::optional<std::string> {
    auto found = variables.find(std::string(name));
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
  env.home = "/home/u";
  env.user_folder = [](UserFolder folder) -> std::optional<std::string> {
    if (folder == UserFolder::kDownload) return "/home/u/Downloads";
    if (folder == UserFolder::kMusic) return "/home/u/Music";
    return std::nullopt;
  };
  env.identifier = "com.example.kemro";
  env.resource_folder = "/opt/kemro";
  return env;
}

TEST(ResolveDirectory, FollowsXdgRules) {
  struct Case {
    std::map<std::string, std::string> variables;
    BaseDirectory directory;
    std::string expected;  // empty: an error
  };
  using enum BaseDirectory;
  // An empty expected value means resolve_directory must fail. A relative XDG_CACHE_HOME is
  // ignored in favour of the home default. kTemp follows TMPDIR and falls back to "/tmp". kRuntime
  // has no default and fails without XDG_RUNTIME_DIR. kAppLog is the application's local data
  // folder with "logs" appended.
  const Case cases[] = {
      {{}, kHome, "/home/u"},
      {{}, kCache, "/home/u/.cache"},
      {{{"XDG_CACHE_HOME", "/c"}}, kCache, "/c"},
      {{{"XDG_CACHE_HOME", "relative/c"}}, kCache, "/home/u/.cache"},
      {{}, kConfig, "/home/u/.config"},
      {{{"XDG_CONFIG_HOME", "/cfg"}}, kAppConfig, "/cfg/com.example.kemro"},
      {{}, kData, "/home/u/.local/share"},
      {{}, kLocalData, "/home/u/.local/share"},
      {{{"XDG_DATA_HOME", "/d"}}, kAppData, "/d/com.example.kemro"},
      {{}, kAppLocalData, "/home/u/.local/share/com.example.kemro"},
      {{}, kAppCache, "/home/u/.cache/com.example.kemro"},
      {{}, kAppLog, "/home/u/.local/share/com.example.kemro/logs"},
      {{}, kExecutable, "/home/u/.local/bin"},
      {{{"XDG_BIN_HOME", "/bin2"}}, kExecutable, "/bin2"},
      {{}, kFont, "/home/u/.local/share/fonts"},
      {{{"XDG_RUNTIME_DIR", "/run/user/1"}}, kRuntime, "/run/user/1"},
      {{}, kRuntime, ""},
      {{}, kTemp, "/tmp"},
      {{{"TMPDIR", "/var/tmp"}}, kTemp, "/var/tmp"},
      {{}, kResource, "/opt/kemro"},
      {{}, kDownload, "/home/u/Downloads"},
      {{}, kAudio, "/home/u/Music"},
      {{}, kVideo, ""},
      {{}, kDesktop, ""},
  };
  for (const Case& c : cases) {
    auto env = controlled_environment(c.variables);
    auto folder = resolve_directory(c.directory, env);
    // The directory's number is printed with a failure because the enum has no text form.
    int number = static_cast<int>(c.directory);
    if (c.expected.empty()) {
      EXPECT_FALSE(folder.has_value()) << number;
    } else {
      // ASSERT stops the case before *folder is read when the result holds an error.
      ASSERT_TRUE(folder.has_value()) << number << ": " << folder.error().message();
      EXPECT_EQ(*folder, c.expected) << number;
    }
  }
}

TEST(ResolveDirectory, NamesBaseDirectoriesByNumberOrName) {
  EXPECT_EQ(parse_base_directory(Json(1)).value(), BaseDirectory::kAudio);
  EXPECT_EQ(parse_base_directory(Json(23)).value(), BaseDirectory::kTemplate);
  EXPECT_EQ(parse_base_directory(Json("appLocalData")).value(), BaseDirectory::kAppLocalData);
  // Each value breaks a different rule: 0 and 24 lie outside 1 to 23, 1.5 is not whole, -1 is
  // negative, "AppData" shows that names are case-sensitive, and true is neither a number nor a
  // text.
  for (const Json& bad : {Json(0), Json(24), Json(1.5), Json(-1), Json("AppData"), Json(true)}) {
    EXPECT_FALSE(parse_base_directory(bad).has_value()) << bad.dump();
  }
}

TEST(PathService, AnswersThroughCommands) {
  StandInHost host;
  PathService service;
  struct Case {
    std::string command;
    Json args;
    Json expected;
  };
  // The home folder is not controlled here, so the expected value comes from the process's own
  // environment. "x/../y" normalizes to "y" before it is joined onto home.
  const Case cases[] = {
      {"join", {{"paths", {"a", "b"}}}, "a/b"},
      {"normalize", {{"path", "a//b/./c"}}, "a/b/c"},
      {"basename", {{"path", "/a/b.png"}, {"ext", ".png"}}, "b"},
      {"is_absolute", {{"path", "/"}}, true},
      {"resolve_directory", {{"directory", "home"}, {"path", "x/../y"}},
       path_names::join({DirectoryEnvironment::of_process("", {}).home, "y"})},
  };
  for (const Case& c : cases) {
    auto answer = service.run(host, invocation("path", c.command, c.args));
    // ASSERT keeps *answer from being read when the command failed.
    ASSERT_TRUE(answer.has_value()) << c.command << ": " << answer.error().message();
    EXPECT_EQ(*answer, c.expected) << c.command << " " << c.args.dump();
  }
}

}  // namespace
}  // namespace kemro::shell::services
