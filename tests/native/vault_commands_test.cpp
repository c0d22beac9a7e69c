// The vault commands that create, open and seal the vault, driven through
// the dispatcher as the page sends them.
#include <gtest/gtest.h>

#include "vault_commands_fixture.hpp"

namespace test::vault_cmds {

TEST_F(VaultCommands, ExistsCreatesTheDirectoryAndFollowsTheFile) {
  // Asking is enough to create the directory, although the answer is still false. It must be open
  // to its owner alone.
  EXPECT_EQ(call("vault_exists").value, false);
  EXPECT_TRUE(fs::is_directory(data.app_dir()));
  EXPECT_EQ(test::mode_of(data.app_dir()), 0700u);
  create();
  EXPECT_EQ(call("vault_exists").value, true);
}

TEST_F(VaultCommands, CreateChecksInOrderAndRepliesTheDataAsReceived) {
  // The minimum is eight bytes, not characters: "1234567" fails with seven, while four two-byte
  // letters pass. The one accepted case has to stay last, since after it every create would answer
  // that the vault already exists.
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
      // A refused create must not leave a vault file, or the cases after it would fail for another
      // reason.
      EXPECT_FALSE(v::entry_exists(file()));
    }
  }
  EXPECT_TRUE(unlocked());
  EXPECT_EQ(test::mode_of(file()), 0600u);
  // There was no earlier vault to keep, so the first write makes no backup.
  EXPECT_FALSE(v::entry_exists(file(".bak")));
  const auto env = envelope(file());
  EXPECT_EQ(env.kdf_params, v::kDefaultKdf);

  // Over an existing vault the answer is always the same, whatever the rest says.
  const std::string before = test::slurp(file());
  EXPECT_EQ(fails("vault_create", {{"password", "abc"}, {"data", 1}}), "error.vault.alreadyExists");
  EXPECT_EQ(test::slurp(file()), before);
}

TEST_F(VaultCommands, CreateOverADirectoryAndAfterAStaleSyncRecord) {
  // Whatever stands under the vault's name counts as an existing vault, even an empty directory,
  // so the create does not try to replace it.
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
  // The script carries the payload as a JSON string inside JSON.parse(...). The closing marks are
  // searched from the end, since the payload could hold the same characters. Parsing the literal
  // once gives back the JSON text itself, with the order of its keys intact.
  const auto from = script.find("JSON.parse(") + std::strlen("JSON.parse("), to = script.rfind("));");
  ASSERT_LT(from, to) << script;
  const std::string raw = Json::parse(script.substr(from, to - from)).get<std::string>();  // the value's JSON text
  EXPECT_NE(raw.find(R"({"alpha":2,"id":"a","password":"pw-a","zeta":1})"), std::string::npos) << raw;
  // The order holds at the top level too: "notes" was given after "settings" and comes back before
  // it.
  EXPECT_NE(raw.find(R"("notes":[],"settings":{"theme":"dark"})"), std::string::npos) << raw;

  // A failed unlock leaves an open session open.
  EXPECT_EQ(fails("vault_unlock", {{"password", "wrong"}}), "error.vault.incorrectMasterOrCorrupted");
  // The save needs the key from the earlier unlock, so it succeeds only if the wrong password did
  // not clear the session.
  ok("vault_save", {{"data", payload("b")}});
}

TEST_F(VaultCommands, UnlockFailuresNameTheirStep) {
  // No vault file exists yet, so the unlock stops at the read. rfind with position 0 tests for a
  // prefix, which leaves the system's text after it open.
  EXPECT_EQ(fails("vault_unlock", {{"password", "x"}}).rfind("read: ", 0), 0u);
  write_vault({8, 1, 1}, "pw", kEmpty);
  auto env = envelope(file());
  // The password is right and only the version differs, so the error can come from nothing but the
  // version check.
  env.version = 2;
  test::spit(file(), v::serialize_envelope(env).value());
  EXPECT_EQ(fails("vault_unlock", {{"password", "pw"}}), "error.vault.unsupportedVersion|version=2");
  test::spit(file(), "{}");
  EXPECT_EQ(fails("vault_unlock", {{"password", "pw"}}), "error.vault.notAVaultFile");

  // Sealed bytes that open but are not JSON.
  const v::Salt salt = v::random_bytes();
  // The key and the seal are valid here, so decryption succeeds and the failure belongs to the
  // step after it. The default parameters keep a KDF upgrade out of the picture.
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
  // The 12000 entries make the file large, and each note holds a line separator, quotes, a
  // backslash and characters outside ASCII, so text that has to be escaped makes the whole trip as
  // well.
  for (int i = 0; i < 12000; ++i) {
    big["entries"].push_back({{"id", std::to_string(i)}, {"note", "line\u2028two \"quoted\" \\ caf\u00e9 \U0001F600"}});
  }
  for (const Json& data : {payload("small"), big}) {
    write_vault(v::kDefaultKdf, "pw", data);
    const auto e = envelope(file());
    // These numbers must spell out kDefaultKdf, which write_vault sealed the file with. With any
    // other value a different key would be derived and the right password would fail.
    const std::string params = "{\"pCost\":1,\"tCost\":2,\"mCost\":19456}";
    // The first text has the salt behind the whole ciphertext, so it cannot be known from the
    // head. The second starts with the salt, but puts an unknown member between it and the
    // parameters.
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
      // The wrong password is tried on each text too, so an unlock that starts early still has to
      // reject a key that does not fit.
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
      // The upgrade derives a new key, and it does so from a new salt rather than the stored one.
      EXPECT_NE(env.salt, v::parse_envelope(before)->salt);
      // The backup is the file as it stood before the upgrade, byte for byte, so the vault can
      // still be opened in its old form.
      EXPECT_EQ(test::slurp(file(".bak")), before);
      const std::string after = test::slurp(file());
      // The rewritten file now has the default parameters, so a second unlock finds nothing to
      // upgrade and leaves the file alone.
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
  // These parameters are far below the default, so the unlock will try to rewrite the file.
  write_vault({8, 1, 1}, "pw", payload("w"));
  const std::string before = test::slurp(file());
  fs::create_directory(file(".tmp"));  // the rewrite cannot create its temporary file
  testing::internal::CaptureStderr();
  auto r = call("vault_unlock", {{"password", "pw"}});
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value["kdfUpgraded"], false);
  // The message ends with the cause of the failure, so only its start and the final line break are
  // compared.
  EXPECT_EQ(err.rfind("vault: KDF upgrade failed, keeping current session — write tmp: ", 0), 0u) << err;
  EXPECT_EQ(err.back(), '\n');
  EXPECT_EQ(test::slurp(file()), before);
  fs::remove(file(".tmp"));
  ok("vault_save", {{"data", payload("x")}});
  // The session kept the key derived with the old parameters, so the save has to write those same
  // parameters. Had it written the defaults, the password would give another key and the unlock
  // below would fail.
  EXPECT_EQ(envelope(file()).kdf_params, (v::KdfParams{8, 1, 1}));
  ok("vault_lock");
  EXPECT_EQ(call("vault_unlock", {{"password", "pw"}}).value["payload"], payload("x"));
}

TEST_F(VaultCommands, SaveKeepsSaltAndParametersAndNeedsAnOpenVault) {
  // Nothing is open yet, and the two answers show the order of the checks: a valid payload gets as
  // far as the locked session, while an invalid one is refused before that.
  EXPECT_EQ(fails("vault_save", {{"data", kEmpty}}), "vault is locked");
  EXPECT_EQ(fails("vault_save", {{"data", {{"settings", Json::object()}}}}), "error.vault.invalidPayload");
  create("correct horse", payload("a"));
  const std::string first = test::slurp(file());
  const auto before = envelope(file());
  EXPECT_EQ(fails("vault_save", {{"data", {{"settings", Json::object()}}}}), "error.vault.invalidPayload");
  EXPECT_EQ(test::slurp(file()), first);

  ok("vault_save", {{"data", payload("b")}});
  const auto after = envelope(file());
  // A save has no password at hand and encrypts with the key the session holds. The file must keep
  // the salt and parameters that key came from, or the password could no longer lead back to it.
  EXPECT_EQ(after.salt, before.salt);
  EXPECT_EQ(after.kdf_params, before.kdf_params);
  // The key stays the same from one save to the next, so each save needs a nonce of its own. Using
  // one twice under the same key would break the cipher's secrecy.
  EXPECT_NE(after.nonce, before.nonce);
  EXPECT_NE(after.ciphertext, before.ciphertext);
  // The backup holds the file from before this save, unchanged.
  EXPECT_EQ(test::slurp(file(".bak")), first);
  EXPECT_FALSE(v::entry_exists(file(".tmp")));
  EXPECT_EQ(test::mode_of(file()), 0600u);

  ok("vault_lock");
  // Locking a vault that is already locked is a success and not an error.
  ok("vault_lock");
  const std::string locked = test::slurp(file());
  EXPECT_EQ(fails("vault_save", {{"data", payload("c")}}), "vault is locked");
  EXPECT_EQ(test::slurp(file()), locked);
  EXPECT_EQ(call("vault_unlock", {{"password", "correct horse"}}).value["payload"], payload("b"));
}

TEST_F(VaultCommands, PayloadWithALoneSurrogateStillSavesAndOpens) {
  // Both saves below hand the bridge raw JSON text, so the escape of the lone surrogate arrives
  // just as it is written here.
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
  // The lone surrogate comes back as U+FFFD, the replacement character, which is these three bytes
  // in UTF-8. The "!" after it survives, so only the broken unit is replaced.
  EXPECT_EQ(opened.value["payload"]["notes"], "\xEF\xBF\xBD!");
}

TEST_F(VaultCommands, ChangePassword) {
  // With the vault locked, a new password of seven bytes is refused for its length, and one of
  // eight gets as far as the locked session. The length is therefore checked first.
  EXPECT_EQ(fails("vault_change_password", {{"current", "x"}, {"next", "1234567"}, {"data", kEmpty}}),
            "error.vault.passwordTooShort");
  EXPECT_EQ(fails("vault_change_password", {{"current", "x"}, {"next", "12345678"}, {"data", kEmpty}}),
            "vault is locked");
  write_vault({19456, 3, 1}, "old password", payload("a"));  // stronger than the defaults
  ok("vault_unlock", {{"password", "old password"}});
  ok("vault_save", {{"data", payload("b")}});  // leaves a backup sealed under the old password
  const std::string file_before = test::slurp(file()), bak_before = test::slurp(file(".bak"));

  // Each case is wrong in one point only, so its error names that point. A refusal must leave the
  // vault, its backup and the open session as they were.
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
  // The vault was sealed with three passes and now has the default two: a change of password seals
  // with the defaults, even when the old parameters were stronger.
  EXPECT_EQ(env.kdf_params, v::kDefaultKdf);
  EXPECT_NE(env.salt, v::parse_envelope(file_before)->salt);
  // Nothing sealed under the old password stays behind.
  EXPECT_FALSE(v::entry_exists(file(".bak")));
  EXPECT_FALSE(v::entry_exists(file(".tmp")));
  // This save uses the key in the session, and the unlock below opens its result with the new
  // password. That works only if the change also put the new key into the session.
  ok("vault_save", {{"data", payload("d")}});
  ok("vault_lock");
  EXPECT_EQ(fails("vault_unlock", {{"password", "old password"}}), "error.vault.incorrectMasterOrCorrupted");
  EXPECT_EQ(call("vault_unlock", {{"password", "new password"}}).value["payload"], payload("d"));

  // The same password again still gets a new salt.
  const std::string salt = envelope(file()).salt;
  ok("vault_change_password", {{"current", "new password"}, {"next", "new password"}, {"data", payload("d")}});
  EXPECT_NE(envelope(file()).salt, salt);
}

}  // namespace test::vault_cmds
