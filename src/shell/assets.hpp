#pragma once
// The page's files, brotli-compressed into the binary at build time, and the
// rules by which the window's own scheme serves them.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::shell {

struct EmbeddedAsset {
  std::string_view key;       // "/" + path relative to the page's build output
  const unsigned char* data;  // brotli stream
  std::size_t size;
};

class AssetTable {
 public:
  AssetTable() = default;
  AssetTable(const EmbeddedAsset* begin, std::size_t count, std::string_view global_script_hash);

  // Decompressed bytes of an entry; nothing when absent or when its data is not a valid stream.
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;
  bool contains(std::string_view key) const;
  std::vector<std::string_view> keys() const;
  // "'sha256-<base64>'" of the script bundle.
  std::string_view global_script_hash() const { return script_hash_; }

 private:
  const EmbeddedAsset* find(std::string_view key) const;
  const EmbeddedAsset* begin_ = nullptr;
  std::size_t count_ = 0;
  std::string_view script_hash_;
};

// Decompresses one brotli stream through 4 KiB buffers; nothing on a decoding error.
std::optional<std::vector<std::uint8_t>> brotli_decompress(const unsigned char* data, std::size_t size);

struct AssetResponse {
  int status = 200;
  std::string mime;
  std::vector<std::uint8_t> body;
};

// Path part of a request address on our scheme: origin and everything from the
// first '?' or '#' removed.
std::string request_path(std::string_view uri, std::string_view origin);

// Serves one request path ("/", "/assets/x.js", ...).
AssetResponse serve_asset(const AssetTable& table, std::string_view path);

// Media type for a requested path and the bytes served for it.
std::string media_type(std::string_view path, const std::vector<std::uint8_t>& body);

// The table compiled into the program. tools/embed_assets.cpp generates the
// definitions (cmake/embed_assets.cmake: kelvo_embed_assets); a binary that
// uses them must link the library it creates. The array always has at least
// one element, but only the first kelvo_assets_count are entries. The hash is
// empty when the page has no script bundle.
namespace generated {
extern const EmbeddedAsset kelvo_assets[];
extern const std::size_t kelvo_assets_count;
extern const char kelvo_global_script_hash[];

inline AssetTable embedded_table() { return AssetTable(kelvo_assets, kelvo_assets_count, kelvo_global_script_hash); }
}  // namespace generated

}  // namespace kelvo::shell
