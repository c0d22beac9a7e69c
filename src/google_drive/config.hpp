#pragma once
// Where the Google calls go and with which OAuth client. A release build takes
// every value from the build settings; only a test build lets its environment
// point them at a loopback fake and shorten the loop's period and the
// sign-in's deadline.
#include <chrono>
#include <string>

#include "common/net_env.hpp"

namespace kelvo::google_drive {

struct GoogleConfig {
  std::string client_id;      // empty: sign-in is not configured
  std::string client_secret;  // empty: left out of both token requests
  std::string auth_url;       // authorization endpoint
  std::string token_url;      // token endpoint (refresh and code exchange)
  std::string scope;          // the application-data scope
  std::string files_url;      // "<api base>/drive/v3/files"
  std::string upload_url;     // "<upload base>/upload/drive/v3/files"
  std::chrono::seconds sync_period{300};
  std::chrono::seconds signin_timeout{300};
  // The one read of the browser's request: a local peer that connects and
  // stays silent must not hold the sign-in until its deadline and beyond.
  std::chrono::milliseconds signin_read_limit{10000};
  // Back-off between attempts of a retried Drive call, and its cap.
  std::chrono::milliseconds retry_base{500};
  std::chrono::milliseconds retry_cap{8000};
  // The whole exchange of one Drive request; tests shorten it.
  std::chrono::milliseconds request_limit{30000};
  NetEnv net;  // the trusted certificate file a test build adds
};

// The configuration of this run, read once.
const GoogleConfig& google_config();

}  // namespace kelvo::google_drive
