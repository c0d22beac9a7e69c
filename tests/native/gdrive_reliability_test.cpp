// Drive faults injected through the loopback Google, each ending the same
// way: the vault opens with its password, no saved edit is lost, the sync
// record still reads, and only the copy holding the instance lock wrote.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gdrive_app.hpp"
#include "google_drive/keyring.hpp"
#include "google_drive/sync_config.hpp"
#include "vault/transfer.hpp"

using kelvo::shell::Json;
using test::cmds::vault_payload;
using C = fake_google::Call;
namespace fs = std::filesystem;
namespace v = kelvo::vault;

namespace {

// The local vault in each test is created with this password, and ends_sound opens the file with
// it, so a vault replaced by one sealed under another password fails there.
constexpr char kPassword[] = "local password";

struct DriveReliability : test::cmds::DriveFixture {
  // Set from link(), so it is empty until a test has linked. It names the Drive file whose content
  // is compared with the local vault.
  std::string id;

  // A linked vault with one saved edit since the last upload.
  void linked_with_edit(const std::string& edit) {
    create(kPassword);
    id = link();
    connect();
    // The edit must get a later modification time than the linked vault has. The record keeps the
    // time of the last upload (last_uploaded_mtime_ms), and with an equal time the edit would look
    // already uploaded.
    until_the_file_clock_passes_the_vault();
    ASSERT_TRUE(call("vault_save", {{"data", vault_payload(edit)}}).ok);
  }

  // Decrypts the bytes on disk instead of asking the running session, so it proves what a later
  // start would find. The ASSERT leaves only this helper; the calling test goes on, with the
  // failure recorded.
  void ends_sound(const Json& last_saved) {
    auto opened = v::decrypt_envelope_bytes(local(), kPassword);
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_EQ(*opened, last_saved);
    // Only asks that the record can still be read. Whether its values are the right ones is for
    // each test to compare.
    EXPECT_TRUE(record().has_value()) << test::slurp(data.app_dir() / "sync_config.json");
    EXPECT_FALSE(fs::exists(data.sibling(".candidate")));
    EXPECT_FALSE(fs::exists(data.sibling(".tmp")));
  }
};

}  // namespace

// Each case saves an edit, arms one refusal, uploads, and then checks both sides. An upload that
// lands must leave Drive and record in step; a refused one must leave both as they were before the
// call.
TEST_F(DriveReliability, UploadThroughRefusalsAndRetries) {
  struct Case {
    const char* name;
    fake_web::Reply reply;
    // How many Update calls in a row get the reply before the fake answers normally again.
    int times;
    std::string error;  // empty: the upload lands
    // Refused attempts plus the one that lands: a single 500 gives 1 + 1 = 2. Two 401s also give
    // 2, both refused, while the plain 403 is not tried again and stays at 1.
    std::size_t updates;
    bool still_connected;
  } cases[] = {
      {"401 then 200", fake_web::status(401), 1, "", 2, true},
      {"401 twice", fake_web::status(401), 2, "error.gdrive.authRevoked", 2, false},
      {"rate-limit 403 then 200", fake_google::rate_limited(), 1, "", 2, true},
      {"429 then 200", fake_google::too_many_requests(), 1, "", 2, true},
      {"500 then 200", fake_web::status(500), 1, "", 2, true},
      {"plain 403", fake_google::drive_error(403, "insufficientPermissions"), 1,
       "error.gdrive.requestFailed|status=403 Forbidden", 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one test body, and linked_with_edit creates and links a vault each time, so
    // nothing of the previous case may remain.
    fresh();
    linked_with_edit(c.name);
    const std::string drive_before = content(id);
    const auto record_before = record();
    // Armed after the setup, so no call made while linking can use the fault up.
    google->fail_next(C::Update, c.reply, c.times);
    mark();

    auto r = call("gdrive_upload_vault");
    EXPECT_EQ(n(C::Update), c.updates);
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok) << r.value.dump();
      EXPECT_EQ(content(id), local());
      // The record must take the time Drive gave this upload; otherwise the next sync would see
      // the app's own upload as a change on Drive.
      EXPECT_EQ(record()->remote_modified_time, modified_time(id));
      EXPECT_EQ(app->count("gdrive:uploaded"), 1);
    } else {
      EXPECT_EQ(r.value, c.error);
      EXPECT_EQ(content(id), drive_before);
      EXPECT_EQ(record(), record_before);
    }
    // Reads the stored token back, which separates a lost sign-in (401 even after the retry) from
    // an upload that merely failed.
    EXPECT_EQ(kelvo::google_drive::load_refresh_token().ok(), c.still_connected);
    ends_sound(vault_payload(c.name));
  }
}

TEST_F(DriveReliability, AConnectionDroppedMidUploadLosesNothing) {
  linked_with_edit("edit");
  const std::string drive_before = content(id);
  const auto record_before = record();
  // Three in a row, because a single dropped connection could be made good by a retry and the call
  // would then succeed.
  google->cut_off_next(C::Update, 3);

  auto r = call("gdrive_upload_vault");
  EXPECT_FALSE(r.ok) << r.value.dump();
  EXPECT_EQ(content(id), drive_before);
  EXPECT_EQ(record(), record_before);
  ends_sound(vault_payload("edit"));

  // The next upload goes through.
  google->clear_faults();
  // Nothing is saved in between: the edit that failed to go up is still the local vault and is
  // what lands now.
  EXPECT_TRUE(call("gdrive_upload_vault").ok);
  EXPECT_EQ(content(id), local());
  ends_sound(vault_payload("edit"));
}

TEST_F(DriveReliability, AnUploadWhoseAnswerIsLostIsNeverTakenForAForeignChange) {
  linked_with_edit("edit");
  const auto record_before = record();
  // Unlike fail_next, the update takes effect on Drive and only its answer is lost. That is why
  // the call fails although the contents match afterwards.
  google->fail_after_next(C::Update, fake_google::hang_up(), 3);
  auto r = call("gdrive_upload_vault");
  EXPECT_FALSE(r.ok) << r.value.dump();
  google->clear_faults();
  // Drive has the upload; the record does not know it.
  EXPECT_EQ(content(id), local());
  EXPECT_EQ(record(), record_before);
  ends_sound(vault_payload("edit"));

  // With the local edit unrecorded, neither side overwrites the other.
  const std::string before = local();
  // Both sides now differ from the record: the vault was saved after the last recorded upload, and
  // the lost upload moved Drive's modification time. A sync answers with a conflict as a normal
  // result, while an upload is refused with an error.
  EXPECT_EQ(call("gdrive_manual_sync").value, Json({{"kind", "conflict"}}));
  EXPECT_EQ(call("gdrive_upload_vault").value, "error.gdrive.remoteChanged");
  EXPECT_EQ(local(), before);
  ends_sound(vault_payload("edit"));
}

TEST_F(DriveReliability, ABrokenDownloadWritesNothing) {
  create(kPassword);
  id = link();
  connect();
  const std::string before = local();
  const auto record_before = record();
  // Sealed with the vault's own password, so this copy is one a pull accepts, as the end of the
  // test shows. Each failure in the loop therefore comes from the reply alone.
  const std::string drive_copy = test::cmds::reseal_like(data.vault(), kPassword, vault_payload("drive"));
  google->set_content(id, drive_copy);

  struct Case {
    const char* name;
    fake_web::Reply reply;
  } cases[] = {
      // Fewer bytes than announced, then the connection closes.
      {"truncated", fake_google::truncated(drive_copy.substr(0, drive_copy.size() / 2), drive_copy.size())},
      {"not a vault", fake_web::bytes("{\"version\":1}", "application/octet-stream")},
      {"hung up", fake_google::hang_up()},
      {"no answer in time", fake_google::stall()},
  };
  const auto limit = app->drive->config.request_limit;

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    google->fail_next(C::Download, c.reply, 3);
    // Short only where the time-out is the failure: on a loaded machine the
    // listing before the download must not run out of time.
    app->drive->config.request_limit =
        c.reply.stall == fake_web::Stall::silent ? std::chrono::milliseconds(800) : limit;
    auto r = call("gdrive_manual_sync");
    EXPECT_FALSE(r.ok) << r.value.dump();
    google->clear_faults();
    // Compares the sealed bytes, which is stricter than ends_sound: a vault rewritten with the
    // same contents would pass there but not here.
    EXPECT_EQ(local(), before);
    EXPECT_EQ(record(), record_before);
    EXPECT_EQ(app->count("gdrive:pulled"), 0);
    // The payload create() puts in the vault; this test has saved no edit of its own yet, which is
    // also why a sync chooses to pull.
    ends_sound(vault_payload("local"));
  }

  // Whole again: the pull lands and the session keeps saving.
  app->drive->config.request_limit = limit;
  auto r = call("gdrive_manual_sync");
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value["kind"], "pulled");
  EXPECT_EQ(local(), drive_copy);
  // The session has to carry on from the pulled file. A save that still relied on the replaced one
  // could fail or leave a vault the password does not open.
  ASSERT_TRUE(call("vault_save", {{"data", vault_payload("after")}}).ok);
  ends_sound(vault_payload("after"));
}

TEST_F(DriveReliability, AnUploadWithoutAnswerTimesOutAndLosesNothing) {
  linked_with_edit("edit");
  const std::string drive_before = content(id);
  const auto record_before = record();
  const auto limit = app->drive->config.request_limit;
  // Shortened only after the setup, so linking and saving keep the normal limit, and restored
  // before the second upload, which has to succeed.
  app->drive->config.request_limit = std::chrono::milliseconds(800);
  google->fail_next(C::Update, fake_google::stall(), 3);
  auto r = call("gdrive_upload_vault");
  app->drive->config.request_limit = limit;
  EXPECT_FALSE(r.ok) << r.value.dump();
  // Only the prefix is fixed: it names the step that failed, and the rest is the transport's own
  // wording.
  EXPECT_TRUE(r.value.get<std::string>().starts_with("update file: ")) << r.value.dump();
  EXPECT_EQ(content(id), drive_before);
  EXPECT_EQ(record(), record_before);
  ends_sound(vault_payload("edit"));
  google->clear_faults();
  EXPECT_TRUE(call("gdrive_upload_vault").ok);
  EXPECT_EQ(content(id), local());
}

TEST_F(DriveReliability, ADownloadRetriedAfterAServerErrorLands) {
  create(kPassword);
  id = link();
  connect();
  const std::string drive_copy = test::cmds::reseal_like(data.vault(), kPassword, vault_payload("drive"));
  google->set_content(id, drive_copy);
  google->fail_next(C::Download, fake_web::status(503), 1);
  // Counting starts here, so the 2 below is the download answered with 503 plus the retry that
  // succeeded.
  mark();
  auto r = call("gdrive_manual_sync");
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value["kind"], "pulled");
  EXPECT_EQ(n(C::Download), 2u);
  EXPECT_EQ(local(), drive_copy);
  ends_sound(vault_payload("drive"));
}

TEST_F(DriveReliability, ADriveCopyResealedUnderAnotherPasswordNeverReplacesTheVault) {
  linked_with_edit("edit");
  // With the edit uploaded, vault and record agree, and a changed Drive copy would normally be
  // pulled. The conflicts below therefore come from the other password, not from an unsent local
  // edit.
  ASSERT_TRUE(call("gdrive_upload_vault").ok);
  const std::string before = local();
  google->set_content(id, test::cmds::seal("another password", vault_payload("theirs")));
  // Drops the events of the setup and the upload, so the counts below belong to the three calls
  // that follow: two syncs and one upload make 3.
  app->take_events();

  // After an unlock, from the sync screen, and from the save's upload.
  EXPECT_EQ(call("gdrive_manual_sync").value, Json({{"kind", "conflict"}}));
  EXPECT_EQ(call("gdrive_manual_sync").value, Json({{"kind", "conflict"}}));
  EXPECT_EQ(call("gdrive_upload_vault").value, "error.gdrive.remoteChanged");
  EXPECT_EQ(local(), before);
  EXPECT_EQ(app->count("gdrive:remote-changed"), 3);
  EXPECT_EQ(app->count("gdrive:pulled"), 0);
  ASSERT_TRUE(call("vault_save", {{"data", vault_payload("still mine")}}).ok);
  ends_sound(vault_payload("still mine"));
}

TEST_F(DriveReliability, TwoCopiesOnOneDataDirectoryHaveOneWriter) {
  linked_with_edit("first copy");
  // Started while the first copy holds the instance lock, so it runs without it. It can still
  // unlock and read the vault, but must not write.
  test::cmds::DriveApp second(*google, ca_file);
  ASSERT_FALSE(second.holds_lock);
  ASSERT_TRUE(second.call("vault_unlock", {{"password", kPassword}}).ok);
  // Gives both copies a changed Drive file to react to. If nothing had changed, a second copy that
  // ignored the lock might have had nothing to do and gone unnoticed.
  google->set_content(id, test::cmds::reseal_like(data.vault(), kPassword, vault_payload("drive")));
  const std::string drive_now = content(id);
  const auto record_before = record();
  mark();

  // Both copies ask at once; only the first one's requests reach Drive.
  app->send(7001, "gdrive_manual_sync");
  // All three requests are sent before any answer is awaited, so they can overlap. The distinct
  // numbers match each answer to its request.
  second.send(7002, "gdrive_manual_sync");
  second.send(7003, "gdrive_upload_vault");
  auto mine = app->wait(7001);
  auto theirs = second.wait(7002);
  auto upload = second.wait(7003);
  EXPECT_EQ(theirs.value, "instance lock not held");
  EXPECT_EQ(upload.value, "instance lock not held");
  EXPECT_TRUE(second.take_events().empty());
  // The first copy saw its own edit since the upload: a conflict, nothing written.
  ASSERT_TRUE(mine.ok) << mine.value.dump();
  EXPECT_EQ(mine.value, Json({{"kind", "conflict"}}));
  EXPECT_EQ(content(id), drive_now);
  EXPECT_EQ(record(), record_before);
  ends_sound(vault_payload("first copy"));

  // The second copy cannot save either; the first still can.
  EXPECT_EQ(second.call("vault_save", {{"data", vault_payload("second copy")}}).value, "instance lock not held");
  ASSERT_TRUE(call("vault_save", {{"data", vault_payload("saved by the first")}}).ok);
  ends_sound(vault_payload("saved by the first"));
}
