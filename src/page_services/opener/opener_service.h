// The opener service ("opener"): pages reach it as "plugin:opener|COMMAND" to
// open an address or a file with the system's default handler, or to show an
// item in the file manager.
//
//   open_url {url}            opens the address when the call's scopes allow
//                             it ("url" values; no scope: refused)
//   open_path {path}          opens the file when the call's scopes allow its
//                             resolved path ("path" values; no scope: refused)
//   reveal_item_in_dir {path} or {paths: [...]}
//                             shows the existing items in their folder
//
// The scopes of a call are its command scopes followed by the service's
// global scope. Pages cannot choose the program that opens something: a
// `with` argument is refused.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "page_services/opener/scope.h"
#include "window_shell/page_service.h"

namespace kemro::page_services::opener {

// All methods run on the main thread.
class OpenerService final : public kemro::shell::PageService {
 public:
  std::string_view name() const override { return "opener"; }

  // The link script, top frame only.
  std::vector<kemro::shell::PageScript> page_scripts() const override;

  void invoke(kemro::shell::AppHandle& app, kemro::shell::Invocation invocation) override;
  // The work of `invoke`, which needs nothing of the application: answers
  // through the invocation's responder before it returns.
  void handle(const kemro::shell::Invocation& invocation) const;
};

std::unique_ptr<kemro::shell::PageService> make_opener_service();

// The link script: diverts primary-button clicks on "_blank" links, and
// Ctrl- or Shift-clicks on any link, with one of the four link schemes to
// "plugin:opener|open_url".
std::string_view link_script();

}  // namespace kemro::page_services::opener
