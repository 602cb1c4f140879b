// The pages of the shell's end-to-end tests, served both by the test app from
// its asset table and by the tests' HTTP server (for pages of other origins).
#pragma once

#include <string_view>

namespace kemro::e2e::pages {

// A page of one flat colour, #18c050, for the screenshot tests.
inline constexpr std::string_view kGreenColour = "#18c050";
inline constexpr std::string_view kGreen = R"html(<!DOCTYPE html>
<html><head><meta charset="UTF-8"><title>green</title>
<style>html, body { margin: 0; height: 100%; background: #18c050; }</style>
</head><body></body></html>
)html";

// A page whose script never ends, so the engine never renders it.
inline constexpr std::string_view kStuck = R"html(<!DOCTYPE html>
<html><head><meta charset="UTF-8"><title>stuck</title></head>
<body><script>for (;;) {}</script></body></html>
)html";

// The step runner. Query parameters:
//   steps: JSON list; each step is one of
//     {"cmd": KEY, "args": {...}}            a call through window.__KEMRO__.invoke
//     {"cmd": KEY, "args": {...}, "nowait": true}  the same, not awaited
//     {"raw": TEXT} | {"bytes": [..]} | {"repeat": [TEXT, N]}  a hand-made POST
//                                            to the bridge, without the key
//     {"eval": EXPRESSION}                   the expression's (awaited) value
//     {"cmd": KEY, "idFromPrevious": true}   args {"id": the previous step's value}
//     {"cmd": KEY, "callback": true}         registers a page callback, calls KEY
//                                            with {"id": its id} and gives the
//                                            payload the callback receives
//   then:  an address to go to once the steps are done;
//   frame: an address to load in an iframe; once the frame has reported,
//          the title becomes "frame " + {"top": results, "frame": its results}
//          instead of "done ...".
// The results, in step order, become the title "done " + JSON (in a frame:
// posted to the parent). A call gives {"ok": true, "value": V} or
// {"ok": false, "error": E} (E the rejection: a string, or "thrown: ..." for
// anything else); a raw POST gives {"status": N, "text": T}.
inline constexpr std::string_view kRunner = R"html(<!DOCTYPE html>
<html><head><meta charset="UTF-8"><title>runner</title>
<style>html, body { margin: 0; height: 100%; background: #18c050; }</style>
</head><body><script>
let previous;
async function runStep(step) {
  try {
    if (step.eval !== undefined) return { ok: true, value: await eval(step.eval) };
    if (step.callback) {
      const payload = new Promise((resolve) => {
        const id = window.__KEMRO__.callback(resolve, true);
        window.__KEMRO__.invoke(step.cmd, { id }).catch((error) => resolve('call failed: ' + error));
      });
      const late = new Promise((resolve) => setTimeout(() => resolve('no callback'), 5000));
      return { ok: true, value: await Promise.race([payload, late]) };
    }
    if (step.idFromPrevious) step.args = { id: previous.value };
    if (step.raw !== undefined || step.bytes !== undefined || step.repeat !== undefined) {
      let body = step.raw;
      if (step.bytes) body = new Uint8Array(step.bytes);
      if (step.repeat) body = step.repeat[0].repeat(step.repeat[1]);
      const response = await fetch('kemro-ipc://localhost/', { method: 'POST', body });
      return { status: response.status, text: await response.text() };
    }
    if (!window.__KEMRO__) return { ok: false, error: 'no bridge' };
    const call = window.__KEMRO__.invoke(step.cmd, step.args);
    if (step.nowait) return { ok: true, value: 'sent' };
    return { ok: true, value: await call };
  } catch (error) {
    return { ok: false, error: typeof error === 'string' ? error : 'thrown: ' + String(error) };
  }
}
(async function () {
  const params = new URLSearchParams(location.search);
  let frameReport = null;
  if (params.get('frame')) {
    frameReport = new Promise((resolve) => {
      window.addEventListener('message', (event) => resolve(JSON.parse(event.data)));
    });
    const frame = document.createElement('iframe');
    frame.src = params.get('frame');
    document.body.appendChild(frame);
  }
  const steps = JSON.parse(params.get('steps') || '[]');
  const results = [];
  for (const step of steps) {
    previous = await runStep(step);
    results.push(previous);
  }
  const report = JSON.stringify(results);
  if (window !== window.top) {
    window.parent.postMessage(report, '*');
  } else if (frameReport) {
    document.title = 'frame ' + JSON.stringify({ top: results, frame: await frameReport });
  } else if (steps.length > 0) {
    document.title = 'done ' + report;
  }
  if (params.get('then')) location.href = params.get('then');
})();
</script></body></html>
)html";

}  // namespace kemro::e2e::pages
