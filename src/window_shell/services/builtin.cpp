/*
 * Builds the list of built-in page services that the runtime registers. The runtime sets services
 * up in registration order, so the order of the pushes below is also their set-up order. Two of
 * the services share an event hub and three share a resource table.
 */
#include "window_shell/services/builtin.h"

#include "window_shell/services/app_service.h"
#include "window_shell/services/event_service.h"
#include "window_shell/services/image_service.h"
#include "window_shell/services/menu_service.h"
#include "window_shell/services/path_service.h"
#include "window_shell/services/resource_table.h"
#include "window_shell/services/resources_service.h"
#include "window_shell/services/webview_service.h"
#include "window_shell/services/window_service.h"

namespace kemro::shell {

std::vector<std::unique_ptr<PageService>> make_builtin_services() {
  // One event hub and one resource table serve every service that needs them.
  auto events = std::make_shared<services::EventHub>();
  // ResourcesService, ImageService and MenuService all receive this same table, so each sees what
  // the others put in it.
  auto resources = std::make_shared<services::ResourceTable>();
  std::vector<std::unique_ptr<PageService>> list;
  list.push_back(std::make_unique<services::PathService>());
  // MenuService below gets this same hub, so both work on one shared listener list.
  list.push_back(std::make_unique<services::EventService>(events));
  list.push_back(std::make_unique<services::WindowService>());
  list.push_back(std::make_unique<services::WebviewService>());
  list.push_back(std::make_unique<services::AppService>());
  list.push_back(std::make_unique<services::ResourcesService>(resources));
  list.push_back(std::make_unique<services::ImageService>(resources));
  list.push_back(std::make_unique<services::MenuService>(resources, events));
  // The list is handed to the caller; nothing here keeps the hub or the table alive beyond the
  // services that hold them.
  return list;
}

}  // namespace kemro::shell
