// End-to-end test harness: a private display per test (Xvfb or a headless
// weston), programs run with a
// time limit and their output captured, questions to the X server (windows by
// title, geometry, pixels), synthetic input, and a small HTTP server on the
// loopback interface for pages of other origins.
//
// Typical use in a test:
//
//   auto display = e2e::Display::start();            // Xvfb + D-Bus + temp HOME
//   ASSERT_TRUE(display) << display.error().message();
//   auto app = e2e::Process::start(program, {"--flag"}, (*display)->environment());
//   auto x = e2e::XClient::open((*display)->name());
//   auto window = x->wait_for_window("Kemro", 10s);   // by WM_NAME / _NET_WM_NAME
//   auto size = x->geometry(*window);                 // inner size of the client window
//   auto colour = x->pixel(*window, 10, 10);          // RGB read back from the server
//   x->close_window(*window);                         // WM_DELETE_WINDOW, as a window manager would
//   auto exit = app->wait(10s);                       // status, signal, stdout, stderr
//
// Everything here is for test code: failures come back as error values with a
// description, never as crashes. Not thread-safe unless a class says so.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/error.h"

namespace kemro::e2e {

using namespace std::chrono_literals;

// Environment changes for a child: name → value; nullopt removes the name.
using Environment = std::map<std::string, std::optional<std::string>>;

struct Geometry {
  int x = 0, y = 0;           // relative to the root window
  int width = 0, height = 0;  // the window's own (inner) size
};

struct Rgb {
  std::uint8_t red = 0, green = 0, blue = 0;
  bool operator==(const Rgb&) const = default;
};

// An RGB image read back from a display server.
struct Image {
  int width = 0, height = 0;
  std::vector<Rgb> pixels;  // rows top to bottom
  Rgb at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
  // How many pixels are within `tolerance` (per channel) of `colour`.
  std::size_t count(Rgb colour, int tolerance = 8) const;
};

// The display server a Display runs.
enum class DisplayKind { x11, wayland };

// "X11" or "Wayland" (for test names and messages).
std::string_view display_kind_name(DisplayKind kind);
std::ostream& operator<<(std::ostream& out, DisplayKind kind);

// A private display server with its own D-Bus session bus and a temporary
// folder holding HOME and the XDG folders, so that programs under test touch
// neither the real display, bus nor home. X11: Xvfb (24-bit, no TCP
// listener) on a display number picked at random from a high range, so that
// suites running side by side never share one. Wayland: a headless weston
// (pixman renderer, its screenshot protocol on) on a socket of its own in a
// private XDG_RUNTIME_DIR (mode 0700); it has no seat, so no keyboard or
// pointer. Stops everything and removes the folder when destroyed.
class Display {
 public:
  // Starts the server (screen `width` × `height`) and dbus-daemon, each
  // waited for by its own word that it is ready. Fails when either cannot be
  // started within a few seconds.
  static Result<std::unique_ptr<Display>> start(DisplayKind kind, int width = 1600,
                                                int height = 1200);
  // An X11 display.
  static Result<std::unique_ptr<Display>> start(int width = 1600, int height = 1200);
  ~Display();
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;

  DisplayKind kind() const { return kind_; }
  // X11: ":N"; Wayland: the socket name (WAYLAND_DISPLAY).
  const std::string& name() const { return name_; }
  // The temporary HOME (XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME,
  // XDG_RUNTIME_DIR lie below it).
  const std::filesystem::path& home() const { return home_; }
  // For a child: X11: DISPLAY, WAYLAND_DISPLAY removed, GDK_BACKEND=x11;
  // Wayland: WAYLAND_DISPLAY, DISPLAY removed, GDK_BACKEND=wayland; both:
  // DBUS_SESSION_BUS_ADDRESS, HOME, XDG_*, the accessibility bus turned off.
  // Nothing that changes how the web engine renders or behaves.
  Environment environment() const;
  // What the server shows on its whole screen, taken from outside the
  // program under test: X11 reads the root window; Wayland asks the
  // compositor (weston-screenshooter). Fails when the server does not answer
  // within a few seconds.
  Result<Image> screenshot() const;
  // Ends the display server (SIGKILL, as when it crashes) under whatever
  // still runs on it; the bus and the folder stay until destruction.
  void stop_server();

 private:
  Display() = default;
  DisplayKind kind_ = DisplayKind::x11;
  std::string name_;
  std::filesystem::path root_;
  std::filesystem::path home_;
  std::string bus_address_;
  pid_t server_ = -1;
  pid_t bus_ = -1;
};

// How a program ended.
struct Exit {
  bool timed_out = false;   // the limit passed; the program was killed
  bool exited = false;      // ended by exit(); `status` holds its status
  int status = -1;
  int signal = 0;           // the signal that ended it, when not exited
  std::string stdout_text;
  std::string stderr_text;
};

// A running program whose standard output and error go to temporary files
// (readable while it runs). Standard input is the null device. Kills the
// program (SIGKILL, its process group) if it still runs when destroyed.
class Process {
 public:
  // Starts `program` with `args` in its own process group, with the current
  // environment changed by `environment`, as a desktop starts it: default
  // signal dispositions, an empty signal mask, no descriptors beyond 0-2.
  // Fails when it cannot be spawned.
  static Result<std::unique_ptr<Process>> start(const std::filesystem::path& program,
                                                const std::vector<std::string>& args,
                                                const Environment& environment);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  // Output written so far.
  std::string stdout_text() const;
  std::string stderr_text() const;
  // Waits until the standard output holds a line for which `matches` is
  // true, and returns that line; nullopt when the limit passes or the
  // program ends first.
  std::optional<std::string> wait_for_line(const std::function<bool(std::string_view)>& matches,
                                           std::chrono::milliseconds limit);
  // Shorthand: the first line that begins with `prefix`.
  std::optional<std::string> wait_for_line_starting(std::string_view prefix,
                                                    std::chrono::milliseconds limit);
  // Waits for the end; after `limit` kills it and reports timed_out.
  Exit wait(std::chrono::milliseconds limit);
  bool running();
  // SIGKILL to the program's process group.
  void kill();

 private:
  Process() = default;
  pid_t pid_ = -1;
  std::optional<int> wait_status_;
  std::filesystem::path folder_;
};

// Runs `program` to its end (see Process).
Result<Exit> run(const std::filesystem::path& program, const std::vector<std::string>& args,
                 const Environment& environment, std::chrono::milliseconds limit);

// A connection to an X display (Xlib).
class XClient {
 public:
  using WindowId = unsigned long;
  static Result<std::unique_ptr<XClient>> open(const std::string& display_name);
  ~XClient();
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;

  // Viewable top-level windows (anywhere in the tree) whose WM_NAME or
  // _NET_WM_NAME equals `title`.
  std::vector<WindowId> find_windows(std::string_view title);
  // The first such window, polled until `limit` passes.
  std::optional<WindowId> wait_for_window(std::string_view title, std::chrono::milliseconds limit);
  // Every viewable window with a title, as (id, title).
  std::vector<std::pair<WindowId, std::string>> titled_windows();
  Result<Geometry> geometry(WindowId window);
  // The window's contents (what the server shows on screen there).
  Result<Image> capture(WindowId window);
  // The part `width` × `height` at (x, y) of the window's contents; fails
  // when it does not lie inside the window.
  Result<Image> capture(WindowId window, int x, int y, int width, int height);
  Result<Rgb> pixel(WindowId window, int x, int y);
  // The whole screen (the root window).
  Result<Image> capture_screen();
  // The pixel the server shows at (x, y) of the screen (the root window),
  // whatever window covers it; one small request.
  Result<Rgb> screen_pixel(int x, int y);
  // Polls capture() until `ready` holds for the image or `limit` passes;
  // returns the last image.
  Result<Image> wait_for_image(WindowId window, const std::function<bool(const Image&)>& ready,
                               std::chrono::milliseconds limit);
  // The first image of the window's _NET_WM_ICON property (the icon a
  // window manager shows); fails when the window has none.
  Result<Image> icon(WindowId window);
  // Sends WM_DELETE_WINDOW, as a window manager does when the user clicks the
  // close button.
  Result<void> close_window(WindowId window);
  // Synthetic input through the XTEST extension: move, press and release a
  // mouse button at (x, y) of `window`; `modifiers` are X keysym names held
  // meanwhile ("Control_L", "Shift_L", "Alt_L").
  Result<void> click(WindowId window, int x, int y, int button = 1,
                     const std::vector<std::string>& modifiers = {});
  // Types `keysyms` (e.g. {"Control_L+plus"}) to the focused window.
  Result<void> key(const std::string& keysym_combination);

 private:
  XClient() = default;
  void* display_ = nullptr;  // Display*
};

// A small HTTP/1.0 server on 127.0.0.1 with an ephemeral port, run on its own
// thread. GET answers from the routes (404 otherwise); POST bodies are
// recorded and answered with 204. Every answer carries
// "Access-Control-Allow-Origin: *". Thread-safe.
class HttpServer {
 public:
  struct Record {
    std::string path;   // as requested, with the query
    std::string body;
  };
  static Result<std::unique_ptr<HttpServer>> start();
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:PORT"; the same server under "http://localhost:PORT" is
  // another origin.
  std::string origin() const;
  // Serves `body` as `content_type` for GET `path` (without query).
  void route(const std::string& path, const std::string& content_type, const std::string& body);
  std::vector<Record> records() const;
  // The first record for `path` (without query), polled until `limit`.
  std::optional<Record> wait_for_record(const std::string& path, std::chrono::milliseconds limit);

  struct State;  // shared with the connection threads; internal

 private:
  HttpServer() = default;
  std::shared_ptr<State> state_;
  std::thread thread_;
  std::uint16_t port_ = 0;
  int listener_ = -1;
};

// The folder of the running test program (to find programs built beside it).
std::filesystem::path program_folder();

// Copies `program` into `folder` as "kemro", with the page bridge's
// web-process extension that is built beside it, as the program is shipped.
void install_program(const std::filesystem::path& folder, const std::filesystem::path& program);

// install_program, and the test backend `backend` beside it as
// "ormel-backend", where the program looks for its backend.
void place_program(const std::filesystem::path& folder, const std::filesystem::path& program,
                   const std::filesystem::path& backend);

// Writes `file`: an HTML page that is one flat `colour` from edge to edge.
void write_flat_page(const std::filesystem::path& file, Rgb colour);

}  // namespace kemro::e2e
