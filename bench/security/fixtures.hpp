#pragma once
// The data bench_security serves from the fake web: 100 sites with their
// home pages and icons, and 1,000 passwords with the breach corpus's ranges.
#include <openssl/evp.h>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common.hpp"
#include "fakes/fake_web.hpp"

namespace bench_security {

struct Site {
  std::string host;       // site-007.test
  std::string page;       // the home page
  std::string icon_host;  // the site itself, or a static host
  std::string icon_path;
  std::string icon;  // its bytes
  std::string mime;
};

// Home pages of about 30 KB: a head with the usual meta, style and script
// tags, then a body of markup. 70 sites declare an apple-touch-icon and a
// small icon on their own host, 15 a shortcut icon on a static host, 15 no
// icon at all (their /apple-touch-icon.png is found at the root).
using UrlOf = std::function<std::string(const std::string& host, const std::string& path)>;

inline std::vector<Site> make_sites(const UrlOf& url_of) {
  Rng rng(0x1c0f5eedu);
  std::vector<Site> sites;
  for (int i = 0; i < kSites; ++i) {
    Site s;
    s.host = "site-" + pad3(i) + ".test";
    const int kind = i < 70 ? 0 : i < 85 ? 1 : 2;
    std::string links;
    if (kind == 0) {
      s.icon_host = s.host;
      s.icon_path = "/apple-touch-icon.png";
      links =
          "<link rel=\"icon\" type=\"image/png\" sizes=\"32x32\" href=\"/favicon-32x32.png\">\n"
          "<link rel=\"apple-touch-icon\" sizes=\"180x180\" href=\"/apple-touch-icon.png\">\n";
    } else if (kind == 1) {
      s.icon_host = "static-" + pad3(i) + ".test";
      s.icon_path = "/img/favicon.ico";
      links = "<link rel=\"shortcut icon\" href=\"" + url_of(s.icon_host, s.icon_path) + "\">\n";
    } else {
      s.icon_host = s.host;
      s.icon_path = "/apple-touch-icon.png";
    }
    if (kind == 1) {
      s.mime = "image/x-icon";
      s.icon = std::string("\x00\x00\x01\x00\x03\x00", 6) + rng.bytes(9000 + rng.below(8000));
    } else {
      s.mime = "image/png";
      s.icon = std::string("\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR", 16) + rng.bytes(4000 + rng.below(6000));
    }
    std::string head = "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>Site " +
                       std::to_string(i) +
                       " | Sign in</title>\n"
                       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                       "<meta name=\"description\" content=\"Accounts, billing and support for customers of site " +
                       std::to_string(i) +
                       ".\">\n"
                       "<meta property=\"og:image\" content=\"/img/share.jpg\">\n"
                       "<link rel=\"preconnect\" href=\"https://fonts.example\">\n"
                       "<link rel=\"stylesheet\" href=\"/assets/app." +
                       std::to_string(rng.next()) + ".css\">\n" + links +
                       "<link rel=\"manifest\" href=\"/site.webmanifest\">\n"
                       "<script>window.dataLayer=window.dataLayer||[];function gtag(){dataLayer.push(arguments)}";
    for (int k = 0; k < 24; ++k) head += "gtag('set','k" + std::to_string(k) + "'," + std::to_string(rng.next()) + ");";
    head += "</script>\n</head>\n";
    std::string body =
        "<body class=\"home\">\n<header><nav><a href=\"/\">Home</a> <a href=\"/login\">Sign "
        "in</a></nav></header>\n<main>\n";
    while (body.size() < 26000) {
      body += "<section class=\"card\"><h2>Feature " + std::to_string(rng.below(1000)) +
              "</h2><p>Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt ut "
              "labore et dolore magna aliqua.</p><a class=\"more\" href=\"/features/" +
              std::to_string(rng.next()) + "\">Read more</a></section>\n";
    }
    body += "</main>\n<footer>&copy; 2026</footer>\n</body>\n</html>\n";
    s.page = head + body;
    sites.push_back(std::move(s));
  }
  return sites;
}

// --- the passwords -------------------------------------------------------------

inline std::string sha1_hex_upper(std::string_view text) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(text.data(), text.size(), md, &n, EVP_sha1(), nullptr);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    out += kHex[md[i] >> 4];
    out += kHex[md[i] & 15];
  }
  return out;
}

struct Breach {
  std::vector<std::string> passwords;
  std::vector<std::uint64_t> expected;  // count per password
  std::vector<std::string> prefixes;    // distinct, ascending
};

// 1,000 distinct passwords of the usual shapes (word and digits, random
// characters, passphrases); a third of them are in the corpus. Each prefix
// answers about 900 lines, as the real service does today.
inline Breach make_breach(fake_web::FakeWeb& web) {
  static constexpr const char* kWords[] = {"summer", "dragon", "monkey", "shadow", "sunshine", "master", "coffee",
                                           "orange", "purple", "tiger",  "falcon", "winter",   "silver", "rocket"};
  static constexpr char kChars[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789!#$%&*+-=?@_";
  Rng rng(0xb4eac4u);
  Breach b;
  std::set<std::string> seen;
  while (b.passwords.size() < kPasswords) {
    std::string p;
    switch (rng.below(3)) {
      case 0: p = std::string(kWords[rng.below(14)]) + std::to_string(rng.below(10000)); break;
      case 1:
        for (std::uint32_t n = 12 + rng.below(9), k = 0; k < n; ++k) p += kChars[rng.below(sizeof kChars - 1)];
        break;
      default:
        for (int k = 0; k < 4; ++k) p += std::string(k ? "-" : "") + kWords[rng.below(14)];
        p += std::to_string(rng.below(100));
    }
    if (seen.insert(p).second) b.passwords.push_back(std::move(p));
  }
  std::map<std::string, std::string> bodies;
  for (std::size_t i = 0; i < b.passwords.size(); ++i) {
    const std::string hash = sha1_hex_upper(b.passwords[i]);
    const std::string prefix = hash.substr(0, 5);
    std::string& body = bodies[prefix];
    if (body.empty()) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      for (std::uint32_t n = 800 + rng.below(200), k = 0; k < n; ++k) {
        for (int c = 0; c < 35; ++c) body += kHex[rng.below(16)];
        body += ":" + std::to_string(1 + rng.below(rng.below(2) ? 20 : 50000)) + "\r\n";
      }
    }
    const std::uint64_t count = i % 3 == 0 ? 1 + i * 7 : 0;
    b.expected.push_back(count);
    if (count) body += hash.substr(5) + ":" + std::to_string(count) + "\r\n";
  }
  for (auto& [prefix, body] : bodies) {
    b.prefixes.push_back(prefix);
    web.range(prefix, std::move(body));
  }
  return b;
}

}  // namespace bench_security
