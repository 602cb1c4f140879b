// The bridge's bootstrap script, run in the top frame of every page at
// document start, before any script of the page's own. It defines the
// read-only `window.__KEMRO__`:
//   invoke(cmd, args) → Promise: resolves with the answer's JSON value, or
//                      rejects with the error message as a string;
//   callback(fn, once) → id: registers `fn` for the shell to call (the id is
//                      random, so an id of an earlier document never reaches
//                      a later one);
//   unregisterCallback(id);
//   runCallback(id, payload): how the shell calls a registered callback.
// The page-call key lives only in the script's closure; fetch (or the
// native post), JSON and the other functions it relies on are captured
// before page script runs, and the request is built so that nothing page
// script can hook sees the key.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kemro::shell {

// The bootstrap script's source for `key` (64 hex digits), calling through
// a fetch to the bridge scheme; run as a user script.
std::string bootstrap_script(std::string_view key);

// The same script as a function expression of one argument, the native
// `post(body, done)` of the page bridge's web-process extension, which the
// extension calls for each new document of a main frame.
std::string native_bootstrap_script(std::string_view key);

// A script that calls the page callback `callback_id` with `payload`; does
// nothing in a document that has no such callback.
std::string page_callback_script(std::uint64_t callback_id, const nlohmann::json& payload);

}  // namespace kemro::shell
