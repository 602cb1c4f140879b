// The resources service ("resources"): `close` {rid} frees a resource that
// a page holds (an image, a menu or menu item). An unknown id is an error.
#pragma once

#include <memory>

#include "window_shell/services/command_service.h"
#include "window_shell/services/resource_table.h"

namespace kemro::shell::services {

class ResourcesService final : public CommandService {
 public:
  explicit ResourcesService(std::shared_ptr<ResourceTable> resources)
      : resources_(std::move(resources)) {}
  std::string_view name() const override { return "resources"; }

 protected:
  Result<Json> call(std::string_view command, const Call& call) override;

 private:
  std::shared_ptr<ResourceTable> resources_;
};

// A resource id argument: a whole number that fits an id.
Result<ResourceTable::Id> resource_id(const Args& args, std::string_view name = "rid");

}  // namespace kemro::shell::services
