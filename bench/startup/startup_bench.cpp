// Start-up benchmark: whole-process time from exec to the Start page loaded
// and drawn, for Kemro and for a bare WebKitGTK window showing the same page,
// measured alternately in one run on one private Xvfb display.
//
//   startup_bench KEMRO BARE_WINDOW BACKEND_STUB PAGE.html [RUNS]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

long long monotonic_ns() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env) {
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) env_strings.emplace_back(*e);
  for (const auto& e : extra_env) env_strings.push_back(e);
  std::vector<char*> args, envs;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env_strings) envs.push_back(const_cast<char*>(e.c_str()));
  envs.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envs.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Waits for the stamp file; nullopt-like -1 after `limit`.
long long wait_for_stamp(const fs::path& path, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(path);
    long long value = 0;
    if (in >> value) return value;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return -1;
}

void stop(pid_t pid) {
  kill(pid, SIGKILL);
  int status;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

struct Summary {
  double median, minimum, maximum;
};

Summary summarise(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return {values[values.size() / 2], values.front(), values.back()};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: startup_bench KEMRO BARE_WINDOW BACKEND_STUB PAGE.html [RUNS]\n");
    return 2;
  }
  const int runs = argc > 5 ? std::atoi(argv[5]) : 10;
  fs::path work = fs::temp_directory_path() / ("kemro-startup-bench-" + std::to_string(getpid()));
  fs::create_directories(work);
  fs::copy_file(argv[1], work / "kemro", fs::copy_options::overwrite_existing);
  fs::copy_file(argv[3], work / "ormel-backend", fs::copy_options::overwrite_existing);
  fs::path stamp = work / "stamp";

  // A private display; Xvfb writes its number to the pipe once it is ready.
  int display_pipe[2];
  if (pipe(display_pipe) != 0) return 1;
  std::string fd_text = std::to_string(display_pipe[1]);
  pid_t xvfb = spawn({"/usr/bin/Xvfb", "-displayfd", fd_text, "-screen", "0", "1920x1080x24",
                      "-nolisten", "tcp"}, {});
  close(display_pipe[1]);
  char buffer[16] = {};
  ssize_t got = read(display_pipe[0], buffer, sizeof buffer - 1);
  close(display_pipe[0]);
  if (xvfb < 0 || got <= 0) {
    std::fprintf(stderr, "startup_bench: Xvfb did not start\n");
    return 1;
  }
  std::string display = ":" + std::string(buffer, buffer + std::strcspn(buffer, "\n"));
  std::vector<std::string> env = {"DISPLAY=" + display, "KEMRO_BENCH_STAMP=" + stamp.string(),
                                  "HOME=" + work.string(), "XDG_RUNTIME_DIR=" + work.string(),
                                  "NO_AT_BRIDGE=1", "WEBKIT_DISABLE_DMABUF_RENDERER=1"};

  std::vector<double> shell_ms, bare_ms;
  for (int run = 0; run < runs + 1; ++run) {  // the first round warms caches and is dropped
    for (int which = 0; which < 2; ++which) {
      fs::remove(stamp);
      long long start = monotonic_ns();
      pid_t pid = which == 0 ? spawn({(work / "kemro").string()}, env)
                             : spawn({argv[2], argv[4]}, env);
      long long done = wait_for_stamp(stamp, std::chrono::seconds(30));
      stop(pid);
      if (done < 0) {
        std::fprintf(stderr, "startup_bench: no stamp from %s\n", which == 0 ? "kemro" : "bare");
        continue;
      }
      if (run == 0) continue;
      (which == 0 ? shell_ms : bare_ms).push_back((done - start) / 1e6);
    }
  }
  stop(xvfb);
  fs::remove_all(work);
  if (shell_ms.empty() || bare_ms.empty()) return 1;
  Summary shell = summarise(shell_ms), bare = summarise(bare_ms);
  std::printf("start to Start page drawn, %zu runs each (ms): median / min / max\n", shell_ms.size());
  std::printf("  kemro        %8.1f %8.1f %8.1f\n", shell.median, shell.minimum, shell.maximum);
  std::printf("  bare window  %8.1f %8.1f %8.1f\n", bare.median, bare.minimum, bare.maximum);
  std::printf("  ratio (median) %.2f\n", shell.median / bare.median);
  return 0;
}
