// What a refused page call with a 4 MiB body costs the shell's main thread,
// before and after the check moved off it, in one run:
//  - before: the shell checked and parsed every call body on the main thread
//    before it looked at the key or the caller, so each refused call held
//    the main thread for one bridge::parse_call of its body; this is timed
//    here on a 4 MiB body with a wrong key.
//  - after: the shell itself, with a page that makes granted calls alone and
//    then while eight refused calls with 4 MiB bodies are in flight at any
//    time. It reports the granted round trips (median, longest) and the
//    longest the main loop was held during the flood (the longest gap
//    between the ticks of a 2 ms timer).
// Run under a display (the _run target uses xvfb-run), once with the page
// bridge extension beside the program and once from a copy without it (the
// bridge scheme).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/fatal.h"
#include "bench_shell.h"
#include "run_limit.h"
#include "test_assets.h"
#include "window_shell/application.h"
#include "window_shell/bridge.h"
#include "window_shell/internals.h"

namespace {

using namespace kemro;

constexpr std::size_t kBodyBytes = 4 * 1024 * 1024 - 4096;

void time_the_check_on_the_main_thread() {
  const std::string key = shell::bridge::generate_key();
  const std::string body = R"({"key":")" + std::string(64, '0') +
                           R"(","cmd":"plugin:app|name","args":{"t":")" +
                           std::string(kBodyBytes, 'a') + R"("}})";
  std::vector<double> times;
  for (int round = 0; round < 20; ++round) {
    auto started = std::chrono::steady_clock::now();
    auto parsed = shell::bridge::parse_call(body, key);
    times.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
            .count());
    if (parsed) fatal_stop("refused_call_bench: the wrong key was accepted");
  }
  std::sort(times.begin(), times.end());
  std::printf(
      "before: one refused call held the main thread %.2f ms (median of 20; "
      "longest %.2f ms)\n",
      times[times.size() / 2], times.back());
  std::fflush(stdout);
}

constexpr std::string_view kPage = R"html(<!DOCTYPE html><html><head><meta charset="UTF-8">
<title>bench</title></head><body><script>
const granted = () => window.__KEMRO__.invoke('plugin:app|name', {});
const big = 'a'.repeat(4 * 1024 * 1024 - 4096);
async function roundTrips(count) {
  const times = [];
  for (let i = 0; i < count; ++i) {
    const started = performance.now();
    await granted();
    times.push(performance.now() - started);
  }
  times.sort((a, b) => a - b);
  return { median: times[times.length >> 1], longest: times[times.length - 1] };
}
(async function () {
  for (let i = 0; i < 100; ++i) await granted();
  const alone = await roundTrips(300);
  let flooding = true, refused = 0;
  const refusedCall = () => window.__KEMRO__.invoke('plugin:shell|execute', { program: big })
    .then(null, () => { ++refused; if (flooding) refusedCall(); });
  for (let i = 0; i < 8; ++i) refusedCall();
  while (refused < 8) await new Promise((done) => setTimeout(done, 5));
  document.title = 'flood';
  const started = performance.now();
  const before = refused;
  const during = await roundTrips(300);
  const perSecond = (refused - before) / ((performance.now() - started) / 1000);
  flooding = false;
  document.title = 'result ' + JSON.stringify({ alone, during, refusedPerSecond: Math.round(perSecond) });
})();
</script></body></html>
)html";

gint64 last_tick = 0;
gint64 longest_gap = 0;
bool measuring = false;

void on_title(WebKitWebView* view, GParamSpec*, gpointer) {
  const char* title = webkit_web_view_get_title(view);
  if (title == nullptr) return;
  if (std::strcmp(title, "flood") == 0) {
    measuring = true;
    last_tick = g_get_monotonic_time();
    return;
  }
  if (std::strncmp(title, "result ", 7) != 0) return;
  std::printf("after: %s; the main loop was held at most %.2f ms during the flood\n", title + 7,
              static_cast<double>(longest_gap) / 1000.0);
  std::fflush(stdout);
  _exit(0);
}

[[noreturn]] void run_shell() {
  using namespace kemro::shell;
  WindowConfig window;
  window.label = "main";
  window.title = "bench";
  window.url = WindowUrl{WindowUrl::Kind::kApplicationPage, "bench.html"};
  Context context;
  context.config.product_name = "Kemro";
  context.package_info.name = "Kemro";
  context.config.windows.push_back(window);
  context.assets = e2e::make_asset_table({{"/bench.html", std::string(kPage)}});
  bench::grant_app_name_to_main(context, "refused_call_bench");
  Builder builder;
  builder.setup([](AppHandle& app) -> Result<void> {
    if (WebKitWebView* view = app.internals().native_webview("main")) {
      bench::listen_for_title(view, on_title);
    }
    g_timeout_add(
        2,
        +[](gpointer) -> gboolean {
          const gint64 now = g_get_monotonic_time();
          if (measuring) longest_gap = std::max(longest_gap, now - last_tick);
          last_tick = now;
          return G_SOURCE_CONTINUE;
        },
        nullptr);
    return {};
  });
  auto app = std::move(builder).build(std::move(context));
  if (!app) fatal_stop("refused_call_bench: " + app.error().message());
  std::move(*app).run([](AppHandle&, const RunEvent&) {});
}

}  // namespace

int main() {
  // The whole run, both halves, is bounded: a shell that never reports ends
  // the benchmark as not finished instead of holding whoever started it.
  auto run = bench::watch("refused_call_bench", std::chrono::seconds(300));
  time_the_check_on_the_main_thread();
  run_shell();
}
