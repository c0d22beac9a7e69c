#include "common/curl.hpp"

#include <mutex>
#include <optional>
#include <string>

namespace kelvo {

namespace {

// The hashed directory libcurl was built to trust, or empty when it has none.
const std::string& system_trust_dir() {
  static const std::string dir = [] {
    curl_init_once();
    CurlEasy h(curl_easy_init());
    char* path = nullptr;
    if (!h || curl_easy_getinfo(h.get(), CURLINFO_CAPATH, &path) != CURLE_OK || !path) return std::string();
    return std::string(path);
  }();
  return dir;
}

}  // namespace

void curl_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Result<CurlEasy> curl_new_easy() {
  curl_init_once();
  CurlEasy h(curl_easy_init());
  if (!h) return err("curl_easy_init failed");
  return h;
}

Result<CurlUrl> curl_parse_url(const std::string& text) {
  curl_init_once();
  CurlUrl u(curl_url());
  if (!u) return err(curl_url_strerror(CURLUE_OUT_OF_MEMORY));
  if (auto rc = curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0); rc != CURLUE_OK)
    return err(curl_url_strerror(rc));
  return u;
}

std::optional<std::string> curl_url_part(CURLU* url, CURLUPart part, unsigned flags) {
  char* out = nullptr;
  if (curl_url_get(url, part, &out, flags) != CURLUE_OK || !out) return std::nullopt;
  std::string s(out);
  curl_free(out);
  return s;
}

Result<void> curl_apply_base(CURL* h, const NetEnv& env) {
  auto set = [&](CURLcode rc) { return rc == CURLE_OK; };
  bool ok = set(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L)) && set(curl_easy_setopt(h, CURLOPT_NOPROXY, "*")) &&
            set(curl_easy_setopt(h, CURLOPT_PROXY, "")) && set(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https")) &&
            set(curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https")) &&
            set(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L)) &&
            // No Accept-Encoding is sent and nothing is inflated: bodies are capped as they arrive.
            set(curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L)) &&
            set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L)) &&
            set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L));
  // libcurl's defaults name both the system bundle and its hashed directory,
  // and with a directory set it keeps no store between connections: every
  // new connection parsed the whole bundle. The directory alone holds the
  // same certificates and OpenSSL reads from it only those a chain asks for,
  // fresh at each connection. Both settings are strings libcurl compares
  // before reusing a connection or a TLS session, so a request never rides
  // on one made under other trust.
  if (ok) {
    const std::string& dir = env.trust_dir.empty() ? system_trust_dir() : env.trust_dir;
    if (!dir.empty()) {
      ok = set(curl_easy_setopt(h, CURLOPT_CAINFO, env.trust_file.empty() ? nullptr : env.trust_file.c_str())) &&
           set(curl_easy_setopt(h, CURLOPT_CAPATH, dir.c_str()));
    } else if (!env.trust_file.empty()) {
      // No directory to add to: the file alone. libcurl keeps a store read
      // from a file alone for its multi handle, as it does its own bundle.
      ok = set(curl_easy_setopt(h, CURLOPT_CAINFO, env.trust_file.c_str()));
    }
  }
  if (!ok) return err("curl: could not configure the client");
  return {};
}

std::string curl_error_text(CURLcode code, const char* errbuf) {
  if (errbuf && *errbuf) return errbuf;
  return curl_easy_strerror(code);
}

}  // namespace kelvo
