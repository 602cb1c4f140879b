/*
 * Turns a request address on the asset scheme into a key, looks the key up in the asset table,
 * Brotli-decodes the stored bytes and picks a content type from the key's extension. serve_asset
 * chains these steps: asset_key_for_uri, AssetTable::get, brotli_decode, then
 * content_type_for_key. A missing key gives 404 and a decode failure gives 500.
 * application_page_url goes the other way, building an address on kAssetOrigin from a page name.
 */
#include "window_shell/asset_protocol.h"

#include <brotli/decode.h>

#include <array>
#include <memory>
#include <utility>

namespace kemro::shell {

namespace {

// Gives the digit's value from 0 to 15, or -1 for any character that is not a hex digit.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decodes `text`; a "%" not followed by two hex digits stays as is.
std::string percent_decode(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The test i + 2 < size requires both digits to lie inside the text. For a trailing "%4", i +
    // 2 equals the size, so the percent sign is copied literally.
    if (text[i] == '%' && i + 2 < text.size()) {
      int high = hex_value(text[i + 1]);
      int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        // For "%20", high is 2 and low is 0, giving 32, a space; i then skips the two digits.
        decoded.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    decoded.push_back(text[i]);
  }
  return decoded;
}

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  std::string_view tail = text.substr(text.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    char c = tail[i];
    // Only the text is lowered, and only ASCII letters, so suffixes must be given in lower case.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

}  // namespace

std::string application_page_url(std::string_view page) {
  while (!page.empty() && page.front() == '/') page.remove_prefix(1);
  std::string url(kAssetOrigin);
  url += '/';
  url += page;
  return url;
}

std::string asset_key_for_uri(std::string_view uri) {
  std::string_view rest = uri;
  // An absolute address loses its scheme and authority: the path starts at the first "/", "?" or
  // "#" after "://", and when none follows nothing is left. Text without "://" is taken as a path
  // already.
  if (std::size_t scheme_end = rest.find("://"); scheme_end != std::string_view::npos) {
    rest.remove_prefix(scheme_end + 3);
    std::size_t path_start = rest.find_first_of("/?#");
    rest.remove_prefix(path_start == std::string_view::npos ? rest.size() : path_start);
  }
  std::size_t path_end = rest.find_first_of("?#");
  if (path_end != std::string_view::npos) rest = rest.substr(0, path_end);
  if (rest.empty()) return "/";
  return percent_decode(rest);
}

std::string_view content_type_for_key(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kTypes{{
      {".html", "text/html"},
      {".htm", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain"},
      {".wasm", "application/wasm"},
  }};
  // Suffixes are compared against the key's last characters in table order, and the first hit
  // wins. ".htm" cannot match "x.html", because the last four characters there are "html".
  for (const auto& [extension, type] : kTypes) {
    if (ends_with_ignoring_case(key, extension)) return type;
  }
  return "application/octet-stream";
}

Result<std::string> brotli_decode(std::span<const std::uint8_t> stored) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return fail("brotli: cannot create a decoder");
  std::string output;
  std::array<std::uint8_t, 16384> buffer;
  std::size_t available_in = stored.size();
  const std::uint8_t* next_in = stored.data();
  while (true) {
    // Each pass offers a fresh 16384-byte buffer. Whatever the decoder wrote is appended before
    // the result is examined, so output from the final pass is kept.
    std::size_t available_out = buffer.size();
    std::uint8_t* next_out = buffer.data();
    BrotliDecoderResult result = BrotliDecoderDecompressStream(
        decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    output.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Success with input left over means bytes follow the end of the stream, and that is
        // refused.
        if (available_in != 0) return fail("brotli: trailing bytes after the stream");
        return output;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        // The buffer filled up, so the loop offers an empty buffer again with the remaining input.
        continue;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        // All input was handed over at once, so a request for more input means the stream ends
        // early.
        return fail("brotli: truncated stream");
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return fail(std::string("brotli: ") +
                    BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get())));
    }
  }
}

ServedAsset serve_asset(const AssetTable& assets, std::string_view uri) {
  std::string key = asset_key_for_uri(uri);
  auto stored = assets.get(key);
  // The key appears in the 404 body in its decoded form.
  if (!stored) return {404, "text/plain", "asset not found: " + key};
  auto text = brotli_decode(*stored);
  if (!text) return {500, "text/plain", "asset cannot be decoded: " + key};
  return {200, std::string(content_type_for_key(key)), std::move(*text)};
}

}  // namespace kemro::shell
