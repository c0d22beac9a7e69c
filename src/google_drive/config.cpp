/*
 * Builds the Google settings on the first call of google_config, from macros the build may define
 * or else from the defaults below. In a test build, environment variables then replace single
 * values. The two file URLs are joined last, so that they follow a replaced base.
 */
#include "google_drive/config.hpp"

#include <cstdlib>
#include <optional>
#include <string>

#ifndef KELVO_GDRIVE_CLIENT_ID
#define KELVO_GDRIVE_CLIENT_ID ""
#endif
#ifndef KELVO_GDRIVE_CLIENT_SECRET
#define KELVO_GDRIVE_CLIENT_SECRET ""
#endif
#ifndef KELVO_GDRIVE_AUTH_URL
#define KELVO_GDRIVE_AUTH_URL "https://accounts.google.com/o/oauth2/v2/auth"
#endif
#ifndef KELVO_GDRIVE_TOKEN_URL
#define KELVO_GDRIVE_TOKEN_URL "https://oauth2.googleapis.com/token"
#endif
#ifndef KELVO_GDRIVE_SCOPE
#define KELVO_GDRIVE_SCOPE "https://www.googleapis.com/auth/drive.appdata"
#endif
#ifndef KELVO_GDRIVE_API_URL
#define KELVO_GDRIVE_API_URL "https://www.googleapis.com"
#endif

namespace kelvo::google_drive {
namespace {

constexpr char kFilesPath[] = "/drive/v3/files";
constexpr char kUploadPath[] = "/upload/drive/v3/files";

#ifdef KELVO_TEST_BUILD
std::optional<std::string> read_env(const char* name) {
  const char* v = std::getenv(name);
  // A variable set to nothing counts as unset, so it cannot blank a built-in value.
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

std::optional<long> read_secs(const char* name) {
  auto v = read_env(name);
  if (!v) return std::nullopt;
  char* end = nullptr;
  const long n = std::strtol(v->c_str(), &end, 10);
  // The whole text must be a positive number: "30" gives 30, while "30s", "abc" and "0" leave the
  // default.
  if (end == v->c_str() || *end || n <= 0) return std::nullopt;
  return n;
}
#endif

GoogleConfig build() {
  GoogleConfig c;
  c.client_id = KELVO_GDRIVE_CLIENT_ID;
  c.client_secret = KELVO_GDRIVE_CLIENT_SECRET;
  c.auth_url = KELVO_GDRIVE_AUTH_URL;
  c.token_url = KELVO_GDRIVE_TOKEN_URL;
  c.scope = KELVO_GDRIVE_SCOPE;
  std::string api = KELVO_GDRIVE_API_URL;
  // Copied before the overrides: replacing the API base alone leaves uploads at the built-in base,
  // so a test that redirects both sets both variables.
  std::string upload = api;
#ifdef KELVO_TEST_BUILD
  if (auto v = read_env("KELVO_TEST_CLIENT_ID")) c.client_id = *v;
  if (auto v = read_env("KELVO_TEST_CLIENT_SECRET")) c.client_secret = *v;
  if (auto v = read_env("KELVO_TEST_OAUTH_AUTH_URL")) c.auth_url = *v;
  if (auto v = read_env("KELVO_TEST_OAUTH_TOKEN_URL")) c.token_url = *v;
  if (auto v = read_env("KELVO_TEST_DRIVE_API_URL")) api = *v;
  if (auto v = read_env("KELVO_TEST_DRIVE_UPLOAD_URL")) upload = *v;
  if (auto v = read_secs("KELVO_TEST_SYNC_PERIOD_SECS")) c.sync_period = std::chrono::seconds(*v);
  if (auto v = read_secs("KELVO_TEST_SIGNIN_TIMEOUT_SECS")) c.signin_timeout = std::chrono::seconds(*v);
#endif
  // The path brings its own leading slash, so the base must not end in one.
  c.files_url = api + kFilesPath;
  c.upload_url = upload + kUploadPath;
  c.net = net_env();
  return c;
}

}  // namespace

const GoogleConfig& google_config() {
  // Initialised once even when threads race for the first call; later changes to the environment
  // have no effect.
  static const GoogleConfig config = build();
  return config;
}

}  // namespace kelvo::google_drive
