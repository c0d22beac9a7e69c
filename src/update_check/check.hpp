#pragma once
// Whether a newer version is published beside the Linux packages: one GET of
// the latest-version file, compared with our own version.
#include <optional>
#include <string>
#include <string_view>

#include "common/net_env.hpp"
#include "common/result.hpp"

namespace kelvo::update_check {

inline constexpr const char* kUserAgent = "Kelvo-Security-Manager";

struct AppUpdate {
  std::string latest_version;  // the published line, trimmed
  std::string store_url;       // the download page in the user's language
};

// The body of the latest-version file. Fails with libcurl's text, with
// "latest-version file: status <code> <phrase>" outside 2xx, with "response
// too large" past 4 KiB, and when no address is configured.
Result<std::string> fetch_latest_version(const NetEnv& env);

// The download page: the product site, "/" and the language for fr, es, pt,
// sv, de and ru (taken from `locale` before any "-" or "_"), then "/linux".
std::string linux_update_url(std::string_view locale);

// The update when the published version is newer than `current`, else
// nothing. Every failure to learn the published version is an error: an
// unanswered check is not "up to date". With no address configured no
// request is made and the answer is nothing.
Result<std::optional<AppUpdate>> check_repo_update(std::string_view locale, std::string_view current,
                                                   const NetEnv& env);

}  // namespace kelvo::update_check
