// The pages of the links test app. Every page reports what happens in it
// through "plugin:probe|report", which the app writes to its standard output.
#pragma once

#include <string_view>

namespace kemro::e2e::links {

// A column of links, one per case, each 32 pixels high. On load the page
// reports its address and the centre of every link (and of the link inside
// the shadow tree of #shadow and of the one in the frame #frame); then it
// reports every mouseup, click and auxclick as the window finally sees it,
// with the id of the innermost element on the composed path that has one and
// whether the default action was cancelled, and every click in the frame as
// "frame-click".
inline constexpr std::string_view kLinksPage = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>links</title>
<style>
  body { margin: 0; font: 14px sans-serif; }
  a, x-shadow { display: block; height: 32px; line-height: 32px; margin: 2px 8px; width: 400px;
                background: #ddd; }
</style></head>
<body>
<a id="blank-https" href="https://blank.example/page?q=1" target="_blank">blank https</a>
<a id="blank-alt" href="https://alt.example/" target="_blank">blank https, Alt held</a>
<a id="blank-mailto-short" href="mailto:x" target="_blank">mailto:x</a>
<a id="blank-mailto" href="mailto:someone@example.org" target="_blank">mailto</a>
<a id="blank-bare-host" href="https://h" target="_blank">bare host</a>
<a id="backend-ctrl" href="http://127.0.0.1:9/own/page">own page, Ctrl</a>
<a id="backend-shift" href="http://127.0.0.1:9/own/other">own page, Shift</a>
<a id="plain-ctrl-alt" href="https://ctrl-alt.example/">Ctrl+Alt</a>
<a id="blank-middle" href="https://middle.example/" target="_blank">middle button</a>
<a id="caps-blank" href="https://caps.example/" target="_BLANK">_BLANK</a>
<a id="blank-ftp" href="ftp://ftp.example/file" target="_blank">ftp</a>
<a id="blank-inner" href="https://outer.example/" target="_blank"><span id="inner-span">inner span</span></a>
<x-shadow id="shadow"></x-shadow>
<iframe id="frame" style="display:block;border:0;margin:2px 8px;width:400px;height:40px"
  srcdoc="<body style='margin:0'><a id='frame-link' href='https://frame.example/' target='_blank'
  style='display:block;height:32px'>in a frame</a><script>
  addEventListener('click', function (event) {
    parent.postMessage({ event: 'frame-click', prevented: event.defaultPrevented }, '*');
  });</script></body>"></iframe>
<script>
  'use strict';
  function report(fact) {
    return window.__KEMRO__.invoke('plugin:probe|report', fact);
  }
  var host = document.getElementById('shadow');
  var root = host.attachShadow({ mode: 'open' });
  root.innerHTML = '<a id="shadow-link" href="https://shadow.example/" ' +
      'style="display:block;height:32px">in a shadow tree</a>';

  function centre(element) {
    var box = element.getBoundingClientRect();
    return [Math.round(box.left + box.width / 2), Math.round(box.top + box.height / 2)];
  }
  function innermostId(event) {
    var path = event.composedPath();
    for (var i = 0; i < path.length; i++) if (path[i].id) return path[i].id;
    return '';
  }
  ['mouseup', 'click', 'auxclick'].forEach(function (type) {
    window.addEventListener(type, function (event) {
      report({ event: type, id: innermostId(event), button: event.button,
               prevented: event.defaultPrevented });
    });
  });
  window.addEventListener('message', function (event) {
    if (event.data && event.data.event === 'frame-click') report(event.data);
  });
  window.addEventListener('load', function () {
    var links = {};
    document.querySelectorAll('a').forEach(function (a) { links[a.id] = centre(a); });
    links['inner-span'] = centre(document.getElementById('inner-span'));
    links['shadow-link'] = centre(root.getElementById('shadow-link'));
    var frame = document.getElementById('frame');
    var inFrame = centre(frame.contentDocument.getElementById('frame-link'));
    var frameBox = frame.getBoundingClientRect();
    links['frame-link'] = [Math.round(frameBox.left) + inFrame[0], Math.round(frameBox.top) + inFrame[1]];
    report({ event: 'loaded', href: location.href, links: links });
  });
</script>
</body></html>
)html";

// Calls the opener's `open_url` and `open_path` directly with allowed and
// refused arguments and reports each answer.
inline constexpr std::string_view kCallsPage = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>calls</title></head><body><script>
  'use strict';
  var bridge = window.__KEMRO__;
  function attempt(command, args) {
    return bridge.invoke(command, args).then(
      function () { return { command: command, args: args, ok: true }; },
      function (error) { return { command: command, args: args, ok: false, error: String(error) }; });
  }
  bridge.invoke('plugin:probe|home', {}).then(function (home) {
    return Promise.all([
      attempt('plugin:opener|open_url', { url: 'https://direct.example/x' }),
      attempt('plugin:opener|open_url', { url: 'file:///etc/passwd' }),
      attempt('plugin:opener|open_path', { path: home + '/note.txt' }),
      attempt('plugin:opener|open_path', { path: home + '/../../../../../../../../../../etc/passwd' }),
      attempt('plugin:shell|open', { path: 'https://shell.example/' }),
      attempt('plugin:shell|open', { path: 'mailto:a' }),
      attempt('plugin:shell|execute', { program: 'sh', args: ['-c', 'true'] }),
    ]);
  }).then(function (answers) {
    bridge.invoke('plugin:probe|report', { event: 'calls', answers: answers });
  });
</script></body></html>
)html";

}  // namespace kemro::e2e::links
