#include "page_services/shell/shell_service.h"

namespace kemro::page_services::shell {

// Runs in the top frame of every page as its document is created. Once the
// document is interactive it watches clicks on the body; for the innermost
// link around the click target whose resolved address starts with one of the
// four link schemes and whose target is exactly "_blank", it cancels the
// click and asks the service to open the address. Buttons and modifier keys
// are not looked at. The call is not waited for and a failure is shown
// nowhere.
std::string_view link_script() {
  return R"js((function () {
  'use strict';
  var schemes = ['http://', 'https://', 'mailto:', 'tel:'];

  function innermostLink(node) {
    for (var element = node; element; element = element.parentElement) {
      if (typeof element.matches === 'function' && element.matches('a')) return element;
    }
    return null;
  }

  function onClick(event) {
    var link = innermostLink(event.target);
    if (!link) return;
    var href = link.href;
    if (typeof href !== 'string' || href === '') return;
    var known = schemes.some(function (prefix) { return href.indexOf(prefix) === 0; });
    if (!known || link.target !== '_blank') return;
    try {
      Promise.resolve(window.__KEMRO__.invoke('plugin:shell|open', { path: href }))
        .catch(function () {});
    } catch (error) {
      // No bridge in this page: the click is still cancelled.
    }
    event.preventDefault();
  }

  function watchBody() {
    if (document.body) document.body.addEventListener('click', onClick);
  }

  if (document.readyState === 'interactive' || document.readyState === 'complete') {
    watchBody();
  } else {
    document.addEventListener('DOMContentLoaded', watchBody, true);
  }
})();
)js";
}

}  // namespace kemro::page_services::shell
