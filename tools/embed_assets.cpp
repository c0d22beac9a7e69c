// Build-time tool: compresses every file of the page's build output with brotli
// and writes an assembler file that pulls the blobs in with .incbin, plus a C++
// table describing them.
//
//   embed_assets <input dir> <output dir> <symbol prefix> [<shared blob folder>]
//
// Outputs are rewritten only when their content changes, so an unchanged page
// neither reassembles nor relinks. Blob file names carry a hash of their input:
// the assembler file's text then changes whenever a blob does, which matters
// because build systems do not see .incbin dependencies. Build trees that
// embed the same page share their blobs through the shared folder, so only
// the first compresses it; a shared blob is taken only if it decodes to the
// file it is named after.
#include <brotli/decode.h>
#include <brotli/encode.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Change whenever the compression settings change, so old blobs are not reused.
constexpr std::string_view kBlobSalt = "brotli q11 w22\n";

struct Asset {
  std::string rel;  // relative path, forward slashes
  fs::path source;
  Bytes raw;
  Bytes compressed;
  std::string blob_name;
};

Bytes read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Leaves the file (and its modification time) alone when it already holds `content`.
void write_if_changed(const fs::path& p, std::string_view content) {
  std::error_code ec;
  if (fs::is_regular_file(p, ec) && fs::file_size(p, ec) == content.size()) {
    Bytes current = read_file(p);
    if (std::equal(current.begin(), current.end(), content.begin(), content.end(),
                   [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }))
      return;
  }
  fs::path tmp = p;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.close();
    if (!out) throw std::runtime_error("cannot write " + tmp.string());
  }
  fs::rename(tmp, p);
}

Bytes brotli_compress(const Bytes& in) {
  std::size_t cap = BrotliEncoderMaxCompressedSize(in.size());
  if (cap == 0) throw std::runtime_error("input too large for brotli");
  Bytes out(cap);
  std::size_t out_size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(), in.data(),
                             &out_size, out.data()))
    throw std::runtime_error("brotli compression failed");
  out.resize(out_size);
  return out;
}

// Whether `blob` is what brotli_compress made of `raw`, as far as it matters:
// it decodes to exactly `raw`.
bool decodes_to(const Bytes& blob, const Bytes& raw) {
  Bytes out(raw.size() + 1);  // one more, so a longer output does not fit
  std::size_t out_size = out.size();
  return BrotliDecoderDecompress(blob.size(), blob.data(), &out_size, out.data()) == BROTLI_DECODER_RESULT_SUCCESS &&
         out_size == raw.size() && std::equal(raw.begin(), raw.end(), out.begin());
}

// Another build may write the same shared blob at the same time: each writes
// its own temporary file, and the rename leaves one whole blob either way.
void share_blob(const fs::path& p, const Bytes& content) {
  std::error_code ec;
  fs::create_directories(p.parent_path(), ec);
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".%ld.tmp", static_cast<long>(::getpid()));
  fs::path tmp = p;
  tmp += suffix;
  std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
  out.close();
  if (out) fs::rename(tmp, p, ec);
  if (!out || ec) fs::remove(tmp, ec);  // the cache is only a saving: never a failure
}

Bytes sha256(const Bytes& in) {
  Bytes md(EVP_MAX_MD_SIZE);
  unsigned int len = 0;
  if (EVP_Digest(in.data(), in.size(), md.data(), &len, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 failed");
  md.resize(len);
  return md;
}

std::string base64(const Bytes& in) {
  std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), in.data(), static_cast<int>(in.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string hex(const Bytes& in, std::size_t max_bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < in.size() && i < max_bytes; ++i) {
    out += digits[in[i] >> 4];
    out += digits[in[i] & 0xF];
  }
  return out;
}

bool valid_identifier(std::string_view s) {
  if (s.empty() || std::isdigit(static_cast<unsigned char>(s.front()))) return false;
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

// C++ string literal body; octal escapes never swallow a following digit.
std::string cpp_escape(std::string_view s) {
  std::string out;
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c >= 0x7F || c == '?') {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += ch;
    }
  }
  return out;
}

std::string asm_escape(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// src values of <script type="module" src=...> elements, in document order.
std::vector<std::string> module_script_sources(std::string_view html) {
  std::vector<std::string> found;
  const std::string doc = lower(html);
  std::size_t pos = 0;
  while ((pos = doc.find("<script", pos)) != std::string::npos) {
    std::size_t end = doc.find('>', pos);
    if (end == std::string::npos) break;
    std::string type, src;
    std::size_t i = pos + 7;
    while (i < end) {
      while (i < end && (std::isspace(static_cast<unsigned char>(doc[i])) || doc[i] == '/')) ++i;
      std::size_t name_start = i;
      while (i < end && doc[i] != '=' && !std::isspace(static_cast<unsigned char>(doc[i])) && doc[i] != '/') ++i;
      std::string name = doc.substr(name_start, i - name_start);
      std::string value;
      if (i < end && doc[i] == '=') {
        ++i;
        if (i < end && (doc[i] == '"' || doc[i] == '\'')) {
          char q = doc[i++];
          std::size_t v = i;
          while (i < end && doc[i] != q) ++i;
          value = std::string(html.substr(v, i - v));  // original case for paths
          if (i < end) ++i;
        } else {
          std::size_t v = i;
          while (i < end && !std::isspace(static_cast<unsigned char>(doc[i]))) ++i;
          value = std::string(html.substr(v, i - v));
        }
      }
      if (name == "type") type = lower(value);
      if (name == "src") src = value;
      if (name.empty() && i < end) ++i;
    }
    if (type == "module" && !src.empty()) found.push_back(src);
    pos = end;
  }
  return found;
}

// A script address in the document as a relative path of the build output.
std::string resolve_script_src(std::string src) {
  if (auto cut = src.find_first_of("?#"); cut != std::string::npos) src.resize(cut);
  if (src.rfind("./", 0) == 0) src.erase(0, 2);
  while (!src.empty() && src.front() == '/') src.erase(0, 1);
  return src;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The script bundle: the module script named by index.html, else the only .js
// file under assets/. Nothing when neither identifies one file.
const Asset* find_bundle(const std::vector<Asset>& assets) {
  auto by_rel = [&](std::string_view rel) -> const Asset* {
    for (const auto& a : assets)
      if (a.rel == rel) return &a;
    return nullptr;
  };
  if (const Asset* index = by_rel("index.html")) {
    std::string_view html(reinterpret_cast<const char*>(index->raw.data()), index->raw.size());
    for (const auto& src : module_script_sources(html)) {
      const Asset* hit = by_rel(resolve_script_src(src));
      if (hit && ends_with(hit->rel, ".js")) return hit;
    }
  }
  const Asset* only = nullptr;
  int count = 0;
  for (const auto& a : assets) {
    if (a.rel.rfind("assets/", 0) == 0 && ends_with(a.rel, ".js")) {
      only = &a;
      ++count;
    }
  }
  if (count > 1)
    std::fprintf(stderr, "embed_assets: several scripts under assets/, none named by index.html; no script hash\n");
  return count == 1 ? only : nullptr;
}

std::vector<Asset> collect(const fs::path& input) {
  std::vector<Asset> assets;
  std::error_code ec;
  if (!fs::is_directory(input, ec)) return assets;  // no page built: empty table
  for (auto it = fs::recursive_directory_iterator(input); it != fs::recursive_directory_iterator(); ++it) {
    if (!it->is_regular_file()) continue;
    Asset a;
    a.source = it->path();
    a.rel = it->path().lexically_relative(input).generic_string();
    assets.push_back(std::move(a));
  }
  std::sort(assets.begin(), assets.end(), [](const Asset& x, const Asset& y) { return x.rel < y.rel; });
  return assets;
}

std::string assembler_file(const std::vector<Asset>& assets, const fs::path& out_dir, const std::string& prefix) {
  std::ostringstream s;
  s << "/* Generated by embed_assets; do not edit. */\n";
  for (std::size_t i = 0; i < assets.size(); ++i) {
    const auto& a = assets[i];
    const std::string sym = prefix + "_" + std::to_string(i);
    s << "\n  .section .rodata\n"
      << "  .balign 16\n"
      << "  .globl " << sym << "\n"
      << "  .hidden " << sym << "\n"
      << "  .type " << sym << ", %object\n"
      << sym << ":\n"
      << "  .incbin \"" << asm_escape((out_dir / a.blob_name).string()) << "\"\n"
      << sym << "_end:\n"
      << "  .size " << sym << ", " << sym << "_end - " << sym
      << "\n"
      // The table states the size separately; refuse to build if they disagree.
      << "  .if " << sym << "_end - " << sym << " - " << a.compressed.size() << "\n"
      << "  .error \"" << sym << ": blob size differs from the table\"\n"
      << "  .endif\n";
  }
  s << "\n  .section .note.GNU-stack,\"\",%progbits\n";
  return s.str();
}

std::string table_file(const std::vector<Asset>& assets, const std::string& prefix, const std::string& script_hash) {
  std::ostringstream s;
  s << "// Generated by embed_assets; do not edit.\n"
    << "#include <cstddef>\n#include <string_view>\n\n#include \"shell/assets.hpp\"\n\n";
  if (!assets.empty()) {
    s << "extern \"C\" {\n";
    for (std::size_t i = 0; i < assets.size(); ++i)
      s << "__attribute__((visibility(\"hidden\"))) extern const unsigned char " << prefix << "_" << i << "[];\n";
    s << "}\n\n";
  }
  s << "namespace kelvo::shell::generated {\n\n";
  if (assets.empty()) {
    // ISO C++ has no zero-length arrays; the count says the table is empty.
    s << "extern const EmbeddedAsset kelvo_assets[1] = {{std::string_view{}, nullptr, 0}};\n";
  } else {
    s << "extern const EmbeddedAsset kelvo_assets[] = {\n";
    for (std::size_t i = 0; i < assets.size(); ++i) {
      const std::string key = "/" + assets[i].rel;
      s << "    {std::string_view{\"" << cpp_escape(key) << "\", " << key.size() << "}, " << prefix << "_" << i << ", "
        << assets[i].compressed.size() << "},\n";
    }
    s << "};\n";
  }
  s << "extern const std::size_t kelvo_assets_count = " << assets.size() << ";\n"
    << "extern const char kelvo_global_script_hash[] = \"" << cpp_escape(script_hash) << "\";\n\n"
    << "}  // namespace kelvo::shell::generated\n";
  return s.str();
}

int run(const fs::path& input, const fs::path& out_arg, const std::string& prefix, const fs::path& shared) {
  if (!valid_identifier(prefix)) throw std::runtime_error("symbol prefix is not an identifier: " + prefix);
  const fs::path out_dir = fs::absolute(out_arg).lexically_normal();  // .incbin needs absolute paths
  fs::create_directories(out_dir);

  std::vector<Asset> assets = collect(input);
  std::set<std::string> blobs;
  for (auto& a : assets) {
    a.raw = read_file(a.source);
    // Named after the input and the settings, so an unchanged file keeps its
    // blob and skips quality-11 compression (seconds for the script bundle).
    Bytes salted(kBlobSalt.begin(), kBlobSalt.end());
    salted.insert(salted.end(), a.raw.begin(), a.raw.end());
    a.blob_name = prefix + "_" + hex(sha256(salted), 8) + ".br";
    const fs::path blob = out_dir / a.blob_name;
    std::error_code ec;
    const fs::path shared_blob = shared.empty() ? fs::path() : shared / a.blob_name;
    if (fs::is_regular_file(blob, ec)) {
      a.compressed = read_file(blob);
    } else {
      if (!shared.empty() && fs::is_regular_file(shared_blob, ec)) a.compressed = read_file(shared_blob);
      if (a.compressed.empty() || !decodes_to(a.compressed, a.raw)) {
        a.compressed = brotli_compress(a.raw);
        if (!shared.empty()) share_blob(shared_blob, a.compressed);
      }
      write_if_changed(blob, std::string_view(reinterpret_cast<const char*>(a.compressed.data()), a.compressed.size()));
    }
    blobs.insert(a.blob_name);
  }

  // Blobs of earlier builds would otherwise pile up.
  const std::string blob_prefix = prefix + "_";
  for (const auto& entry : fs::directory_iterator(out_dir)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file() && name.rfind(blob_prefix, 0) == 0 && ends_with(name, ".br") && !blobs.count(name))
      fs::remove(entry.path());
  }

  std::string script_hash;
  if (const Asset* bundle = find_bundle(assets)) script_hash = "'sha256-" + base64(sha256(bundle->raw)) + "'";

  write_if_changed(out_dir / "assets_gen.S", assembler_file(assets, out_dir, prefix));
  write_if_changed(out_dir / "assets_gen.cpp", table_file(assets, prefix, script_hash));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: %s <input dir> <output dir> <symbol prefix> [<shared blob folder>]\n",
                 argc > 0 ? argv[0] : "embed_assets");
    return 2;
  }
  try {
    return run(argv[1], argv[2], argv[3], argc == 5 ? fs::path(argv[4]) : fs::path());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "embed_assets: %s\n", e.what());
    return 1;
  }
}
