// What the bridge benchmarks' shells share. Main thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "base/fatal.h"
#include "window_shell/application.h"

namespace kemro::bench {

// Grants `plugin:app|name` to the window "main" for the shell's own pages;
// `bench` names the benchmark in the fatal stop a label that does not
// compile would be.
inline void grant_app_name_to_main(shell::Context& context, const std::string& bench) {
  shell::acl::ResolvedEntry entry;
  entry.context = shell::acl::LocalContext{};
  auto label = shell::acl::LabelPattern::compile("main");
  if (!label) fatal_stop(bench + ": label pattern");
  entry.windows.push_back(*label);
  context.authority.allowed_commands["plugin:app|name"].push_back(std::move(entry));
}

// Calls `on_title` at every title change of `view`, and once now: the
// start-up hook runs once the page is on the screen, so the page may have
// set its title already.
inline void listen_for_title(WebKitWebView* view, void (*on_title)(WebKitWebView*, GParamSpec*, gpointer)) {
  g_signal_connect(view, "notify::title", G_CALLBACK(on_title), nullptr);
  on_title(view, nullptr, nullptr);
}

}  // namespace kemro::bench
