// The table of resources that pages hold by number: images and menus.
// Shared by the image, menu and resources services; main thread only.
#pragma once

#include <cstdint>
#include "window_shell/services/text.h"
#include <map>
#include <memory>
#include <string_view>

#include "base/error.h"

namespace kemro::shell::services {

// Anything a page can hold by resource id.
class Resource {
 public:
  virtual ~Resource() = default;
  // What the resource is, for error texts ("image", "menu item").
  virtual std::string_view kind_name() const = 0;
};

class ResourceTable {
 public:
  using Id = std::uint32_t;

  // Adds `resource` and returns its new id. Ids start at 1 and are never
  // reused while the table lives.
  Id add(std::shared_ptr<Resource> resource);

  // The resource `id` as T. Fails with "resource id N not found" when the
  // table has no such id, and with "resource id N is not a WHAT" when it
  // holds another kind.
  template <typename T>
  Result<std::shared_ptr<T>> get(Id id, std::string_view what) const {
    auto found = entries_.find(id);
    if (found == entries_.end()) return fail(not_found(id));
    auto typed = std::dynamic_pointer_cast<T>(found->second);
    if (!typed) return fail(format("resource id {} is not {}", id, what));
    return typed;
  }

  // Forgets `id`. Holders of the resource keep it alive; the id is gone.
  // Fails when the table has no such id.
  Result<void> close(Id id);

  std::size_t size() const { return entries_.size(); }

 private:
  static std::string not_found(Id id);
  std::map<Id, std::shared_ptr<Resource>> entries_;
  Id next_id_ = 1;
};

}  // namespace kemro::shell::services
