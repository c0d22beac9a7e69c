#pragma once
// The one HTTP client of every Google request: libcurl handles kept between
// requests (an open connection to the same host is used again), 30 seconds
// for the whole exchange, no user agent and no headers of our own, no
// redirects, only the scheme of the configured address, and the trusted file
// of the configuration besides the system store. Blocking: call it from the
// runtime's blocking pool.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/secret.hpp"
#include "google_drive/config.hpp"

namespace kelvo::google_drive {

// One key or value as an HTML form encodes it: letters, digits and "*-._"
// stay, a blank becomes "+", every other byte "%XX" (upper case).
void form_escape(std::string& out, std::string_view text);
void form_escape(SecretBytes& out, std::string_view text);
// "k=v&k=v" from pairs in order.
std::string form_query(const std::vector<std::pair<std::string, std::string>>& pairs);

struct HttpRequest {
  std::string method = "GET";                              // "GET", "POST" or "PATCH"
  std::string url;                                         // without a query
  std::vector<std::pair<std::string, std::string>> query;  // form-encoded, in order
  std::span<const std::uint8_t> bearer;                    // "Authorization: Bearer " + this, when not empty
  std::string content_type;                                // sent with a body
  std::span<const std::uint8_t> body;
  // For a 2xx answer only: a declared or received body longer than this fails
  // with TooLarge (0: no limit). Other statuses' bodies are read and dropped.
  std::size_t max_body = 0;
  // Of a non-2xx answer, up to this many bytes are kept in error_body (the
  // rest is read and dropped); 0 keeps none.
  std::size_t keep_error_body = 0;
  const std::atomic<bool>* cancel = nullptr;  // set: the transfer is aborted
  std::chrono::milliseconds limit{30000};
};

struct HttpOutcome {
  enum Kind {
    Answered,    // a status arrived and, for 2xx, the whole body
    Transport,   // failed before the status line arrived
    BodyFailed,  // failed while reading a 2xx body
    TooLarge,    // a 2xx body over max_body
    Cancelled,
  } kind = Transport;
  long status = 0;
  SecretBytes body;                                 // 2xx only
  std::optional<std::chrono::seconds> retry_after;  // a Retry-After in seconds
  std::string error;                                // libcurl's text for Transport and BodyFailed
  std::string error_body;  // the start of a non-2xx body, as HttpRequest::keep_error_body allows
};

HttpOutcome http_send(const HttpRequest& request, const GoogleConfig& config);

}  // namespace kelvo::google_drive
