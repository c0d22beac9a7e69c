// The Drive refresh token against a real Secret Service (gnome-keyring on a
// private bus, started by tests/native/with_keyring.sh).
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>

#include "google_drive/keyring.hpp"
#include "google_drive/local_state.hpp"
#include "google_drive/state.hpp"
#include "harness.hpp"
#include "keyring_lock.hpp"
#include "vault_helpers.hpp"

namespace {

namespace gd = kelvo::google_drive;

// Looks items up by the three attributes whatever schema name stored them.
const SecretSchema* probe_schema() {
  // Built once, on the first call, and kept until the process ends, so the returned pointer stays
  // valid. The schema starts zeroed, and the empty entry after the third attribute ends the list
  // for libsecret.
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "com.kelvosecuritymanager.test.Probe";
    s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"username", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[2] = {"target", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

// Returns an empty string when there is no such item. An error also gives an empty string, but is
// recorded as a test failure first, so it cannot pass for a missing item.
std::string lookup_token(const char* target) {
  GError* e = nullptr;
  // The attributes are name and value pairs closed by a null pointer; without it libsecret would
  // read on past the arguments.
  gchar* pw = secret_password_lookup_sync(probe_schema(), nullptr, &e, "service", "kelvo-gdrive", "username",
                                          "refresh-token", "target", target, nullptr);
  if (e) {
    ADD_FAILURE() << "lookup: " << e->message;
    g_error_free(e);
  }
  std::string out = pw ? pw : "";
  if (pw) secret_password_free(pw);
  return out;
}

// Plays another client of the Secret Service, writing under Kelvo's service and user without its
// code. With the target "default" it fills the very place that store_refresh_token uses.
void store_foreign(const char* target, const char* secret) {
  GError* e = nullptr;
  secret_password_store_sync(probe_schema(), SECRET_COLLECTION_DEFAULT, "other client", secret, nullptr, &e, "service",
                             "kelvo-gdrive", "username", "refresh-token", "target", target, nullptr);
  if (e) {
    ADD_FAILURE() << "store: " << e->message;
    g_error_free(e);
  }
}

// count covers all matches, while the other two fields describe the first match and stay empty
// when there is none.
struct Found {
  int count = 0;
  std::map<std::string, std::string> attributes;
  std::string content_type;
};

// Every item under Kelvo's service and user, with the first one's details.
Found search() {
  Found f;
  GError* e = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &e);
  if (!service) {
    ADD_FAILURE() << "service: " << (e ? e->message : "?");
    if (e) g_error_free(e);
    return f;
  }
  // The table gets no free functions because its keys and values are string literals. The casts
  // only satisfy the pointer type, and dropping the table later frees nothing but the table.
  GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attrs, const_cast<char*>("service"), const_cast<char*>("kelvo-gdrive"));
  g_hash_table_insert(attrs, const_cast<char*>("username"), const_cast<char*>("refresh-token"));
  // The target is left out of the attributes, so items of every target are found and a duplicate
  // or stray one shows in the count. Without SECRET_SEARCH_ALL only one match would come back, and
  // without SECRET_SEARCH_LOAD_SECRETS the content type could not be read.
  GList* items = secret_service_search_sync(
      service, nullptr, attrs,
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr,
      &e);
  g_hash_table_unref(attrs);
  if (e) {
    ADD_FAILURE() << "search: " << e->message;
    g_error_free(e);
  }
  // After an error the list is null, so the loop does not run and the count stays 0.
  for (GList* l = items; l; l = l->next) {
    auto* item = static_cast<SecretItem*>(l->data);
    if (f.count++ == 0) {
      GHashTable* a = secret_item_get_attributes(item);
      GHashTableIter it;
      gpointer k, v;
      g_hash_table_iter_init(&it, a);
      while (g_hash_table_iter_next(&it, &k, &v)) f.attributes[static_cast<char*>(k)] = static_cast<char*>(v);
      g_hash_table_unref(a);
      // The secret is null if it could not be loaded. The content type belongs to the value, so it
      // is copied before the value is released.
      if (SecretValue* value = secret_item_get_secret(item)) {
        f.content_type = secret_value_get_content_type(value);
        secret_value_unref(value);
      }
    }
  }
  // The list holds a reference to each item, so both the items and the list are released here.
  g_list_free_full(items, g_object_unref);
  g_object_unref(service);
  return f;
}

bool have_keyring() { return std::getenv("KELVO_TEST_KEYRING") != nullptr; }
// Belongs directly in the body of a test: GTEST_SKIP returns from the enclosing function, and the
// last line declares a variable that has to stay in scope until the test ends. The caller's
// semicolon completes that declaration.
#define REQUIRE_KEYRING()                                                                                  \
  if (!have_keyring()) {                                                                                   \
    GTEST_SKIP() << "no private keyring; run through tests/native/with_keyring.sh under dbus-run-session"; \
  }                                                                                                        \
  test::KeyringLock keyring_lock

// Walks through the whole life of the token: absent, stored, replaced, deleted. At each stage
// refresh_token_stored has to agree with what is in the keyring, including right after our own
// changes.
TEST(DriveKeyring, StoreLoadReplaceDelete) {
  REQUIRE_KEYRING();
  EXPECT_TRUE(gd::delete_refresh_token());  // nothing stored: still a success
  auto none = gd::load_refresh_token();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "error.gdrive.notConnectedReauth");
  // An error is recorded as a test failure and then counts as not stored. The message is evaluated
  // only when the check fails, so error() is not touched on success.
  const auto stored = [] {
    auto r = gd::refresh_token_stored();
    EXPECT_TRUE(r) << r.error();
    return r && *r;
  };
  EXPECT_FALSE(stored());

  ASSERT_TRUE(gd::store_refresh_token("1//first-token"));
  auto got = gd::load_refresh_token();
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->view(), "1//first-token");

  ASSERT_TRUE(gd::store_refresh_token("1//second-token"));
  got = gd::load_refresh_token();
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->view(), "1//second-token");
  EXPECT_EQ(search().count, 1);  // replaced, not added
  EXPECT_TRUE(stored());

  ASSERT_TRUE(gd::delete_refresh_token());
  EXPECT_EQ(gd::load_refresh_token().error(), "error.gdrive.notConnectedReauth");
  EXPECT_EQ(search().count, 0);
  EXPECT_FALSE(stored());
  EXPECT_TRUE(gd::delete_refresh_token());
}

TEST(DriveKeyring, ItemCarriesAllThreeAttributesAsPlainText) {
  REQUIRE_KEYRING();
  ASSERT_TRUE(gd::store_refresh_token("1//attrs"));
  // Read through the probe and not through load_refresh_token, so this shows what another client
  // would find.
  EXPECT_EQ(lookup_token("default"), "1//attrs");
  Found f = search();
  ASSERT_EQ(f.count, 1);
  EXPECT_EQ(f.attributes["service"], "kelvo-gdrive");
  EXPECT_EQ(f.attributes["username"], "refresh-token");
  EXPECT_EQ(f.attributes["target"], "default");
  EXPECT_EQ(f.content_type, "text/plain");
  // Leaves no item behind, since search() in another test would count it.
  ASSERT_TRUE(gd::delete_refresh_token());
}

// Matching on two attributes would take or remove an item of another target.
TEST(DriveKeyring, AnItemOfAnotherTargetIsNeverOurs) {
  REQUIRE_KEYRING();
  // Differs from our own item in the target alone.
  store_foreign("elsewhere", "1//not-ours");
  EXPECT_EQ(gd::load_refresh_token().error(), "error.gdrive.notConnectedReauth");
  auto present = gd::refresh_token_stored();
  ASSERT_TRUE(present) << present.error();
  EXPECT_FALSE(*present);
  ASSERT_TRUE(gd::store_refresh_token("1//ours"));
  EXPECT_EQ(gd::load_refresh_token()->view(), "1//ours");

  ASSERT_TRUE(gd::delete_refresh_token());
  // Deleting took our item and left the other one, though they share service and user.
  EXPECT_EQ(lookup_token("default"), "");
  EXPECT_EQ(lookup_token("elsewhere"), "1//not-ours");

  // The same again through clear_local_state, which has to spare the foreign item too.
  ASSERT_TRUE(gd::store_refresh_token("1//ours"));
  test::TempDataDir data;
  test::Harness h;
  auto drive = h.manage<kelvo::google_drive::GoogleDriveState>();
  // Valid for another half hour, so its absence afterwards comes from the clearing and not from
  // expiry.
  drive->token.emplace("ya29.cached", kelvo::google_drive::BootClock::now() + std::chrono::minutes(30));
  gd::clear_local_state(h.app());
  EXPECT_EQ(gd::load_refresh_token().error(), "error.gdrive.notConnectedReauth");
  EXPECT_FALSE(drive->token.has_value());
  EXPECT_EQ(lookup_token("elsewhere"), "1//not-ours");

  GError* e = nullptr;
  // The foreign item has to be removed by the test itself, as Kelvo's own calls do not touch it.
  secret_password_clear_sync(probe_schema(), nullptr, &e, "service", "kelvo-gdrive", "username", "refresh-token",
                             "target", "elsewhere", nullptr);
  if (e) g_error_free(e);
}

// The kept answer of refresh_token_stored follows what another client of the
// Secret Service stores and deletes, without any call of ours in between.
TEST(DriveKeyring, StoredFollowsAnotherClientsChanges) {
  REQUIRE_KEYRING();
  ASSERT_TRUE(gd::delete_refresh_token());
  const auto stored = [] {
    auto r = gd::refresh_token_stored();
    EXPECT_TRUE(r) << r.error();
    return r && *r;
  };
  // Until the service's signal has come in; it comes, so this ends.
  const auto eventually = [&](bool want) {
    // The deadline only keeps a missing signal from hanging the test; normally the loop ends as
    // soon as the answer changes.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (stored() != want && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    // Asks once more, so a loop that ran into the deadline returns false.
    return stored() == want;
  };
  EXPECT_FALSE(stored());
  EXPECT_FALSE(stored());  // kept
  // Same three attributes as our own item, so this counts as our token being stored.
  store_foreign("default", "1//theirs");
  EXPECT_TRUE(eventually(true));
  EXPECT_TRUE(stored());  // kept
  GError* e = nullptr;
  secret_password_clear_sync(probe_schema(), nullptr, &e, "service", "kelvo-gdrive", "username", "refresh-token",
                             "target", "default", nullptr);
  // The message is read only when the check fails, which is exactly when e is not null.
  ASSERT_EQ(e, nullptr) << e->message;
  EXPECT_TRUE(eventually(false));
}

// clear_local_state removes what store_refresh_token stored, and the record.
TEST(DriveKeyring, ClearLocalStateForgetsTheStoredTokenAndRecord) {
  REQUIRE_KEYRING();
  test::TempDataDir data;
  test::Harness h;
  ASSERT_TRUE(gd::store_refresh_token("1//to-forget"));
  std::filesystem::create_directories(data.app_dir());
  // The record is written by hand, so the test does not depend on a sync having run.
  test::spit(data.app_dir() / "sync_config.json", R"({"provider":"google_drive"})");
  gd::clear_local_state(h.app());
  EXPECT_EQ(lookup_token("default"), "");
  EXPECT_FALSE(std::filesystem::exists(data.app_dir() / "sync_config.json"));
}

// Without a Secret Service the calls fail as the entry, not as a missing item.
// In a fresh process of its own: an earlier test's connection to the keyring
// stays cached in this one.
bool all_fail_as_the_entry() {
  // True only when the text begins with the prefix: rfind with position 0 looks nowhere else.
  auto starts = [](const std::string& t) { return t.rfind("keyring entry: ", 0) == 0; };
  auto loaded = gd::load_refresh_token();
  auto stored = gd::store_refresh_token("1//x");
  auto deleted = gd::delete_refresh_token();
  auto present = gd::refresh_token_stored();
  // Each error() is read only after the check that its call failed, because a successful result
  // holds no error.
  return !loaded && starts(loaded.error()) && !stored && starts(stored.error()) && !deleted &&
         starts(deleted.error()) && !present && starts(present.error());
}

TEST(DriveKeyring, NoServiceIsAnEntryFailure) {
  // This style starts the test program anew for the child instead of only forking, so the child
  // does not inherit a cached connection to the keyring.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  test::TempDataDir data;
  // A socket path inside the fresh temporary directory, where nothing listens.
  const std::string no_bus = "unix:path=" + (data.root() / "no-bus").string();
  // The address is changed in the child only, so the later tests of this process keep their bus.
  // The verdict comes back as the exit code, 0 when all four calls failed as the entry.
  EXPECT_EXIT(
      {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", no_bus.c_str(), 1);
        std::_Exit(all_fail_as_the_entry() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
