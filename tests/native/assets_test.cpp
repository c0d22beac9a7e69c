/*
 * Builds small brotli-compressed asset tables in memory and checks what comes back out of them:
 * the raw lookup, the response to a page request, the media type and the path taken from a URI.
 * Table owns the keys and compressed bytes, and the AssetTable made from it is given pointers into
 * that storage, so each test keeps its Table alive while it uses the view. Most tests are lists of
 * cases run in a loop, with SCOPED_TRACE naming the failing one. The last test, built only when a
 * fixture directory is defined, compares the generated table with the files on disk.
 */
#include "shell/assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "shell/scheme.hpp"

#ifdef KELVO_ASSET_FIXTURE_DIR
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#endif

namespace {

using kelvo::shell::AssetTable;
using kelvo::shell::EmbeddedAsset;
using Bytes = std::vector<std::uint8_t>;

// The view carries its own length, so a std::string with embedded NULs is copied whole, while a
// bare literal ends at its first NUL.
Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }
std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

Bytes compress(const Bytes& raw) {
  // The size is the encoder's worst case. `size` goes in as the capacity and comes back as the
  // length written, hence the resize afterwards. Empty input still gives a non-empty stream.
  Bytes out(BrotliEncoderMaxCompressedSize(raw.size()));
  std::size_t size = out.size();
  // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and do not
  // compile in a function that returns one.
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                                    raw.data(), &size, out.data()));
  out.resize(size);
  return out;
}

// An in-memory table: entries point into storage owned here.
class Table {
 public:
  Table& add(std::string key, std::string_view content) { return add_stored(std::move(key), compress(bytes(content))); }
  // Stores the bytes exactly as given, so tests can plant streams that do not decode; add()
  // compresses first and then comes through here.
  Table& add_stored(std::string key, Bytes stored) {
    keys_.push_back(std::move(key));
    data_.push_back(std::move(stored));
    // Taken from the owned copies after both pushes, since the parameters have been moved from by
    // now.
    entries_.push_back({keys_.back(), data_.back().data(), data_.back().size()});
    return *this;
  }
  // Passes a raw pointer into entries_, which a later add may reallocate, so add everything before
  // calling this.
  AssetTable table() const { return AssetTable(entries_.data(), entries_.size(), "'sha256-test'"); }

 private:
  // Deques, because push_back leaves references to existing elements valid. In a vector, growth
  // would move the strings, and a short string keeps its characters inside the object, so earlier
  // entries could dangle.
  std::deque<std::string> keys_;
  std::deque<Bytes> data_;
  std::vector<EmbeddedAsset> entries_;
};

const std::string kIndex =
    "<!doctype html><html><head><script type=module src=/assets/index-abc.js></script>"
    "</head><body>caf\xC3\xA9</body></html>";
const std::string kDocs = "<!doctype html><p>docs</p>";
const std::string kAbout = "<!doctype html><p>about</p>";
const std::string kBundle = "console.log('bundle');";
const std::string kCss = "body{margin:0}";
// The length is explicit because the literal contains NULs: 8 signature bytes, 4 length bytes and
// 4 for IHDR make 16.
const std::string kPngHead = std::string("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR", 16);
const std::string kSvg = "<svg xmlns=\"http://www.w3.org/2000/svg\"/>";

Table page() {
  Table t;
  t.add("/index.html", kIndex)
      .add("/assets/index-abc.js", kBundle)
      .add("/assets/app.css", kCss)
      .add("/assets/logo.png", kPngHead)
      .add("/assets/br-flag.svg", kSvg)
      .add("/docs/index.html", kDocs)
      .add("/about.html", kAbout)
      .add("/caf\xC3\xA9.txt", "menu");
  // Returned by elision or move, and a moved deque hands over its elements in place, so the
  // entries still point at them. A copied Table would keep pointing into the original.
  return t;
}

kelvo::shell::AssetResponse request(const AssetTable& table, std::string_view uri) {
  return kelvo::shell::serve_asset(table, kelvo::shell::request_path(uri, kelvo::shell::kOrigin));
}

TEST(ServeAsset, AnswersPageRequests) {
  const Table fixture = page();
  const AssetTable table = fixture.table();
  struct Case {
    const char* uri;
    std::string body;
    const char* mime;
  };
  // A path may name its file directly, by a trailing slash (app.css/), without .html (/about) or
  // as a directory (/docs gives /docs/index.html). Whatever matches nothing gets /index.html with
  // status 200, so client-side routes such as /settings load. Escapes are decoded before the
  // lookup: index%2Dabc.js finds index-abc.js.
  const Case cases[] = {
      {"kelvo://localhost/", kIndex, "text/html"},
      {"kelvo://localhost", kIndex, "text/html"},
      {"kelvo://localhost/index.html", kIndex, "text/html"},
      {"kelvo://localhost/assets/index-abc.js?v=2#top", kBundle, "text/javascript"},
      {"kelvo://localhost/assets/index%2Dabc.js", kBundle, "text/javascript"},
      {"kelvo://localhost/assets/app.css", kCss, "text/css"},
      {"kelvo://localhost/assets/app.css/", kCss, "text/css"},
      {"kelvo://localhost/assets/", kIndex, "text/html"},
      {"kelvo://localhost/settings", kIndex, "text/html"},
      {"kelvo://localhost/settings?tab=1", kIndex, "text/html"},
      {"kelvo://localhost/assets/missing.png", kIndex, "text/html"},
      {"kelvo://localhost/index", kIndex, "text/html"},
      {"kelvo://localhost/about", kAbout, "text/html"},
      {"kelvo://localhost/docs", kDocs, "text/html"},
      {"kelvo://localhost/docs/", kDocs, "text/html"},
      // The type follows the requested path, not the document served instead.
      {"kelvo://localhost/assets/missing.css", kIndex, "text/css"},
      {"kelvo://localhost/assets/logo.png", kPngHead, "image/png"},
      {"kelvo://localhost/assets/br-flag.svg", kSvg, "image/svg+xml"},
      {"kelvo://localhost/caf%C3%A9.txt", "menu", "text/plain"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    const auto r = request(table, c.uri);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.mime, c.mime);
    EXPECT_EQ(text(r.body), c.body);
  }
}

TEST(ServeAsset, FailsOnlyWhenTheDocumentIsMissing) {
  // Without /index.html there is nothing to fall back on, so a miss becomes an error while a
  // direct hit still works.
  Table fixture;
  fixture.add("/assets/app.css", kCss);
  const AssetTable table = fixture.table();

  EXPECT_EQ(text(request(table, "kelvo://localhost/assets/app.css").body), kCss);

  struct Case {
    const char* uri;
    const char* body;
  };
  // The message names the decoded path without its leading slash or query, and the root is
  // reported as index.html.
  const Case cases[] = {
      {"kelvo://localhost/settings", "asset not found: settings"},
      {"kelvo://localhost/", "asset not found: index.html"},
      {"kelvo://localhost/assets/x%2Dy.js?q", "asset not found: assets/x-y.js"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    const auto r = request(table, c.uri);
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.mime, "text/plain");
    EXPECT_EQ(text(r.body), c.body);
  }
}

TEST(AssetTable, DamagedEntryCountsAsAbsent) {
  const Bytes good = compress(bytes(std::string(10000, 'x') + kBundle));
  // A complete stream followed by one extra byte: decoding must also insist that all input was
  // used.
  Bytes trailing = good;
  trailing.push_back(0);
  Bytes flipped = good;
  // Inverts all eight bits of one byte in the middle, leaving the length unchanged.
  flipped[flipped.size() / 2] ^= 0xFF;

  Table fixture;
  fixture.add_stored("/truncated.js", Bytes(good.begin(), good.end() - 1))
      .add_stored("/half.js", Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2)))
      .add_stored("/trailing.js", trailing)
      .add_stored("/flipped.js", flipped)
      .add_stored("/garbage.js", bytes("not a brotli stream at all"))
      .add_stored("/nothing.js", {})
      .add("/index.html", kIndex);
  const AssetTable table = fixture.table();

  for (const char* key : {"/truncated.js", "/half.js", "/trailing.js", "/flipped.js", "/garbage.js", "/nothing.js"}) {
    SCOPED_TRACE(key);
    // The key is present although its bytes cannot be decoded, so contains() being true does not
    // promise that get() returns a value.
    EXPECT_TRUE(table.contains(key));
    EXPECT_EQ(table.get(key), std::nullopt);
    // Served like any missing file: the document instead.
    EXPECT_EQ(text(kelvo::shell::serve_asset(table, key).body), kIndex);
  }

  // Here the damaged entry is the fallback document itself, so nothing is left to serve.
  Table broken_index;
  broken_index.add_stored("/index.html", Bytes(good.begin(), good.end() - 1));
  EXPECT_EQ(kelvo::shell::serve_asset(broken_index.table(), "/").status, 500);
}

TEST(AssetTable, DecodesEntriesLargerThanTheBuffers) {
  Bytes noisy(200 * 1024);  // hardly compressible: many input chunks
  std::uint32_t state = 12345;
  for (auto& b : noisy) {
    // A linear congruential generator that relies on unsigned wrap-around. The fixed seed gives
    // the same bytes on every run, and the top byte is used because the low bits of such a
    // generator repeat after very few steps.
    state = state * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(state >> 24);
  }
  // The extra 7 makes the length odd, so the last output chunk cannot exactly fill a buffer of
  // even size.
  const Bytes repetitive(3 * 1024 * 1024 + 7, 'a');  // tiny input, many output chunks
  std::string mixed;
  // The numbers jump about (0, 7919, 5831, ...) and start over at i = 10007, which gives both
  // local variety and long-distance repeats. The largest product, about 158 million, fits in an
  // int.
  for (int i = 0; i < 20000; ++i) mixed += "entry-" + std::to_string(i * 7919 % 10007) + ";";

  struct Case {
    const char* name;
    Bytes raw;
  };
  // The empty case must come back as a present value with no bytes, unlike a stored entry of zero
  // bytes, which is not a brotli stream and gives nullopt.
  const Case cases[] = {{"noisy", noisy}, {"repetitive", repetitive}, {"mixed", bytes(mixed)}, {"empty", {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Table fixture;
    fixture.add_stored("/blob.bin", compress(c.raw));
    const auto out = fixture.table().get("/blob.bin");
    ASSERT_TRUE(out.has_value());
    EXPECT_TRUE(*out == c.raw);
  }
}

TEST(ServeAsset, InvalidUtf8BecomesReplacementCharacter) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    const char* name;
    std::string raw, expected;
  };
  // One replacement stands for the longest run that could still begin a valid character: F0 9F 94
  // counts once. C0 can never start one, ED cannot be followed by A0, nor F4 by 90, so there each
  // byte counts separately. Literals are split before "b" because it would otherwise be read as
  // another hex digit of the escape.
  const Case cases[] = {
      {"valid", "<p>caf\xC3\xA9 \xF0\x9F\x94\x91</p>", "<p>caf\xC3\xA9 \xF0\x9F\x94\x91</p>"},
      {"stray byte",
       "a\xFF"
       "b",
       "a" + fffd + "b"},
      {"cut sequence counts once",
       "a\xF0\x9F\x94"
       "b",
       "a" + fffd + "b"},
      {"overlong is two", "\xC0\xAF", fffd + fffd},
      {"surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
      {"above U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
      {"cut at the end", "end\xE2\x82", "end" + fffd},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Table fixture;
    fixture.add("/index.html", c.raw).add("/assets/raw.js", c.raw);
    const AssetTable table = fixture.table();
    EXPECT_EQ(text(kelvo::shell::serve_asset(table, "/").body), c.expected);
    // Only documents are converted.
    EXPECT_EQ(text(kelvo::shell::serve_asset(table, "/assets/raw.js").body), c.raw);
  }

  // Error texts are converted too: after decoding, FF is one bad byte and E2 82 one cut sequence,
  // giving two replacements.
  Table empty;
  EXPECT_EQ(text(kelvo::shell::serve_asset(empty.table(), "/caf%C3%A9%FF%E2%82").body),
            "asset not found: caf\xC3\xA9" + fffd + fffd);
  // %25 becomes a percent sign, while %2x and the final % are not valid escapes and stay as
  // written.
  EXPECT_EQ(text(kelvo::shell::serve_asset(empty.table(), "/100%25%2x%").body), "asset not found: 100%%2x%");
}

TEST(MediaType, ContentFirstThenExtension) {
  struct Case {
    const char* path;
    std::string body;
    const char* mime;
  };
  // Binary bodies need explicit lengths because of their NULs. Where no signature matches, the
  // extension decides, with text/html for unknown ones: "v1.2/readme" yields "2/readme", and
  // LOGO.PNG misses because case matters.
  const Case cases[] = {
      // Detected from the bytes, whatever the name says.
      {"assets/logo.js", kPngHead, "image/png"},
      {"photo", "\xFF\xD8\xFF\xE0", "image/jpeg"},
      {"anim.css", "GIF89a", "image/gif"},
      {"pic", std::string("RIFF\0\0\0\0WEBPVP8 ", 16), "image/webp"},
      {"f.bin", std::string("wOF2\0\1\0\0", 8), "font/woff2"},
      {"f", std::string("\0\1\0\0\0\x0F", 6), "font/ttf"},
      {"doc", "%PDF-1.7", "application/pdf"},
      {"app.bin", std::string("\0asm\1\0\0\0", 8), "application/wasm"},
      // SVG goes by its name even when the bytes look like something else.
      {"flag.svg", kPngHead, "image/svg+xml"},
      // Text is never sniffed, not even when it starts like a bitmap.
      {"notes.txt", "BMW and more text", "text/plain"},
      {"styles.styl", "a{}", "text/css"},
      {"module.mjs", "export{}", "text/javascript"},
      {"data.jsonld", "{}", "application/ld+json"},
      {"clip.mp4", "", "video/mp4"},
      {"favicon.ico", "<!doctype html>", "image/vnd.microsoft.icon"},
      {"font.woff2", "<!doctype html>", "font/woff2"},
      // The extension is what follows the last dot, or the whole path.
      {"archive.tar.gz", "text", "text/html"},
      {"txt", "plain", "text/plain"},
      {"v1.2/readme", "hello", "text/html"},
      {"LOGO.PNG", "", "text/html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(kelvo::shell::media_type(c.path, bytes(c.body)), c.mime);
  }
}

TEST(RequestPath, DropsOriginQueryAndFragment) {
  struct Case {
    const char* uri;
    const char* path;
  };
  // A URI with nothing after the host gives an empty path, not "/"; serve_asset answers both with
  // the index document.
  const Case cases[] = {
      {"kelvo://localhost/assets/a.js?x=1#f", "/assets/a.js"},
      {"kelvo://localhost/a#frag?not-a-query", "/a"},
      {"kelvo://localhost?x", ""},
      {"kelvo://localhost", ""},
      {"kelvo://localhost/", "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(kelvo::shell::request_path(c.uri, kelvo::shell::kOrigin), c.path);
  }
}

TEST(AssetTable, ListsKeysAndMatchesExactly) {
  const Table fixture = page();
  const AssetTable table = fixture.table();
  EXPECT_EQ(table.keys().size(), 8u);
  // Table order is kept: sorted keys would start with /about.html.
  EXPECT_EQ(table.keys().front(), "/index.html");
  EXPECT_EQ(table.global_script_hash(), "'sha256-test'");
  // Lookup does no normalising; the tolerance for slashes and missing suffixes belongs to
  // serve_asset.
  for (const char* near_miss : {"index.html", "/index.htm", "/INDEX.HTML", "/index.html/", ""}) {
    SCOPED_TRACE(near_miss);
    EXPECT_FALSE(table.contains(near_miss));
    EXPECT_EQ(table.get(near_miss), std::nullopt);
  }
  EXPECT_EQ(AssetTable().get("/index.html"), std::nullopt);
  EXPECT_TRUE(AssetTable().keys().empty());
}

#ifdef KELVO_ASSET_FIXTURE_DIR
// The table the build tool generated from tests/native/fixtures/assets.
TEST(GeneratedTable, HoldsEveryFixtureFileByteForByte) {
  namespace fs = std::filesystem;
  const fs::path dir = KELVO_ASSET_FIXTURE_DIR;
  const AssetTable table = kelvo::shell::generated::embedded_table();

  std::vector<std::string> expected_keys;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::string key = "/";  // not "/" + ...: GCC 12 -O3 reports a false -Wrestrict
    // generic_string() uses forward slashes on every platform, as the keys do.
    key += e.path().lexically_relative(dir).generic_string();
    expected_keys.push_back(key);
    std::ifstream in(e.path(), std::ios::binary);
    // Stream buffer iterators read unformatted, so whitespace bytes are kept.
    const Bytes raw{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    SCOPED_TRACE(key);
    const auto got = table.get(key);
    ASSERT_TRUE(got.has_value());
    EXPECT_TRUE(*got == raw);
  }
  // Directory iteration has no specified order, while the generated keys must be sorted. Comparing
  // whole lists also catches keys with no file behind them.
  std::sort(expected_keys.begin(), expected_keys.end());
  const auto keys = table.keys();
  EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.end()), expected_keys);
  EXPECT_TRUE(table.contains("/docs/read me.txt"));
  EXPECT_TRUE(table.contains("/assets/empty.txt"));

  // The module script named by index.html, not the other .js file; value from
  // `openssl dgst -sha256 -binary | base64`.
  EXPECT_EQ(table.global_script_hash(), "'sha256-SaEtGPQEzvAKrHkq4Oskzqi+hWiIx+Gq3RDSKIkxw6U='");
  // Two quotes, 7 characters of "sha256-" and 44 of base64 for 32 bytes make 53.
  EXPECT_EQ(table.global_script_hash().size(), 53u);

  const auto page = kelvo::shell::serve_asset(table, "/assets/dot.png");
  EXPECT_EQ(page.mime, "image/png");
}
#endif

}  // namespace
