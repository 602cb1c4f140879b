/*
 * Builds Image resources from raw RGBA bytes, encoded image bytes or an image file, and serves the
 * "image" commands over a shared ResourceTable. Whatever gdk-pixbuf decodes passes through
 * from_pixbuf, which adds an alpha channel and copies the rows into tightly packed 8-bit RGBA.
 * create only checks sizes against the byte count. ImageService::call either makes a new image and
 * stores it, answering its resource id, or reads an existing image's bytes or size by id.
 */
#include "window_shell/services/image_service.h"

#include <cstring>
#include <limits>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "window_shell/gobject_ptr.h"
#include "window_shell/services/resources_service.h"
#include "window_shell/services/text.h"

namespace kemro::shell::services {

Result<std::shared_ptr<Image>> Image::create(std::vector<std::uint8_t> rgba, std::uint64_t width,
                                             std::uint64_t height) {
  // Sides above the int32 maximum are refused because to_pixbuf hands width and height to
  // gdk-pixbuf as int.
  constexpr std::uint64_t kLargestSide = std::numeric_limits<std::int32_t>::max();
  if (width == 0 || height == 0 || width > kLargestSide || height > kLargestSide) {
    return fail(format("image size {} x {} is not valid", width, height));
  }
  // Both sides are below 2^31, so the product cannot overflow.
  if (rgba.size() / 4 != width * height || rgba.size() % 4 != 0) {
    return fail(format("image of {} x {} needs {} RGBA bytes, got {}", width, height,
                       width * height * 4, rgba.size()));
  }
  return std::shared_ptr<Image>(new Image(std::move(rgba), static_cast<std::uint32_t>(width),
                                          static_cast<std::uint32_t>(height)));
}

std::shared_ptr<Image> Image::from_pixbuf(GdkPixbuf* source) {
  // gdk_pixbuf_add_alpha returns a new pixbuf with an alpha channel, opaque where the source had
  // none, so the loop below can count four bytes per pixel.
  GObjectPtr<GdkPixbuf> with_alpha(gdk_pixbuf_add_alpha(source, FALSE, 0, 0, 0));
  int width = gdk_pixbuf_get_width(with_alpha.get());
  int height = gdk_pixbuf_get_height(with_alpha.get());
  int stride = gdk_pixbuf_get_rowstride(with_alpha.get());
  const guint8* pixels = gdk_pixbuf_read_pixels(with_alpha.get());
  // Pixbuf rows may be padded up to the rowstride, so each row is copied on its own without the
  // padding. A 3-pixel row keeps 12 bytes even when the stride is 16.
  std::size_t row_bytes = static_cast<std::size_t>(width) * 4;
  std::vector<std::uint8_t> rgba(row_bytes * static_cast<std::size_t>(height));
  for (int row = 0; row < height; ++row) {
    std::memcpy(rgba.data() + row_bytes * row, pixels + static_cast<std::size_t>(stride) * row,
                row_bytes);
  }
  return std::shared_ptr<Image>(new Image(std::move(rgba), static_cast<std::uint32_t>(width),
                                          static_cast<std::uint32_t>(height)));
}

Result<std::shared_ptr<Image>> Image::decode(std::span<const std::uint8_t> bytes) {
  GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
  GError* raw_error = nullptr;
  // All bytes are fed in one write, and the loader recognises the format from the content.
  bool written = gdk_pixbuf_loader_write(loader.get(), bytes.data(), bytes.size(), &raw_error);
  // The loader must be closed on every path; a failed write already failed.
  bool closed = gdk_pixbuf_loader_close(loader.get(), written ? &raw_error : nullptr);
  GErrorPtr error(raw_error);
  // The pixbuf belongs to the loader and is not referenced here, so from_pixbuf copies its pixels
  // before the loader is released.
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  // Any failing step gives the same message. The generic text is used when no GError was set.
  if (!written || !closed || pixbuf == nullptr) {
    return fail(format("image bytes could not be decoded: {}",
                       error ? error->message : "unknown image format"));
  }
  return from_pixbuf(pixbuf);
}

Result<std::shared_ptr<Image>> Image::load(const std::string& path) {
  GError* raw_error = nullptr;
  // This pixbuf is owned here, unlike the loader's, so from_pixbuf copies it and the wrapper
  // releases it on return.
  GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_file(path.c_str(), &raw_error));
  GErrorPtr error(raw_error);
  if (!pixbuf) {
    return fail(format("image \"{}\" could not be read: {}", path,
                       error ? error->message : "unknown error"));
  }
  return from_pixbuf(pixbuf.get());
}

GdkPixbuf* Image::to_pixbuf() const {
  // g_bytes_new copies the pixels, so the new pixbuf does not depend on this Image. The unref
  // drops only this function's reference, and the rowstride of width x 4 matches the packed rows.
  GBytes* bytes = g_bytes_new(rgba_.data(), rgba_.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8,
                                                static_cast<int>(width_),
                                                static_cast<int>(height_),
                                                static_cast<int>(width_) * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

Result<Json> ImageService::call(std::string_view command, const Call& call) {
  const Args& args = call.args;
  // A failure value that each constructing branch replaces. The read-only and unknown branches
  // return directly and never reach the checks below.
  Result<std::shared_ptr<Image>> made = fail("");
  if (command == "new") {
    auto rgba = args.bytes("rgba");
    if (!rgba) return fail(rgba.error());
    auto width = args.whole_number("width");
    if (!width) return fail(width.error());
    auto height = args.whole_number("height");
    if (!height) return fail(height.error());
    made = Image::create(std::move(*rgba), *width, *height);
  } else if (command == "from_bytes") {
    auto bytes = args.bytes("bytes");
    if (!bytes) return fail(bytes.error());
    made = Image::decode(*bytes);
  } else if (command == "from_path") {
    auto path = args.string("path");
    if (!path) return fail(path.error());
    made = Image::load(*path);
  } else if (command == "rgba" || command == "size") {
    auto id = resource_id(args);
    if (!id) return fail(id.error());
    auto image = resources_->get<Image>(*id, "an image");
    if (!image) return fail(image.error());
    if (command == "rgba") return Json((*image)->rgba());
    return Json{{"width", (*image)->width()}, {"height", (*image)->height()}};
  } else {
    return fail(unknown_command(command));
  }
  // Construction errors are prefixed with the command, e.g. command "new": image size 0 x 2 is not
  // valid.
  if (!made) return fail(format("command \"{}\": {}", command, made.error().message()));
  // The new image goes into the shared table, and its id is the answer.
  return Json(resources_->add(std::move(*made)));
}

}  // namespace kemro::shell::services
