// The Drive commands for a device and Drive holding different vaults: take
// Drive's, preview it, commit a merge, replace Drive's or add a new file.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "gdrive_commands_fixture.hpp"
#include "google_drive/engine.hpp"
#include "google_drive/sync_config.hpp"

using kelvo::shell::Json;
using test::cmds::DriveCommands;
using test::cmds::vault_payload;
using C = fake_google::Call;
namespace fs = std::filesystem;
namespace sc = kelvo::google_drive::sync_config;

// Both Drive files open with the same password, so only the payload and the file id can show which
// was taken: the one seeded first.
TEST_F(DriveCommands, TakeMakesTheFirstListedDriveVaultTheLocalOne) {
  create();
  connect();
  // Kept as raw bytes, so the checks below catch even a reseal of the same contents, and the
  // backup can be compared byte for byte.
  const std::string before = local();
  const std::string first = google->seed_file(test::cmds::seal("drive password", vault_payload("first")));
  google->seed_file(test::cmds::seal("drive password", vault_payload("second")));

  // Wrong password: nothing changes and the candidate is gone.
  EXPECT_EQ(fails("gdrive_take_drive_vault", {{"password", "wrong"}}), "error.vault.incorrectMasterOrCorrupted");
  EXPECT_EQ(local(), before);
  EXPECT_FALSE(fs::exists(data.sibling(".candidate")));
  EXPECT_FALSE(record());
  EXPECT_FALSE(kelvo::vault::decrypt_envelope_bytes(local(), "drive password").ok());

  auto r = ok("gdrive_take_drive_vault", {{"password", "drive password"}});
  EXPECT_EQ(r, vault_payload("first"));
  EXPECT_TRUE(opens_with("drive password"));
  EXPECT_EQ(test::slurp(data.sibling(".bak")), before);
  auto rec = record();
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->file_id, first);
  EXPECT_EQ(rec->remote_modified_time, modified_time(first));
  // The record carries the mtime of the vault file as the take left it, so the taken vault counts
  // as level with Drive and only a later save is newer.
  EXPECT_EQ(rec->last_uploaded_mtime_ms, mtime_ms(data.vault()));
  // The session holds the Drive vault's key: a save seals under it.
  ASSERT_TRUE(call("vault_save", {{"data", vault_payload("after take")}}).ok);
  EXPECT_EQ(opened("drive password"), vault_payload("after take"));
  // The list has gathered since the app started, so this covers the refused take, the successful
  // one and the save together.
  EXPECT_TRUE(app->take_events().empty());
}

TEST_F(DriveCommands, TakeOnADeviceWithoutAVaultMakesNoBackup) {
  connect();
  google->seed_file(test::cmds::seal("drive password", vault_payload("drive")));
  EXPECT_EQ(ok("gdrive_take_drive_vault", {{"password", "drive password"}}), vault_payload("drive"));
  EXPECT_TRUE(opens_with("drive password"));
  EXPECT_FALSE(fs::exists(data.sibling(".bak")));
  // No create or unlock ran in this test, so the key in the session can only have come from the
  // take.
  EXPECT_TRUE(app->unlocked());
}

// Failing to write the record does not undo the take. The reply still carries the vault and the
// error goes to stderr only, which leaves this device holding Drive's vault with no link to the
// file it came from.
TEST_F(DriveCommands, TakeAnswersTheTakenVaultWhenTheRecordCannotBeWritten) {
  create();
  connect();
  google->seed_file(test::cmds::seal("drive password", vault_payload("drive")));
  make_tmp_record_unwritable();
  testing::internal::CaptureStderr();
  auto r = call("gdrive_take_drive_vault", {{"password", "drive password"}});
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value, vault_payload("drive"));
  EXPECT_NE(err.find("take drive vault: sync record: write tmp: "), std::string::npos) << err;
  EXPECT_TRUE(opens_with("drive password"));
  EXPECT_FALSE(record());
}

TEST_F(DriveCommands, PreviewsReadTheDriveVaultAndChangeNothing) {
  create();
  connect();
  EXPECT_EQ(fails("gdrive_preview_drive_vault", {{"password", "p"}}), "error.gdrive.noVaultFound");
  EXPECT_EQ(fails("gdrive_preview_remote_vault"), "error.gdrive.noVaultFound");

  const std::string before = local();
  // Resealing reuses the salt and derivation parameters of the local file, so the session's key
  // opens these copies. A plain seal draws a new salt and would give a different key even for the
  // same password.
  const std::string first =
      google->seed_file(test::cmds::reseal_like(data.vault(), "local password", vault_payload("first")));
  const std::string second =
      google->seed_file(test::cmds::reseal_like(data.vault(), "local password", vault_payload("second")));
  // There is no record yet, so the first listed file is the one read.
  EXPECT_EQ(ok("gdrive_preview_drive_vault", {{"password", "local password"}}), vault_payload("first"));
  EXPECT_EQ(fails("gdrive_preview_drive_vault", {{"password", "wrong"}}), "error.vault.incorrectMasterOrCorrupted");

  // The session-key preview: the linked file when there is a link.
  EXPECT_EQ(ok("gdrive_preview_remote_vault"), vault_payload("first"));
  sc::SyncConfig r;
  r.file_id = second;
  write_record(r);
  EXPECT_EQ(ok("gdrive_preview_remote_vault"), vault_payload("second"));
  // A link to a file that is not on Drive gives an error. It does not fall back to the first
  // listed file, although that one is still there and would open.
  r.file_id = "gone";
  write_record(r);
  EXPECT_EQ(fails("gdrive_preview_remote_vault"), "error.gdrive.noVaultFound");
  // Links the existing file again, because the remaining checks need a download that succeeds.
  r.file_id = second;
  write_record(r);

  // Sealed under another key; locked after the download.
  google->set_content(second, test::cmds::seal("another password", vault_payload("x")));
  EXPECT_EQ(fails("gdrive_preview_remote_vault"), "error.vault.incorrectMasterOrCorrupted");
  ASSERT_TRUE(call("vault_lock").ok);
  // Earlier previews downloaded too; marking here makes the count below cover the locked call
  // alone. That count of 1 shows the lock is noticed after the file has been fetched, not before.
  mark();
  EXPECT_EQ(fails("gdrive_preview_remote_vault"), "vault is locked");
  EXPECT_EQ(n(C::Download), 1u);

  EXPECT_EQ(local(), before);
  EXPECT_EQ(record()->file_id, second);
  EXPECT_TRUE(app->take_events().empty());
}

TEST_F(DriveCommands, CommitMergeWritesTheMergedVaultToBothPlaces) {
  create();
  connect();
  const std::string before = local();
  const std::string id = google->seed_file(test::cmds::seal("drive password", vault_payload("drive")));
  const std::string drive_before = content(id);

  // One case fails on the password, the other on the payload: its entries are an object where a
  // vault has a list. Both must leave the local file, Drive and the record untouched, so each case
  // starts from the same state as the one before.
  struct Refused {
    Json args;
    std::string error;
  } refused[] = {
      {{{"password", "wrong"}, {"mergedPayload", vault_payload("m")}}, "error.vault.incorrectMasterOrCorrupted"},
      {{{"password", "drive password"}, {"mergedPayload", {{"entries", Json::object()}, {"settings", Json::object()}}}},
       "error.vault.invalidPayload"},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(fails("gdrive_commit_merge_first_connect", c.args), c.error);
    EXPECT_EQ(local(), before);
    EXPECT_EQ(content(id), drive_before);
    EXPECT_FALSE(record());
  }

  // Keys arrive in any order; the reply lists them sorted.
  const std::string merged =
      R"({"settings":{"z":1,"a":2},"notes":[],"entries":[{"name":"n","id":"m"}],"masterPasswordChangedAt":null})";
  // The request is spliced together as text, so the unsorted keys in the merged payload reach the
  // bridge exactly as written. Reading the raw script below likewise keeps the reply's own key
  // order, which a comparison of parsed values could hide.
  app->h.bridge().receive(
      R"({"id":6001,"cmd":"gdrive_commit_merge_first_connect","args":{"password":"drive password","mergedPayload":)" +
          merged + "}}",
      "main", true);
  std::string raw;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (raw.empty() && std::chrono::steady_clock::now() < deadline) {
    for (const auto& s : app->h.flush()) {
      if (s.find("reply(6001,") != std::string::npos) raw = s;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const std::string sorted =
      R"({"entries":[{"id":"m","name":"n"}],"masterPasswordChangedAt":null,"notes":[],"settings":{"a":2,"z":1}})";
  const std::string head = "window.__KELVO_IPC__&&window.__KELVO_IPC__.reply(6001,true,JSON.parse(";
  // The head includes the success flag, so a failed reply stops here and is printed. After the
  // head come a string literal and the closing "));", which are the 3 characters cut off in the
  // next check.
  ASSERT_EQ(raw.compare(0, head.size(), head), 0) << raw;
  // The string literal holds the reply's JSON text, byte for byte.
  EXPECT_EQ(Json::parse(raw.substr(head.size(), raw.size() - head.size() - 3)).get<std::string>(), sorted);
  EXPECT_EQ(opened("drive password"), Json::parse(merged));
  // Equal bytes, not just equal contents: the file saved on this device is the very one Drive
  // received.
  EXPECT_EQ(content(id), local());
  auto rec = record();
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->file_id, id);
  EXPECT_EQ(rec->remote_modified_time, modified_time(id));
  EXPECT_EQ(rec->last_uploaded_mtime_ms, mtime_ms(data.vault()));
  EXPECT_TRUE(app->unlocked());
}

// Two failures on either side of the upload. Losing the record still answers ok, since both places
// hold the merge; losing the upload answers an error, though the merge is already saved here.
TEST_F(DriveCommands, CommitMergeKeepsTheMergeWhenTheRecordOrDriveFails) {
  create();
  connect();
  const std::string id = google->seed_file(test::cmds::seal("drive password", vault_payload("drive")));
  const std::string drive_before = content(id);
  const Json merged = vault_payload("merged");

  // The record cannot be written: Drive has the merged vault, the page gets it.
  make_tmp_record_unwritable();
  testing::internal::CaptureStderr();
  auto r = call("gdrive_commit_merge_first_connect", {{"password", "drive password"}, {"mergedPayload", merged}});
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value, merged);
  EXPECT_NE(err.find("commit merge: sync record: write tmp: "), std::string::npos) << err;
  EXPECT_EQ(content(id), local());
  // Clears what blocked the temporary record, so that the second half can write one.
  fs::remove(data.app_dir() / "sync_config.json.tmp");

  // Drive refuses the update: the command fails, Drive keeps its content,
  // this device the merge, linked to Drive's copy with no upload noted.
  fs::remove(data.app_dir() / "sync_config.json");
  // Puts back the vault sealed under the Drive password, so the second merge starts from a Drive
  // copy that differs from the local file.
  google->set_content(id, drive_before);
  // A single 500 could be used up by a retry. With 100 queued, the update keeps failing until the
  // faults are cleared.
  google->fail_next(C::Update, fake_web::status(500), 100);
  testing::internal::CaptureStderr();
  r = call("gdrive_commit_merge_first_connect",
           {{"password", "drive password"}, {"mergedPayload", vault_payload("again")}});
  err = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value, "error.gdrive.mergeNotUploaded");
  EXPECT_NE(err.find("commit merge: drive update: error.gdrive.requestFailed|status=500"), std::string::npos) << err;
  EXPECT_EQ(content(id), drive_before);
  // An error reply does not mean nothing changed: the local vault already holds the second merge.
  EXPECT_EQ(opened("drive password"), vault_payload("again"));
  auto rec = record();
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->file_id, id);
  // This is the time of Drive's unchanged copy. Together with the empty upload fields it says
  // which file is linked without claiming that the merge was sent.
  EXPECT_EQ(rec->remote_modified_time, modified_time(id));
  EXPECT_FALSE(rec->last_uploaded_mtime_ms);
  EXPECT_FALSE(rec->last_sync_ms);

  // Once Drive takes updates again, the next upload sends the merged vault.
  google->clear_faults();
  EXPECT_TRUE(call("gdrive_upload_vault").ok);
  EXPECT_EQ(content(id), local());
  EXPECT_TRUE(record()->last_uploaded_mtime_ms);
}

TEST_F(DriveCommands, CommitMergeNeverSendsAVaultOverTheUploadCap) {
  create();
  connect();
  const std::string id = google->seed_file(test::cmds::seal("drive password", vault_payload("drive")));
  const std::string drive_before = content(id);
  // About 13 MB of entry text: over 16 MiB once sealed and encoded.
  Json merged = vault_payload("big");
  // 13,000,000 bytes is still below 16 MiB (16,777,216), so the payload alone would fit. Sealing
  // and encoding push the file over, which means the limit has to be checked against the finished
  // file.
  merged["entries"][0]["notes"] = std::string(13 * 1000 * 1000, 'n');
  mark();
  testing::internal::CaptureStderr();
  app->send(6101, "gdrive_commit_merge_first_connect", {{"password", "drive password"}, {"mergedPayload", merged}});
  // The reply holds the whole vault: look for its head only.
  bool answered = false, ok_reply = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!answered && std::chrono::steady_clock::now() < deadline) {
    for (const auto& s : app->h.flush()) {
      const std::string head = "window.__KELVO_IPC__&&window.__KELVO_IPC__.reply(6101,";
      if (s.compare(0, head.size(), head) == 0) {
        answered = true;
        // The flag follows the request id directly, so four characters are enough to tell success
        // from failure without parsing the vault.
        ok_reply = s.compare(head.size(), 4, "true") == 0;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(answered);
  // Unlike an update that Drive refuses, a vault over the cap still gets an ok reply with the
  // merge saved here. The reason appears only on stderr, and no record is written.
  EXPECT_TRUE(ok_reply);
  EXPECT_GT(fs::file_size(data.vault()), kelvo::google_drive::kMaxUploadBytes);
  EXPECT_EQ(n(C::Update), 0u);
  EXPECT_EQ(content(id), drive_before);
  EXPECT_NE(err.find("commit merge: drive update: error.gdrive.vaultTooLarge"), std::string::npos) << err;
  EXPECT_FALSE(record());
}

TEST_F(DriveCommands, ReplacePutsTheLocalVaultOverTheDriveFile) {
  connect();
  const std::string id = google->seed_file(test::cmds::seal("drive password", vault_payload("drive")));
  // No local vault: nothing uploaded, nothing emitted.
  EXPECT_EQ(ok("gdrive_replace_drive_vault"), nullptr);
  EXPECT_EQ(n(C::Update), 0u);
  EXPECT_TRUE(app->take_events().empty());

  create();
  EXPECT_EQ(ok("gdrive_replace_drive_vault"), nullptr);
  EXPECT_EQ(content(id), local());
  // The link names the file that was already on Drive: its content was overwritten in place,
  // without asking for the password it was sealed under.
  EXPECT_EQ(record()->file_id, id);
  // The list was emptied after the first call, so this one event belongs to the replace that had a
  // vault to send.
  EXPECT_EQ(app->count("gdrive:uploaded"), 1);
}

TEST_F(DriveCommands, RecreateAddsANewDriveFile) {
  connect();
  const std::string old_id = google->seed_file(test::cmds::seal("drive password", vault_payload("drive")));
  mark();
  EXPECT_EQ(fails("gdrive_recreate_remote_vault"), "error.vault.missing");
  // A missing local vault is noticed before any request goes out, so Drive is not even listed.
  EXPECT_TRUE(google->requests().empty());

  create();
  // Read before the command, so the check on the record shows it notes the time of the file as it
  // was when sent.
  const auto mtime = mtime_ms(data.vault());
  EXPECT_EQ(ok("gdrive_recreate_remote_vault"), nullptr);
  const auto files = google->files();
  ASSERT_EQ(files.size(), 2u);
  // The older file stays on Drive, and the link goes to the new one even though the old one is
  // listed first.
  EXPECT_EQ(files[0].id, old_id);
  EXPECT_EQ(files[1].content, local());
  auto rec = record();
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->file_id, files[1].id);
  EXPECT_EQ(rec->remote_modified_time, files[1].modified_time);
  EXPECT_EQ(rec->last_uploaded_mtime_ms, mtime);
  EXPECT_EQ(app->count("gdrive:uploaded"), 1);
}

TEST_F(DriveCommands, RecreateNeverSendsAVaultOverTheUploadCap) {
  connect();
  // The limit is inclusive: one byte over is refused, exactly the limit is sent. The refused case
  // has to run first, because the sent one writes a record and the refused one expects none.
  struct Case {
    std::size_t size;
    bool sent;
  } cases[] = {{kelvo::google_drive::kMaxUploadBytes + 1, false}, {kelvo::google_drive::kMaxUploadBytes, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    fs::create_directories(data.app_dir());
    // The filler is not a real vault, yet the full-size case is accepted, so this command sends
    // the file's bytes without opening them.
    test::spit(data.vault(), std::string(c.size, 'v'));
    // Marked for each case, so the request log and the create count start afresh.
    mark();
    auto r = call("gdrive_recreate_remote_vault");
    if (c.sent) {
      EXPECT_TRUE(r.ok) << r.value.dump();
      EXPECT_EQ(n(C::Create), 1u);
    } else {
      EXPECT_EQ(r.value, "error.gdrive.vaultTooLarge");
      EXPECT_TRUE(google->requests().empty());
      EXPECT_FALSE(record());
    }
    EXPECT_EQ(fs::file_size(data.vault()), c.size) << "the local file is never refused";
  }
}
