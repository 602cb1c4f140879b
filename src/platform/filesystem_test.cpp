#include "platform/filesystem.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "support/test_folder.h"

namespace kemro::platform {
namespace {

TEST(JoinTest, AppendsPiecesAsWritten) {
  struct Case {
    const char* folder;
    const char* piece;
    const char* joined;
  };
  const Case cases[] = {
      {"", "ormel-backend", "ormel-backend"},  // nothing before a piece joined to the empty path
      {"", "sidecar/ormel.exe", "sidecar/ormel.exe"},
      {"/opt/kemro", "ormel", "/opt/kemro/ormel"},
      {"/opt/kemro/", "ormel", "/opt/kemro/ormel"},  // no doubled separator
      {"/opt/kemro", "sidecar/ormel", "/opt/kemro/sidecar/ormel"},
      {"/", "ms-playwright", "/ms-playwright"},
      {"relative", "ms-playwright", "relative/ms-playwright"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(join(c.folder, c.piece).native(), c.joined) << c.folder << " + " << c.piece;
  }
}

TEST(ParentFolderTest, DropsTheLastComponent) {
  struct Case {
    const char* path;
    std::optional<std::string> parent;
  };
  const Case cases[] = {
      {"/opt/kemro/kemro", "/opt/kemro"},
      {"/kemro", "/"},
      {"kemro", ""},  // a bare name: the empty path, not nothing
      {"sidecar/ormel", "sidecar"},
      {"/opt/kemro/", "/opt"},
      {"/opt//kemro", "/opt"},
      {"/", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<std::filesystem::path> parent = parent_folder(c.path);
    ASSERT_EQ(parent.has_value(), c.parent.has_value()) << c.path;
    if (parent) {
      EXPECT_EQ(parent->native(), *c.parent) << c.path;
    }
  }
}

TEST(FileTypeTest, FollowsLinksAndIsFalseOnAnyError) {
  TestFolder folder;
  folder.write_file("file", "x");
  folder.make_folder("folder");
  std::filesystem::create_symlink(folder / "file", folder / "link-to-file");
  std::filesystem::create_symlink(folder / "folder", folder / "link-to-folder");
  std::filesystem::create_symlink(folder / "missing", folder / "broken-link");
  ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);

  struct Case {
    const char* name;
    bool regular_file;
    bool is_a_folder;
  };
  const Case cases[] = {
      {"file", true, false},
      {"folder", false, true},
      {"link-to-file", true, false},
      {"link-to-folder", false, true},
      {"broken-link", false, false},
      {"missing", false, false},
      {"file/below-a-file", false, false},
      {"fifo", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::is_regular_file(folder / c.name), c.regular_file) << c.name;
    EXPECT_EQ(platform::is_folder(folder / c.name), c.is_a_folder) << c.name;
  }
}

TEST(CurrentExecutableTest, IsTheRunningTestProgram) {
  Result<std::filesystem::path> path = current_executable();
  ASSERT_TRUE(path.has_value()) << path.error().message();
  EXPECT_TRUE(path->is_absolute()) << *path;
  EXPECT_EQ(path->filename(), "kemro_platform_tests") << *path;
  EXPECT_TRUE(platform::is_regular_file(*path)) << *path;
}

}  // namespace
}  // namespace kemro::platform
