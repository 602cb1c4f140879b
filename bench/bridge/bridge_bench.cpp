// Page-call round trips: Kemro's bridge (plugin:app|name) against the two
// floors WebKitGTK offers a page: a script-message handler that replies, and
// a fetch to a custom scheme with a fixed answer. Each runs in a process of
// its own on one private Xvfb display, alternately, in one run.
//
//   bridge_bench [ROUNDS]           compare (starts Xvfb, runs itself per mode)
//   bridge_bench kemro|message|scheme   one measurement; prints
//                                   "result SEQUENTIAL_PER_S CONCURRENT_PER_S"
//   bridge_bench memory [ROUNDS]    resident memory of the shell's processes
//                                   against a bare window, both idle on the
//                                   same page after 200 calls
//   bridge_bench idle [ROUNDS] [SECONDS]   resident memory of the program
//                                   with the test backend against the bare
//                                   window of bench/startup doing the same,
//                                   idle SECONDS (60) on the backend's page,
//                                   and on a page of it that runs a script
//
// Every run has a time limit; a run that gives no result in it is killed and
// named in the output, and the bench then ends with status 1.
//
// The page warms up with 200 calls, then makes 3,000 calls one after the
// other and then 2,000 calls at once, and reports both rates. With "idle"
// (modes idle-kemro, idle-scheme) it stops after the warm-up and reports
// "result 0 0".
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/fatal.h"
#include "bench_shell.h"
#include "fixture_backend/record.h"
#include "harness.h"
#include "main/assets.h"
#include "support/test_folder.h"
#include "window_shell/application.h"
#include "window_shell/internals.h"

extern char** environ;

namespace {

using namespace kemro;

bool idle = false;

void on_title(WebKitWebView* view, GParamSpec*, gpointer) {
  const char* title = webkit_web_view_get_title(view);
  if (title == nullptr || std::strncmp(title, "result ", 7) != 0) return;
  std::printf("%s\n", title);
  std::fflush(stdout);
  if (!idle) _exit(0);
}

int run_kemro() {
  using namespace kemro::shell;
  WindowConfig window;
  window.label = "main";
  window.title = "bench";
  window.width = 640;  // as the bare window
  window.height = 480;
  window.url = WindowUrl{WindowUrl::Kind::kApplicationPage, idle ? "bench.html?idle" : "bench.html"};
  Context context;
  context.config.product_name = "Kemro";
  context.package_info.name = "Kemro";
  context.config.windows.push_back(window);
  // Compressed at build time, as the program's own pages are: compressing
  // here would count the encoder against the shell.
  context.assets = app::asset_table();
  bench::grant_app_name_to_main(context, "bridge_bench");
  Builder builder;
  builder.setup([](AppHandle& app) -> Result<void> {
    if (WebKitWebView* view = app.internals().native_webview("main")) {
      bench::listen_for_title(view, on_title);
    }
    return {};
  });
  auto app = std::move(builder).build(std::move(context));
  if (!app) fatal_stop("bridge_bench: " + app.error().message());
  std::move(*app).run([](AppHandle&, const RunEvent&) {});
}

// A bare window whose page comes from the custom scheme "bench".
WebKitWebView* bare_window(WebKitUserContentManager* content) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 640, 480);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "notify::title", G_CALLBACK(on_title), nullptr);
  gtk_widget_show_all(window);
  return WEBKIT_WEB_VIEW(view);
}

void answer(WebKitURISchemeRequest* request, const std::string& body, const char* type) {
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_content_type(response, type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "bench://localhost");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

int run_bare(bool message) {
  gtk_init(nullptr, nullptr);
  static std::string page = [] {
    std::ifstream in(KEMRO_BENCH_PAGE, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }();
  WebKitWebContext* web = webkit_web_context_get_default();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  for (const char* scheme : {"bench", "benchipc"}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  webkit_web_context_register_uri_scheme(
      web, "bench", +[](WebKitURISchemeRequest* request, gpointer) { answer(request, page, "text/html"); },
      nullptr, nullptr);
  webkit_web_context_register_uri_scheme(
      web, "benchipc",
      +[](WebKitURISchemeRequest* request, gpointer) {
        answer(request, R"({"ok":true,"value":"Kemro"})", "application/json");
      },
      nullptr, nullptr);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (message) {
    g_signal_connect(content, "script-message-with-reply-received::bench",
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer) -> gboolean {
                       g_autofree char* text = jsc_value_to_json(value, 0);
                       JSCValue* name = jsc_value_new_string(jsc_value_get_context(value), "Kemro");
                       webkit_script_message_reply_return_value(reply, name);
                       g_object_unref(name);
                       return TRUE;
                     }),
                     nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "bench", nullptr);
  }
  WebKitWebView* view = bare_window(content);
  std::string address = std::string("bench://localhost/bench.html?") + (message ? "message" : "scheme") +
                        (idle ? "&idle" : "");
  webkit_web_view_load_uri(view, address.c_str());
  gtk_main();
  return 1;
}

// ---- the comparison ----------------------------------------------------------

using Clock = std::chrono::steady_clock;

struct Rates {
  double sequential = 0, concurrent = 0;
};

// Resident memory (KiB) of a process and of its descendants, by command name.
struct Resident {
  long ui = 0, web = 0, other = 0;
};

long resident_kib(pid_t pid) {
  std::FILE* file = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (file == nullptr) return 0;
  char line[256];
  long kib = 0;
  while (std::fgets(line, sizeof line, file) != nullptr) {
    if (std::sscanf(line, "VmRSS: %ld kB", &kib) == 1) break;
  }
  std::fclose(file);
  return kib;
}

Resident resident_tree(pid_t root) {
  Resident total;
  total.ui = resident_kib(root);
  std::vector<pid_t> parents = {root};
  for (std::size_t i = 0; i < parents.size(); ++i) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::FILE* file = std::fopen((entry.path() / "stat").c_str(), "r");
      if (file == nullptr) continue;
      int pid = 0, parent = 0;
      char comm[64] = {};
      char state = 0;
      int read = std::fscanf(file, "%d (%63[^)]) %c %d", &pid, comm, &state, &parent);
      std::fclose(file);
      if (read != 4 || parent != parents[i]) continue;
      parents.push_back(pid);
      // The test backend is the same program beside either window, but the
      // bare window's launch leaves it no child of the window's process: it
      // is counted for neither.
      if (std::strcmp(comm, "ormel-backend") == 0) continue;
      long kib = resident_kib(pid);
      if (std::strncmp(comm, "WebKitWebProces", 15) == 0) {
        total.web += kib;
      } else {
        total.other += kib;
      }
    }
  }
  return total;
}

// A program started in a process group of its own on `display`, its standard
// output on a pipe; the group is killed when the object goes.
class Child {
 public:
  Child(const std::vector<std::string>& command, const std::string& display,
        const std::vector<std::string>& extra_environment) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    std::vector<std::string> environment_strings;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      if (std::strncmp(*entry, "DISPLAY=", 8) != 0) environment_strings.emplace_back(*entry);
    }
    environment_strings.push_back("DISPLAY=" + display);
    for (const auto& entry : extra_environment) environment_strings.push_back(entry);
    std::vector<char*> environment_pointers;
    for (auto& entry : environment_strings) environment_pointers.push_back(entry.data());
    environment_pointers.push_back(nullptr);
    std::vector<std::string> arguments = command;
    std::vector<char*> argument_pointers;
    for (auto& argument : arguments) argument_pointers.push_back(argument.data());
    argument_pointers.push_back(nullptr);
    if (posix_spawn(&pid_, arguments[0].c_str(), &actions, &attributes, argument_pointers.data(),
                    environment_pointers.data()) != 0) {
      pid_ = -1;
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    output_ = out[0];
  }
  ~Child() {
    if (output_ >= 0) close(output_);
    if (pid_ <= 0) return;
    kill(-pid_, SIGKILL);  // its web processes and backend with it
    if (reaped_) return;
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  bool running() {
    if (pid_ <= 0 || reaped_) return false;
    reaped_ = waitpid(pid_, nullptr, WNOHANG) == pid_;
    return !reaped_;
  }

  // The first line of its output, or nullopt when it ends or `deadline`
  // passes first.
  std::optional<std::string> first_line(Clock::time_point deadline) {
    std::string text;
    while (output_ >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd ready{output_, POLLIN, 0};
      int polled = poll(&ready, 1, static_cast<int>(left.count()));
      if (polled < 0 && errno == EINTR) continue;
      if (polled <= 0) return std::nullopt;
      char buffer[256];
      ssize_t got = read(output_, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return std::nullopt;
      text.append(buffer, static_cast<std::size_t>(got));
      if (auto end = text.find('\n'); end != std::string::npos) return text.substr(0, end);
    }
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int output_ = -1;
};

// How one run went; a run that did not finish in time is counted and named.
enum class Outcome { kFinished, kTimedOut, kFailed };

const char* outcome_name(Outcome outcome) {
  return outcome == Outcome::kTimedOut ? "did not finish in time" : "ended without a result";
}

// Runs `self mode` until it reports, within `limit`; with `resident`,
// measures its processes' memory `settle` after the report.
Outcome measure(const std::string& self, const std::string& mode, const std::string& display,
                std::chrono::seconds limit, Rates& rates, Resident* resident = nullptr,
                std::chrono::seconds settle = std::chrono::seconds(3)) {
  Child child({self, mode}, display, {});
  if (child.pid() <= 0) return Outcome::kFailed;
  auto line = child.first_line(Clock::now() + limit);
  if (!line) return child.running() ? Outcome::kTimedOut : Outcome::kFailed;
  if (std::sscanf(line->c_str(), "result %lf %lf", &rates.sequential, &rates.concurrent) != 2) {
    return Outcome::kFailed;
  }
  if (resident == nullptr) return Outcome::kFinished;
  std::this_thread::sleep_for(settle);  // the idle time being measured
  if (!child.running()) return Outcome::kFailed;
  *resident = resident_tree(child.pid());
  return Outcome::kFinished;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// A private Xvfb display on a number of its own: other programs on this
// machine run displays of their own at the same time, so the number is drawn
// at random from a high range and drawn again while the server refuses it
// (another server holds it). With the number given, Xvfb writes it to the
// descriptor once it accepts connections and ends when it cannot listen.
class PrivateDisplay {
 public:
  PrivateDisplay() {
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> numbers(1000, 30000);
    for (int attempt = 0; attempt < 20 && name_.empty(); ++attempt) try_number(numbers(random));
  }
  ~PrivateDisplay() { stop(); }
  PrivateDisplay(const PrivateDisplay&) = delete;
  PrivateDisplay& operator=(const PrivateDisplay&) = delete;

  // ":N", or "" when no server started.
  const std::string& name() const { return name_; }

 private:
  void try_number(int number) {
    int ready[2];
    if (pipe(ready) != 0) return;
    std::vector<std::string> arguments = {"/usr/bin/Xvfb", ":" + std::to_string(number),
                                          "-displayfd",    std::to_string(ready[1]),
                                          "-screen",       "0",
                                          "1920x1080x24",  "-nolisten",
                                          "tcp"};
    std::vector<char*> pointers;
    for (auto& argument : arguments) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    int spawned = posix_spawn(&server_, pointers[0], &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(ready[1]);
    std::string text;
    char buffer[16];
    ssize_t got = 0;
    pollfd readable{ready[0], POLLIN, 0};
    while (spawned == 0 && text.find('\n') == std::string::npos && poll(&readable, 1, 20000) > 0 &&
           (got = read(ready[0], buffer, sizeof buffer)) > 0) {
      text.append(buffer, static_cast<std::size_t>(got));
    }
    close(ready[0]);
    if (spawned != 0) {
      server_ = -1;
      return;
    }
    if (text.find('\n') == std::string::npos) {
      stop();
      return;
    }
    name_ = ":" + text.substr(0, text.find('\n'));
  }
  void stop() {
    if (server_ <= 0) return;
    kill(server_, SIGTERM);
    while (waitpid(server_, nullptr, 0) < 0 && errno == EINTR) {
    }
    server_ = -1;
  }

  std::string name_;
  pid_t server_ = -1;
};

// Prints the runs that gave no result, by mode; true when every run finished.
bool report_unfinished(const std::vector<std::string>& names,
                       const std::vector<std::vector<Outcome>>& unfinished, int rounds) {
  bool all = true;
  for (std::size_t m = 0; m < names.size(); ++m) {
    for (Outcome outcome : unfinished[m]) {
      std::printf("unfinished: %s: %s\n", names[m].c_str(), outcome_name(outcome));
      all = false;
    }
  }
  std::size_t finished = 0;
  for (const auto& outcomes : unfinished) finished += static_cast<std::size_t>(rounds) - outcomes.size();
  std::printf("%zu of %zu runs finished\n", finished, static_cast<std::size_t>(rounds) * names.size());
  return all;
}

void print_memory(const char* heading, int rounds, const std::vector<std::string>& names,
                  const std::vector<std::vector<Resident>>& samples) {
  std::printf("resident memory (MiB), median of %d alternating runs, %s\n", rounds, heading);
  std::printf("%-28s %10s %14s %14s\n", "", "UI process", "web process", "other children");
  std::vector<std::array<double, 3>> medians;
  for (std::size_t m = 0; m < names.size(); ++m) {
    std::vector<double> ui, web, other;
    for (const Resident& sample : samples[m]) {
      ui.push_back(sample.ui / 1024.0);
      web.push_back(sample.web / 1024.0);
      other.push_back(sample.other / 1024.0);
    }
    medians.push_back({median(ui), median(web), median(other)});
    std::printf("%-28s %10.1f %14.1f %14.1f\n", names[m].c_str(), medians[m][0], medians[m][1],
                medians[m][2]);
  }
  std::printf("%-28s %10.3f %14.3f %14.3f\n", "ratio", medians[0][0] / medians[1][0],
              medians[0][1] / medians[1][1], medians[0][2] / medians[1][2]);
}

constexpr auto kRunLimit = std::chrono::seconds(120);

int compare_memory(const std::string& self, int rounds) {
  PrivateDisplay display;
  if (display.name().empty()) return 1;
  const std::vector<std::string> modes = {"idle-kemro", "idle-scheme"};
  const std::vector<std::string> names = {"kemro window shell", "bare window"};
  std::vector<std::vector<Resident>> samples(modes.size());
  std::vector<std::vector<Outcome>> unfinished(modes.size());
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t m = 0; m < modes.size(); ++m) {
      Rates rates;
      Resident resident;
      Outcome outcome = measure(self, modes[m], display.name(), kRunLimit, rates, &resident);
      if (outcome == Outcome::kFinished) {
        samples[m].push_back(resident);
      } else {
        unfinished[m].push_back(outcome);
      }
    }
  }
  print_memory("idle 3 s after 200 calls", rounds, names, samples);
  return report_unfinished(names, unfinished, rounds) ? 0 : 1;
}

// The program as users run it, with the test backend beside it (`shell`), or
// the start-up benchmark's bare window doing the same: the Start page, then
// the backend's page (the backend's own, or `page` as its index.html); the
// memory once the backend's page has been asked for and `idle_time` has
// passed.
enum class Window { kShell, kBare };

Outcome idle_run(Window window, std::string_view page, const std::string& display,
                 std::chrono::seconds idle_time, Resident& resident) {
  platform::TestFolder folder;
  e2e::place_program(folder.path(), KEMRO_PROGRAM, KEMRO_FIXTURE_BACKEND);
  const std::filesystem::path home = folder / "home";
  for (const char* sub : {"home/.config", "home/.local/share", "home/.cache"}) {
    std::filesystem::create_directories(folder / sub);
  }
  const std::filesystem::path record = folder / "record.jsonl";
  std::vector<std::string> environment = {
      "KEMRO_FIXTURE_RECORD=" + record.string(), "HOME=" + home.string(),
      "XDG_CONFIG_HOME=" + (home / ".config").string(),
      "XDG_DATA_HOME=" + (home / ".local/share").string(),
      "XDG_CACHE_HOME=" + (home / ".cache").string()};
  if (!page.empty()) {
    folder.write_file("pages/index.html", page);
    environment.push_back("KEMRO_FIXTURE_PAGES=" + (folder / "pages").string());
  }
  Child child(window == Window::kShell
                  ? std::vector<std::string>{(folder / "kemro").string()}
                  : std::vector<std::string>{KEMRO_BARE_WINDOW, KEMRO_START_PAGE,
                                             (folder / "ormel-backend").string()},
              display, environment);
  // The backend's page has been asked for once the web engine's request
  // (the one with a User-Agent) is in the backend's record.
  const auto page_requested = [&record] {
    for (const auto& entry : fixture::read_records(record, "request")) {
      for (const auto& header : entry["headers"]) {
        if (header[0] == "User-Agent") return true;
      }
    }
    return false;
  };
  const auto deadline = Clock::now() + kRunLimit;
  bool requested = false;
  while (child.running() && !(requested = page_requested()) && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // polling the record
  }
  if (!requested) return child.running() ? Outcome::kTimedOut : Outcome::kFailed;
  std::this_thread::sleep_for(idle_time);  // the idle time being measured
  if (!child.running()) return Outcome::kFailed;
  resident = resident_tree(child.pid());
  return Outcome::kFinished;
}

// Both windows on the test backend's own page, which runs no script, and on
// a page that runs one: the first script of a document starts the web
// engine's script machinery, which the shell's scripts start on any page.
int compare_idle(int rounds, std::chrono::seconds idle_time) {
  PrivateDisplay display;
  if (display.name().empty()) return 1;
  struct Page {
    const char* heading;
    std::string_view html;
  };
  const Page pages[] = {
      {"the backend's page (no script)", ""},
      {"a backend page that runs a script",
       "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Ormel fixture</title></head>"
       "<body><p>Served by the test backend.</p>"
       "<script>document.body.dataset.ready = 'yes';</script></body></html>\n"},
  };
  const std::vector<std::string> names = {"kemro program", "bare window"};
  const Window windows[] = {Window::kShell, Window::kBare};
  bool all_finished = true;
  for (const Page& page : pages) {
    std::vector<std::vector<Resident>> samples(names.size());
    std::vector<std::vector<Outcome>> unfinished(names.size());
    for (int round = 0; round < rounds; ++round) {
      for (std::size_t m = 0; m < names.size(); ++m) {
        Resident resident;
        Outcome outcome = idle_run(windows[m], page.html, display.name(), idle_time, resident);
        if (outcome == Outcome::kFinished) {
          samples[m].push_back(resident);
        } else {
          unfinished[m].push_back(outcome);
        }
      }
    }
    std::string heading = std::string(page.heading) + " shown, idle " +
                          std::to_string(idle_time.count()) + " s";
    print_memory(heading.c_str(), rounds, names, samples);
    all_finished = report_unfinished(names, unfinished, rounds) && all_finished;
  }
  return all_finished ? 0 : 1;
}

int compare(const std::string& self, int rounds) {
  PrivateDisplay display;
  if (display.name().empty()) return 1;

  const std::vector<std::string> modes = {"kemro", "message", "scheme"};
  std::vector<std::vector<double>> sequential(modes.size()), concurrent(modes.size());
  std::vector<std::vector<Outcome>> unfinished(modes.size());
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t m = 0; m < modes.size(); ++m) {
      Rates rates;
      Outcome outcome = measure(self, modes[m], display.name(), kRunLimit, rates);
      if (outcome != Outcome::kFinished) {
        unfinished[m].push_back(outcome);
        continue;
      }
      sequential[m].push_back(rates.sequential);
      concurrent[m].push_back(rates.concurrent);
    }
  }
  std::printf("round trips per second, median of %d alternating runs\n", rounds);
  std::printf("%-44s %12s %12s\n", "", "sequential", "2,000 at once");
  const std::vector<std::string> names = {"kemro bridge (plugin:app|name)", "script message with reply",
                                          "fetch to a custom scheme, fixed answer"};
  for (std::size_t m = 0; m < modes.size(); ++m) {
    std::printf("%-44s %12.0f %12.0f\n", names[m].c_str(), median(sequential[m]), median(concurrent[m]));
  }
  for (std::size_t m = 1; m < modes.size(); ++m) {
    std::printf("kemro / %-36s %12.2f %12.2f\n", names[m].c_str(),
                median(sequential[0]) / median(sequential[m]), median(concurrent[0]) / median(concurrent[m]));
  }
  return report_unfinished(modes, unfinished, rounds) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode.starts_with("idle-")) {
    idle = true;
    mode = mode.substr(5);
  }
  if (mode == "kemro") return run_kemro();
  if (mode == "message") return run_bare(true);
  if (mode == "scheme") return run_bare(false);
  if (mode == "memory") {
    int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    return compare_memory(std::filesystem::canonical("/proc/self/exe").string(), rounds > 0 ? rounds : 5);
  }
  if (mode == "idle") {
    int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    int seconds = argc > 3 ? std::atoi(argv[3]) : 60;
    return compare_idle(rounds > 0 ? rounds : 3, std::chrono::seconds(seconds > 0 ? seconds : 60));
  }
  int rounds = mode.empty() ? 7 : std::atoi(mode.c_str());
  return compare(std::filesystem::canonical("/proc/self/exe").string(), rounds > 0 ? rounds : 7);
}
