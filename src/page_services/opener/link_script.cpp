#include "page_services/opener/opener_service.h"

namespace kemro::page_services::opener {

// Runs in the top frame of every page as its document is created. It watches
// clicks on the window, in the bubble phase, so it sees a click after the
// process-launch service's body listener; a click that one already cancelled
// is left alone. Of the rest it takes primary-button clicks without Meta or
// Alt on the first link of the composed path (links in shadow trees count)
// whose target is exactly "_blank", or any such link with Ctrl or Shift held;
// when the link's address parses with one of the four link schemes, it
// cancels the click and asks the service to open the address. The call is not
// waited for and a failure is shown nowhere.
std::string_view link_script() {
  return R"js((function () {
  'use strict';
  var schemes = ['http:', 'https:', 'mailto:', 'tel:'];

  function firstLink(path) {
    for (var i = 0; i < path.length; i++) {
      var name = path[i].nodeName;
      if (typeof name === 'string' && name.toUpperCase() === 'A') return path[i];
    }
    return null;
  }

  window.addEventListener('click', function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    var link = firstLink(event.composedPath());
    if (!link) return;
    var href = link.href;
    if (typeof href !== 'string' || href === '') return;
    if (!(link.target === '_blank' || event.ctrlKey || event.shiftKey)) return;
    var url;
    try {
      url = new URL(href);
    } catch (error) {
      return;
    }
    if (schemes.indexOf(url.protocol) < 0) return;
    event.preventDefault();
    try {
      Promise.resolve(window.__KEMRO__.invoke('plugin:opener|open_url', { url: url.toString() }))
        .catch(function () {});
    } catch (error) {
      // No bridge in this page: the click stays cancelled.
    }
  });
})();
)js";
}

}  // namespace kemro::page_services::opener
