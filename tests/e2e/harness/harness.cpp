/*
 * Provides what the end-to-end tests run the program against: a private display server (Xvfb or a
 * headless weston) with its own session bus and home folders, child processes with their output
 * kept in files, an X client that finds, reads, clicks and closes windows, and a small HTTP server
 * on the loopback address. Every child is started through spawn, which puts it in a process group
 * of its own, so kill_and_reap and Process::kill can end it together with whatever it started.
 * Display owns a temporary root folder, and its environment() gives the variables that point a
 * program at this display, bus and home; spawn merges them over this process's own environment.
 * HttpServer keeps its routes and the posts it receives in one State guarded by a mutex, which it
 * shares with the accept thread and with each detached connection thread. Failures come back as
 * Result values carrying a message.
 */
#include "harness.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>

// Used by merged_environment to walk this process's own environment when it builds a child's
// environment.
extern char** environ;

#include "window_shell/page_bridge/page_bridge_messages.h"

namespace kemro::e2e {

namespace {

using Clock = std::chrono::steady_clock;

// Reads the whole file as binary; a file that is missing or cannot be read gives an empty string,
// not an error.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// mkdtemp replaces the six X's in place, so the pattern is built in a string it can write to; for
// example, the stem "kemro-e2e" under /tmp becomes /tmp/kemro-e2e.ab12Cd, created for the owner
// only.
Result<std::filesystem::path> make_temp_folder(std::string_view stem) {
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string(stem) + ".XXXXXX"));
  if (mkdtemp(pattern.data()) == nullptr) return fail_errno("mkdtemp", errno);
  return std::filesystem::path(pattern);
}

// The environment of this process changed by `changes`, as "NAME=value".
std::vector<std::string> merged_environment(const Environment& changes) {
  // A map keeps one value per name, so a change replaces the inherited value and the result comes
  // out sorted by name.
  std::map<std::string, std::string> merged;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    std::size_t equals = text.find('=');
    // An entry without '=' has no name/value pair and is dropped.
    if (equals == std::string_view::npos) continue;
    merged[std::string(text.substr(0, equals))] = std::string(text.substr(equals + 1));
  }
  for (const auto& [name, value] : changes) {
    // A value sets or replaces the variable; std::nullopt removes it, which is how callers unset
    // DISPLAY and the like.
    if (value) {
      merged[name] = *value;
    } else {
      merged.erase(name);
    }
  }
  std::vector<std::string> result;
  for (const auto& [name, value] : merged) result.push_back(name + "=" + value);
  return result;
}

// One child to start. Its stdout and stderr go to the given files, or to /dev/null when none is
// given. search_path chooses posix_spawnp, so a bare name such as "Xvfb" is looked up on PATH.
struct SpawnRequest {
  std::filesystem::path program;
  std::vector<std::string> args;
  Environment environment;
  std::optional<std::filesystem::path> stdout_file, stderr_file;
  std::optional<std::filesystem::path> working_folder;
  int pass_fd = -1;   // dup2'ed to fd 3 in the child
  bool search_path = false;
};

// Programs start as a desktop starts them, whatever the test runner set up or
// left open: every signal at its default disposition (a shell's background
// job, for one, has SIGINT ignored), an empty signal mask, and no
// descriptors beyond 0-2 (and 3 when `pass_fd` is given).
Result<pid_t> spawn(const SpawnRequest& request) {
  // Process group 0 makes the child the leader of a new group whose id is its own pid;
  // kill_and_reap and Process::kill signal -pid to end everything it started.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attributes, 0);
  sigset_t empty;
  sigemptyset(&empty);
  posix_spawnattr_setsigmask(&attributes, &empty);
  sigset_t every;
  sigfillset(&every);
  // Every signal goes back to its default action in the child, undoing any ignore inherited from
  // the runner.
  posix_spawnattr_setsigdefault(&attributes, &every);
  // Stdin is always /dev/null, so a child can never wait on the runner's terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1,
                                   request.stdout_file ? request.stdout_file->c_str() : "/dev/null",
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2,
                                   request.stderr_file ? request.stderr_file->c_str() : "/dev/null",
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // The passed pipe end lands on fd 3, where Xvfb's -displayfd 3 and dbus-daemon's
  // --print-address=3 write.
  if (request.pass_fd >= 0) posix_spawn_file_actions_adddup2(&actions, request.pass_fd, 3);
  if (request.working_folder) {
    posix_spawn_file_actions_addchdir_np(&actions, request.working_folder->c_str());
  }
  // Closes every descriptor from 3 upward, or from 4 when fd 3 holds the passed pipe end. File
  // actions run in the order they were added, so the copy already placed at 3 is kept.
  posix_spawn_file_actions_addclosefrom_np(&actions, request.pass_fd >= 0 ? 4 : 3);

  // argv and envp point into words and environment, so both vectors must stay alive until the
  // spawn call returns.
  std::vector<std::string> words{request.program.string()};
  words.insert(words.end(), request.args.begin(), request.args.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment = merged_environment(request.environment);
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  // posix_spawn and posix_spawnp return an error number instead of setting errno, so that number
  // is passed to from_errno.
  int error = request.search_path
                  ? posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data())
                  : posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  // The file actions and attributes are destroyed on success and on failure alike, before the
  // result is judged.
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) return fail(Error::from_errno("posix_spawn", error).with_context(words[0]));
  return pid;
}

// Reads one line from `fd` within `limit`.
Result<std::string> read_line(int fd, std::chrono::milliseconds limit) {
  std::string line;
  auto deadline = Clock::now() + limit;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return fail("timed out reading a line: '" + line + "'");
    pollfd entry{fd, POLLIN, 0};
    int ready = poll(&entry, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    // A poll that timed out or failed goes round again, and the deadline check at the top of the
    // loop ends it.
    if (ready <= 0) continue;
    char c;
    // Reads one byte at a time, so nothing after the newline is taken from the descriptor.
    ssize_t got = ::read(fd, &c, 1);
    // End of file (the writer closed it, for example because the server ended) or a read error
    // fails with the part of the line read so far.
    if (got <= 0) return fail("closed before a line was read: '" + line + "'");
    if (c == '\n') return line;
    line.push_back(c);
  }
}

// Sends SIGKILL to the process group and to the pid itself, then blocks until the child is reaped,
// retrying on EINTR. A pid of 0 or less, as left by stop_server, does nothing.
void kill_and_reap(pid_t pid) {
  if (pid <= 0) return;
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// Fills either exited and status or signal; a status that is neither an exit nor a signal leaves
// the Exit as default-constructed.
Exit exit_from_status(int status) {
  Exit exit;
  if (WIFEXITED(status)) {
    exit.exited = true;
    exit.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    exit.signal = WTERMSIG(status);
  }
  return exit;
}

::Display* as_display(void* display) { return static_cast<::Display*>(display); }

// A pixel of a 24-bit TrueColor image read from the server.
Rgb pixel_at(XImage* image, int x, int y) {
  // The shifts of 16 and 8 assume red and green masks of 0xff0000 and 0x00ff00; for example, pixel
  // 0x123456 gives red 0x12, green 0x34 and blue 0x56.
  unsigned long value = XGetPixel(image, x, y);
  return Rgb{static_cast<std::uint8_t>((value & image->red_mask) >> 16),
             static_cast<std::uint8_t>((value & image->green_mask) >> 8),
             static_cast<std::uint8_t>(value & image->blue_mask)};
}

// Reads a PNG file as RGB (alpha dropped).
Result<Image> read_png(const std::filesystem::path& file) {
  // Uses libpng's simplified API: the begin call reads the header, then the format is set to 8-bit
  // RGB so the finish call delivers three bytes per pixel whatever the file stores.
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, file.c_str())) {
    return fail("cannot read " + file.string() + ": " + png.message);
  }
  png.format = PNG_FORMAT_RGB;
  // PNG_IMAGE_SIZE uses the width, the height and the format just set, so the buffer holds
  // width*height*3 bytes.
  std::vector<std::uint8_t> bytes(PNG_IMAGE_SIZE(png));
  // A row stride of 0 means the rows are packed one after another.
  if (!png_image_finish_read(&png, nullptr, bytes.data(), 0, nullptr)) {
    std::string message = png.message;
    png_image_free(&png);
    return fail("cannot decode " + file.string() + ": " + message);
  }
  Image image;
  image.width = static_cast<int>(png.width);
  image.height = static_cast<int>(png.height);
  image.pixels.reserve(static_cast<std::size_t>(image.width) * image.height);
  // Each group of three bytes becomes one pixel, taken in row order.
  for (std::size_t i = 0; i + 2 < bytes.size(); i += 3) {
    image.pixels.push_back(Rgb{bytes[i], bytes[i + 1], bytes[i + 2]});
  }
  return image;
}

}  // namespace

// ---- Display -------------------------------------------------------------------

namespace {

// Starts Xvfb on a display number picked at random from a range that
// desktops and `-displayfd` (which takes the first free number from :0) do
// not reach, so that suites run side by side on one machine never meet; a
// number in use makes Xvfb end at once, and another one is tried. Xvfb writes
// the number to fd 3 once it accepts clients.
Result<std::pair<pid_t, std::string>> start_xvfb(const std::filesystem::path& root, int width,
                                                 int height) {
  // Makes up to twenty random picks from the numbers 1000 to 29999; only the error of the last
  // failed pick is reported.
  std::random_device seed;
  std::mt19937 random(seed());
  std::uniform_int_distribution<int> numbers(1000, 29999);
  std::string last_error;
  for (int attempt = 0; attempt < 20; ++attempt) {
    const std::string number = std::to_string(numbers(random));
    int pipe_fds[2];
    // O_CLOEXEC keeps this pipe out of any other child; only the copy that spawn places at fd 3
    // reaches Xvfb.
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return fail_errno("pipe2", errno);
    SpawnRequest xvfb;
    xvfb.program = "Xvfb";
    xvfb.search_path = true;
    xvfb.args = {":" + number, "-displayfd", "3", "-screen", "0",
                 std::to_string(width) + "x" + std::to_string(height) + "x24",
                 "-nolisten", "tcp", "-noreset", "+extension", "XTEST"};
    xvfb.pass_fd = pipe_fds[1];
    xvfb.stderr_file = root / "xvfb.log";
    auto pid = spawn(xvfb);
    // The parent closes its write end at once, so if Xvfb ends, read_line sees end of file instead
    // of waiting out its 10 s.
    close(pipe_fds[1]);
    if (!pid) {
      close(pipe_fds[0]);
      return fail(pid.error());
    }
    auto written = read_line(pipe_fds[0], 10s);
    close(pipe_fds[0]);
    // Succeeds only when Xvfb writes back the very number it was given; otherwise Xvfb is killed
    // and another number is tried.
    if (written && *written == number) return std::pair{*pid, ":" + number};
    kill_and_reap(*pid);
    last_error = written ? "it wrote '" + *written + "'" : written.error().message();
  }
  return fail("Xvfb did not start: " + last_error);
}

// Starts a headless weston on the socket `name` in `runtime` (its own
// XDG_RUNTIME_DIR) with the screenshot protocol on (--debug) and no
// configuration file. Its notify module says READY=1 on a datagram socket
// once the listening socket and the shell are up.
Result<pid_t> start_weston(const std::filesystem::path& root, const std::filesystem::path& home,
                           const std::filesystem::path& runtime, const std::string& name,
                           int width, int height) {
  // The datagram socket is bound before weston starts, so its READY=1 has somewhere to arrive.
  const std::filesystem::path notify_path = root / "notify";
  int notify = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (notify < 0) return fail_errno("socket", errno);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path is cut to fit sun_path, and the last byte stays zero as the terminator.
  std::strncpy(address.sun_path, notify_path.c_str(), sizeof(address.sun_path) - 1);
  if (bind(notify, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    int error = errno;
    close(notify);
    return fail_errno("bind " + notify_path.string(), error);
  }
  SpawnRequest weston;
  weston.program = "weston";
  weston.search_path = true;
  // The headless backend with pixman rendering needs neither a GPU nor an outer display.
  // --idle-time=0 turns the idle timeout off. systemd-notify.so is the module that sends READY=1
  // to NOTIFY_SOCKET.
  weston.args = {"--backend=headless-backend.so", "--use-pixman", "--socket=" + name, "--debug",
                 "--no-config", "--idle-time=0", "--modules=systemd-notify.so",
                 "--width=" + std::to_string(width), "--height=" + std::to_string(height)};
  weston.stderr_file = root / "weston.log";
  weston.environment["HOME"] = home.string();
  weston.environment["XDG_CONFIG_HOME"] = (home / ".config").string();
  weston.environment["XDG_RUNTIME_DIR"] = runtime.string();
  weston.environment["NOTIFY_SOCKET"] = notify_path.string();
  // The runner's own display variables are removed, so weston sees none of the runner's session.
  weston.environment["DISPLAY"] = std::nullopt;
  weston.environment["WAYLAND_DISPLAY"] = std::nullopt;
  weston.environment["WAYLAND_SOCKET"] = std::nullopt;
  auto pid = spawn(weston);
  if (!pid) {
    close(notify);
    return fail(pid.error());
  }
  auto deadline = Clock::now() + 10s;
  std::string error = "no word within 10 s";
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    pollfd entry{notify, POLLIN, 0};
    // Woken at least every 100 ms to notice a weston that has ended.
    int ready = poll(&entry, 1, static_cast<int>(std::min<long>(left.count(), 100)));
    // Each datagram is read; one without READY=1 is skipped and the wait goes on.
    if (ready > 0) {
      char message[256];
      ssize_t got = recv(notify, message, sizeof(message), 0);
      if (got > 0 && std::string_view(message, got).find("READY=1") != std::string_view::npos) {
        close(notify);
        return *pid;
      }
      continue;
    }
    int status = 0;
    // WNOHANG checks without blocking; a weston that has already ended is reaped here, and its log
    // is returned as the cause.
    if (waitpid(*pid, &status, WNOHANG) == *pid) {
      close(notify);
      return fail("weston ended before it was ready: " + read_file(root / "weston.log"));
    }
  }
  // Past the deadline, the socket is closed and weston is killed before the call fails.
  close(notify);
  kill_and_reap(*pid);
  return fail("weston did not start: " + error + ": " + read_file(root / "weston.log"));
}

// Counts the Wayland displays made by this process. Together with the pid it gives each socket its
// own name, for example kemro-4242-1 and then kemro-4242-2.
std::atomic<unsigned> wayland_sockets{0};

}  // namespace

// Any kind other than wayland is named X11.
std::string_view display_kind_name(DisplayKind kind) {
  return kind == DisplayKind::wayland ? "Wayland" : "X11";
}

std::ostream& operator<<(std::ostream& out, DisplayKind kind) {
  return out << display_kind_name(kind);
}

Result<std::unique_ptr<Display>> Display::start(int width, int height) {
  return start(DisplayKind::x11, width, height);
}

// Lays out a private root: home with .config, .local/share and .cache, and runtime for
// XDG_RUNTIME_DIR. The display server, the session bus and environment() all point into these
// folders.
Result<std::unique_ptr<Display>> Display::start(DisplayKind kind, int width, int height) {
  std::unique_ptr<Display> display(new Display());
  display->kind_ = kind;
  auto root = make_temp_folder("kemro-e2e");
  if (!root) return fail(root.error());
  display->root_ = *root;
  display->home_ = *root / "home";
  for (const char* sub : {"home", "home/.config", "home/.local/share", "home/.cache", "runtime"}) {
    std::filesystem::create_directories(*root / sub);
  }
  // The runtime folder is made owner-only, as the XDG base directory rules require of
  // XDG_RUNTIME_DIR.
  std::filesystem::permissions(*root / "runtime", std::filesystem::perms::owner_all);

  // On any early return the unique_ptr is dropped, so the destructor removes the root folder and
  // kills any pid already stored.
  if (kind == DisplayKind::x11) {
    auto xvfb = start_xvfb(*root, width, height);
    if (!xvfb) return fail(xvfb.error());
    display->server_ = xvfb->first;
    display->name_ = xvfb->second;
  } else {
    display->name_ = "kemro-" + std::to_string(getpid()) + "-" + std::to_string(++wayland_sockets);
    auto weston =
        start_weston(*root, display->home_, *root / "runtime", display->name_, width, height);
    if (!weston) return fail(weston.error());
    display->server_ = *weston;
  }

  int pipe_fds[2];
  // The bus writes its address as one line on fd 3. --nofork keeps the daemon at the spawned pid,
  // so the destructor can kill it.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return fail_errno("pipe2", errno);
  SpawnRequest bus;
  bus.program = "dbus-daemon";
  bus.search_path = true;
  bus.args = {"--session", "--nofork", "--nopidfile", "--print-address=3"};
  bus.pass_fd = pipe_fds[1];
  bus.environment["HOME"] = display->home_.string();
  bus.environment["XDG_RUNTIME_DIR"] = (*root / "runtime").string();
  auto bus_pid = spawn(bus);
  close(pipe_fds[1]);
  if (!bus_pid) {
    close(pipe_fds[0]);
    return fail(bus_pid.error());
  }
  display->bus_ = *bus_pid;
  auto address = read_line(pipe_fds[0], 10s);
  close(pipe_fds[0]);
  // The address read here is what environment() hands out as DBUS_SESSION_BUS_ADDRESS.
  if (!address) return fail("dbus-daemon did not start: " + address.error().message());
  display->bus_address_ = *address;
  return display;
}

// Kills the bus first, then the display server, then removes the whole root folder with its logs;
// errors during removal are ignored.
Display::~Display() {
  kill_and_reap(bus_);
  kill_and_reap(server_);
  std::error_code ignored;
  if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
}

// Ends the display server while the Display object lives on, and sets the pid to -1 so the
// destructor's kill_and_reap skips it.
void Display::stop_server() {
  kill_and_reap(server_);
  server_ = -1;
}

// Holds only changes: spawn merges them over this process's environment, so anything not named
// here is inherited.
Environment Display::environment() const {
  Environment environment;
  if (kind_ == DisplayKind::x11) {
    environment["DISPLAY"] = name_;
    environment["WAYLAND_DISPLAY"] = std::nullopt;
    // GDK_BACKEND makes GTK use the backend that matches this display, even if the runner's
    // session would offer the other one.
    environment["GDK_BACKEND"] = "x11";
  } else {
    environment["WAYLAND_DISPLAY"] = name_;
    environment["DISPLAY"] = std::nullopt;
    environment["GDK_BACKEND"] = "wayland";
  }
  // WAYLAND_SOCKET names an already connected descriptor and takes precedence over
  // WAYLAND_DISPLAY, so it is removed for both kinds.
  environment["WAYLAND_SOCKET"] = std::nullopt;
  environment["DBUS_SESSION_BUS_ADDRESS"] = bus_address_;
  environment["HOME"] = home_.string();
  environment["XDG_CONFIG_HOME"] = (home_ / ".config").string();
  environment["XDG_DATA_HOME"] = (home_ / ".local/share").string();
  environment["XDG_CACHE_HOME"] = (home_ / ".cache").string();
  environment["XDG_RUNTIME_DIR"] = (root_ / "runtime").string();
  // Together with GTK_A11Y, this turns off the accessibility bridge and its use of the session
  // bus.
  environment["NO_AT_BRIDGE"] = "1";
  environment["GTK_A11Y"] = "none";
  // The web engine keeps its own defaults (its renderer among them), as
  // users run it.
  return environment;
}

Result<Image> Display::screenshot() const {
  // Under X, a fresh client reads the root window, which gives the whole screen.
  if (kind_ == DisplayKind::x11) {
    auto x = XClient::open(name_);
    if (!x) return fail(x.error());
    return (*x)->capture_screen();
  }
  // weston-screenshooter writes wayland-screenshot-<time>.png into its
  // working folder; each shot gets a folder of its own.
  auto folder = make_temp_folder((root_ / "shot").string());
  if (!folder) return fail(folder.error());
  // Removes the shot folder on every return below, whether the shot succeeded or failed.
  struct Remove {
    std::filesystem::path folder;
    ~Remove() {
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
    }
  } remove{*folder};
  SpawnRequest shooter;
  shooter.program = "weston-screenshooter";
  shooter.search_path = true;
  shooter.environment = environment();
  shooter.working_folder = *folder;
  shooter.stderr_file = *folder / "stderr";
  auto pid = spawn(shooter);
  if (!pid) return fail(pid.error());
  auto deadline = Clock::now() + 10s;
  int status = 0;
  // Polls every 10 ms instead of using a blocking wait, so the 10 s limit can be kept.
  while (waitpid(*pid, &status, WNOHANG) != *pid) {
    if (Clock::now() >= deadline) {
      kill_and_reap(*pid);
      return fail("weston-screenshooter did not finish within 10 s");
    }
    std::this_thread::sleep_for(10ms);
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return fail("weston-screenshooter failed: " + read_file(*folder / "stderr"));
  }
  // Takes the first .png found; the folder was made for this shot alone, so it holds no other
  // image.
  for (const auto& entry : std::filesystem::directory_iterator(*folder)) {
    if (entry.path().extension() == ".png") return read_png(entry.path());
  }
  return fail("weston-screenshooter wrote no image: " + read_file(*folder / "stderr"));
}

// ---- Process -------------------------------------------------------------------

Result<std::unique_ptr<Process>> Process::start(const std::filesystem::path& program,
                                                const std::vector<std::string>& args,
                                                const Environment& environment) {
  // Output goes to files in a temporary folder of the process's own, so stdout_text and
  // stderr_text can be read while the child runs and after it ends.
  std::unique_ptr<Process> process(new Process());
  auto folder = make_temp_folder("kemro-e2e-process");
  if (!folder) return fail(folder.error());
  process->folder_ = *folder;
  SpawnRequest request;
  request.program = program;
  request.args = args;
  request.environment = environment;
  request.stdout_file = *folder / "stdout";
  request.stderr_file = *folder / "stderr";
  auto pid = spawn(request);
  if (!pid) return fail(pid.error());
  process->pid_ = *pid;
  return process;
}

Process::~Process() {
  // A child that has not been reaped yet is killed along with its group before the folder and its
  // output files are removed.
  if (!wait_status_) kill();
  std::error_code ignored;
  if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
}

std::string Process::stdout_text() const { return read_file(folder_ / "stdout"); }
std::string Process::stderr_text() const { return read_file(folder_ / "stderr"); }

// Reaps with WNOHANG and keeps the status. Once the child has been seen to end, no further waitpid
// is made on its pid, and every later call answers false.
bool Process::running() {
  if (wait_status_) return false;
  int status = 0;
  pid_t done = waitpid(pid_, &status, WNOHANG);
  if (done == pid_) {
    wait_status_ = status;
    return false;
  }
  return true;
}

std::optional<std::string> Process::wait_for_line(
    const std::function<bool(std::string_view)>& matches, std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  while (true) {
    // Whether the child is still running is checked before stdout is read, so lines written just
    // before it ended are searched one more time.
    bool still_running = running();
    // The whole file is read again on each round. Only lines ended by a newline are matched,
    // starting from the first, so the earliest match wins.
    std::string text = stdout_text();
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) break;  // an unfinished line
      std::string_view line(text.data() + start, end - start);
      if (matches(line)) return std::string(line);
      start = end + 1;
    }
    // Gives up when the child has ended without a match or at the deadline. The check comes after
    // the search, so a match found on the last round still counts.
    if (!still_running || Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(20ms);
  }
}

std::optional<std::string> Process::wait_for_line_starting(std::string_view prefix,
                                                           std::chrono::milliseconds limit) {
  return wait_for_line([prefix](std::string_view line) { return line.starts_with(prefix); },
                       limit);
}

// Polls every 10 ms. At the deadline the child is killed, so a status is always kept afterwards,
// and timed_out tells the two cases apart.
Exit Process::wait(std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  bool timed_out = false;
  while (running()) {
    if (Clock::now() >= deadline) {
      timed_out = true;
      kill();
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  Exit exit = exit_from_status(wait_status_.value_or(0));
  exit.timed_out = timed_out;
  // The output is read only after the child has ended or been killed, so it is complete.
  exit.stdout_text = stdout_text();
  exit.stderr_text = stderr_text();
  return exit;
}

// Does nothing for a child already reaped or never started. Otherwise it kills the child's group
// and its pid, and keeps the status from a blocking waitpid.
void Process::kill() {
  if (wait_status_ || pid_ <= 0) return;
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  wait_status_ = status;
}

// Starts a process and waits for it in one call. Only a failure to start is an error; running out
// of time shows in Exit::timed_out.
Result<Exit> run(const std::filesystem::path& program, const std::vector<std::string>& args,
                 const Environment& environment, std::chrono::milliseconds limit) {
  auto process = Process::start(program, args, environment);
  if (!process) return fail(process.error());
  return (*process)->wait(limit);
}

// ---- XClient -------------------------------------------------------------------

std::size_t Image::count(Rgb colour, int tolerance) const {
  // Counts the pixels whose three channels each lie within `tolerance` of `colour`. The uint8_t
  // channels are promoted to int, so a difference can be negative before std::abs is taken; for
  // example, with tolerance 2, {254,1,0} matches {255,0,0}.
  std::size_t matching = 0;
  for (const Rgb& pixel : pixels) {
    if (std::abs(pixel.red - colour.red) <= tolerance &&
        std::abs(pixel.green - colour.green) <= tolerance &&
        std::abs(pixel.blue - colour.blue) <= tolerance) {
      ++matching;
    }
  }
  return matching;
}

namespace {

// Windows of the program under test come and go while a test walks or reads
// them; a request on one that has just gone fails with BadWindow and the
// like. Xlib's default handler ends the test process on any such error, so
// errors are dropped here and each call is judged by what it returns.
int ignore_x_error(::Display*, XErrorEvent*) { return 0; }

}  // namespace

// The error handler applies to the whole process and is set again before each open, so every
// XClient shares it.
Result<std::unique_ptr<XClient>> XClient::open(const std::string& display_name) {
  XSetErrorHandler(ignore_x_error);
  std::unique_ptr<XClient> client(new XClient());
  client->display_ = XOpenDisplay(display_name.c_str());
  // XOpenDisplay returns null when the server cannot be reached.
  if (client->display_ == nullptr) return fail("cannot open X display " + display_name);
  return client;
}

XClient::~XClient() {
  if (display_ != nullptr) XCloseDisplay(as_display(display_));
}

namespace {

// Prefers _NET_WM_NAME as UTF-8, reading up to 4096 32-bit units of it; a window without it falls
// back to WM_NAME through XFetchName.
std::optional<std::string> window_title(::Display* display, Window window) {
  Atom net_wm_name = XInternAtom(display, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom type;
  int format;
  unsigned long items, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, net_wm_name, 0, 4096, False, utf8, &type, &format, &items,
                         &after, &data) == Success &&
      data != nullptr) {
    // items counts the units the property returned, so the title keeps exactly the property's
    // length and needs no terminator.
    std::string title(reinterpret_cast<char*>(data), items);
    XFree(data);
    return title;
  }
  char* name = nullptr;
  if (XFetchName(display, window, &name) && name != nullptr) {
    std::string title(name);
    XFree(name);
    return title;
  }
  return std::nullopt;
}

// Walks the tree depth-first from `window`. A viewable window with a title is recorded before its
// children, and children are visited even under a window that is not viewable.
void collect_titled(::Display* display, Window window,
                    std::vector<std::pair<XClient::WindowId, std::string>>& out) {
  XWindowAttributes attributes;
  if (XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable) {
    if (auto title = window_title(display, window)) out.emplace_back(window, *title);
  }
  Window root_return, parent_return;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, window, &root_return, &parent_return, &children, &count)) {
    for (unsigned int i = 0; i < count; ++i) collect_titled(display, children[i], out);
    if (children != nullptr) XFree(children);
  }
}

}  // namespace

std::vector<std::pair<XClient::WindowId, std::string>> XClient::titled_windows() {
  std::vector<std::pair<WindowId, std::string>> result;
  ::Display* display = as_display(display_);
  // XSync makes the server handle every earlier request, such as a close or a click, before the
  // tree is read.
  XSync(display, False);
  collect_titled(display, DefaultRootWindow(display), result);
  return result;
}

// Compares whole titles exactly. Several windows may share a title, and all of them are returned
// in tree order.
std::vector<XClient::WindowId> XClient::find_windows(std::string_view title) {
  std::vector<WindowId> result;
  for (const auto& [window, name] : titled_windows()) {
    if (name == title) result.push_back(window);
  }
  return result;
}

// Polls every 50 ms and returns the first match in tree order.
std::optional<XClient::WindowId> XClient::wait_for_window(std::string_view title,
                                                         std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  while (true) {
    auto found = find_windows(title);
    if (!found.empty()) return found.front();
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(50ms);
  }
}

// The position comes from translating the window's origin into root coordinates, so it is the
// window's place on the screen, not its offset within its parent.
Result<Geometry> XClient::geometry(WindowId window) {
  ::Display* display = as_display(display_);
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes)) return fail("no such window");
  Window child;
  int x = 0, y = 0;
  XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
  return Geometry{x, y, attributes.width, attributes.height};
}

// Captures the whole window: a rectangle of the window's own size, starting at its corner.
Result<Image> XClient::capture(WindowId window) {
  auto area = geometry(window);
  if (!area) return fail(area.error());
  return capture(window, 0, 0, area->width, area->height);
}

// The rectangle must lie inside the window; for a 100x50 window, x 90 with width 10 fits, but
// width 11 fails.
Result<Image> XClient::capture(WindowId window, int x, int y, int width, int height) {
  ::Display* display = as_display(display_);
  auto area = geometry(window);
  if (!area) return fail(area.error());
  if (x < 0 || y < 0 || width <= 0 || height <= 0 || x + width > area->width ||
      y + height > area->height) {
    return fail("outside the window");
  }
  // Read from the root window: what the server shows, children included.
  XImage* image = XGetImage(display, DefaultRootWindow(display), area->x + x, area->y + y,
                            static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes,
                            ZPixmap);
  if (image == nullptr) return fail("XGetImage failed");
  // Pixels are stored row after row, so pixel (x, y) sits at index y*width+x.
  Image result;
  result.width = width;
  result.height = height;
  result.pixels.reserve(static_cast<std::size_t>(width) * height);
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) {
      result.pixels.push_back(pixel_at(image, column, row));
    }
  }
  XDestroyImage(image);
  return result;
}

// The root window translates to (0,0), so capturing it at its own size reads the whole screen.
Result<Image> XClient::capture_screen() {
  ::Display* display = as_display(display_);
  XWindowAttributes root;
  if (!XGetWindowAttributes(display, DefaultRootWindow(display), &root)) {
    return fail("no root window");
  }
  return capture(DefaultRootWindow(display), 0, 0, root.width, root.height);
}

// Captures the whole window and then picks one pixel; screen_pixel reads a single pixel straight
// from the server instead.
Result<Rgb> XClient::pixel(WindowId window, int x, int y) {
  auto image = capture(window);
  if (!image) return fail(image.error());
  if (x < 0 || y < 0 || x >= image->width || y >= image->height) return fail("outside the window");
  return image->at(x, y);
}

Result<Rgb> XClient::screen_pixel(int x, int y) {
  ::Display* display = as_display(display_);
  XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
  if (image == nullptr) return fail("XGetImage failed");
  Rgb result = pixel_at(image, 0, 0);
  XDestroyImage(image);
  return result;
}

// At the deadline, the last capture is returned even if `ready` rejected it, so callers must check
// the image again. A failed capture is returned at once.
Result<Image> XClient::wait_for_image(WindowId window,
                                      const std::function<bool(const Image&)>& ready,
                                      std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  while (true) {
    auto image = capture(window);
    if (!image) return image;
    if (ready(*image) || Clock::now() >= deadline) return image;
    std::this_thread::sleep_for(50ms);
  }
}

// Reads up to 1<<20 32-bit units of _NET_WM_ICON; only the first icon in the property becomes the
// image.
Result<Image> XClient::icon(WindowId window) {
  ::Display* display = as_display(display_);
  Atom property = XInternAtom(display, "_NET_WM_ICON", False);
  Atom type;
  int format;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, property, 0, 1 << 20, False, XA_CARDINAL, &type, &format,
                         &items, &after, &data) != Success ||
      data == nullptr) {
    return fail("the window has no icon");
  }
  // 32-bit items come back as longs: width, height, then ARGB pixels.
  const auto* values = reinterpret_cast<const unsigned long*>(data);
  Image image;
  // The first two values are the width and the height. The check below makes sure the property
  // holds that many pixels; for example, 258 items fit a 16x16 icon (2 + 256).
  if (items >= 2) {
    image.width = static_cast<int>(values[0]);
    image.height = static_cast<int>(values[1]);
  }
  const std::size_t count = static_cast<std::size_t>(image.width) * image.height;
  if (items < 2 || count > items - 2) {
    XFree(data);
    return fail("malformed _NET_WM_ICON");
  }
  for (std::size_t i = 0; i < count; ++i) {
    // The alpha in the top byte is dropped; the next three bytes are red, green and blue.
    unsigned long argb = values[2 + i];
    image.pixels.push_back(Rgb{static_cast<std::uint8_t>(argb >> 16),
                               static_cast<std::uint8_t>(argb >> 8),
                               static_cast<std::uint8_t>(argb)});
  }
  XFree(data);
  return image;
}

// Sends a WM_PROTOCOLS message with WM_DELETE_WINDOW straight to the window, as a window manager
// does for its close button. Success means only that the event was sent, not that the program
// closed the window.
Result<void> XClient::close_window(WindowId window) {
  ::Display* display = as_display(display_);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  if (!XSendEvent(display, window, False, NoEventMask, &event)) return fail("XSendEvent failed");
  XSync(display, False);
  return {};
}

namespace {

// Fails at the first name that is not a keysym or has no key in the server's keymap.
Result<std::vector<KeyCode>> keycodes(::Display* display, const std::vector<std::string>& names) {
  std::vector<KeyCode> codes;
  for (const auto& name : names) {
    KeySym symbol = XStringToKeysym(name.c_str());
    if (symbol == NoSymbol) return fail("unknown keysym " + name);
    KeyCode code = XKeysymToKeycode(display, symbol);
    if (code == 0) return fail("no key for " + name);
    codes.push_back(code);
  }
  return codes;
}

}  // namespace

// Moves the pointer to the given point in window coordinates, translated to the screen, and waits
// 30 ms so the motion is handled before the press. The modifiers go down in the given order around
// one button press and release, and come up in reverse order.
Result<void> XClient::click(WindowId window, int x, int y, int button,
                            const std::vector<std::string>& modifiers) {
  ::Display* display = as_display(display_);
  auto area = geometry(window);
  if (!area) return fail(area.error());
  auto codes = keycodes(display, modifiers);
  if (!codes) return fail(codes.error());
  XTestFakeMotionEvent(display, -1, area->x + x, area->y + y, CurrentTime);
  XSync(display, False);
  std::this_thread::sleep_for(30ms);
  for (KeyCode code : *codes) XTestFakeKeyEvent(display, code, True, CurrentTime);
  XTestFakeButtonEvent(display, static_cast<unsigned>(button), True, CurrentTime);
  XTestFakeButtonEvent(display, static_cast<unsigned>(button), False, CurrentTime);
  for (auto it = codes->rbegin(); it != codes->rend(); ++it) {
    XTestFakeKeyEvent(display, *it, False, CurrentTime);
  }
  XSync(display, False);
  return {};
}

// Splits on '+', and a '+' right at the start of a part is kept as the name; for example,
// "Control_L+a" gives Control_L and a, while "Control_L++" gives Control_L and "+".
Result<void> XClient::key(const std::string& keysym_combination) {
  ::Display* display = as_display(display_);
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start <= keysym_combination.size()) {
    std::size_t plus = keysym_combination.find('+', start);
    if (plus == start) plus = keysym_combination.find('+', start + 1);  // the key "plus" itself
    names.push_back(keysym_combination.substr(start, plus == std::string::npos ? std::string::npos
                                                                                 : plus - start));
    if (plus == std::string::npos) break;
    start = plus + 1;
  }
  auto codes = keycodes(display, names);
  if (!codes) return fail(codes.error());
  // All keys go down in order and come up in reverse order, as a chord is typed.
  for (KeyCode code : *codes) XTestFakeKeyEvent(display, code, True, CurrentTime);
  for (auto it = codes->rbegin(); it != codes->rend(); ++it) {
    XTestFakeKeyEvent(display, *it, False, CurrentTime);
  }
  XSync(display, False);
  return {};
}

// ---- HttpServer ----------------------------------------------------------------

struct HttpServer::State {
  // Guards the routes and the records. The accept thread and every connection thread hold their
  // own shared pointer to this State, so it stays alive as long as any of them runs.
  std::mutex mutex;
  std::map<std::string, std::pair<std::string, std::string>> routes;  // path → (type, body)
  std::vector<Record> records;
  // Set by the destructor; the accept loop sees it within one 100 ms poll.
  std::atomic<bool> stopping{false};
};

namespace {

// Reads until the headers and Content-Length bytes of body have arrived, the peer closes, or a
// receive has waited 5 s. It then sends one answer and closes the connection, HTTP/1.0 style.
void serve_connection(int connection, HttpServer::State& state) {
  timeval timeout{5, 0};
  setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string request;
  char buffer[65536];
  std::size_t header_end = std::string::npos;
  std::size_t content_length = 0;
  while (true) {
    if (header_end == std::string::npos) {
      header_end = request.find("\r\n\r\n");
      if (header_end != std::string::npos) {
        std::string lower;
        for (char c : request.substr(0, header_end)) lower.push_back(static_cast<char>(std::tolower(c)));
        std::size_t length = lower.find("content-length:");
        // The header block is lowercased so Content-Length matches in any letter case; 15 is the
        // length of "content-length:", so the number is parsed right after it.
        if (length != std::string::npos) content_length = std::strtoul(lower.c_str() + length + 15, nullptr, 10);
      }
    }
    // For example, headers ending at offset 100 with Content-Length 20 need 124 bytes: 100, the
    // four bytes of the blank line, and 20 of body.
    if (header_end != std::string::npos && request.size() >= header_end + 4 + content_length) break;
    ssize_t got = recv(connection, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    request.append(buffer, static_cast<std::size_t>(got));
  }
  std::istringstream first_line(request.substr(0, request.find("\r\n")));
  std::string method, target;
  first_line >> method >> target;
  std::string path = target.substr(0, target.find('?'));
  std::string status = "404 Not Found", type = "text/plain", body = "not found";
  // Any POST, on any path, is recorded with its full target, query included, and its body, then
  // answered with 204.
  if (method == "POST") {
    std::lock_guard lock(state.mutex);
    state.records.push_back({target, header_end == std::string::npos ? "" : request.substr(header_end + 4)});
    status = "204 No Content";
    body.clear();
  } else if (method == "OPTIONS") {
    status = "204 No Content";
    body.clear();
  } else {
    // Every other method gets the route for the path with its query cut off, or 404 if there is
    // none.
    std::lock_guard lock(state.mutex);
    auto found = state.routes.find(path);
    if (found != state.routes.end()) {
      status = "200 OK";
      type = found->second.first;
      body = found->second.second;
    }
  }
  std::string answer = "HTTP/1.0 " + status + "\r\nContent-Type: " + type +
                       "\r\nContent-Length: " + std::to_string(body.size()) +
                       "\r\nAccess-Control-Allow-Origin: *\r\nAccess-Control-Allow-Headers: *"
                       "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body;
  std::size_t sent = 0;
  while (sent < answer.size()) {
    // MSG_NOSIGNAL stops a peer that has gone away from raising SIGPIPE in the test process.
    ssize_t wrote = send(connection, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
    if (wrote <= 0) break;
    sent += static_cast<std::size_t>(wrote);
  }
  close(connection);
}

}  // namespace

Result<std::unique_ptr<HttpServer>> HttpServer::start() {
  std::unique_ptr<HttpServer> server(new HttpServer());
  server->state_ = std::make_shared<State>();
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return fail_errno("socket", errno);
  int yes = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 64) != 0) {
    int error = errno;
    close(listener);
    return fail_errno("bind", error);
  }
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  server->port_ = ntohs(address.sin_port);
  server->listener_ = listener;
  // The accept loop polls with a 100 ms timeout so it notices stopping; each connection is served
  // on a detached thread of its own.
  server->thread_ = std::thread([listener, state = server->state_] {
    while (!state->stopping) {
      pollfd entry{listener, POLLIN, 0};
      if (poll(&entry, 1, 100) <= 0) continue;
      int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      std::thread([connection, state] { serve_connection(connection, *state); }).detach();
    }
  });
  return server;
}

// Stops and joins the accept thread before closing the listener, so that thread never polls a
// closed descriptor. Connection threads are not waited for.
HttpServer::~HttpServer() {
  state_->stopping = true;
  if (thread_.joinable()) thread_.join();
  if (listener_ >= 0) close(listener_);
}

std::string HttpServer::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

// Setting a route on a path that already has one replaces it.
void HttpServer::route(const std::string& path, const std::string& content_type,
                       const std::string& body) {
  std::lock_guard lock(state_->mutex);
  state_->routes[path] = {content_type, body};
}

// Returns a copy taken under the lock, so callers can read it while new posts arrive.
std::vector<HttpServer::Record> HttpServer::records() const {
  std::lock_guard lock(state_->mutex);
  return state_->records;
}

// Compares paths without their query and returns the earliest matching record, polling every 20
// ms.
std::optional<HttpServer::Record> HttpServer::wait_for_record(const std::string& path,
                                                              std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  while (true) {
    for (const auto& record : records()) {
      if (record.path.substr(0, record.path.find('?')) == path) return record;
    }
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(20ms);
  }
}

// The folder of the running test binary, or the working folder if /proc/self/exe cannot be read.
std::filesystem::path program_folder() {
  std::error_code error;
  auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::current_path() : program.parent_path();
}

// Copies the program as "kemro" and, when the page bridge extension file sits beside it, copies
// that too, so the copy runs as shipped. copy_file with default options fails on an existing
// target, so the folder must not already hold these files.
void install_program(const std::filesystem::path& folder, const std::filesystem::path& program) {
  std::filesystem::copy_file(program, folder / "kemro");
  const std::filesystem::path extension = program.parent_path() / shell::bridge::kExtensionFile;
  if (std::filesystem::exists(extension)) {
    std::filesystem::copy_file(extension, folder / shell::bridge::kExtensionFile);
  }
}

// Adds the backend as "ormel-backend" beside the installed program.
void place_program(const std::filesystem::path& folder, const std::filesystem::path& program,
                   const std::filesystem::path& backend) {
  install_program(folder, program);
  std::filesystem::copy_file(backend, folder / "ormel-backend");
}

// The buffer holds '#', six hex digits and the terminator; for example, Rgb{255,0,16} gives
// "#ff0010", filling the whole window with that colour.
void write_flat_page(const std::filesystem::path& file, Rgb colour) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "#%02x%02x%02x", colour.red, colour.green, colour.blue);
  std::ofstream page(file);
  page << "<!doctype html><html><head><meta charset=\"utf-8\"><title>flat</title></head>"
          "<body style=\"margin:0;height:100vh;background:" << hex << "\"></body></html>\n";
}

}  // namespace kemro::e2e
