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
//
// The page warms up with 200 calls, then makes 3,000 calls one after the
// other and then 2,000 calls at once, and reports both rates. With "idle"
// (modes idle-kemro, idle-scheme) it stops after the warm-up and reports
// "result 0 0".
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/fatal.h"
#include "test_assets.h"
#include "window_shell/application.h"
#include "window_shell/internals.h"

extern char** environ;

namespace {

using namespace kemro;

// The measuring page; CALL is the expression of one call's promise.
std::string bench_page(std::string_view call) {
  return R"html(<!DOCTYPE html><html><head><meta charset="UTF-8"><title>bench</title></head>
<body><script>
const call = () => )html" + std::string(call) + R"html(;
(async function () {
  for (let i = 0; i < 200; ++i) await call();
  if (location.search === '?idle') { document.title = 'result 0 0'; return; }
  let started = performance.now();
  for (let i = 0; i < 3000; ++i) await call();
  const sequential = 3000 / ((performance.now() - started) / 1000);
  started = performance.now();
  await Promise.all(Array.from({ length: 2000 }, call));
  const concurrent = 2000 / ((performance.now() - started) / 1000);
  document.title = 'result ' + sequential.toFixed(0) + ' ' + concurrent.toFixed(0);
})();
</script></body></html>
)html";
}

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
  context.assets = e2e::make_asset_table(
      {{"/bench.html", bench_page("window.__KEMRO__.invoke('plugin:app|name', {})")}});
  acl::ResolvedEntry entry;
  entry.context = acl::LocalContext{};
  auto label = acl::LabelPattern::compile("main");
  if (!label) fatal_stop("bridge_bench: label pattern");
  entry.windows.push_back(*label);
  context.authority.allowed_commands["plugin:app|name"].push_back(std::move(entry));
  Builder builder;
  builder.setup([](AppHandle& app) -> Result<void> {
    if (WebKitWebView* view = app.internals().native_webview("main")) {
      g_signal_connect(view, "notify::title", G_CALLBACK(on_title), nullptr);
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
  static std::string page = bench_page(
      message ? "window.webkit.messageHandlers.bench.postMessage({cmd: 'plugin:app|name', args: {}})"
              : "fetch('benchipc://localhost/', {method: 'POST', body: '{\"cmd\":\"plugin:app|name\"}'})"
                ".then((response) => response.text())");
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
  webkit_web_view_load_uri(view, idle ? "bench://localhost/bench.html?idle" : "bench://localhost/bench.html");
  gtk_main();
  return 1;
}

// ---- the comparison ----------------------------------------------------------

struct Rates {
  double sequential = 0, concurrent = 0;
};

// Resident memory (KiB) of `pid` and of each of its descendants, by
// command name, from /proc.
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

// Runs `self mode` on `display` until it reports; with `resident`, measures
// its processes' memory 3 s after the report and then stops it.
bool measure(const std::string& self, const std::string& mode, const std::string& display, Rates& rates,
             Resident* resident = nullptr) {
  int out[2];
  if (pipe(out) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "DISPLAY=", 8) != 0) env_strings.emplace_back(*e);
  }
  env_strings.push_back("DISPLAY=" + display);
  std::vector<char*> envs;
  for (auto& e : env_strings) envs.push_back(e.data());
  envs.push_back(nullptr);
  std::string mode_copy = mode, self_copy = self;
  char* args[] = {self_copy.data(), mode_copy.data(), nullptr};
  pid_t pid = -1;
  int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, args, envs.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string text;
  char buffer[256];
  ssize_t got;
  while ((got = read(out[0], buffer, sizeof buffer)) > 0) {
    text.append(buffer, static_cast<size_t>(got));
    if (resident != nullptr && spawned == 0 && text.find('\n') != std::string::npos) {
      sleep(3);
      *resident = resident_tree(pid);
      kill(pid, SIGKILL);
    }
  }
  close(out[0]);
  if (spawned != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return std::sscanf(text.c_str(), "result %lf %lf", &rates.sequential, &rates.concurrent) == 2;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

pid_t xvfb = -1;

void stop_display() {
  if (xvfb <= 0) return;
  kill(xvfb, SIGTERM);
  waitpid(xvfb, nullptr, 0);
}

// Starts Xvfb on a free display; its name, or "" when it does not start.
std::string start_display() {
  int display_pipe[2];
  if (pipe(display_pipe) != 0) return "";
  std::string fd_text = std::to_string(display_pipe[1]);
  std::vector<std::string> xvfb_args = {"/usr/bin/Xvfb", "-displayfd", fd_text, "-screen", "0",
                                        "1280x1024x24", "-nolisten", "tcp"};
  std::vector<char*> args;
  for (auto& a : xvfb_args) args.push_back(a.data());
  args.push_back(nullptr);
  if (posix_spawn(&xvfb, args[0], nullptr, nullptr, args.data(), environ) != 0) return "";
  close(display_pipe[1]);
  char buffer[16] = {};
  ssize_t got = read(display_pipe[0], buffer, sizeof buffer - 1);
  close(display_pipe[0]);
  if (got <= 0) return "";
  return ":" + std::string(buffer, buffer + std::strcspn(buffer, "\n"));
}

int compare_memory(const std::string& self, int rounds) {
  std::string display = start_display();
  if (display.empty()) return 1;
  const std::vector<std::string> modes = {"idle-kemro", "idle-scheme"};
  std::vector<std::vector<double>> ui(2), web(2), other(2);
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t m = 0; m < modes.size(); ++m) {
      Rates rates;
      Resident resident;
      if (!measure(self, modes[m], display, rates, &resident)) continue;
      ui[m].push_back(resident.ui / 1024.0);
      web[m].push_back(resident.web / 1024.0);
      other[m].push_back(resident.other / 1024.0);
    }
  }
  std::printf("resident memory (MiB), median of %d alternating runs, idle after 200 calls\n", rounds);
  std::printf("%-28s %10s %14s %14s\n", "", "UI process", "web process", "other children");
  const char* names[] = {"kemro window shell", "bare window"};
  for (std::size_t m = 0; m < 2; ++m) {
    std::printf("%-28s %10.1f %14.1f %14.1f\n", names[m], median(ui[m]), median(web[m]), median(other[m]));
  }
  stop_display();
  std::printf("%-28s %10.3f %14.3f %14.3f\n", "ratio", median(ui[0]) / median(ui[1]),
              median(web[0]) / median(web[1]), median(other[0]) / median(other[1]));
  return 0;
}

int compare(const std::string& self, int rounds) {
  std::string display = start_display();
  if (display.empty()) return 1;

  const std::vector<std::string> modes = {"kemro", "message", "scheme"};
  std::vector<std::vector<double>> sequential(modes.size()), concurrent(modes.size());
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t m = 0; m < modes.size(); ++m) {
      Rates rates;
      if (!measure(self, modes[m], display, rates)) {
        std::fprintf(stderr, "bridge_bench: %s gave no result\n", modes[m].c_str());
        continue;
      }
      sequential[m].push_back(rates.sequential);
      concurrent[m].push_back(rates.concurrent);
    }
  }
  stop_display();
  std::printf("round trips per second, median of %d alternating runs\n", rounds);
  std::printf("%-44s %12s %12s\n", "", "sequential", "2,000 at once");
  const char* names[] = {"kemro bridge (plugin:app|name)", "script message with reply",
                         "fetch to a custom scheme, fixed answer"};
  for (std::size_t m = 0; m < modes.size(); ++m) {
    std::printf("%-44s %12.0f %12.0f\n", names[m], median(sequential[m]), median(concurrent[m]));
  }
  for (std::size_t m = 1; m < modes.size(); ++m) {
    std::printf("kemro / %-36s %12.2f %12.2f\n", names[m], median(sequential[0]) / median(sequential[m]),
                median(concurrent[0]) / median(concurrent[m]));
  }
  return 0;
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
  int rounds = mode.empty() ? 7 : std::atoi(mode.c_str());
  return compare(std::filesystem::canonical("/proc/self/exe").string(), rounds > 0 ? rounds : 7);
}
