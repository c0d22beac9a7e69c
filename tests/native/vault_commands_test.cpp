// The vault commands driven through the dispatcher as the page sends them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <functional>
#include <string>
#include <vector>

#include "common/user_files.hpp"
#include "harness.hpp"
#include "key_file/key_file.hpp"
#include "lib/commands.hpp"
#include "lib/states.hpp"
#include "process.hpp"
#include "vault/crypto.hpp"
#include "vault/envelope.hpp"
#include "vault/files.hpp"
#include "vault_app.hpp"
#include "vault_helpers.hpp"

using kelvo::shell::Json;
namespace fs = std::filesystem;
namespace v = kelvo::vault;

namespace {

const Json kEmpty = {{"entries", Json::array()}, {"settings", Json::object()}};

Json payload(const std::string& tag) {
  return {{"entries", {{{"id", tag}, {"password", "pw-" + tag}, {"zeta", 1}, {"alpha", 2}}}},
          {"settings", {{"theme", "dark"}}},
          {"notes", Json::array()}};
}

struct VaultCommands : ::testing::Test {
  test::EnvGuard env;  // put back after everything below is gone
  test::TempDataDir data;
  test::Harness h;
  std::shared_ptr<kelvo::vault::VaultSession> session;
  std::shared_ptr<kelvo::google_drive::GoogleDriveState> drive;

  void SetUp() override {
    // Never reach a real keyring from these tests.
    env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kelvo-test-bus");
    const auto states = test::serve_vault_commands(h);
    session = states.session;
    drive = states.drive;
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
  void create(const std::string& password = "correct horse", const Json& data = payload("a")) {
    ok("vault_create", {{"password", password}, {"data", data}});
  }
  bool unlocked() { return session->current_key_copy().ok(); }
  v::Envelope envelope(const fs::path& p) { return v::read_envelope(p).value(); }
  fs::path file(const char* suffix = "") { return data.sibling(suffix); }
  fs::path app_file(const char* name) { return data.app_dir() / name; }

  // A vault sealed with chosen parameters, written straight to the file.
  void write_vault(const v::KdfParams& params, const std::string& password, const Json& data) {
    fs::create_directories(data_dir());
    const v::Salt salt = v::random_bytes();
    auto key = v::derive_key(v::as_bytes(password), salt, params).value();
    auto s = v::encrypt(key, v::as_bytes(data.dump())).value();
    ASSERT_TRUE(v::write_envelope(file(), v::build_envelope(salt, s.nonce, s.ciphertext, params)));
  }
  fs::path data_dir() { return data.app_dir(); }

  void listen(const std::string& event) {
    h.send({{"id", 9999}, {"cmd", "shell:event|listen"}, {"args", {{"event", event}, {"handler", 1}}}});
    h.flush();
  }
  int count_events(const std::string& event) {
    int n = 0;
    for (const auto& s : h.flush()) n += s.find("event(\"" + event + "\"") != std::string::npos;
    return n;
  }
  // The raw reply script of one call, for key-order checks.
  std::string raw_reply(const std::string& cmd, const Json& args) {
    h.send({{"id", 7777}, {"cmd", cmd}, {"args", args}});
    for (const auto& s : h.flush()) {
      if (s.find("reply(7777,") != std::string::npos) return s;
    }
    return "";
  }
};

}  // namespace

TEST_F(VaultCommands, ExistsCreatesTheDirectoryAndFollowsTheFile) {
  EXPECT_EQ(call("vault_exists").value, false);
  EXPECT_TRUE(fs::is_directory(data.app_dir()));
  EXPECT_EQ(test::mode_of(data.app_dir()), 0700u);
  create();
  EXPECT_EQ(call("vault_exists").value, true);
}

TEST_F(VaultCommands, CreateChecksInOrderAndRepliesTheDataAsReceived) {
  struct Case {
    std::string password;
    Json data;
    std::string error;  // empty: succeeds
  } cases[] = {
      {"1234567", kEmpty, "error.vault.passwordTooShort"},
      {"\xC3\xA9\xC3\xA9\xC3\xA9", kEmpty, "error.vault.passwordTooShort"},  // 6 bytes
      {"12345678", {{"entries", Json::array()}}, "error.vault.invalidPayload"},
      {"12345678", {{"entries", Json::array()}, {"settings", Json::array()}}, "error.vault.invalidPayload"},
      {"12345678", {{"entries", Json::object()}, {"settings", Json::object()}}, "error.vault.invalidPayload"},
      {"12345678", Json::array(), "error.vault.invalidPayload"},
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", kEmpty, ""},  // four characters, eight bytes
  };
  for (const auto& c : cases) {
    auto r = call("vault_create", {{"password", c.password}, {"data", c.data}});
    EXPECT_EQ(r.ok, c.error.empty()) << c.data.dump();
    if (c.error.empty()) {
      EXPECT_EQ(r.value, c.data);
    } else {
      EXPECT_EQ(r.value, c.error);
      EXPECT_FALSE(v::entry_exists(file()));
    }
  }
  EXPECT_TRUE(unlocked());
  EXPECT_EQ(test::mode_of(file()), 0600u);
  EXPECT_FALSE(v::entry_exists(file(".bak")));
  const auto env = envelope(file());
  EXPECT_EQ(env.kdf_params, v::kDefaultKdf);

  // Over an existing vault the answer is always the same, whatever the rest says.
  const std::string before = test::slurp(file());
  EXPECT_EQ(fails("vault_create", {{"password", "abc"}, {"data", 1}}), "error.vault.alreadyExists");
  EXPECT_EQ(test::slurp(file()), before);
}

TEST_F(VaultCommands, CreateOverADirectoryAndAfterAStaleSyncRecord) {
  fs::create_directories(file());
  EXPECT_EQ(fails("vault_create", {{"password", "12345678"}, {"data", kEmpty}}), "error.vault.alreadyExists");
  fs::remove(file());

  // The record of an earlier vault stays while the create is refused, and goes when it succeeds.
  test::spit(app_file("sync_config.json"), R"({"fileId":"drive-file"})");
  EXPECT_EQ(fails("vault_create", {{"password", "short"}, {"data", kEmpty}}), "error.vault.passwordTooShort");
  EXPECT_TRUE(v::entry_exists(app_file("sync_config.json")));
  create();
  EXPECT_FALSE(v::entry_exists(app_file("sync_config.json")));
}

TEST_F(VaultCommands, UnlockRepliesPayloadSortedAndKeepsSessionOnFailure) {
  create("correct horse", payload("a"));
  ok("vault_lock");
  EXPECT_FALSE(unlocked());
  EXPECT_EQ(fails("vault_unlock", {{"password", "wrong"}}), "error.vault.incorrectMasterOrCorrupted");
  EXPECT_FALSE(unlocked());

  auto r = call("vault_unlock", {{"password", "correct horse"}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value, (Json{{"payload", payload("a")}, {"kdfUpgraded", false}}));
  EXPECT_TRUE(unlocked());

  // Objects inside the payload come back with their keys in byte order.
  const std::string script = raw_reply("vault_unlock", {{"password", "correct horse"}});
  const auto from = script.find("JSON.parse(") + std::strlen("JSON.parse("), to = script.rfind("));");
  ASSERT_LT(from, to) << script;
  const std::string raw = Json::parse(script.substr(from, to - from)).get<std::string>();  // the value's JSON text
  EXPECT_NE(raw.find(R"({"alpha":2,"id":"a","password":"pw-a","zeta":1})"), std::string::npos) << raw;
  EXPECT_NE(raw.find(R"("notes":[],"settings":{"theme":"dark"})"), std::string::npos) << raw;

  // A failed unlock leaves an open session open.
  EXPECT_EQ(fails("vault_unlock", {{"password", "wrong"}}), "error.vault.incorrectMasterOrCorrupted");
  ok("vault_save", {{"data", payload("b")}});
}

TEST_F(VaultCommands, UnlockFailuresNameTheirStep) {
  EXPECT_EQ(fails("vault_unlock", {{"password", "x"}}).rfind("read: ", 0), 0u);
  write_vault({8, 1, 1}, "pw", kEmpty);
  auto env = envelope(file());
  env.version = 2;
  test::spit(file(), v::serialize_envelope(env).value());
  EXPECT_EQ(fails("vault_unlock", {{"password", "pw"}}), "error.vault.unsupportedVersion|version=2");
  test::spit(file(), "{}");
  EXPECT_EQ(fails("vault_unlock", {{"password", "pw"}}), "error.vault.notAVaultFile");

  // Sealed bytes that open but are not JSON.
  const v::Salt salt = v::random_bytes();
  auto key = v::derive_key(v::as_bytes("pw"), salt, v::kDefaultKdf).value();
  auto s = v::encrypt(key, v::as_bytes("not json")).value();
  ASSERT_TRUE(v::write_envelope(file(), v::build_envelope(salt, s.nonce, s.ciphertext, v::kDefaultKdf)));
  EXPECT_EQ(fails("vault_unlock", {{"password", "pw"}}).rfind("decode plaintext: ", 0), 0u);
  EXPECT_FALSE(unlocked());
}

// The derivation starts from the head of the file while the rest is checked:
// a file written elsewhere, with its keys in another order or a salt only at
// its end, opens all the same, and so does a large one.
TEST_F(VaultCommands, UnlockOpensFilesWhateverTheOrderOfTheirKeys) {
  Json big = payload("big");
  for (int i = 0; i < 12000; ++i) {
    big["entries"].push_back({{"id", std::to_string(i)}, {"note", "line\u2028two \"quoted\" \\ caf\u00e9 \U0001F600"}});
  }
  for (const Json& data : {payload("small"), big}) {
    write_vault(v::kDefaultKdf, "pw", data);
    const auto e = envelope(file());
    const std::string params = "{\"pCost\":1,\"tCost\":2,\"mCost\":19456}";
    const std::string orders[] = {
        " {\"ciphertext\":\"" + e.ciphertext + "\",\"nonce\":\"" + e.nonce + "\",\"kdfParams\":" + params +
            ",\"cipher\":\"xchacha20poly1305\",\"kdf\":\"argon2id\",\"version\":1,\"salt\":\"" + e.salt + "\"}\n",
        "{\"salt\":\"" + e.salt + "\", \"other\":[1,{}], \"kdfParams\":" + params +
            ",\"version\":1,\"kdf\":\"argon2id\"," + "\"cipher\":\"xchacha20poly1305\",\"nonce\":\"" + e.nonce +
            "\",\"ciphertext\":\"" + e.ciphertext + "\"}",
    };
    for (const auto& text : orders) {
      test::spit(file(), text);
      auto r = call("vault_unlock", {{"password", "pw"}});
      ASSERT_TRUE(r.ok) << r.value.dump().substr(0, 200);
      EXPECT_EQ(r.value, (Json{{"payload", data}, {"kdfUpgraded", false}}));
      EXPECT_EQ(fails("vault_unlock", {{"password", "wrong"}}), "error.vault.incorrectMasterOrCorrupted");
    }
    // Cut short after a head that reads well: refused as damaged, not opened.
    test::spit(file(), orders[1].substr(0, orders[1].size() / 2));
    EXPECT_EQ(fails("vault_unlock", {{"password", "pw"}}), "error.vault.corrupted");
  }
}

TEST_F(VaultCommands, UnlockUpgradesWeakParametersOnce) {
  struct Case {
    v::KdfParams stored;
    bool upgraded;
  } cases[] = {{{19455, 2, 1}, true}, {{65536, 1, 4}, true}, {{65536, 3, 1}, false}, {{19456, 2, 1}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.stored.m_cost) + "/" + std::to_string(c.stored.t_cost));
    for (const char* s : {"", ".bak"}) ::unlink(file(s).c_str());
    write_vault(c.stored, "pw", payload("u"));
    const std::string before = test::slurp(file());
    auto r = call("vault_unlock", {{"password", "pw"}});
    ASSERT_TRUE(r.ok) << r.value.dump();
    EXPECT_EQ(r.value["kdfUpgraded"], c.upgraded);
    EXPECT_EQ(r.value["payload"], payload("u"));
    const auto env = envelope(file());
    if (c.upgraded) {
      EXPECT_EQ(env.kdf_params, v::kDefaultKdf);
      EXPECT_NE(env.salt, v::parse_envelope(before)->salt);
      EXPECT_EQ(test::slurp(file(".bak")), before);
      const std::string after = test::slurp(file());
      EXPECT_EQ(call("vault_unlock", {{"password", "pw"}}).value["kdfUpgraded"], false);
      EXPECT_EQ(test::slurp(file()), after);
      ok("vault_save", {{"data", payload("v")}});  // the session matches the rewritten file
      EXPECT_EQ(envelope(file()).salt, env.salt);
    } else {
      EXPECT_EQ(test::slurp(file()), before);
    }
  }
}

TEST_F(VaultCommands, FailedUpgradeKeepsTheOpenedFileAndStillUnlocks) {
  write_vault({8, 1, 1}, "pw", payload("w"));
  const std::string before = test::slurp(file());
  fs::create_directory(file(".tmp"));  // the rewrite cannot create its temporary file
  testing::internal::CaptureStderr();
  auto r = call("vault_unlock", {{"password", "pw"}});
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value["kdfUpgraded"], false);
  EXPECT_EQ(err.rfind("vault: KDF upgrade failed, keeping current session — write tmp: ", 0), 0u) << err;
  EXPECT_EQ(err.back(), '\n');
  EXPECT_EQ(test::slurp(file()), before);
  fs::remove(file(".tmp"));
  ok("vault_save", {{"data", payload("x")}});
  EXPECT_EQ(envelope(file()).kdf_params, (v::KdfParams{8, 1, 1}));
  ok("vault_lock");
  EXPECT_EQ(call("vault_unlock", {{"password", "pw"}}).value["payload"], payload("x"));
}

TEST_F(VaultCommands, SaveKeepsSaltAndParametersAndNeedsAnOpenVault) {
  EXPECT_EQ(fails("vault_save", {{"data", kEmpty}}), "vault is locked");
  EXPECT_EQ(fails("vault_save", {{"data", {{"settings", Json::object()}}}}), "error.vault.invalidPayload");
  create("correct horse", payload("a"));
  const std::string first = test::slurp(file());
  const auto before = envelope(file());
  EXPECT_EQ(fails("vault_save", {{"data", {{"settings", Json::object()}}}}), "error.vault.invalidPayload");
  EXPECT_EQ(test::slurp(file()), first);

  ok("vault_save", {{"data", payload("b")}});
  const auto after = envelope(file());
  EXPECT_EQ(after.salt, before.salt);
  EXPECT_EQ(after.kdf_params, before.kdf_params);
  EXPECT_NE(after.nonce, before.nonce);
  EXPECT_NE(after.ciphertext, before.ciphertext);
  EXPECT_EQ(test::slurp(file(".bak")), first);
  EXPECT_FALSE(v::entry_exists(file(".tmp")));
  EXPECT_EQ(test::mode_of(file()), 0600u);

  ok("vault_lock");
  ok("vault_lock");
  const std::string locked = test::slurp(file());
  EXPECT_EQ(fails("vault_save", {{"data", payload("c")}}), "vault is locked");
  EXPECT_EQ(test::slurp(file()), locked);
  EXPECT_EQ(call("vault_unlock", {{"password", "correct horse"}}).value["payload"], payload("b"));
}

TEST_F(VaultCommands, PayloadWithALoneSurrogateStillSavesAndOpens) {
  create();
  // The page's JSON text carries an unpaired UTF-16 surrogate inside a note.
  h.bridge().receive(
      R"({"id":501,"cmd":"vault_save","args":{"data":{"entries":[],"settings":{},"notes":"half \ud83d"}}})", "main",
      true);
  auto r = h.wait_reply(501);
  ASSERT_TRUE(r.ok) << r.value.dump();
  ok("vault_save", {{"data", payload("after")}});  // later saves are unaffected
  h.bridge().receive(R"({"id":502,"cmd":"vault_save","args":{"data":{"entries":[],"settings":{},"notes":"\udc00!"}}})",
                     "main", true);
  ASSERT_TRUE(h.wait_reply(502).ok);
  ok("vault_lock");
  auto opened = call("vault_unlock", {{"password", "correct horse"}});
  EXPECT_EQ(opened.value["payload"]["notes"], "\xEF\xBF\xBD!");
}

TEST_F(VaultCommands, ChangePassword) {
  EXPECT_EQ(fails("vault_change_password", {{"current", "x"}, {"next", "1234567"}, {"data", kEmpty}}),
            "error.vault.passwordTooShort");
  EXPECT_EQ(fails("vault_change_password", {{"current", "x"}, {"next", "12345678"}, {"data", kEmpty}}),
            "vault is locked");
  write_vault({19456, 3, 1}, "old password", payload("a"));  // stronger than the defaults
  ok("vault_unlock", {{"password", "old password"}});
  ok("vault_save", {{"data", payload("b")}});  // leaves a backup sealed under the old password
  const std::string file_before = test::slurp(file()), bak_before = test::slurp(file(".bak"));

  struct Refused {
    Json args;
    std::string error;
  } refused[] = {
      {{{"current", "wrong"}, {"next", "new password"}, {"data", payload("c")}},
       "error.vault.incorrectCurrentPassword"},
      {{{"current", "old password"},
        {"next", "new password"},
        {"data", {{"entries", 1}, {"settings", Json::object()}}}},
       "error.vault.invalidPayload"},
      {{{"current", "old password"}, {"next", "short"}, {"data", payload("c")}}, "error.vault.passwordTooShort"},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(fails("vault_change_password", c.args), c.error);
    EXPECT_EQ(test::slurp(file()), file_before);
    EXPECT_EQ(test::slurp(file(".bak")), bak_before);
    EXPECT_TRUE(unlocked());
  }

  ok("vault_change_password", {{"current", "old password"}, {"next", "new password"}, {"data", payload("c")}});
  const auto env = envelope(file());
  EXPECT_EQ(env.kdf_params, v::kDefaultKdf);
  EXPECT_NE(env.salt, v::parse_envelope(file_before)->salt);
  // Nothing sealed under the old password stays behind.
  EXPECT_FALSE(v::entry_exists(file(".bak")));
  EXPECT_FALSE(v::entry_exists(file(".tmp")));
  ok("vault_save", {{"data", payload("d")}});
  ok("vault_lock");
  EXPECT_EQ(fails("vault_unlock", {{"password", "old password"}}), "error.vault.incorrectMasterOrCorrupted");
  EXPECT_EQ(call("vault_unlock", {{"password", "new password"}}).value["payload"], payload("d"));

  // The same password again still gets a new salt.
  const std::string salt = envelope(file()).salt;
  ok("vault_change_password", {{"current", "new password"}, {"next", "new password"}, {"data", payload("d")}});
  EXPECT_NE(envelope(file()).salt, salt);
}

TEST_F(VaultCommands, DeleteRemovesTheVaultAndForgetsTheDriveLinkAndIcons) {
  listen("gdrive:disconnected");
  // Without a vault it still forgets the link and the icons.
  test::spit(app_file("sync_config.json"), "{}");
  test::spit(app_file("favicons.json"), "{}");
  test::spit(app_file("favicons.json.tmp"), "{}");
  ok("vault_delete");
  EXPECT_EQ(count_events("gdrive:disconnected"), 1);
  for (const char* f : {"sync_config.json", "favicons.json", "favicons.json.tmp"}) {
    EXPECT_FALSE(v::entry_exists(app_file(f))) << f;
  }

  create();
  ok("vault_save", {{"data", payload("b")}});
  test::spit(file(".tmp"), "t");
  test::spit(file(".candidate"), "c");
  {
    std::lock_guard lock(drive->token_mu);
    drive->token.emplace("access-token", kelvo::google_drive::BootClock::now() + std::chrono::hours(1));
  }
  ok("vault_delete");
  for (const char* s : {"", ".tmp", ".bak"}) EXPECT_FALSE(v::entry_exists(file(s))) << s;
  EXPECT_TRUE(v::entry_exists(file(".candidate")));  // the next start removes it
  EXPECT_FALSE(unlocked());
  EXPECT_FALSE(drive->token.has_value());
  EXPECT_EQ(call("vault_exists").value, false);
  EXPECT_EQ(count_events("gdrive:disconnected"), 1);
}

TEST_F(VaultCommands, DeleteThatCannotRemoveTheVaultTouchesNothingElse) {
  create();
  ok("vault_save", {{"data", payload("b")}});
  listen("gdrive:disconnected");
  test::spit(app_file("favicons.json"), "{}");
  // A non-empty directory in the vault's place cannot be unlinked.
  fs::rename(file(), data.root() / "moved");
  fs::create_directories(file() / "inner");
  const std::string error = fails("vault_delete");
  EXPECT_EQ(error.rfind("delete: ", 0), 0u) << error;
  EXPECT_TRUE(v::entry_exists(file(".bak")));
  EXPECT_TRUE(v::entry_exists(app_file("favicons.json")));
  EXPECT_TRUE(unlocked());
  EXPECT_EQ(count_events("gdrive:disconnected"), 0);
}

TEST_F(VaultCommands, ExportCopiesTheFileExactlyAndNeverOntoItself) {
  const fs::path dest = data.root() / "kelvo-vault.kelvo";
  EXPECT_EQ(fails("vault_export_encrypted", {{"destPath", dest.string()}}), "error.vault.missing");
  create("correct horse", payload("a"));
  ok("vault_save", {{"data", payload("b")}});

  test::spit(dest, std::string(100000, 'x'));  // longer than the vault: overwritten, not appended to
  ok("vault_export_encrypted", {{"destPath", dest.string()}});
  EXPECT_EQ(test::slurp(dest), test::slurp(file()));
  ::unlink(dest.c_str());
  ok("vault_export_encrypted", {{"destPath", dest.string()}});
  EXPECT_EQ(test::mode_of(dest), 0600u);
  EXPECT_EQ(call("vault_try_import", {{"sourcePath", dest.string()}, {"password", "correct horse"}}).value,
            payload("b"));

  const std::string vault = test::slurp(file()), bak = test::slurp(file(".bak"));
  fs::create_hard_link(file(), data.root() / "hard-link");
  for (const fs::path& own : {file(), file(".bak")}) {
    EXPECT_EQ(fails("vault_export_encrypted", {{"destPath", own.string()}}), "error.userFile.ownFile");
  }
  EXPECT_EQ(fails("vault_export_encrypted", {{"destPath", (data.root() / "hard-link").string()}}),
            "copy: the destination is the vault file or one of its siblings");
  EXPECT_EQ(test::slurp(file()), vault);
  EXPECT_EQ(test::slurp(file(".bak")), bak);
  EXPECT_EQ(fails("vault_export_encrypted", {{"destPath", (data.root() / "no" / "dir").string()}}).rfind("copy: ", 0),
            0u);
}

TEST_F(VaultCommands, TryImportOpensAnotherFileAndChangesNothing) {
  create("correct horse", payload("a"));
  const std::string vault = test::slurp(file());
  EXPECT_EQ(call("vault_try_import", {{"sourcePath", file().string()}, {"password", "correct horse"}}).value,
            payload("a"));
  EXPECT_EQ(fails("vault_try_import", {{"sourcePath", file().string()}, {"password", "nope"}}),
            "error.vault.incorrectMasterOrCorrupted");
  test::spit(data.root() / "not-json", "hello");
  EXPECT_EQ(fails("vault_try_import", {{"sourcePath", (data.root() / "not-json").string()}, {"password", "x"}}),
            "error.vault.notAVaultFile");
  EXPECT_EQ(fails("vault_try_import", {{"sourcePath", (data.root() / "missing").string()}, {"password", "x"}})
                .rfind("read: ", 0),
            0u);
  // A device that never ends, a pipe nobody writes and a folder: refused at once, nothing read.
  const fs::path fifo = data.root() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    fs::path source;
    std::string error;
  } special[] = {
      {"/dev/zero", "error.vault.notAFile"},
      {fifo, "error.vault.notAFile"},
      {data.root(), "error.vault.notAFile"},
  };
  for (const auto& c : special) {
    EXPECT_EQ(fails("vault_try_import", {{"sourcePath", c.source.string()}, {"password", "x"}}), c.error) << c.source;
  }
  EXPECT_EQ(test::slurp(file()), vault);
  EXPECT_FALSE(v::entry_exists(file(".bak")));
}

// A vault file that cannot be read says what is wrong with it, in a key the
// page has a text for; the pipe is refused without waiting for a writer.
TEST_F(VaultCommands, UnreadableVaultFilesNameWhatIsWrong) {
  create("correct horse", payload("a"));
  const std::string good = test::slurp(file());
  const fs::path keep = data.root() / "good.kelvo";
  test::spit(keep, good);
  const struct {
    const char* what;
    std::function<void(const fs::path&)> make;
    std::string error;
  } cases[] = {
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }, "error.vault.notAFile"},
      {"a pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "error.vault.notAFile"},
      {"a link to a vault", [&](const fs::path& p) { fs::create_symlink(keep, p); }, "error.vault.notAFile"},
      {"a link to a device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, "error.vault.notAFile"},
      {"an empty file", [](const fs::path& p) { test::spit(p, ""); }, "error.vault.corrupted"},
      {"a cut-short file", [&](const fs::path& p) { test::spit(p, good.substr(0, good.size() / 2)); },
       "error.vault.corrupted"},
      {"a damaged field", [&](const fs::path& p) { test::spit(p, R"({"version":1,"kdfParams":7})"); },
       "error.vault.corrupted"},
      {"a PDF", [](const fs::path& p) { test::spit(p, "%PDF-1.4\n%\xE2\xE3\n1 0 obj"); }, "error.vault.notAVaultFile"},
      {"other JSON", [](const fs::path& p) { test::spit(p, R"({"entries":[]})"); }, "error.vault.notAVaultFile"},
      {"a huge file",
       [](const fs::path& p) {
         const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT, 0600);
         ASSERT_EQ(::ftruncate(fd, 65 * 1024 * 1024), 0);
         ::close(fd);
       },
       "error.vault.fileTooLarge"},
  };
  const fs::path source = data.root() / "source.kelvo";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ok("vault_lock");
    fs::remove(file());
    c.make(file());
    EXPECT_EQ(fails("vault_unlock", {{"password", "correct horse"}}), c.error);
    c.make(source);
    EXPECT_EQ(fails("vault_try_import", {{"sourcePath", source.string()}, {"password", "correct horse"}}), c.error);
    EXPECT_EQ(fails("vault_adopt_imported", {{"sourcePath", source.string()}, {"password", "correct horse"}}), c.error);
    fs::remove(source);
    fs::remove(file());
    test::spit(file(), good);
    ok("vault_unlock", {{"password", "correct horse"}});
  }
}

// A NUL would end the path where the system reads it: "good.kelvo\0.x" would
// be good.kelvo. Every command taking a path refuses it before its body runs.
TEST_F(VaultCommands, PathsHoldingANulAreRefused) {
  create("correct horse", payload("a"));
  const fs::path good = data.root() / "good.kelvo";
  test::spit(good, test::slurp(file()));
  const std::string cut = good.string() + std::string(1, '\0') + ".x";
  const std::string out = (data.root() / "out").string() + std::string(1, '\0') + ".pdf";
  const struct {
    const char* cmd;
    const char* key;
    Json args;
  } cases[] = {
      {"vault_export_encrypted", "destPath", {{"destPath", out}}},
      {"vault_try_import", "sourcePath", {{"sourcePath", cut}, {"password", "correct horse"}}},
      {"vault_adopt_imported", "sourcePath", {{"sourcePath", cut}, {"password", "correct horse"}}},
      {"read_key_file", "path", {{"path", cut}}},
      {"write_key_file", "path", {{"path", out}, {"bytes", {1, 2, 3}}}},
      {"export_pdf_write", "path", {{"path", out}, {"bytes", {1, 2, 3}}}},
  };
  const std::string vault = test::slurp(file());
  for (const auto& c : cases) {
    EXPECT_EQ(fails(c.cmd, c.args), "invalid args `" + std::string(c.key) + "` for command `" + c.cmd +
                                        "`: invalid value: a path with a NUL character");
    EXPECT_FALSE(fs::exists(data.root() / "out")) << c.cmd;
  }
  EXPECT_EQ(test::slurp(file()), vault);
  // The one reader and writer refuse it too.
  namespace uf = kelvo::user_files;
  EXPECT_EQ(uf::read_user_file(cut, 1024).error(), uf::kNulInPath);
  const std::uint8_t byte = 1;
  EXPECT_EQ(uf::write_user_file(data_dir(), out, {&byte, 1}).error(), uf::kNulInPath);
  EXPECT_FALSE(fs::exists(data.root() / "out"));
}

TEST_F(VaultCommands, AdoptReplacesTheVaultOrLeavesEverythingAsItWas) {
  // Another device's vault, with weak parameters.
  const fs::path other = data.root() / "other.kelvo";
  write_vault({8, 1, 1}, "other password", payload("other"));
  fs::rename(file(), other);

  // First run: no local vault, no backup made.
  auto first = call("vault_adopt_imported", {{"sourcePath", other.string()}, {"password", "other password"}});
  ASSERT_TRUE(first.ok) << first.value.dump();
  EXPECT_EQ(first.value, payload("other"));
  EXPECT_FALSE(v::entry_exists(file(".bak")));
  EXPECT_FALSE(v::entry_exists(file(".candidate")));
  EXPECT_EQ(test::mode_of(file()), 0600u);
  EXPECT_EQ(envelope(file()).kdf_params, (v::KdfParams{8, 1, 1}));  // installed as they are
  ok("vault_lock");
  EXPECT_EQ(call("vault_unlock", {{"password", "other password"}}).value["kdfUpgraded"], true);
  ::unlink(file().c_str());
  ::unlink(file(".bak").c_str());

  create("local password", payload("local"));
  ok("vault_save", {{"data", payload("local2")}});
  listen("gdrive:disconnected");
  test::spit(app_file("favicons.json"), "{}");
  test::spit(app_file("sync_config.json"), "{}");
  const std::string vault = test::slurp(file()), bak = test::slurp(file(".bak"));
  const v::Key local_key = session->current_key_copy().value();

  struct Refused {
    fs::path source;
    std::string password;
    std::string error;
  } refused[] = {
      {other, "wrong", "error.vault.incorrectMasterOrCorrupted"},
      {data.root() / "missing", "x", "error.vault.missing"},
      {file(".candidate"), "x", "copy: the source is the vault's incoming candidate file"},
      {"/dev/zero", "x", "error.vault.notAFile"},
  };
  for (const auto& c : refused) {
    if (c.source == file(".candidate")) test::spit(c.source, test::slurp(other));
    EXPECT_EQ(fails("vault_adopt_imported", {{"sourcePath", c.source.string()}, {"password", c.password}}), c.error);
    EXPECT_EQ(test::slurp(file()), vault);
    EXPECT_EQ(test::slurp(file(".bak")), bak);
    EXPECT_TRUE(v::entry_exists(app_file("favicons.json")));
    EXPECT_TRUE(v::entry_exists(app_file("sync_config.json")));
    EXPECT_EQ(count_events("gdrive:disconnected"), 0);
    EXPECT_TRUE(session->current_key_copy()->equals(local_key));
    if (c.source != file(".candidate")) {
      EXPECT_FALSE(v::entry_exists(file(".candidate")));  // removed unopened
    }
    ::unlink(file(".candidate").c_str());
  }
  EXPECT_TRUE(v::entry_exists(other));
  const std::string local_now = test::slurp(file());

  auto adopted = call("vault_adopt_imported", {{"sourcePath", other.string()}, {"password", "other password"}});
  ASSERT_TRUE(adopted.ok) << adopted.value.dump();
  EXPECT_EQ(adopted.value, payload("other"));
  EXPECT_EQ(test::slurp(file(".bak")), local_now);
  EXPECT_EQ(test::slurp(file()), test::slurp(other));
  EXPECT_FALSE(v::entry_exists(file(".candidate")));
  EXPECT_FALSE(v::entry_exists(app_file("favicons.json")));
  EXPECT_FALSE(v::entry_exists(app_file("sync_config.json")));
  EXPECT_EQ(count_events("gdrive:disconnected"), 1);

  // The session now belongs to the adopted file.
  const auto adopted_env = envelope(file());
  ok("vault_save", {{"data", payload("after")}});
  EXPECT_EQ(envelope(file()).salt, adopted_env.salt);
  EXPECT_EQ(envelope(file()).kdf_params, adopted_env.kdf_params);
  ok("vault_lock");
  EXPECT_EQ(fails("vault_unlock", {{"password", "local password"}}), "error.vault.incorrectMasterOrCorrupted");
  EXPECT_EQ(call("vault_unlock", {{"password", "other password"}}).value["payload"], payload("after"));
}

TEST_F(VaultCommands, AttachedFiles) {
  const fs::path dir = data.root();
  test::spit(dir / "exact", std::string(65536, 'k'));
  test::spit(dir / "over", std::string(65537, 'k'));
  test::spit(dir / "empty", "");
  test::spit(dir / "n\xFFme", "abc");
  ::mkfifo((dir / "fifo").c_str(), 0600);

  struct Case {
    fs::path path;
    bool ok;
    Json value;
  } cases[] = {
      {dir / "empty", true, {{"name", "empty"}, {"data", ""}}},
      {dir / "over", false, "error.keyFile.tooLarge"},
      {dir, false, "error.keyFile.notAFile"},
      {dir / "fifo", false, "error.keyFile.notAFile"},  // answers at once instead of waiting for a writer
  };
  for (const auto& c : cases) {
    auto r = call("read_key_file", {{"path", c.path.string()}});
    EXPECT_EQ(r.ok, c.ok) << c.path;
    EXPECT_EQ(r.value, c.value) << c.path;
  }
  // The page cannot send such a path; the module still names the file safely.
  auto odd = kelvo::key_file::read_key_file((dir / "n\xFFme").string());
  ASSERT_TRUE(odd);
  EXPECT_EQ(*odd, (Json{{"name", "imported-file"}, {"data", "YWJj"}}));

  // Straight to the module: the harness's reply pattern cannot take a reply this long.
  auto exact = kelvo::key_file::read_key_file((dir / "exact").string());
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ(exact->at("data").get<std::string>().size(), 87384u);
  EXPECT_EQ(exact->at("name"), "exact");
  EXPECT_EQ(fails("read_key_file", {{"path", (dir / "missing").string()}}),
            "Couldn't read key file: No such file or directory");

  const Json big = Json(std::vector<int>(65537, 1));
  EXPECT_EQ(fails("write_key_file", {{"path", (dir / "big").string()}, {"bytes", big}}), "error.keyFile.tooLarge");
  EXPECT_FALSE(v::entry_exists(dir / "big"));
  ok("write_key_file", {{"path", (dir / "zero").string()}, {"bytes", Json::array()}});
  EXPECT_EQ(test::slurp(dir / "zero"), "");
  ok("write_key_file", {{"path", (dir / "three").string()}, {"bytes", {0, 255, 7}}});
  EXPECT_EQ(test::slurp(dir / "three"), std::string("\x00\xFF\x07", 3));
  EXPECT_EQ(test::mode_of(dir / "three"), 0600u);
  EXPECT_EQ(fails("write_key_file", {{"path", (dir / "no" / "f").string()}, {"bytes", {1}}}),
            "Couldn't write key file: No such file or directory");
}

TEST_F(VaultCommands, PdfBytes) {
  const fs::path pdf = data.root() / "kelvo-vault.pdf";
  ok("export_pdf_write", {{"path", pdf.string()}, {"bytes", {37, 80, 68, 70}}});
  EXPECT_EQ(test::slurp(pdf), "%PDF");
  EXPECT_EQ(test::mode_of(pdf), 0600u);
  EXPECT_EQ(fails("export_pdf_write", {{"path", (data.root() / "missing" / "x.pdf").string()}, {"bytes", {1}}}),
            "Couldn't write PDF: No such file or directory");
}

TEST_F(VaultCommands, PoisonedSessionRefusesEveryLockingCommand) {
  create("correct horse", payload("a"));
  try {
    auto g = session->lock();
    throw std::runtime_error("a holder ends abnormally");
  } catch (const std::runtime_error&) {
  }
  const std::string vault = test::slurp(file());
  struct Case {
    const char* cmd;
    Json args;
  } cases[] = {
      {"vault_unlock", {{"password", "correct horse"}}},
      {"vault_save", {{"data", kEmpty}}},
      {"vault_lock", Json::object()},
      {"vault_change_password", {{"current", "correct horse"}, {"next", "12345678"}, {"data", kEmpty}}},
      {"vault_delete", Json::object()},
      {"vault_adopt_imported", {{"sourcePath", file().string()}, {"password", "correct horse"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(fails(c.cmd, c.args), "session lock poisoned") << c.cmd;
  EXPECT_EQ(session->current_key_copy().error(), "session lock poisoned");
  EXPECT_EQ(test::slurp(file()), vault);
  EXPECT_FALSE(v::entry_exists(file(".candidate")));
  ::unlink(file().c_str());
  EXPECT_EQ(fails("vault_create", {{"password", "12345678"}, {"data", kEmpty}}), "session lock poisoned");
  EXPECT_FALSE(v::entry_exists(file()));
}

TEST_F(VaultCommands, LockRestartsThePageOnlyAfterItsReplyWent) {
  create();
  std::vector<std::string> seen;
  h.bridge().set_sink([&](const std::string& script) { seen.push_back(script.substr(0, 60)); });
  h.core()->restart_page = [&] { seen.push_back("restart"); };

  h.send({{"id", 7}, {"cmd", "vault_unlock"}, {"args", {{"password", "correct horse"}}}});
  h.main().drain();
  ASSERT_EQ(seen.size(), 1u) << "an unlock restarts nothing";
  h.send({{"id", 8}, {"cmd", "vault_lock"}, {"args", Json::object()}});
  h.main().drain();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].rfind("window.__KELVO_IPC__&&window.__KELVO_IPC__.reply(8,true,", 0), 0u) << seen[1];
  EXPECT_EQ(seen[2], "restart");
  EXPECT_FALSE(unlocked());
}

// A lock that locks but answers an error (changes it could not keep) leaves the
// page ending its session all the same: its heap goes too, after the reply.
TEST_F(VaultCommands, LockRestartsThePageAfterAnErrorReplyToo) {
  create();
  struct Case {
    bool open_first;
    Json unsaved;
    const char* error;
  };
  const Case cases[] = {
      {true, {{"entries", 1}, {"settings", Json::object()}}, "error.vault.invalidPayload"},
      {true, Json::array(), "error.vault.invalidPayload"},
      {false, payload("b"), "vault is locked"},
  };
  std::vector<std::string> seen;
  h.bridge().set_sink([&](const std::string& script) { seen.push_back(script); });
  h.core()->restart_page = [&] { seen.push_back("restart"); };
  for (const auto& c : cases) {
    if (c.open_first) {
      h.send({{"id", 7}, {"cmd", "vault_unlock"}, {"args", {{"password", "correct horse"}}}});
      h.main().drain();
      ASSERT_TRUE(unlocked());
    }
    seen.clear();
    h.send({{"id", 8}, {"cmd", "vault_lock"}, {"args", {{"unsaved", c.unsaved}}}});
    h.main().drain();
    ASSERT_EQ(seen.size(), 2u) << c.error;
    EXPECT_EQ(seen[0], "window.__KELVO_IPC__&&window.__KELVO_IPC__.reply(8,false,JSON.parse(" +
                           Json(Json(c.error).dump()).dump() + "));");
    EXPECT_EQ(seen[1], "restart") << c.error;
    EXPECT_FALSE(unlocked());
  }
}
