/*
 * Finds an icon for a domain and turns it into a data URL. fetch_favicon sets the deadline and the
 * shared client, then tries fetch_site_icon, which gathers URLs from the page head and the
 * well-known files and takes the first body whose leading bytes detect_image_mime knows. When that
 * yields nothing, it asks the favicon service and compares the SHA-256 of the answer with the
 * digest of the service's generic icon. That digest lives in the caller's GlobeCell, so once
 * learned it serves later calls too.
 */
#include "favicon/site_icon.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

#include "common/base64.hpp"
#include "common/utf8.hpp"
#include "favicon/candidates.hpp"

namespace kelvo::favicon {

namespace {

using kelvo::err;

// substr clamps to the length of `s`, so a shorter text compares unequal and nothing is read past
// its end.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// An unset flag or deadline never stops a call; a deadline reached exactly counts as passed.
bool stopped(const FetchOptions& o) {
  return (o.cancel && o.cancel->load()) || (o.deadline && Clock::now() >= *o.deadline);
}

std::string percent_encode(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Read as unsigned: a byte above 127 could be negative as plain char and would index kHex out of
  // range. 0xC3 gives 12 and 3, hence "%C3".
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// The site URL as libcurl writes it; nothing when the domain makes no URL.
std::optional<std::string> site_url(std::string_view domain) {
  auto url = kelvo::curl_parse_url("https://" + std::string(domain) + "/");
  if (!url) return std::nullopt;
  return kelvo::curl_url_part(url->get(), CURLUPART_URL);
}

// `ref` resolved against `base`; nothing when it does not resolve.
std::optional<std::string> resolve_against(const std::string& base, std::string_view ref) {
  auto url = kelvo::curl_parse_url(base);
  if (!url) return std::nullopt;
  if (curl_url_set(url->get(), CURLUPART_URL, std::string(ref).c_str(), 0) != CURLUE_OK) return std::nullopt;
  return kelvo::curl_url_part(url->get(), CURLUPART_URL);
}

}  // namespace

std::optional<std::string> detect_image_mime(std::string_view b) {
  if (b.size() < 4) return std::nullopt;
  if (starts_with(b, "\x89PNG")) return "image/png";
  if (starts_with(b, "\xFF\xD8\xFF")) return "image/jpeg";
  // The explicit length matters: the literal starts with a NUL, so without it the prefix would be
  // empty and match every input.
  if (starts_with(b, std::string_view("\x00\x00\x01\x00", 4))) return "image/x-icon";
  if (starts_with(b, "GIF8")) return "image/gif";
  // Other formats share the RIFF container, so the form type at bytes 8 to 11 decides; bytes 4 to
  // 7 hold a size.
  if (b.size() >= 12 && starts_with(b, "RIFF") && b.substr(8, 4) == "WEBP") return "image/webp";
  // SVG is text without a magic number, so it is told by its first tag after any leading white
  // space.
  std::string_view head = b.substr(0, 256);
  if (kelvo::valid_utf8(head)) {
    std::size_t i = 0;
    while (i < head.size() && is_space(head[i])) ++i;
    head.remove_prefix(i);
    if (starts_with(head, "<?xml") || starts_with(head, "<svg")) return "image/svg+xml";
  }
  return std::nullopt;
}

std::string to_data_url(std::string_view media_type, std::string_view bytes) {
  std::string out = "data:";
  out += media_type;
  out += ";base64,";
  kelvo::base64_append(out, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  return out;
}

Digest sha256(std::string_view bytes) {
  Digest d{};
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), d.data(), &len, EVP_sha256(), nullptr);
  return d;
}

bool is_bare_host(std::string_view domain) {
  if (domain.empty()) return false;
  auto url = kelvo::curl_parse_url("https://" + std::string(domain) + "/");
  if (!url) return false;
  // libcurl splits off whatever is not the host: "example.com/a" and "example.com:8080" both give
  // "example.com", which differs from the input and is refused.
  auto host = kelvo::curl_url_part(url->get(), CURLUPART_HOST);
  return host && *host == domain;
}

std::optional<std::string> fetch_html_head(const std::string& url, const FetchOptions& options) {
  FetchOptions o = options;
  o.body = BodyMode::html_head;
  auto got = get_following_redirects(url, kPageHeadCap, o);
  if (!got) return std::nullopt;
  // Injected transports do not know the rule; the real one never reads such a body.
  if (!html_content_type(got->response.content_type)) return std::nullopt;
  std::string& body = got->response.body;
  if (body.size() > kPageHeadCap) body.resize(kPageHeadCap);
  if (!kelvo::valid_utf8(body)) return std::nullopt;
  // `body` is a reference into `got`, so without the move the page text would be copied.
  return std::move(body);
}

std::optional<Icon> fetch_site_icon(std::string_view domain, const FetchOptions& given) {
  auto base = site_url(domain);
  if (!base) return std::nullopt;
  // The page and its icons usually share a host: one client keeps the connection.
  IconClient own_client;
  // A copy, so the caller's options never keep a pointer to own_client, which ends with this
  // function.
  FetchOptions options = given;
  if (!options.client) options.client = &own_client;
  std::vector<std::string> urls;
  if (auto page = fetch_html_head(*base, options)) {
    // The order of `urls` is the order of preference: declared icons go in before the well-known
    // files.
    for (auto& c : kelvo::favicon::extract_icon_candidates(*page, *base)) urls.push_back(std::move(c.url));
  }
  for (auto file : kWellKnownFiles)
    if (auto u = resolve_against(*base, file)) urls.push_back(std::move(*u));
  std::set<std::string> tried;
  for (const auto& url : urls) {
    if (stopped(options)) return std::nullopt;
    // A page often declares /favicon.ico, which is also a well-known file; the second mention
    // costs no request.
    if (!tried.insert(url).second) continue;
    auto body = fetch_url(url, kIconBodyCap, options);
    if (!body) continue;
    // A body that is no known image, such as an HTML error page, moves the search to the next URL.
    if (auto mime = detect_image_mime(*body)) return Icon{std::move(*body), std::move(*mime)};
  }
  return std::nullopt;
}

Result<Icon> fetch_google_favicon(std::string_view domain, const FetchOptions& options) {
  if (!is_bare_host(domain)) return err("not a host name");
  const kelvo::NetEnv& env = options.env ? *options.env : kelvo::net_env();
  if (env.icon_service_url.empty()) return err("no favicon service");
  std::string base = env.icon_service_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  const std::string url =
      base + "/s2/favicons?domain=" + percent_encode(domain) + "&sz=" + std::to_string(kServiceSize);
  auto body = fetch_url(url, kIconBodyCap, options);
  if (!body) return err(body.error());
  // The type must be read before the bytes are moved into the Icon, which leaves `body` without
  // them.
  auto mime = detect_image_mime(*body);
  return Icon{std::move(*body), mime.value_or("image/png")};
}

std::optional<Digest> learn_globe_digest(GlobeCell cell, const FetchOptions& options) {
  // std::mutex has no timed lock, so the lock is left open here and polled every 5 ms, with the
  // stop check between tries.
  std::unique_lock lock(cell.mu, std::defer_lock);
  // Waiting for another call's learning still ends with this call's time.
  while (!lock.try_lock()) {
    if (stopped(options)) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Looked at only under the lock: a call that waited finds the digest the other one stored and
  // sends no request. After a failure the cell stays empty, so the next call tries again.
  if (cell.digest) return cell.digest;
  auto answer = fetch_google_favicon(kMarkerHost, options);
  if (!answer) return std::nullopt;
  cell.digest = sha256(answer->bytes);
  return cell.digest;
}

std::optional<std::string> fetch_favicon(std::string_view domain, GlobeCell cell, FetchOptions options,
                                         std::chrono::milliseconds limit) {
  const std::string host(trim(domain));
  if (host.empty()) return std::nullopt;
  const auto deadline = Clock::now() + limit;
  // The sooner limit wins: with 20 s here and a caller's deadline 5 s away, the search ends after
  // 5 s.
  options.deadline = options.deadline ? std::min(*options.deadline, deadline) : deadline;
  options.body = BodyMode::capped;
  IconClient client;
  if (!options.client) options.client = &client;

  if (auto icon = fetch_site_icon(host, options)) return to_data_url(icon->mime, icon->bytes);
  if (!is_bare_host(host) || stopped(options)) return std::nullopt;
  // Not learning the digest is no failure: the service's answer is then used without the
  // comparison.
  auto digest = learn_globe_digest(cell, options);
  auto answer = fetch_google_favicon(host, options);
  // Once the call is stopped, even an answer that did arrive is dropped.
  if (!answer || stopped(options)) return std::nullopt;
  if (digest && sha256(answer->bytes) == *digest) return std::nullopt;
  return to_data_url(answer->mime, answer->bytes);
}

}  // namespace kelvo::favicon
