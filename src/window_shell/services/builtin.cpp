#include "window_shell/services/builtin.h"

#include "window_shell/services/app_service.h"
#include "window_shell/services/event_service.h"
#include "window_shell/services/resource_table.h"
#include "window_shell/services/resources_service.h"

namespace kemro::shell {

std::vector<std::unique_ptr<PageService>> make_builtin_services() {
  auto events = std::make_shared<services::EventHub>();
  auto resources = std::make_shared<services::ResourceTable>();
  std::vector<std::unique_ptr<PageService>> list;
  list.push_back(std::make_unique<services::EventService>(events));
  list.push_back(std::make_unique<services::AppService>());
  list.push_back(std::make_unique<services::ResourcesService>(resources));
  return list;
}

}  // namespace kemro::shell
