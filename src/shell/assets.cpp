/*
 * Turns a request path into a response built from Brotli-compressed assets held in memory. The
 * caller first reduces an address to its path with request_path, then passes it to serve_asset,
 * which decodes it, tries several keys in the AssetTable and picks a media type for the first
 * entry that unpacks. Nothing is cached, so each lookup decompresses again. Missing and damaged
 * entries both travel as an empty optional, which serve_asset answers with the next key or, at the
 * end, an error body.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>

#include "common/utf8.hpp"

namespace kelvo::shell {

namespace {

constexpr std::size_t kChunk = 4096;

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool starts_with(const std::vector<std::uint8_t>& b, std::string_view magic, std::size_t at = 0) {
  if (b.size() < at + magic.size()) return false;
  // The cast matters where char is signed: '\x89' would be -119 there and never equal the byte
  // 137.
  return std::equal(magic.begin(), magic.end(), b.begin() + static_cast<std::ptrdiff_t>(at),
                    [](char m, std::uint8_t c) { return static_cast<std::uint8_t>(m) == c; });
}

// Only binary signatures: text formats are left to the extension.
std::optional<std::string_view> sniff(const std::vector<std::uint8_t>& b) {
  using namespace std::string_view_literals;
  if (starts_with(b, "\x89PNG\r\n\x1A\n"sv)) return "image/png";
  if (starts_with(b, "\xFF\xD8\xFF"sv)) return "image/jpeg";
  if (starts_with(b, "GIF87a"sv) || starts_with(b, "GIF89a"sv)) return "image/gif";
  // RIFF is a container shared with other formats, so the form name after the four size bytes must
  // match too.
  if (starts_with(b, "RIFF"sv) && starts_with(b, "WEBP"sv, 8)) return "image/webp";
  // "BM" alone would catch ordinary text; the header's reserved bytes are zero.
  if (starts_with(b, "BM"sv) && b.size() >= 14 && starts_with(b, "\0\0\0\0"sv, 6)) return "image/bmp";
  // The sv suffix keeps the zero bytes in the literal's length; a plain C string would end at the
  // first. Bytes 4 and 5 are the image count, which must not be zero.
  if (starts_with(b, "\0\0\1\0"sv) && b.size() >= 6 && (b[4] | b[5]) != 0) return "image/vnd.microsoft.icon";
  if (starts_with(b, "%PDF-"sv)) return "application/pdf";
  if (starts_with(b, "wOFF"sv)) return "font/woff";
  if (starts_with(b, "wOF2"sv)) return "font/woff2";
  if (starts_with(b, "\0\1\0\0\0"sv)) return "font/ttf";
  if (starts_with(b, "OTTO"sv)) return "font/otf";
  if (starts_with(b, "PK\3\4"sv) || starts_with(b, "PK\5\6"sv)) return "application/zip";
  if (starts_with(b, "\x1F\x8B"sv)) return "application/gzip";
  if (starts_with(b, "\0asm"sv)) return "application/wasm";
  return std::nullopt;
}

// Matching is exact and case-sensitive. A path without a dot is compared whole, so "settings"
// finds no row and gets text/html, which suits page routes.
std::string_view type_from_extension(std::string_view path) {
  const auto dot = path.rfind('.');
  const std::string_view ext = dot == std::string_view::npos ? path : path.substr(dot + 1);
  struct Row {
    std::string_view ext, type;
  };
  static constexpr Row kTable[] = {
      {"css", "text/css"},
      {"less", "text/css"},
      {"sass", "text/css"},
      {"styl", "text/css"},
      {"csv", "text/csv"},
      {"html", "text/html"},
      {"ico", "image/vnd.microsoft.icon"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"json", "application/json"},
      {"jsonld", "application/ld+json"},
      {"mp4", "video/mp4"},
      {"bin", "application/octet-stream"},
      {"rtf", "application/rtf"},
      {"svg", "image/svg+xml"},
      {"txt", "text/plain"},
      {"woff2", "font/woff2"},
      {"woff", "font/woff"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
  };
  for (const auto& row : kTable)
    if (row.ext == ext) return row.type;
  return "text/html";
}

// Each maximal ill-formed subpart becomes one U+FFFD.
std::string utf8_lossy(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  kelvo::append_lossy_utf8(out, in);
  return out;
}

// A '%' not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view in) {
  std::string bytes;
  bytes.reserve(in.size());
  // Decoded bytes are not scanned again: "%2541" gives "%41". UTF-8 is repaired only after the
  // loop, because one character may span several escapes, as in "%C3%A9".
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size()) {
      const int h = kelvo::hex_value(in[i + 1]), l = kelvo::hex_value(in[i + 2]);
      if (h >= 0 && l >= 0) {
        bytes += static_cast<char>(h * 16 + l);
        i += 2;
        continue;
      }
    }
    bytes += in[i];
  }
  return utf8_lossy(bytes);
}

}  // namespace

// Keeps the pointer without copying the entries, so the array must outlive the table.
AssetTable::AssetTable(const EmbeddedAsset* begin, std::size_t count, std::string_view global_script_hash)
    : begin_(begin), count_(count), script_hash_(global_script_hash) {}

// Keys match exactly, leading slash included; with duplicates the first entry wins.
const EmbeddedAsset* AssetTable::find(std::string_view key) const {
  for (std::size_t i = 0; i < count_; ++i)
    if (begin_[i].key == key) return &begin_[i];
  return nullptr;
}

std::optional<std::vector<std::uint8_t>> AssetTable::get(std::string_view key) const {
  const EmbeddedAsset* asset = find(key);
  if (!asset) return std::nullopt;
  return brotli_decompress(asset->data, asset->size);
}

// Does not unpack the entry, so this can be true for a key where get returns nothing.
bool AssetTable::contains(std::string_view key) const { return find(key) != nullptr; }

std::vector<std::string_view> AssetTable::keys() const {
  std::vector<std::string_view> out;
  out.reserve(count_);
  for (std::size_t i = 0; i < count_; ++i) out.push_back(begin_[i].key);
  return out;
}

std::optional<std::vector<std::uint8_t>> brotli_decompress(const unsigned char* data, std::size_t size) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;

  std::vector<std::uint8_t> out;
  out.reserve(size);
  std::array<std::uint8_t, kChunk> buffer;
  std::size_t consumed = 0;  // bytes of `data` handed to the decoder so far
  std::size_t avail_in = 0;
  const std::uint8_t* next_in = data;

  for (;;) {
    // Refilled only once the decoder has used up the last piece, since it may stop with input left
    // when the output buffer is full. 10000 bytes go in as 4096, 4096 and 1808.
    if (avail_in == 0 && consumed < size) {
      next_in = data + consumed;
      avail_in = std::min(kChunk, size - consumed);
      consumed += avail_in;
    }
    std::size_t avail_out = buffer.size();
    std::uint8_t* next_out = buffer.data();
    const BrotliDecoderResult r =
        BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // Each turn starts with an empty buffer, so next_out marks the end of what this call produced.
    out.insert(out.end(), buffer.data(), next_out);
    switch (r) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Bytes after the end of the stream mean the entry is not what was stored.
        if (avail_in != 0 || consumed != size) return std::nullopt;
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        // Empty input ends here as well.
        if (consumed == size) return std::nullopt;  // truncated
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT: break;
      case BROTLI_DECODER_RESULT_ERROR:
      default: return std::nullopt;
    }
  }
}

std::string request_path(std::string_view uri, std::string_view origin) {
  if (uri.substr(0, origin.size()) == origin) {
    const std::string_view rest = uri.substr(origin.size());
    // The origin must end at a delimiter, or it would also match a longer host name that merely
    // begins with it.
    if (rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#') uri = rest;
  }
  // Cut before percent-decoding, so an encoded "%3F" stays part of the path.
  return std::string(uri.substr(0, uri.find_first_of("?#")));
}

std::string media_type(std::string_view path, const std::vector<std::uint8_t>& body) {
  // An .svg name decides alone; otherwise a known signature beats the extension, so PNG bytes
  // under "a.txt" are image/png.
  if (ends_with(path, ".svg")) return std::string(type_from_extension(path));
  if (auto sniffed = sniff(body)) return std::string(*sniffed);
  return std::string(type_from_extension(path));
}

AssetResponse serve_asset(const AssetTable& table, std::string_view raw_path) {
  if (ends_with(raw_path, "/")) raw_path.remove_suffix(1);
  std::string path = percent_decode(raw_path);
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }

  const std::string key = "/" + path;
  // For "/docs/" the keys are "/docs", "/docs.html", "/docs/index.html" and last "/index.html", so
  // an unknown path gets the start page.
  for (const std::string& candidate : {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
    auto body = table.get(candidate);
    if (!body) continue;
    // HTML is made valid UTF-8; other bodies go out byte for byte.
    if (ends_with(candidate, ".html")) {
      std::string text = utf8_lossy(std::string_view(reinterpret_cast<const char*>(body->data()), body->size()));
      body->assign(text.begin(), text.end());
    }
    AssetResponse response;
    // Must run before the body is moved away, as the signature check reads it.
    response.mime = media_type(path, *body);
    response.body = std::move(*body);
    return response;
  }

  // Reached only when "/index.html" itself is absent or does not unpack.
  AssetResponse missing;
  missing.status = 500;
  missing.mime = "text/plain";
  const std::string text = "asset not found: " + path;
  missing.body.assign(text.begin(), text.end());
  return missing;
}

}  // namespace kelvo::shell
