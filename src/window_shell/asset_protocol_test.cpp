/*
 * Tests the asset helpers: key extraction from request addresses, page addresses, content types,
 * Brotli decoding and the full serve_asset answer. Test data is compressed at run time with the
 * Brotli encoder, so the stored entries are real streams. A three-byte entry supplies bytes the
 * decoder refuses.
 */
#include "window_shell/asset_protocol.h"

#include <brotli/encode.h>

#include <gtest/gtest.h>

#include <vector>

namespace kemro::shell {
namespace {

std::vector<std::uint8_t> compress(std::string_view text) {
  // The buffer is sized from BrotliEncoderMaxCompressedSize. The encoder then overwrites size with
  // the bytes it actually wrote, and the vector is cut to that length.
  std::size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
  std::vector<std::uint8_t> out(size);
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW,
                                    BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                    out.data()));
  out.resize(size);
  return out;
}

TEST(AssetKeyTest, KeyIsThePercentDecodedPathWithoutQueryOrFragment) {
  // Each of these keeps the "%" as text: a "%" followed by non-hex characters, or by only one
  // digit. An address with no path, with only a query, or with a bare "/" gives "/".
  const struct {
    std::string_view uri;
    std::string_view key;
  } cases[] = {
      {"kemro://localhost/index.html", "/index.html"},
      {"kemro://localhost/index.html?steps=%5B%5D#top", "/index.html"},
      {"kemro://localhost/a/b%20c.css", "/a/b c.css"},
      {"kemro://localhost/bad%zzescape", "/bad%zzescape"},
      {"kemro://localhost/trailing%4", "/trailing%4"},
      {"kemro://localhost", "/"},
      {"kemro://localhost?x", "/"},
      {"kemro://localhost/", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(asset_key_for_uri(c.uri), c.key) << c.uri;
}

TEST(AssetKeyTest, ApplicationPagesResolveAgainstTheAssetOrigin) {
  EXPECT_EQ(application_page_url("index.html"), "kemro://localhost/index.html");
  EXPECT_EQ(application_page_url("/index.html"), "kemro://localhost/index.html");
  // The page text is appended unchanged, so a query on the page name stays in the address.
  EXPECT_EQ(application_page_url("run.html?x=1"), "kemro://localhost/run.html?x=1");
}

TEST(ContentTypeTest, TypeFollowsTheExtension) {
  // "/html" has no dot before the name, so no extension in the table matches it.
  const struct {
    std::string_view key;
    std::string_view type;
  } cases[] = {
      {"/index.html", "text/html"},   {"/INDEX.HTML", "text/html"},
      {"/app.js", "text/javascript"}, {"/style.css", "text/css"},
      {"/logo.svg", "image/svg+xml"}, {"/data.bin", "application/octet-stream"},
      {"/html", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(content_type_for_key(c.key), c.type) << c.key;
}

TEST(BrotliDecodeTest, DecodesCompleteStreamsAndRefusesBrokenOnes) {
  const std::string page = "<!DOCTYPE html>\r\n<p>Starting Kemro\xE2\x80\xA6</p>\r\n";
  std::vector<std::uint8_t> stored = compress(page);
  auto decoded = brotli_decode(stored);
  ASSERT_TRUE(decoded) << decoded.error().message();
  EXPECT_EQ(*decoded, page);

  std::string large(300000, 'x');
  auto large_decoded = brotli_decode(compress(large));
  ASSERT_TRUE(large_decoded);
  EXPECT_EQ(large_decoded->size(), large.size());

  // Dropping two bytes leaves a stream that ends early, and one added zero byte follows a complete
  // stream. The four-byte literal is refused as well, and the empty vector is tested too.
  std::vector<std::uint8_t> truncated(stored.begin(), stored.end() - 2);
  std::vector<std::uint8_t> trailing = stored;
  trailing.push_back(0);
  const std::vector<std::uint8_t> garbage{0x1b, 0xff, 0xff, 0x00};
  for (const auto& broken : {truncated, trailing, garbage, std::vector<std::uint8_t>{}}) {
    EXPECT_FALSE(brotli_decode(broken)) << broken.size() << " bytes";
  }
}

TEST(ServeAssetTest, ServesExactKeysOnlyAndReportsMissingAndCorruptEntries) {
  static const std::vector<std::uint8_t> page = compress("<p>hi</p>");
  static const std::vector<std::uint8_t> corrupt{1, 2, 3};
  static const Asset entries[] = {{"/index.html", page}, {"/broken.html", corrupt}};
  AssetTable table(entries);
  // Key lookup is exact and case-sensitive, unlike the content type: "INDEX.HTML" and "index.htm"
  // miss, and "/" has no entry. Every error answer is plain text.
  const struct {
    std::string_view uri;
    int status;
    std::string_view type;
  } cases[] = {
      {"kemro://localhost/index.html", 200, "text/html"},
      {"kemro://localhost/index.html?query", 200, "text/html"},
      {"kemro://localhost/INDEX.HTML", 404, "text/plain"},
      {"kemro://localhost/index.htm", 404, "text/plain"},
      {"kemro://localhost/", 404, "text/plain"},
      {"kemro://localhost/broken.html", 500, "text/plain"},
  };
  for (const auto& c : cases) {
    ServedAsset served = serve_asset(table, c.uri);
    EXPECT_EQ(served.status, c.status) << c.uri;
    EXPECT_EQ(served.content_type, c.type) << c.uri;
  }
  // Only the successful answer's body is compared with the source page.
  EXPECT_EQ(serve_asset(table, "kemro://localhost/index.html").body, "<p>hi</p>");
}

}  // namespace
}  // namespace kemro::shell
