#include "main/assets.h"

#include <brotli/decode.h>

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace kemro::app {
namespace {

std::optional<std::string> decompress(std::span<const std::uint8_t> stored) {
  std::string out;
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  std::size_t available_in = stored.size();
  const std::uint8_t* next_in = stored.data();
  BrotliDecoderResult result;
  do {
    std::uint8_t buffer[4096];
    std::size_t available_out = sizeof buffer;
    std::uint8_t* next_out = buffer;
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out,
                                           &next_out, nullptr);
    out.append(reinterpret_cast<char*>(buffer), sizeof buffer - available_out);
  } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
  return out;
}

TEST(AssetTableTest, OnlyTheExactKeyYieldsBytes) {
  const shell::AssetTable table = asset_table();
  EXPECT_TRUE(table.get("/index.html").has_value());
  for (const char* key : {"/INDEX.HTML", "/Index.html", "index.html", "", "/index.htm",
                          "/index.html/", "//index.html", "/ui/index.html"}) {
    EXPECT_FALSE(table.get(key).has_value()) << key;
  }
  EXPECT_EQ(table.entries().size(), 1u);
  EXPECT_TRUE(table.global_csp_hashes().empty());
}

TEST(AssetTableTest, TheStartPageDecompressesToItsFourteenLinesByteForByte) {
  auto stored = asset_table().get("/index.html");
  ASSERT_TRUE(stored.has_value());
  auto page = decompress(*stored);
  ASSERT_TRUE(page.has_value());
  const std::string expected =
      "<!DOCTYPE html>\r\n"
      "<html lang=\"en\">\r\n"
      "  <head>\r\n"
      "    <meta charset=\"UTF-8\" />\r\n"
      "    <title>Kemro</title>\r\n"
      "    <style>\r\n"
      "      html, body { margin: 0; height: 100%; background: #0b0d10; color: #c8cdd4; "
      "font-family: system-ui, sans-serif; }\r\n"
      "      .wrap { display: grid; place-items: center; height: 100%; }\r\n"
      "    </style>\r\n"
      "  </head>\r\n"
      "  <body>\r\n"
      "    <div class=\"wrap\">Starting Kemro\xE2\x80\xA6</div>\r\n"
      "  </body>\r\n"
      "</html>\r\n";
  EXPECT_EQ(*page, expected);
  // The stored bytes are compressed, not the page itself.
  EXPECT_LT(stored->size(), page->size());
}

}  // namespace
}  // namespace kemro::app
