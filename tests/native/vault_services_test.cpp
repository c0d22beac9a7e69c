// The vault operations the Drive tasks call: key copies, opening Drive bytes,
// the candidate swap and the first-connection merge commit.
#include <gtest/gtest.h>

#include <thread>

#include "google_drive/local_state.hpp"
#include "harness.hpp"
#include "process.hpp"
#include "vault/commands.hpp"
#include "vault/crypto.hpp"
#include "vault/files.hpp"
#include "vault/transfer.hpp"
#include "vault_helpers.hpp"

using nlohmann::json;
namespace v = kelvo::vault;

namespace {

// The two payloads share no entry id and differ in settings, so a comparison tells which vault an
// answer came from.
const json kLocal = {{"entries", {{{"id", "local"}}}}, {"settings", json::object()}};
const json kDrive = {{"entries", {{{"id", "drive"}}}}, {"settings", {{"theme", "light"}}}};

struct VaultServices : ::testing::Test {
  test::EnvGuard env;  // put back after everything below is gone
  test::TempDataDir data;
  test::Harness h;
  kelvo::vault::VaultSession session;

  // The address names a socket that does not exist, so a client that finds the session bus through
  // this variable cannot reach the desktop's own.
  void SetUp() override { env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kelvo-test-bus"); }

  // Drive bytes sealed under their own password, salt and parameters.
  std::string drive_bytes(const std::string& password, const v::KdfParams& params = {8, 1, 1}) {
    // The salt is random on each call, so the same password gives other bytes each time. It goes
    // into both the key and the envelope, because the password alone cannot derive the key again.
    const v::Salt salt = v::random_bytes();
    auto key = v::derive_key(v::as_bytes(password), salt, params).value();
    auto s = v::encrypt(key, v::as_bytes(kDrive.dump())).value();
    return v::serialize_envelope(v::build_envelope(salt, s.nonce, s.ciphertext, params)).value();
  }
  void create_local() {
    json d = kLocal;
    ASSERT_TRUE(v::vault_create(h.app(), session, "local password", d, kelvo::google_drive::delete_sync_record));
  }
};

}  // namespace

TEST_F(VaultServices, KeyCopyAndReinstallingTheSessionForTheCurrentFile) {
  EXPECT_EQ(session.current_key_copy().error(), "vault is locked");
  // No vault file exists yet, so this fails at reading, before the key matters. Only the prefix is
  // compared, as the rest describes the cause.
  EXPECT_EQ(v::install_session_with_key(h.app(), session, v::Key()).error().rfind("read: ", 0), 0u);
  create_local();
  // The copy has to be taken while the session is open; after the lock the same call answers an
  // error.
  const v::Key key = session.current_key_copy().value();
  ASSERT_TRUE(v::vault_lock(session));

  // A key that does not open the file must not be installed, so the session is still locked on the
  // next line.
  EXPECT_EQ(v::install_session_with_key(h.app(), session, v::Key()).error(), "error.vault.incorrectMasterOrCorrupted");
  EXPECT_EQ(session.current_key_copy().error(), "vault is locked");
  auto payload = v::install_session_with_key(h.app(), session, key);
  ASSERT_TRUE(payload) << payload.error();
  EXPECT_EQ(*payload, kLocal);
  EXPECT_TRUE(session.current_key_copy()->equals(key));

  // Only the version changes; salt, nonce and ciphertext stay. The key that opened the file a
  // moment ago is therefore refused for the version alone.
  auto env = v::read_envelope(data.vault()).value();
  env.version = 7;
  test::spit(data.vault(), v::serialize_envelope(env).value());
  EXPECT_EQ(v::install_session_with_key(h.app(), session, key).error(), "error.vault.unsupportedVersion|version=7");
}

TEST_F(VaultServices, OpeningDriveBytesWritesNothing) {
  const std::string bytes = drive_bytes("drive password");
  EXPECT_EQ(v::decrypt_envelope_bytes(bytes, "drive password").value(), kDrive);
  EXPECT_EQ(v::decrypt_envelope_bytes(bytes, "wrong").error(), "error.vault.incorrectMasterOrCorrupted");
  // An empty object is valid JSON but no envelope, so it fails in parsing and the password is not
  // reached.
  EXPECT_EQ(v::decrypt_envelope_bytes("{}", "x").error().rfind("parse envelope: ", 0), 0u);

  const auto env = v::parse_envelope(bytes).value();
  // The parameters repeat the default of drive_bytes and the salt comes from the envelope; with
  // either one different the derived key would not open the bytes.
  const auto right = v::derive_key(v::as_bytes("drive password"), env.salt_bytes().value(), {8, 1, 1}).value();
  EXPECT_EQ(v::decrypt_envelope_bytes_with_key(bytes, right).value(), kDrive);
  // The same password under another salt is another key.
  const auto other = v::derive_key(v::as_bytes("drive password"), v::random_bytes(), {8, 1, 1}).value();
  EXPECT_EQ(v::decrypt_envelope_bytes_with_key(bytes, other).error(), "error.vault.incorrectMasterOrCorrupted");
  // This test creates no local vault, so a file or an open session here could only come from the
  // calls above.
  EXPECT_FALSE(v::entry_exists(data.vault()));
  EXPECT_EQ(session.current_key_copy().error(), "vault is locked");
}

TEST_F(VaultServices, CandidateSwapUnderTheCallersLock) {
  create_local();
  const std::string local = test::slurp(data.vault());
  const auto candidate = v::candidate_path(data.vault());

  // Another thread that wants the lock waits for the whole write-and-swap.
  auto g = session.lock();
  ASSERT_TRUE(g);
  // Written by the other thread and read only after join, so a plain bool is enough.
  bool copied = false;
  std::thread waiter([&] { copied = session.current_key_copy().ok(); });

  // A refused attempt removes the candidate and leaves the vault as it was, so each attempt has to
  // write its own candidate first.
  test::spit(candidate, drive_bytes("drive password"));
  EXPECT_EQ(v::take_candidate_vault(h.app(), *g, candidate, "wrong").error(), "error.vault.incorrectMasterOrCorrupted");
  EXPECT_FALSE(v::entry_exists(candidate));
  EXPECT_EQ(test::slurp(data.vault()), local);

  test::spit(candidate, "not a vault");
  EXPECT_EQ(v::take_candidate_vault(h.app(), *g, candidate, "x").error(), "error.vault.notAVaultFile");
  EXPECT_FALSE(v::entry_exists(candidate));

  // Kept in a variable because a second drive_bytes call would give another salt, and the vault is
  // compared with exactly these bytes below.
  const std::string incoming = drive_bytes("drive password");
  test::spit(candidate, incoming);
  auto payload = v::take_candidate_vault(h.app(), *g, candidate, "drive password");
  ASSERT_TRUE(payload) << payload.error();
  EXPECT_EQ(*payload, kDrive);
  // The candidate becomes the vault byte for byte, without being sealed again, and the former
  // vault becomes the backup.
  EXPECT_EQ(test::slurp(data.vault()), incoming);
  EXPECT_EQ(test::slurp(data.sibling(".bak")), local);
  EXPECT_FALSE(v::entry_exists(candidate));
  // The lock must go before the join: the waiter needs it to finish, so joining while holding it
  // would never return.
  g->release();
  waiter.join();
  EXPECT_TRUE(copied);

  ASSERT_TRUE(v::vault_lock(session));
  EXPECT_TRUE(v::vault_unlock(h.app(), session, "drive password"));
}

TEST_F(VaultServices, MergeCommitTakesTheDriveCredentials) {
  create_local();
  const std::string local = test::slurp(data.vault());
  // Two passes instead of the helper's default of one, so the parameters compared below are not
  // those the other tests use.
  const std::string bytes = drive_bytes("drive password", {8, 2, 1});
  const json merged = {{"entries", {{{"id", "drive"}}, {{"id", "local"}}}}, {"settings", {{"theme", "light"}}}};

  EXPECT_EQ(v::commit_merge_with_drive_credentials(h.app(), session, bytes, "wrong", merged).error(),
            "error.vault.incorrectMasterOrCorrupted");
  // The password is right here, so the payload alone is refused: entries is a number. Neither
  // refusal touches the file, as the comparison after them shows.
  EXPECT_EQ(v::commit_merge_with_drive_credentials(h.app(), session, bytes, "drive password", {{"entries", 1}}).error(),
            "error.vault.invalidPayload");
  EXPECT_EQ(test::slurp(data.vault()), local);

  auto r = v::commit_merge_with_drive_credentials(h.app(), session, bytes, "drive password", merged);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, merged);
  const auto drive = v::parse_envelope(bytes).value();
  const auto now = v::read_envelope(data.vault()).value();
  // Same password, salt and parameters mean the same key as the Drive file. The merged contents
  // therefore need a nonce of their own, since a nonce must not serve twice under one key.
  EXPECT_EQ(now.salt, drive.salt);
  EXPECT_EQ(now.kdf_params, drive.kdf_params);
  EXPECT_NE(now.nonce, drive.nonce);
  EXPECT_EQ(test::slurp(data.sibling(".bak")), local);
  EXPECT_EQ(v::decrypt_envelope_bytes(test::slurp(data.vault()), "drive password").value(), merged);
  // The session is the Drive password's key: a save seals what the Drive password opens.
  ASSERT_TRUE(v::vault_save(h.app(), session, kLocal));
  EXPECT_EQ(v::decrypt_envelope_bytes(test::slurp(data.vault()), "drive password").value(), kLocal);
}
