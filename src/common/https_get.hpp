#pragma once
// One plain HTTPS GET to a fixed service address (the breach range service,
// the latest-version file): the shared client settings, a user agent, a time
// limit for the whole request, the resolver answers of the environment, and a
// body capped as it arrives. Driven by curl_easy_perform or a multi handle.
#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/curl.hpp"
#include "common/net_env.hpp"
#include "common/result.hpp"

namespace kelvo {

struct HttpsGetOptions {
  std::string user_agent;
  std::chrono::milliseconds limit{8000};
  std::size_t max_body = 0;          // a longer body fails the request
  std::vector<std::string> headers;  // "Name: value"
};

struct HttpsAnswer {
  long status = 0;
  std::string body;  // read in full for every status
};

class HttpsGet {
 public:
  HttpsGet(const HttpsGet&) = delete;
  HttpsGet& operator=(const HttpsGet&) = delete;

  // A handle ready to send; fails with libcurl's text when it cannot be set up.
  static Result<std::unique_ptr<HttpsGet>> prepare(const std::string& url, const HttpsGetOptions& options,
                                                   const NetEnv& env);

  CURL* handle() { return easy_.get(); }

  // The same request set up again for another address of the same service,
  // keeping the handle and every other setting (and so, on a multi handle,
  // the connections it shares). Only between transfers.
  Result<void> retarget(const std::string& url);

  // What the transfer came to, given its result code: the answer, libcurl's
  // error text, or "response too large" when the body passed the cap.
  Result<HttpsAnswer> finish(CURLcode code);

  // The same, with the body left in the handle, read through body() until the
  // handle is set up again: a handle kept for many requests fills one buffer
  // instead of growing a new one for each answer.
  Result<long> finish_in_place(CURLcode code);
  std::string_view body() const { return body_; }

  // Blocking: sends the request and waits for the whole answer.
  Result<HttpsAnswer> perform();

 private:
  HttpsGet() = default;
  static size_t on_body(char* data, size_t size, size_t n, void* self);

  CurlEasy easy_;
  CurlList headers_;
  CurlList resolve_;
  std::string body_;
  std::size_t max_body_ = 0;
  bool over_ = false;
  char errbuf_[CURL_ERROR_SIZE] = {};
};

}  // namespace kelvo
