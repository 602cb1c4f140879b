/*
 * Serves a single command, "close". resource_id turns the "rid" argument into a table id, the
 * shared ResourceTable forgets that id, and success answers null.
 */
#include "window_shell/services/resources_service.h"

#include <limits>

namespace kemro::shell::services {

Result<ResourceTable::Id> resource_id(const Args& args, std::string_view name) {
  auto number = args.whole_number(name);
  if (!number) return fail(number.error());
  // whole_number can return more than 32 bits. 4294967296 is one past the largest id, and this
  // check refuses it instead of letting the cast truncate it to 0.
  if (*number > std::numeric_limits<ResourceTable::Id>::max()) {
    return fail(args.invalid(name, "a resource id"));
  }
  return static_cast<ResourceTable::Id>(*number);
}

Result<Json> ResourcesService::call(std::string_view command, const Call& call) {
  if (command != "close") return fail(unknown_command(command));
  auto id = resource_id(call.args);
  if (!id) return fail(id.error());
  auto closed = resources_->close(*id);
  if (!closed) return fail(closed.error());
  return Json(nullptr);
}

}  // namespace kemro::shell::services
