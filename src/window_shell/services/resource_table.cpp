/*
 * Keeps resources in a map under ids counted up from next_id_ and erases them by id. Close reports
 * an unknown id with the same text that get uses.
 */
#include "window_shell/services/resource_table.h"

#include "base/fatal.h"

namespace kemro::shell::services {

ResourceTable::Id ResourceTable::add(std::shared_ptr<Resource> resource) {
  // Once the largest 32-bit id has been handed out, next_id_ wraps to 0, and add stops instead of
  // reusing an id.
  if (next_id_ == 0) fatal_stop("resource ids exhausted");
  Id id = next_id_++;
  entries_.emplace(id, std::move(resource));
  return id;
}

Result<void> ResourceTable::close(Id id) {
  if (entries_.erase(id) == 0) return fail(not_found(id));
  return {};
}

std::string ResourceTable::not_found(Id id) { return format("resource id {} not found", id); }

}  // namespace kemro::shell::services
