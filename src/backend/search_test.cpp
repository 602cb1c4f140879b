/*
 * Tests both searches against real layouts built in a temporary folder: each case lays out files
 * and folders, fixes what the program and resource queries answer, and compares the found path
 * with an expected path under that folder. unknown() stands in for a query that fails. Two tests
 * change the working directory, so that results relative to it can be compared as plain strings.
 */
#include "backend/search.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "support/test_folder.h"

namespace kemro::backend {
namespace {

using std::filesystem::path;

// A failing Result for a program path or resource directory that cannot be had; its text is never
// checked.
Result<path> unknown() { return fail("unknown"); }

// A layout of files ("f") and folders ("d") below a temporary folder. The
// program is <folder>/kemro; the resource directory is <folder> itself
// (as the window shell gives it here) unless a case names another.
struct Entry {
  const char* kind;
  const char* relative;
};

void lay_out(const platform::TestFolder& folder, const std::vector<Entry>& entries) {
  for (const Entry& entry : entries) {
    // "d" makes a folder; any other kind writes a small shell script with mode 0755.
    if (std::string_view(entry.kind) == "d") {
      folder.make_folder(entry.relative);
    } else {
      folder.write_file(entry.relative, "#!/bin/sh\n", 0755);
    }
  }
}

TEST(FindBackendTest, TakesTheFirstRegularFileOfTheTenCandidates) {
  struct Case {
    const char* name;
    std::vector<Entry> layout;
    const char* resource_dir;  // relative to the folder; nullptr: failing
    const char* found;         // relative to the folder
  };
  // Worked: in "the resource directory has no plain ormel candidates", resources/ormel exists but
  // R's four candidates have no plain "ormel", so the search falls through to P and finds
  // ormel.exe, the tenth candidate. With resource_dir "" R is the folder itself, so R's candidates
  // are P's first four.
  const Case cases[] = {
      {"only ormel.exe: the last candidate", {{"f", "ormel.exe"}}, "", "ormel.exe"},
      {"ormel-backend.exe before sidecar/ormel.exe",
       {{"f", "ormel-backend.exe"}, {"f", "sidecar/ormel.exe"}}, "", "ormel-backend.exe"},
      {"ormel-backend before ormel-backend.exe",
       {{"f", "ormel-backend.exe"}, {"f", "ormel-backend"}}, "", "ormel-backend"},
      {"sidecar/ormel before plain ormel", {{"f", "ormel"}, {"f", "sidecar/ormel"}}, "", "sidecar/ormel"},
      {"a folder named like a candidate is skipped",
       {{"d", "ormel-backend.exe"}, {"d", "sidecar/ormel"}, {"f", "ormel"}}, "", "ormel"},
      {"nothing found: ormel-backend in the program folder", {{"d", "ormel-backend"}}, "", "ormel-backend"},
      {"the resource directory comes first",
       {{"f", "ormel-backend"}, {"f", "resources/sidecar/ormel.exe"}}, "resources",
       "resources/sidecar/ormel.exe"},
      {"the resource directory has no plain ormel candidates",
       {{"f", "resources/ormel"}, {"f", "ormel.exe"}}, "resources", "ormel.exe"},
      {"a failing resource directory is skipped",
       {{"f", "resources/ormel-backend"}, {"f", "ormel"}}, nullptr, "ormel"},
  };
  for (const Case& c : cases) {
    platform::TestFolder folder;
    lay_out(folder, c.layout);
    // nullptr stands for a failing query; otherwise the resource directory is the named path under
    // the folder.
    Result<path> resource_dir = c.resource_dir ? Result<path>(folder / c.resource_dir) : unknown();
    // The program is folder/"kemro", so P is the folder; the file itself need not exist.
    EXPECT_EQ(find_backend(resource_dir, folder / "kemro"), folder / c.found) << c.name;
  }
}

// Runs `body` with the working directory set to `folder`.
template <typename Body>
void in_folder(const path& folder, Body body) {
  // The previous working directory is restored after body, so later tests see it unchanged; an
  // ASSERT inside body only returns from the lambda, so the restore still runs.
  path before = std::filesystem::current_path();
  std::filesystem::current_path(folder);
  body();
  std::filesystem::current_path(before);
}

TEST(FindBackendTest, UnknownProgramPathMakesTheCandidatesRelative) {
  struct Case {
    std::vector<Entry> layout;
    const char* found;
  };
  // With an empty layout nothing matches, and the fallback is the bare relative "ormel-backend".
  const Case cases[] = {
      {{}, "ormel-backend"},
      {{{"f", "sidecar/ormel"}}, "sidecar/ormel"},
      {{{"f", "ormel.exe"}}, "ormel.exe"},
  };
  for (const Case& c : cases) {
    platform::TestFolder folder;
    lay_out(folder, c.layout);
    in_folder(folder.path(), [&] {
      // native() is compared with a bare string, so a result carrying any folder prefix would
      // fail.
      EXPECT_EQ(find_backend(unknown(), unknown()).native(), c.found) << c.found;
      // A path without a parent folder counts as unknown too.
      EXPECT_EQ(find_backend(unknown(), path("/")).native(), c.found) << c.found;
    });
  }
}

TEST(FindBrowserFolderTest, TakesTheFirstFolderInProgramBackendResourceOrder) {
  struct Case {
    const char* name;
    std::vector<Entry> layout;
    bool program_known;
    const char* backend;       // relative to the folder
    const char* resource_dir;  // relative; nullptr: failing
    std::optional<std::string> found;
  };
  // Worked: in "program path unknown", the folder's own ms-playwright is ignored, backend/ormel's
  // folder has none, so resources/ms-playwright is found. In "a failing resource directory is
  // skipped", resources/ms-playwright exists but is never asked for.
  const Case cases[] = {
      {"beside the program before the sidecar's",
       {{"d", "ms-playwright"}, {"d", "sidecar/ms-playwright"}}, true, "sidecar/ormel", "", "ms-playwright"},
      {"the sidecar's when none is beside the program",
       {{"d", "sidecar/ms-playwright"}}, true, "sidecar/ormel", "", "sidecar/ms-playwright"},
      {"a regular file is not taken", {{"f", "ms-playwright"}}, true, "ormel-backend", "", std::nullopt},
      {"nothing anywhere", {}, true, "ormel-backend", "", std::nullopt},
      {"program path unknown: its candidate is skipped",
       {{"d", "ms-playwright"}, {"d", "resources/ms-playwright"}}, false, "backend/ormel", "resources",
       "resources/ms-playwright"},
      {"the resource directory's comes last",
       {{"d", "resources/ms-playwright"}, {"d", "backend/ms-playwright"}}, true, "backend/ormel", "resources",
       "backend/ms-playwright"},
      {"a failing resource directory is skipped", {{"d", "resources/ms-playwright"}}, true, "ormel-backend",
       nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    platform::TestFolder folder;
    lay_out(folder, c.layout);
    // Both queries capture the case by reference and are evaluated each time find_browser_folder
    // calls them.
    PathQuery program = [&]() -> Result<path> { return c.program_known ? Result<path>(folder / "kemro") : unknown(); };
    PathQuery resources = [&]() -> Result<path> {
      return c.resource_dir ? Result<path>(folder / c.resource_dir) : unknown();
    };
    std::optional<path> found = find_browser_folder(program, folder / c.backend, resources);
    // Presence is compared first, so *c.found is read only when a result is expected.
    ASSERT_EQ(found.has_value(), c.found.has_value()) << c.name;
    if (found) {
      EXPECT_EQ(*found, folder / *c.found) << c.name;
    }
  }
}

TEST(FindBrowserFolderTest, RelativeBackendPathLooksInTheWorkingDirectory) {
  platform::TestFolder folder;
  folder.make_folder("ms-playwright");
  in_folder(folder.path(), [&] {
    // unknown is passed as the function itself and becomes a PathQuery that always fails; with a
    // relative backend path the folder beside it is found as the relative "ms-playwright".
    std::optional<path> found = find_browser_folder(unknown, "ormel-backend", unknown);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->native(), "ms-playwright");
  });
}

}  // namespace
}  // namespace kemro::backend
