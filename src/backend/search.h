// Where the backend program and its browser folder are looked for.
//
// Pure look-ups on the file system: thread-safe, nothing is remembered
// between calls.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include "base/error.h"

namespace kemro::backend {

// A question for a path that may fail (the program's own path, the resource
// directory); asked only when its answer is needed.
using PathQuery = std::function<Result<std::filesystem::path>()>;

// The folder holding the program: the parent of `program_path`, or the empty
// path when the program's path or its parent is unknown (so that every path
// joined to it is relative to the working directory).
std::filesystem::path program_folder(const Result<std::filesystem::path>& program_path);

// The Backend path: the first regular file among
//   R/"ormel-backend", R/"ormel-backend.exe", R/"sidecar"/"ormel",
//   R/"sidecar"/"ormel.exe"                       (R = `resource_dir`, if known)
//   P/"ormel-backend", P/"ormel-backend.exe", P/"sidecar/ormel",
//   P/"sidecar/ormel.exe", P/"ormel", P/"ormel.exe"   (P = program folder)
// and P/"ormel-backend" when none is: the search always gives a path.
std::filesystem::path find_backend(const Result<std::filesystem::path>& resource_dir,
                                   const Result<std::filesystem::path>& program_path);

// The browser folder: the first folder among the program folder's
// "ms-playwright" (`program_path` asked again; skipped when it or its parent
// is unknown), the one beside `backend_path` (skipped when it has no parent)
// and the resource directory's (`resource_dir` asked again; skipped when it
// fails). Nothing when none is a folder.
std::optional<std::filesystem::path> find_browser_folder(const PathQuery& program_path,
                                                         const std::filesystem::path& backend_path,
                                                         const PathQuery& resource_dir);

}  // namespace kemro::backend
