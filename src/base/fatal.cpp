#include "base/fatal.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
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
  std::string line;
  // A stop raised on another thread than the main one names that thread, so
  // the report tells where the failure happened.
  if (static_cast<pid_t>(::syscall(SYS_gettid)) != ::getpid()) {
    char name[16] = {};
    if (pthread_getname_np(pthread_self(), name, sizeof name) != 0 || name[0] == '\0') {
      std::snprintf(name, sizeof name, "unnamed");
    }
    line += "thread '";
    line += name;
    line += "': ";
  }
  line += text;
  line += '\n';
  write_all(STDERR_FILENO, line.data(), line.size());
  std::_Exit(EXIT_FAILURE);
}

}  // namespace kemro
