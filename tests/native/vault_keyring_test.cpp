// Forgetting the Drive link against a real Secret Service (gnome-keyring on a
// private bus, started by tests/native/with_keyring.sh).
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <chrono>
#include <cstdlib>

#include "google_drive/local_state.hpp"
#include "harness.hpp"
#include "lib/states.hpp"
#include "vault/files.hpp"
#include "vault_helpers.hpp"

namespace {

// The item as the sign-in stores it: three attributes, plain-text secret,
// under a schema name of its own (the removal must not depend on it).
const SecretSchema* stored_schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "com.kelvosecuritymanager.test.SignIn";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"username", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[2] = {"target", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

bool store(const char* user, const char* secret) {
  GError* e = nullptr;
  const bool ok = secret_password_store_sync(stored_schema(), SECRET_COLLECTION_DEFAULT, "Kelvo test", secret, nullptr,
                                             &e, "service", "kelvo-gdrive", "username", user, "target", "default",
                                             nullptr);
  if (e) {
    ADD_FAILURE() << "keyring store: " << e->message;
    g_error_free(e);
  }
  return ok;
}

std::string lookup(const char* user) {
  GError* e = nullptr;
  gchar* pw = secret_password_lookup_sync(stored_schema(), nullptr, &e, "service", "kelvo-gdrive", "username", user,
                                          "target", "default", nullptr);
  if (e) g_error_free(e);
  std::string out = pw ? pw : "";
  if (pw) secret_password_free(pw);
  return out;
}

}  // namespace

TEST(DriveLocalState, ClearRemovesTheRefreshTokenFromARealKeyring) {
  if (!std::getenv("KELVO_TEST_KEYRING")) {
    GTEST_SKIP() << "no private keyring; run through tests/native/with_keyring.sh under dbus-run-session";
  }
  ASSERT_TRUE(store("refresh-token", "1//refresh-secret"));
  ASSERT_TRUE(store("someone-else", "other"));
  ASSERT_EQ(lookup("refresh-token"), "1//refresh-secret");

  test::TempDataDir data;
  test::Harness h;
  auto drive = h.manage<kelvo::GoogleDriveState>();
  drive->token.emplace("ya29.access", std::chrono::steady_clock::now() + std::chrono::minutes(30));
  ASSERT_TRUE(kelvo::vault::vault_path(h.app()));
  test::spit(data.app_dir() / "sync_config.json", R"({"fileId":"f"})");
  h.send({{"id", 1}, {"cmd", "shell:event|listen"}, {"args", {{"event", "gdrive:disconnected"}, {"handler", 1}}}});
  h.flush();

  kelvo::google_drive::clear_local_state(h.app());
  EXPECT_EQ(lookup("refresh-token"), "");
  EXPECT_EQ(lookup("someone-else"), "other");  // only Kelvo's entry goes
  EXPECT_FALSE(kelvo::vault::entry_exists(data.app_dir() / "sync_config.json"));
  EXPECT_FALSE(drive->token.has_value());
  EXPECT_EQ(h.flush(), std::vector<std::string>{
                           "window.__KELVO_IPC__&&window.__KELVO_IPC__.event(\"gdrive:disconnected\",null);"});

  // Nothing left to forget: still quiet, still announced.
  kelvo::google_drive::clear_local_state(h.app());
  EXPECT_EQ(h.flush().size(), 1u);
}
