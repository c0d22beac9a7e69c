/*
 * Asks the configured address for the latest version and turns the answer into an update offer.
 * check_repo_update runs the steps in order: fetch, parse, compare, and only a newer version is
 * paired with a download link. An error from any step goes to the caller with its text unchanged,
 * and nothing is kept between calls.
 */
#include "update_check/check.hpp"

#include "common/http_status.hpp"
#include "common/https_get.hpp"
#include "update_check/version_file.hpp"

#ifndef KELVO_SITE_URL
#define KELVO_SITE_URL ""
#endif

namespace kelvo::update_check {

Result<std::string> fetch_latest_version(const NetEnv& env) {
  if (env.version_url.empty()) return err("latest-version file: no address configured");
  HttpsGetOptions o;
  o.user_agent = kUserAgent;
  o.limit = std::chrono::seconds(8);
  o.max_body = kMaxVersionFileBytes;
  auto get = HttpsGet::prepare(env.version_url, o, env);
  if (!get) return err(get.error());
  auto answer = get.value()->perform();
  if (!answer) return err(answer.error());
  if (answer->status < 200 || answer->status > 299)
    return err("latest-version file: status " + http_status_text(answer->status));
  // The body is a member of the result, so without the move it would be copied.
  return std::move(answer->body);
}

std::string linux_update_url(std::string_view locale) {
  // With no separator the search gives npos and substr keeps the whole string, so "de" and "de_AT"
  // both give "de".
  std::string lang(locale.substr(0, locale.find_first_of("-_")));
  // Only ASCII letters change, whatever the process locale: "PT" becomes "pt".
  for (char& c : lang)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  std::string site = KELVO_SITE_URL;
  while (!site.empty() && site.back() == '/') site.pop_back();
  const bool localized = lang == "fr" || lang == "es" || lang == "pt" || lang == "sv" || lang == "de" || lang == "ru";
  return site + (localized ? "/" + lang : "") + "/linux";
}

Result<std::optional<AppUpdate>> check_repo_update(std::string_view locale, std::string_view current,
                                                   const NetEnv& env) {
  // A build that names no address has no check to make: nothing is asked and
  // nothing fails, as when no newer version is published.
  if (env.version_url.empty()) return std::optional<AppUpdate>();
  auto body = fetch_latest_version(env);
  if (!body) return err(body.error());
  auto published = parse_version_file(*body);
  if (!published) return err(published.error());
  if (!is_newer(*published, current)) return std::optional<AppUpdate>();
  // The version is moved out only here, after the comparison has read it.
  return std::optional<AppUpdate>(AppUpdate{std::move(published.value()), linux_update_url(locale)});
}

}  // namespace kelvo::update_check
