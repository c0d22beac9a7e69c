#include "google_drive/local_state.hpp"

#include <libsecret/secret.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "google_drive/state.hpp"
#include "shell/paths.hpp"

namespace kelvo::google_drive {
namespace {

// Matches the entry by its attributes whatever schema name stored it.
const SecretSchema* token_schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "org.freedesktop.Secret.Generic";
    s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"username", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

void delete_refresh_token_ignoring_failure() {
  GError* error = nullptr;
  secret_password_clear_sync(token_schema(), nullptr, &error, "service", kKeyringService, "username", kKeyringUser,
                             nullptr);
  if (error) g_error_free(error);
}

}  // namespace

Result<void> delete_sync_record(const shell::AppHandle& app) {
  auto dir = app.app_data_dir();
  if (!dir) return err("app_data_dir: " + dir.error());
  if (auto r = shell::create_private_dir(*dir); !r) return err("create dir: " + r.error());
  const auto path = *dir / "sync_config.json";
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  if (::unlink(path.c_str()) != 0) return err(std::string("remove: ") + std::strerror(errno));
  return {};
}

void clear_local_state(const shell::AppHandle& app) {
  delete_refresh_token_ignoring_failure();
  (void)delete_sync_record(app);
  if (auto state = app.try_state<GoogleDriveState>()) {
    std::lock_guard lock(state->token_mu);
    state->token.reset();  // CachedToken wipes its text
  }
  app.emit("gdrive:disconnected");
}

}  // namespace kelvo::google_drive
