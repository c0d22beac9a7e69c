#pragma once
// Thin ownership and set-up helpers over libcurl, shared by every HTTPS
// client of the program: icons, breach and update checks, Drive.
#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>

#include "common/net_env.hpp"
#include "common/result.hpp"

namespace kelvo {

struct CurlEasyFree {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct CurlUrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlListFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyFree>;
using CurlUrl = std::unique_ptr<CURLU, CurlUrlFree>;
using CurlList = std::unique_ptr<curl_slist, CurlListFree>;

// curl_global_init, once per process, before the first handle.
void curl_init_once();

// A fresh easy handle, or libcurl's failure text.
Result<CurlEasy> curl_new_easy();

// A URL parsed by libcurl's own parser (the same one the transfer uses).
Result<CurlUrl> curl_parse_url(const std::string& text);

// One part of a parsed URL; nothing when the URL has no such part.
std::optional<std::string> curl_url_part(CURLU* url, CURLUPart part, unsigned flags = 0);

// What every client of ours sets: HTTPS only, no proxy whatever the
// environment says, no automatic redirects, no cookies, no decompression,
// no signals, and the trust file of `env` besides the system store. The
// system store is read as its hashed directory where libcurl has one: each
// connection then loads only the certificates its chain names.
Result<void> curl_apply_base(CURL* h, const NetEnv& env);

// libcurl's text for `code`, preferring the detail in `errbuf`.
std::string curl_error_text(CURLcode code, const char* errbuf);

}  // namespace kelvo
