/*
 * Tests the image service against a resource table it shares with a resources service, so an image
 * made by one can be closed by the other. Encoded inputs are produced by running known pixels
 * through Image::to_pixbuf and a gdk-pixbuf save, so decoded results can be compared byte for byte
 * with the original. It also checks that resource ids are not reused and that a wrong kind is
 * reported by name.
 */
#include "window_shell/services/image_service.h"

#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <filesystem>
#include <fstream>

#include "window_shell/gobject_ptr.h"
#include "window_shell/services/resources_service.h"
#include "support/stand_in_host.h"

namespace kemro::shell::services {
namespace {

using testing::invocation;
using testing::StandInHost;

// A 3 x 2 image with distinct pixels, one of them half transparent.
const std::vector<std::uint8_t> kPixels = {
    255, 0,   0,   255, 0,   255, 0,   255, 0,  0,  255, 255,
    10,  20,  30,  128, 40,  50,  60,  255, 70, 80, 90,  255,
};

// Encodes RGBA pixels into the named gdk-pixbuf save format, so decoding can be tested without
// fixture files. The buffer gdk-pixbuf returns is copied into a vector and freed with g_free.
std::vector<std::uint8_t> encode(const std::vector<std::uint8_t>& rgba, int width, int height,
                                 const char* format) {
  auto image = Image::create(rgba, width, height).value();
  GObjectPtr<GdkPixbuf> pixbuf(image->to_pixbuf());
  gchar* buffer = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf.get(), &buffer, &size, format, &error, nullptr));
  std::vector<std::uint8_t> bytes(buffer, buffer + size);
  g_free(buffer);
  return bytes;
}

class ImageServiceTest : public ::testing::Test {
 protected:
  Result<Json> call(std::string command, Json args) {
    return images.run(host, invocation("image", std::move(command), std::move(args)));
  }
  StandInHost host;
  std::shared_ptr<ResourceTable> table = std::make_shared<ResourceTable>();
  ImageService images{table};
  ResourcesService resources{table};
};

TEST_F(ImageServiceTest, NewImageReportsSizeAndBytes) {
  auto rid = call("new", {{"rgba", kPixels}, {"width", 3}, {"height", 2}});
  ASSERT_TRUE(rid.has_value()) << rid.error().message();
  EXPECT_EQ(call("size", {{"rid", *rid}}).value(), (Json{{"width", 3}, {"height", 2}}));
  EXPECT_EQ(call("rgba", {{"rid", *rid}}).value(), Json(kPixels));
}

TEST_F(ImageServiceTest, PngBytesDecodeToTheSamePixels) {
  // PNG is lossless and keeps alpha, so even the half-transparent pixel comes back unchanged.
  auto rid = call("from_bytes", {{"bytes", encode(kPixels, 3, 2, "png")}});
  ASSERT_TRUE(rid.has_value()) << rid.error().message();
  EXPECT_EQ(call("size", {{"rid", *rid}}).value(), (Json{{"width", 3}, {"height", 2}}));
  EXPECT_EQ(call("rgba", {{"rid", *rid}}).value(), Json(kPixels));
}

TEST_F(ImageServiceTest, ImageWithoutAlphaGetsOpaquePixels) {
  // JPEG has no alpha and is lossy: a flat colour stays close, alpha is 255.
  std::vector<std::uint8_t> flat;
  // 256 pixels of one colour at 4 bytes each. Only red is compared, within 4, since JPEG may shift
  // values, while alpha must be exactly 255.
  for (int i = 0; i < 16 * 16; ++i) flat.insert(flat.end(), {200, 100, 50, 255});
  auto rid = call("from_bytes", {{"bytes", encode(flat, 16, 16, "jpeg")}});
  ASSERT_TRUE(rid.has_value()) << rid.error().message();
  auto rgba = call("rgba", {{"rid", *rid}}).value().get<std::vector<int>>();
  ASSERT_EQ(rgba.size(), flat.size());
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    EXPECT_NEAR(rgba[i], 200, 4) << i;
    EXPECT_EQ(rgba[i + 3], 255) << i;
  }
}

TEST_F(ImageServiceTest, ImageFileDecodesFromPath) {
  // The folder name includes the process id so concurrent runs do not collide. It is removed right
  // after from_path, before any assertion can end the case and leave it behind.
  auto folder = std::filesystem::temp_directory_path() / ("kemro-image-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  auto file = folder / "icon.png";
  auto png = encode(kPixels, 3, 2, "png");
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(png.data()),
                                              static_cast<std::streamsize>(png.size()));
  auto rid = call("from_path", {{"path", file.string()}});
  std::filesystem::remove_all(folder);
  ASSERT_TRUE(rid.has_value()) << rid.error().message();
  EXPECT_EQ(call("rgba", {{"rid", *rid}}).value(), Json(kPixels));
}

TEST_F(ImageServiceTest, ClosedImageIsGone) {
  // Once closed, the id is gone from the shared table for the image service too.
  auto rid = call("new", {{"rgba", kPixels}, {"width", 3}, {"height", 2}}).value();
  ASSERT_TRUE(resources.run(host, invocation("resources", "close", {{"rid", rid}})).has_value());
  auto size = call("size", {{"rid", rid}});
  ASSERT_FALSE(size.has_value());
  // The message names the id as the table printed it, e.g. "resource id 1 not found".
  EXPECT_EQ(size.error().message(), "resource id " + rid.dump() + " not found");
  // Closing an id that is already closed fails rather than doing nothing.
  auto again = resources.run(host, invocation("resources", "close", {{"rid", rid}}));
  EXPECT_FALSE(again.has_value());
}

TEST(ResourceTable, NeverReusesIdsAndChecksKinds) {
  // A resource of another kind, used to check that get<Image> refuses it.
  struct Other final : Resource {
    std::string_view kind_name() const override { return "something else"; }
  };
  ResourceTable table;
  auto first = table.add(std::make_shared<Other>());
  // Closing the first resource must not make its id available to the next add.
  ASSERT_TRUE(table.close(first).has_value());
  auto second = table.add(std::make_shared<Other>());
  EXPECT_NE(first, second);
  auto wrong = table.get<Image>(second, "an image");
  ASSERT_FALSE(wrong.has_value());
  // get<Image> on another kind fails with the wanted kind name in the message.
  EXPECT_EQ(wrong.error().message(), "resource id " + std::to_string(second) + " is not an image");
}

}  // namespace
}  // namespace kemro::shell::services
