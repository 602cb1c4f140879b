// Serving the application's own pages from the asset table over the window
// shell's asset scheme ("kemro://localhost/index.html"). The functions here
// are pure; the scheme handler in the runtime calls `serve_asset`.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "window_shell/context.h"

namespace kemro::shell {

// The scheme and the origin the application's pages are served from. A page
// call whose Origin header is exactly `kAssetOrigin` comes from a local page.
inline constexpr std::string_view kAssetScheme = "kemro";
inline constexpr std::string_view kAssetOrigin = "kemro://localhost";

// The address of the application page `page` ("index.html", "/a/b.html") on
// the asset origin: "kemro://localhost/index.html".
std::string application_page_url(std::string_view page);

// The asset key a request address of the asset scheme names: its path,
// percent-decoded, without query and fragment ("/index.html"). An address
// without a path gives "/".
std::string asset_key_for_uri(std::string_view uri);

// The content type served for `key`, by its extension; "text/html" for
// ".html", "application/octet-stream" for anything unknown.
std::string_view content_type_for_key(std::string_view key);

// Decodes one complete Brotli stream. Fails on a corrupt or truncated stream.
Result<std::string> brotli_decode(std::span<const std::uint8_t> stored);

struct ServedAsset {
  int status = 200;  // 200, 404 (no such key) or 500 (stored bytes corrupt)
  std::string content_type;
  std::string body;
};

// The answer to a request for `uri`: the decoded entry of the table with
// its content type, or an error status with a short text body. Never sends
// a content-security policy. Thread-safe.
ServedAsset serve_asset(const AssetTable& assets, std::string_view uri);

}  // namespace kemro::shell
