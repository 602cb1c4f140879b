#include "platform/filesystem.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace kemro::platform {

Result<std::filesystem::path> current_executable() {
  std::string buffer(256, '\0');
  for (;;) {
    ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return fail_errno("readlink", errno);
    if (static_cast<std::size_t>(length) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(length));
      return std::filesystem::path(buffer);
    }
    // The link may have been cut short: try again with more room.
    buffer.resize(buffer.size() * 2);
  }
}

namespace {
bool has_type(const std::filesystem::path& path, mode_t type) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && (status.st_mode & S_IFMT) == type;
}
}  // namespace

bool is_regular_file(const std::filesystem::path& path) { return has_type(path, S_IFREG); }

bool is_folder(const std::filesystem::path& path) { return has_type(path, S_IFDIR); }

}  // namespace kemro::platform
