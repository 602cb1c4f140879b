/*
 * Builds asset tables for test apps: brotli_compress turns page text into one Brotli stream, and
 * make_asset_table keeps every compressed page and raw entry, plus each entry list, in deques that
 * are never freed, so a returned table keeps pointing at live keys and bytes.
 */
#include "test_assets.h"

#include <brotli/encode.h>

#include <deque>

#include "base/fatal.h"

namespace kemro::e2e {

std::vector<std::uint8_t> brotli_compress(std::string_view text) {
  std::size_t size = BrotliEncoderMaxCompressedSize(text.size());
  // BrotliEncoderMaxCompressedSize gives 0 when the input is too large for its bound; then the
  // text size plus 1024 is used instead.
  if (size == 0) size = text.size() + 1024;
  std::vector<std::uint8_t> out(size);
  if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                             text.size(), reinterpret_cast<const std::uint8_t*>(text.data()),
                             &size, out.data())) {
    fatal_stop("test assets: Brotli compression failed");
  }
  // The encoder set `size` to the bytes it wrote, so the buffer shrinks to exactly the stream.
  out.resize(size);
  return out;
}

shell::AssetTable make_asset_table(
    const std::vector<std::pair<std::string, std::string>>& pages,
    const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& raw_entries) {
  struct Stored {
    std::string key;
    std::vector<std::uint8_t> bytes;
  };
  // Never freed: the table refers to these for the rest of the run.
  static auto* stored = new std::deque<Stored>();
  static auto* tables = new std::deque<std::vector<shell::Asset>>();
  std::vector<shell::Asset> entries;
  for (const auto& [key, text] : pages) {
    stored->push_back({key, brotli_compress(text)});
    // A deque's push_back keeps references to earlier elements valid, so entries taken from back()
    // stay good as more are stored.
    entries.push_back({stored->back().key, stored->back().bytes});
  }
  for (const auto& [key, bytes] : raw_entries) {
    stored->push_back({key, bytes});
    entries.push_back({stored->back().key, stored->back().bytes});
  }
  tables->push_back(std::move(entries));
  return shell::AssetTable(tables->back());
}

}  // namespace kemro::e2e
