// The page of the built-in services' end-to-end tests: a step runner served
// from the test app's asset table. It asks the app for its steps
// ("plugin:report|steps"), runs them in order and hands the results back
// ("plugin:report|done"). A step is one of
//   {"cmd": KEY, "args": {...}}       a call through the bridge; an argument
//                                     {"$": [N, key...]} stands for the value
//                                     of step N (and the keys below it); with
//                                     "until_not": V, made again (after a
//                                     short pause) until its value is not V
//   {"listen": EVENT, "as": NAME, "target"?: T}
//                                     plugin:event|listen with a callback
//                                     that records what reaches it
//   {"unlisten": NAME, "event": EVENT}  plugin:event|unlisten for it
//   {"received": NAME}                what reached the listener NAME so far
//   {"await": NAME, "count": N}       waits until N deliveries have reached
//                                     the listener NAME; answers them
//   {"sleep": MS}
//   {"png": [W, H]}                   the bytes of a PNG drawn on a canvas:
//                                     red, with a blue top-left pixel
// Each result is {"ok": true, "value": V} or {"ok": false, "error": E}.
#pragma once

#include <string_view>

namespace kemro::e2e::services_pages {

inline constexpr std::string_view kRunner = R"html(<!DOCTYPE html>
<html><head><meta charset="UTF-8"><title>services</title>
<style>html, body { margin: 0; height: 100%; background: #202830; }</style>
</head><body><script>
const bridge = window.__KEMRO__;
const received = {};
const listenerIds = {};
function substitute(value, results) {
  if (Array.isArray(value)) return value.map((v) => substitute(v, results));
  if (value !== null && typeof value === 'object') {
    if ('$' in value) {
      const path = [].concat(value['$']);
      let found = results[path[0]].value;
      for (const key of path.slice(1)) found = found[key];
      return found;
    }
    const copy = {};
    for (const key of Object.keys(value)) copy[key] = substitute(value[key], results);
    return copy;
  }
  return value;
}
async function png(width, height) {
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const context = canvas.getContext('2d');
  context.fillStyle = 'rgb(255, 0, 0)';
  context.fillRect(0, 0, width, height);
  context.fillStyle = 'rgb(0, 0, 255)';
  context.fillRect(0, 0, 1, 1);
  const blob = await new Promise((done) => canvas.toBlob(done, 'image/png'));
  return Array.from(new Uint8Array(await blob.arrayBuffer()));
}
function pause(ms) { return new Promise((done) => setTimeout(done, ms)); }
async function runStep(step, results) {
  try {
    if (step.png) return { ok: true, value: await png(step.png[0], step.png[1]) };
    if (step.sleep) {
      await pause(step.sleep);
      return { ok: true, value: null };
    }
    if (step.received) return { ok: true, value: (received[step.received] || []).slice() };
    if (step.await) {
      while ((received[step.await] || []).length < step.count) await pause(20);
      return { ok: true, value: received[step.await].slice() };
    }
    if (step.listen) {
      const name = step.as || step.listen;
      received[name] = [];
      const handler = bridge.callback((payload) => received[name].push(payload));
      const args = { event: step.listen, handler };
      if (step.target !== undefined) args.target = step.target;
      listenerIds[name] = await bridge.invoke('plugin:event|listen', args);
      return { ok: true, value: listenerIds[name] };
    }
    if (step.unlisten) {
      const args = { event: step.event, eventId: listenerIds[step.unlisten] };
      return { ok: true, value: await bridge.invoke('plugin:event|unlisten', args) };
    }
    const args = substitute(step.args || {}, results);
    let value = await bridge.invoke(step.cmd, args);
    if ('until_not' in step) {
      while (JSON.stringify(value) === JSON.stringify(step.until_not)) {
        await pause(20);
        value = await bridge.invoke(step.cmd, args);
      }
    }
    return { ok: true, value };
  } catch (error) {
    return { ok: false, error: typeof error === 'string' ? error : 'thrown: ' + String(error) };
  }
}
(async function () {
  const steps = await bridge.invoke('plugin:report|steps', {});
  const results = [];
  for (const step of steps) results.push(await runStep(step, results));
  await bridge.invoke('plugin:report|done', { results });
})();
</script></body></html>
)html";

}  // namespace kemro::e2e::services_pages
