/*
 * Finds the backend executable and the browser folder by testing fixed candidate paths in order
 * and taking the first that exists as the right kind of entry. Both searches start from
 * program_folder, which turns an unknown program path into the empty path, so that candidates then
 * name entries in the working directory. find_backend falls back to a path that may not exist;
 * find_browser_folder can find nothing.
 */
#include "backend/search.h"

#include <array>
#include <string_view>

#include "platform/filesystem.h"

namespace kemro::backend {

namespace {
// Looked for under each of the three parents find_browser_folder tries.
constexpr std::string_view kBrowserFolderName = "ms-playwright";
}  // namespace

std::filesystem::path program_folder(const Result<std::filesystem::path>& program_path) {
  if (!program_path) return {};
  // A parent that cannot be found, as for "/", also gives the empty path through value_or.
  return platform::parent_folder(*program_path).value_or(std::filesystem::path());
}

std::filesystem::path find_backend(const Result<std::filesystem::path>& resource_dir,
                                   const Result<std::filesystem::path>& program_path) {
  // A failing resource directory skips all four R candidates; the search goes straight to the
  // program folder.
  if (resource_dir) {
    // Each subfolder is joined as a component of its own here.
    const std::filesystem::path candidates[] = {
        platform::join(*resource_dir, "ormel-backend"),
        platform::join(*resource_dir, "ormel-backend.exe"),
        platform::join(platform::join(*resource_dir, "sidecar"), "ormel"),
        platform::join(platform::join(*resource_dir, "sidecar"), "ormel.exe"),
    };
    for (const std::filesystem::path& candidate : candidates) {
      if (platform::is_regular_file(candidate)) return candidate;
    }
  }
  const std::filesystem::path folder = program_folder(program_path);
  // Here "sidecar/ormel" is one piece joined in a single step, and only this list has plain
  // "ormel" and "ormel.exe".
  constexpr std::array<std::string_view, 6> pieces = {
      "ormel-backend", "ormel-backend.exe", "sidecar/ormel", "sidecar/ormel.exe", "ormel", "ormel.exe",
  };
  for (std::string_view piece : pieces) {
    std::filesystem::path candidate = platform::join(folder, piece);
    if (platform::is_regular_file(candidate)) return candidate;
  }
  // Returned even when that path is a folder or absent; with an empty folder the result is the
  // relative "ormel-backend".
  return platform::join(folder, "ormel-backend");
}

std::optional<std::filesystem::path> find_browser_folder(const PathQuery& program_path,
                                                         const std::filesystem::path& backend_path,
                                                         const PathQuery& resource_dir) {
  // A regular file named like the folder is rejected, as is a missing parent.
  auto folder_in = [](const std::optional<std::filesystem::path>& parent) -> std::optional<std::filesystem::path> {
    if (!parent) return std::nullopt;
    std::filesystem::path candidate = platform::join(*parent, kBrowserFolderName);
    if (!platform::is_folder(candidate)) return std::nullopt;
    return candidate;
  };
  // The query runs here, at the time of the call, and a failure only skips this candidate.
  if (Result<std::filesystem::path> program = program_path()) {
    if (auto found = folder_in(platform::parent_folder(*program))) return found;
  }
  if (auto found = folder_in(platform::parent_folder(backend_path))) return found;
  // The resource directory is asked for only when neither earlier place had the folder.
  if (Result<std::filesystem::path> resources = resource_dir()) {
    if (auto found = folder_in(*resources)) return found;
  }
  return std::nullopt;
}

}  // namespace kemro::backend
