// Changes that could not be saved when the vault locked: kept sealed in memory
// and given back once, by the next unlock of the same file with its password.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "harness.hpp"
#include "lib/commands.hpp"
#include "lib/states.hpp"
#include "process.hpp"
#include "test_values.hpp"
#include "vault/crypto.hpp"
#include "vault/envelope.hpp"
#include "vault/files.hpp"
#include "vault_app.hpp"
#include "vault_helpers.hpp"

using kelvo::shell::Json;
namespace fs = std::filesystem;
namespace v = kelvo::vault;

namespace {

using test::kPassword;
const std::string kMarker = "only-in-the-unsaved-edit-7f3c1a";

Json payload(const std::string& tag) {
  return {{"entries", {{{"id", tag}, {"password", "pw-" + tag}, {"zeta", 1}, {"alpha", 2}}}},
          {"settings", {{"theme", "dark"}}},
          {"notes", Json::array()}};
}

Json unsaved_edit() {
  Json p = payload("edit");
  p["entries"].push_back({{"id", "new"}, {"password", kMarker}});
  return p;
}

struct VaultPending : ::testing::Test {
  test::EnvGuard env;  // put back after everything below is gone
  test::TempDataDir data;
  test::Harness h;
  std::shared_ptr<kelvo::vault::VaultSession> session;

  void SetUp() override {
    env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kelvo-test-bus");
    session = test::serve_vault_commands(h).session;
  }

  test::Reply call(const std::string& cmd, const Json& args = Json::object()) { return h.call(cmd, args); }
  void ok(const std::string& cmd, const Json& args = Json::object()) {
    auto r = call(cmd, args);
    ASSERT_TRUE(r.ok) << cmd << ": " << r.value.dump();
  }
  std::string fails(const std::string& cmd, const Json& args = Json::object()) {
    auto r = call(cmd, args);
    EXPECT_FALSE(r.ok) << cmd << " answered " << r.value.dump();
    return r.value.is_string() ? r.value.get<std::string>() : r.value.dump();
  }
  fs::path file(const char* suffix = "") { return data.sibling(suffix); }
  bool unlocked() { return session->current_key_copy().ok(); }
  bool holds() {
    auto g = session->lock();
    return g && g->held() != nullptr;
  }
  Json unlock(const std::string& password = kPassword) {
    auto r = call("vault_unlock", {{"password", password}});
    EXPECT_TRUE(r.ok) << r.value.dump();
    return r.value;
  }
  // Opened and locked again with an edit that could not be saved.
  void lock_with_edit() {
    ok("vault_create", {{"password", kPassword}, {"data", payload("a")}});
    ok("vault_lock", {{"unsaved", unsaved_edit()}});
    ASSERT_FALSE(unlocked());
  }
  // A vault sealed under `salt`, written straight to the file.
  void write_vault(const v::Salt& salt, const std::string& password, const Json& contents, const fs::path& to = {}) {
    auto key = v::derive_key(v::as_bytes(password), salt, v::kDefaultKdf).value();
    auto s = v::encrypt(key, v::as_bytes(contents.dump())).value();
    const fs::path path = to.empty() ? file() : to;
    ASSERT_TRUE(v::write_envelope(path, v::build_envelope(salt, s.nonce, s.ciphertext, v::kDefaultKdf)));
  }
  v::Salt file_salt() { return v::read_envelope(file())->salt_bytes().value(); }
};

}  // namespace

TEST_F(VaultPending, SealedInMemoryAndGivenBackOnceWithTheRightPassword) {
  ok("vault_create", {{"password", kPassword}, {"data", payload("a")}});
  const std::string on_disk = test::slurp(file());
  ok("vault_lock", {{"unsaved", unsaved_edit()}});
  EXPECT_FALSE(unlocked());
  EXPECT_EQ(test::slurp(file()), on_disk);  // nothing written
  {
    auto g = session->lock();
    ASSERT_TRUE(g);
    const kelvo::vault::HeldChanges* held = g->held();
    ASSERT_NE(held, nullptr);
    const std::string sealed(held->sealed.begin(), held->sealed.end());
    EXPECT_EQ(sealed.find(kMarker), std::string::npos);
    EXPECT_EQ(sealed.find("pw-edit"), std::string::npos);
    EXPECT_GT(held->sealed.size(), kMarker.size());
  }

  // A wrong password opens nothing and lets go of nothing; a plain lock keeps them too.
  EXPECT_EQ(fails("vault_unlock", {{"password", "wrong horse"}}), "error.vault.incorrectMasterOrCorrupted");
  ok("vault_lock");
  EXPECT_TRUE(holds());

  // Between the payload and kdfUpgraded, keys sorted like the payload's.
  h.send({{"id", 7777}, {"cmd", "vault_unlock"}, {"args", {{"password", kPassword}}}});
  std::string script;
  for (const auto& s : h.flush()) {
    if (s.find("reply(7777,true") != std::string::npos) script = s;
  }
  const auto from = script.find("JSON.parse(") + std::strlen("JSON.parse("), to = script.rfind("));");
  ASSERT_LT(from, to) << script;
  const std::string raw = Json::parse(script.substr(from, to - from)).get<std::string>();
  EXPECT_EQ(raw.rfind(R"({"payload":{"entries":[{"alpha":2,"id":"a")", 0), 0u) << raw;
  EXPECT_NE(raw.find(R"(},"unsaved":{"entries":[{"alpha":2,"id":"edit")"), std::string::npos) << raw;
  EXPECT_EQ(raw.substr(raw.size() - std::strlen(R"(,"kdfUpgraded":false})")), R"(,"kdfUpgraded":false})");
  const Json reply = Json::parse(raw);
  EXPECT_EQ(reply["payload"], payload("a"));
  EXPECT_EQ(reply["unsaved"], unsaved_edit());
  EXPECT_TRUE(unlocked());
  EXPECT_FALSE(holds());

  // Once only: the next unlock answers as before.
  ok("vault_lock");
  EXPECT_EQ(unlock(), (Json{{"payload", payload("a")}, {"kdfUpgraded", false}}));
}

TEST_F(VaultPending, KeptWhileSavesFailAndSavedOnceTheyWork) {
  ok("vault_create", {{"password", kPassword}, {"data", payload("a")}});
  fs::create_directory(file(".tmp"));  // no save can create its temporary file
  EXPECT_EQ(fails("vault_save", {{"data", unsaved_edit()}}).rfind("write tmp: ", 0), 0u);
  ok("vault_lock", {{"unsaved", unsaved_edit()}});
  EXPECT_EQ(fails("vault_unlock", {{"password", "wrong horse"}}), "error.vault.incorrectMasterOrCorrupted");

  fs::remove(file(".tmp"));
  const Json reply = unlock();
  EXPECT_EQ(reply["payload"], payload("a"));
  ASSERT_EQ(reply["unsaved"], unsaved_edit());
  ok("vault_save", {{"data", reply["unsaved"]}});
  ok("vault_lock");
  EXPECT_EQ(unlock(), (Json{{"payload", unsaved_edit()}, {"kdfUpgraded", false}}));
}

TEST_F(VaultPending, GivenBackByTheUnlockThatUpgradesTheFile) {
  // A session on a file with weak parameters, as a copy without the instance lock leaves it.
  fs::create_directories(data.app_dir());
  const v::KdfParams weak{8, 1, 1};
  const v::Salt salt = v::random_bytes();
  auto key = v::derive_key(v::as_bytes(kPassword), salt, weak).value();
  auto s = v::encrypt(key, v::as_bytes(payload("a").dump())).value();
  ASSERT_TRUE(v::write_envelope(file(), v::build_envelope(salt, s.nonce, s.ciphertext, weak)));
  {
    auto g = session->lock();
    ASSERT_TRUE(g);
    g->install(key, salt, weak);
  }

  ok("vault_lock", {{"unsaved", unsaved_edit()}});
  const Json reply = unlock();
  EXPECT_EQ(reply["kdfUpgraded"], true);
  EXPECT_EQ(reply["unsaved"], unsaved_edit());
  ok("vault_save", {{"data", reply["unsaved"]}});  // under the upgraded session
  ok("vault_lock");
  EXPECT_EQ(unlock()["payload"], unsaved_edit());
}

// Whatever replaced the vault file since the lock, its unlock gets nothing
// back, and the held changes are gone afterwards.
TEST_F(VaultPending, NotGivenBackForAnotherFile) {
  struct Case {
    const char* what;
    std::function<void(VaultPending&)> change;
  } cases[] = {
      {"another vault with the same password",
       [](VaultPending& t) { t.write_vault(v::random_bytes(), kPassword, payload("other")); }},
      {"a copy of the same vault sealed again (same salt, other contents)",
       [](VaultPending& t) { t.write_vault(t.file_salt(), kPassword, payload("other")); }},
      {"an imported vault adopted",
       [](VaultPending& t) {
         const fs::path other = t.data.root() / "other.kelvo";
         fs::remove(other);
         t.write_vault(v::random_bytes(), kPassword, payload("other"), other);
         ASSERT_TRUE(t.call("vault_adopt_imported", {{"sourcePath", other.string()}, {"password", kPassword}}).ok);
         t.ok("vault_lock");
       }},
      {"the vault deleted and created again",
       [](VaultPending& t) {
         t.ok("vault_delete");
         t.ok("vault_create", {{"password", kPassword}, {"data", payload("other")}});
         t.ok("vault_lock");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* s : {"", ".bak", ".tmp"}) ::unlink(file(s).c_str());
    lock_with_edit();
    c.change(*this);
    const Json reply = unlock();
    EXPECT_EQ(reply["payload"]["entries"][0]["id"], "other");
    EXPECT_FALSE(reply.contains("unsaved")) << reply.dump();
    EXPECT_FALSE(holds());
    ok("vault_lock");
  }
}

TEST_F(VaultPending, GoneAfterDeleteEvenIfTheFileComesBack) {
  lock_with_edit();
  const std::string vault = test::slurp(file());
  ok("vault_delete");
  EXPECT_FALSE(holds());
  test::spit(file(), vault);
  EXPECT_FALSE(unlock().contains("unsaved"));
}

TEST_F(VaultPending, RefusedWhenThereIsNothingToSealUnder) {
  // Nothing open: nothing kept, and the page hears it.
  EXPECT_EQ(fails("vault_lock", {{"unsaved", unsaved_edit()}}), "vault is locked");
  EXPECT_FALSE(holds());

  // A payload the vault would not take is not kept; the vault locks all the same.
  ok("vault_create", {{"password", kPassword}, {"data", payload("a")}});
  EXPECT_EQ(fails("vault_lock", {{"unsaved", {{"entries", 1}, {"settings", Json::object()}}}}),
            "error.vault.invalidPayload");
  EXPECT_FALSE(unlocked());
  EXPECT_FALSE(holds());

  // Without the key, or with another payload form, the plain lock answers as before.
  ok("vault_unlock", {{"password", kPassword}});
  EXPECT_TRUE(h.call_bytes("vault_lock", Json::array()).ok);
  EXPECT_FALSE(unlocked());
  EXPECT_FALSE(unlock().contains("unsaved"));
}
