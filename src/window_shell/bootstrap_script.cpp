#include "window_shell/bootstrap_script.h"

#include "window_shell/bridge.h"

namespace kemro::shell {

namespace {

// The script is "HEAD + transport + BODY + TAIL": HEAD opens the function
// and holds the key, the transport defines `send(body)` → Promise of the
// answer text, BODY defines `__KEMRO__`.
//
// The engine can run the script again in a global whose page script has
// already run (document.open() with document.write(), a javascript: address,
// a document back from the page cache). The guard must then find the bridge
// without asking anything the page can replace: `in` on the global is the
// engine's own lookup, and `__KEMRO__` is a non-configurable property that
// page script cannot delete, so once defined it is always found and the
// script stops before it takes anything from the global or touches the key.
// In a new global the script runs before any page script, so what it
// captures below is the engine's own.
constexpr std::string_view kHead = R"js(
  'use strict';
  if ('__KEMRO__' in window) return;
  var KEY = ")js";

// Through a fetch to the bridge scheme. 'unsafe-url': the engine sends the
// calling document's own address as the Referer whatever referrer policy the
// page chose, so the shell can judge the call by it.
constexpr std::string_view kFetchTransport = R"js(";
  var fetchBound = Function.prototype.bind.call(window.fetch, window);
  function send(body) {
    return fetchBound(ENDPOINT, { __proto__: null, method: 'POST', body: body, cache: 'no-store',
                                  referrerPolicy: 'unsafe-url' })
      .then(function (response) { return response.text(); },
            function () { throw 'page-call bridge unavailable'; });
  }
)js";

// Through the web-process extension's native `post(body, done)`.
constexpr std::string_view kNativeTransport = R"js(";
  var PromiseType = Promise;
  function send(body) {
    return new PromiseType(function (done) { post(body, done); });
  }
)js";

constexpr std::string_view kBody = R"js(
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var toText = String;
  var randomValues = Function.prototype.bind.call(crypto.getRandomValues, crypto);
  var rejected = Function.prototype.bind.call(Promise.reject, Promise);
  var defineProperty = Object.defineProperty;
  var freeze = Object.freeze;
  var callbacks = new Map();

  function invoke(cmd, args) {
    var body;
    try {
      // Built by concatenation: no object holding the key is ever handed to
      // a function page script could have replaced.
      body = '{"key":"' + KEY + '","cmd":' + stringify(toText(cmd)) + ',"args":' +
          (args === undefined ? '{}' : stringify(args)) + '}';
    } catch (error) {
      return rejected(toText(error));
    }
    return send(body).then(function (text) {
      var answer;
      try { answer = parse(text); } catch (error) { throw 'invalid answer from the shell'; }
      if (answer && answer.ok === true) return answer.value;
      throw (answer && typeof answer.error === 'string') ? answer.error : 'invalid answer from the shell';
    });
  }

  function callback(fn, once) {
    var words = new Uint32Array(2);
    var id;
    do {
      randomValues(words);
      id = (words[0] & 0x1fffff) * 4294967296 + words[1];
    } while (id === 0 || callbacks.has(id));
    callbacks.set(id, { fn: fn, once: !!once });
    return id;
  }

  function unregisterCallback(id) { callbacks.delete(id); }

  function runCallback(id, payload) {
    var entry = callbacks.get(id);
    if (!entry) return;
    if (entry.once) callbacks.delete(id);
    entry.fn(payload);
  }

  defineProperty(window, '__KEMRO__', {
    value: freeze({ invoke: invoke, callback: callback, unregisterCallback: unregisterCallback,
                    runCallback: runCallback }),
    writable: false, enumerable: false, configurable: false
  });
)js";

std::string assemble(std::string_view open, std::string_view key, std::string_view transport,
                     std::string_view close) {
  std::string script(open);
  script += kHead;
  script += key;
  script += transport;
  script += kBody;
  script += close;
  return script;
}

}  // namespace

std::string bootstrap_script(std::string_view key) {
  std::string endpoint = "\";\n  var ENDPOINT = \"" + std::string(bridge::kBridgeEndpoint);
  return assemble("(function () {", key, endpoint + std::string(kFetchTransport), "})();\n");
}

std::string native_bootstrap_script(std::string_view key) {
  return assemble("(function (post) {", key, kNativeTransport, "})\n");
}

std::string page_callback_script(std::uint64_t callback_id, const nlohmann::json& payload) {
  return "window.__KEMRO__ && window.__KEMRO__.runCallback(" + std::to_string(callback_id) + ", " +
         payload.dump(-1, ' ', /*ensure_ascii=*/true, nlohmann::json::error_handler_t::replace) +
         ");";
}

}  // namespace kemro::shell
