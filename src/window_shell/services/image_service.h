// The image service ("image"): RGBA images that pages hold as resources.
//
//   new {rgba, width, height}  -> rid; rgba must hold width x height x 4 bytes
//   from_bytes {bytes}         -> rid; a PNG, JPEG, ICO... file's bytes
//   from_path {path}           -> rid; an image file, decoded
//   rgba {rid}                 -> the pixel bytes
//   size {rid}                 -> {width, height}
//
// Pixels are straight-alpha RGBA, rows top to bottom. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "window_shell/services/command_service.h"
#include "window_shell/services/resource_table.h"

typedef struct _GdkPixbuf GdkPixbuf;

namespace kemro::shell::services {

class Image final : public Resource {
 public:
  // Fails unless both sides are at least 1 and `rgba` holds exactly
  // width x height x 4 bytes.
  static Result<std::shared_ptr<Image>> create(std::vector<std::uint8_t> rgba,
                                               std::uint64_t width, std::uint64_t height);
  // Decodes an image file's bytes (any format gdk-pixbuf reads).
  static Result<std::shared_ptr<Image>> decode(std::span<const std::uint8_t> bytes);
  // Decodes the image file at `path`.
  static Result<std::shared_ptr<Image>> load(const std::string& path);
  // From a pixbuf of 8-bit samples, with or without alpha.
  static std::shared_ptr<Image> from_pixbuf(GdkPixbuf* pixbuf);

  std::string_view kind_name() const override { return "an image"; }
  const std::vector<std::uint8_t>& rgba() const { return rgba_; }
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  // A new pixbuf with a copy of the pixels; the caller owns it.
  GdkPixbuf* to_pixbuf() const;

 private:
  Image(std::vector<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height)
      : rgba_(std::move(rgba)), width_(width), height_(height) {}
  std::vector<std::uint8_t> rgba_;
  std::uint32_t width_;
  std::uint32_t height_;
};

class ImageService final : public CommandService {
 public:
  explicit ImageService(std::shared_ptr<ResourceTable> resources)
      : resources_(std::move(resources)) {}
  std::string_view name() const override { return "image"; }

 protected:
  Result<Json> call(std::string_view command, const Call& call) override;

 private:
  std::shared_ptr<ResourceTable> resources_;
};

}  // namespace kemro::shell::services
