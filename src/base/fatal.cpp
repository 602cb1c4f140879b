#include "base/fatal.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace kemro {

namespace {
void write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}
}  // namespace

void fatal_stop(std::string_view text) {
  std::string line(text);
  line += '\n';
  write_all(STDERR_FILENO, line.data(), line.size());
  std::_Exit(EXIT_FAILURE);
}

}  // namespace kemro
