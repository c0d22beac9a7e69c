#include "common/curl.hpp"

#include <mutex>
#include <optional>

namespace kelvo {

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
  if (ok && !env.trust_file.empty()) {
    // With OpenSSL both are loaded: the extra file and the system directory.
    ok = set(curl_easy_setopt(h, CURLOPT_CAINFO, env.trust_file.c_str())) &&
         set(curl_easy_setopt(h, CURLOPT_CAPATH, "/etc/ssl/certs"));
  }
  if (!ok) return err("curl: could not configure the client");
  return {};
}

std::string curl_error_text(CURLcode code, const char* errbuf) {
  if (errbuf && *errbuf) return errbuf;
  return curl_easy_strerror(code);
}

}  // namespace kelvo
