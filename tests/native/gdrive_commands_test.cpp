// The Drive commands driven through the dispatcher as the page sends them,
// against the loopback Google and the private test keyring.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "gdrive_app.hpp"
#include "google_drive/engine.hpp"
#include "google_drive/keyring.hpp"
#include "google_drive/sync_config.hpp"
#include "vault/transfer.hpp"

using kelvo::shell::Json;
using test::cmds::vault_payload;
using C = fake_google::Call;
namespace fs = std::filesystem;
namespace v = kelvo::vault;
namespace sc = kelvo::google_drive::sync_config;

namespace {

struct DriveCommands : test::cmds::DriveFixture {
  // Opens the local vault file with a password, as an unlock would.
  bool opens_with(const std::string& password) { return v::decrypt_envelope_bytes(local(), password).ok(); }
  Json opened(const std::string& password) { return v::decrypt_envelope_bytes(local(), password).value(); }
  void make_tmp_record_unwritable() { fs::create_directories(data.app_dir() / "sync_config.json.tmp"); }
};

const std::vector<std::string> kWriters = {
    "gdrive_upload_vault",        "gdrive_manual_sync",           "gdrive_download_vault",
    "gdrive_reload_vault",        "gdrive_take_drive_vault",      "gdrive_commit_merge_first_connect",
    "gdrive_replace_drive_vault", "gdrive_recreate_remote_vault", "gdrive_acknowledge_remote_change",
    "gdrive_disconnect",
};

Json args_for(const std::string& cmd) {
  if (cmd == "gdrive_take_drive_vault" || cmd == "gdrive_preview_drive_vault") return {{"password", "drive password"}};
  if (cmd == "gdrive_commit_merge_first_connect") {
    return {{"password", "drive password"}, {"mergedPayload", vault_payload("merged")}};
  }
  return Json::object();
}

}  // namespace

TEST_F(DriveCommands, WithoutARefreshTokenNothingReachesTheNetwork) {
  create();
  link();
  const std::string before = local();
  const auto record_before = record();
  mark();
  struct Case {
    std::string cmd;
    bool ok;
    Json answer;  // the reply, or the error text
  } cases[] = {
      {"gdrive_upload_vault", true, nullptr},
      {"gdrive_sync_status", true, {{"connected", false}, {"lastSyncMs", nullptr}, {"error", nullptr}}},
      {"gdrive_manual_sync", false, "error.gdrive.notConnected"},
      {"gdrive_download_vault", false, "error.gdrive.notConnected"},
      {"gdrive_reload_vault", false, "error.gdrive.notConnected"},
      {"gdrive_acknowledge_remote_change", false, "error.gdrive.notConnected"},
      {"gdrive_take_drive_vault", false, "error.gdrive.notConnected"},
      {"gdrive_preview_drive_vault", false, "error.gdrive.notConnected"},
      {"gdrive_preview_remote_vault", false, "error.gdrive.notConnected"},
      {"gdrive_commit_merge_first_connect", false, "error.gdrive.notConnected"},
      {"gdrive_replace_drive_vault", false, "error.gdrive.notConnected"},
      {"gdrive_recreate_remote_vault", false, "error.gdrive.notConnected"},
  };
  for (const auto& c : cases) {
    auto r = call(c.cmd, args_for(c.cmd));
    EXPECT_EQ(r.ok, c.ok) << c.cmd;
    EXPECT_EQ(r.value, c.answer) << c.cmd;
  }
  EXPECT_TRUE(google->requests().empty());
  EXPECT_EQ(local(), before);
  EXPECT_EQ(record(), record_before);
  EXPECT_TRUE(app->take_events().empty());

  // Disconnecting with nothing connected still forgets the record and says so.
  EXPECT_EQ(ok("gdrive_disconnect"), nullptr);
  EXPECT_FALSE(record());
  EXPECT_EQ(app->count("gdrive:disconnected"), 1);
  EXPECT_TRUE(google->requests().empty());
}

TEST_F(DriveCommands, OnlyTheCopyHoldingTheInstanceLockWrites) {
  create();
  const std::string id = link();
  connect();
  google->set_content(id, test::cmds::reseal_like(data.vault(), "local password", vault_payload("drive")));
  const std::string before = local();
  const auto record_before = record();
  const auto files_before = google->files();

  test::cmds::DriveApp second(*google, ca_file, /*take_lock=*/true);
  ASSERT_FALSE(second.holds_lock);
  mark();
  for (const auto& cmd : kWriters) {
    auto r = second.call(cmd, args_for(cmd));
    EXPECT_FALSE(r.ok) << cmd;
    EXPECT_EQ(r.value, "instance lock not held") << cmd;
  }
  EXPECT_TRUE(google->requests().empty());
  EXPECT_EQ(local(), before);
  EXPECT_EQ(record(), record_before);
  EXPECT_EQ(google->files().size(), files_before.size());
  EXPECT_EQ(content(id), files_before.front().content);
  EXPECT_TRUE(kelvo::google_drive::load_refresh_token().ok()) << "disconnect ran in the second copy";
  EXPECT_TRUE(second.take_events().empty());

  // Reading is allowed there: the status and the password preview.
  auto status = second.call("gdrive_sync_status");
  ASSERT_TRUE(status.ok);
  EXPECT_EQ(status.value["connected"], true);
  auto preview = second.call("gdrive_preview_drive_vault", {{"password", "local password"}});
  ASSERT_TRUE(preview.ok) << preview.value.dump();
  EXPECT_EQ(preview.value["entries"][0]["id"], "drive");
}

TEST_F(DriveCommands, UploadComparesFirstAndAnnouncesWhatItFinds) {
  create();
  const std::string id = link();
  connect();

  // Linked and unchanged: the vault file goes over the Drive file.
  EXPECT_EQ(ok("gdrive_upload_vault"), nullptr);
  EXPECT_EQ(n(C::Update), 1u);
  EXPECT_EQ(app->count("gdrive:uploaded"), 1);
  EXPECT_EQ(content(id), local());

  // Changed on Drive: announced, refused, nothing uploaded.
  google->set_content(id, test::cmds::seal("other", vault_payload("x")));
  app->take_events();
  mark();
  EXPECT_EQ(fails("gdrive_upload_vault"), "error.gdrive.remoteChanged");
  auto events = app->take_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "gdrive:remote-changed");
  EXPECT_EQ(events[0].payload, Json({{"hasLocalChanges", false}}));
  EXPECT_EQ(n(C::Update), 0u);

  // Gone from Drive.
  google->remove_file(id);
  EXPECT_EQ(fails("gdrive_upload_vault"), "error.gdrive.remoteVanished");
  EXPECT_EQ(app->count("gdrive:remote-vanished"), 1);
}

TEST_F(DriveCommands, ManualSyncAnswersEachSituation) {
  struct Case {
    const char* name;
    bool local_vault;
    bool linked;
    bool drive_has_other;  // unlinked: Drive already holds a vault
    bool drive_changed;
    bool local_changed;
    Json answer;
    std::vector<std::string> events;
    std::size_t creates, updates, downloads;
  } cases[] = {
      {"nothing changed", true, true, false, false, false, {{"kind", "uploaded"}}, {}, 0, 0, 0},
      {"local changed", true, true, false, false, true, {{"kind", "uploaded"}}, {"gdrive:uploaded"}, 0, 1, 0},
      {"both changed", true, true, false, true, true, {{"kind", "conflict"}}, {"gdrive:remote-changed"}, 0, 0, 0},
      {"unlinked, Drive holds one",
       true,
       false,
       true,
       false,
       false,
       {{"kind", "firstConnectConflict"}},
       {"gdrive:conflict-on-connect"},
       0,
       0,
       0},
      {"unlinked, Drive empty", true, false, false, false, false, {{"kind", "uploaded"}}, {"gdrive:uploaded"}, 1, 0, 0},
      {"no vault, no record", false, false, false, false, false, {{"kind", "uploaded"}}, {}, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    connect();
    std::string id;
    if (c.local_vault) create();
    if (c.linked) id = link();
    if (c.drive_has_other) google->seed_file(test::cmds::seal("elsewhere", vault_payload("elsewhere")));
    if (c.drive_changed) google->set_content(id, test::cmds::seal("elsewhere", vault_payload("drive")));
    if (c.local_changed) {
      until_the_file_clock_passes_the_vault();
      ASSERT_TRUE(call("vault_save", {{"data", vault_payload("edited")}}).ok);
    }
    const std::string before = c.local_vault ? local() : "";
    app->take_events();
    mark();
    const auto t0 = kelvo::google_drive::now_ms();

    EXPECT_EQ(ok("gdrive_manual_sync"), c.answer);
    const auto events = app->take_events();
    std::vector<std::string> names;
    for (const auto& e : events) names.push_back(e.name);
    EXPECT_EQ(names, c.events);
    if (!events.empty() && events[0].name == "gdrive:remote-changed") {
      EXPECT_EQ(events[0].payload, Json({{"hasLocalChanges", true}}));
    }
    EXPECT_EQ(n(C::Create), c.creates);
    EXPECT_EQ(n(C::Update), c.updates);
    EXPECT_EQ(n(C::Download), c.downloads);
    if (c.local_vault) {
      EXPECT_EQ(local(), before);
    }
    if (std::string(c.name) == "nothing changed") {
      ASSERT_TRUE(record());
      EXPECT_GE(*record()->last_sync_ms, t0);
    }
  }
}

TEST_F(DriveCommands, ManualSyncPullsADriveChangeTheSessionKeyOpens) {
  create();
  const std::string id = link();
  connect();
  const std::string drive_copy = test::cmds::reseal_like(data.vault(), "local password", vault_payload("drive"));
  google->set_content(id, drive_copy);
  const auto lists = n(C::List);

  auto r = ok("gdrive_manual_sync");
  EXPECT_EQ(r["kind"], "pulled");
  EXPECT_EQ(r["payload"], vault_payload("drive"));
  // The listing that found the change is the one the pull takes.
  EXPECT_EQ(n(C::List) - lists, 1u);
  EXPECT_EQ(local(), drive_copy);
  EXPECT_EQ(app->count("gdrive:pulled"), 1);
  auto rec = record();
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->file_id, id);
  EXPECT_EQ(rec->remote_modified_time, modified_time(id));
  EXPECT_EQ(rec->last_uploaded_mtime_ms, mtime_ms(data.vault()));
  // The session still saves: the next save seals under the same key.
  ASSERT_TRUE(call("vault_save", {{"data", vault_payload("after")}}).ok);
  EXPECT_EQ(opened("local password"), vault_payload("after"));
}

// Locked: refused before anything is downloaded or written, even with a
// Drive copy the vault's key would open.
TEST_F(DriveCommands, ManualSyncAndReloadAreRefusedWhileLocked) {
  create();
  const std::string id = link();
  connect();
  const std::string before = local();
  const auto record_before = record();
  google->set_content(id, test::cmds::reseal_like(data.vault(), "local password", vault_payload("drive")));
  ASSERT_TRUE(call("vault_lock").ok);
  ASSERT_FALSE(app->unlocked());
  for (const std::string cmd : {"gdrive_manual_sync", "gdrive_reload_vault"}) {
    SCOPED_TRACE(cmd);
    mark();
    EXPECT_EQ(fails(cmd), "vault is locked");
    EXPECT_EQ(n(C::Download), 0u);
    EXPECT_EQ(local(), before);
    EXPECT_EQ(record(), record_before);
    EXPECT_EQ(app->count("gdrive:pulled"), 0);
  }
}

TEST_F(DriveCommands, ManualSyncNeverWritesADriveCopyTheSessionCannotKeep) {
  create();
  const std::string id = link();
  connect();
  const std::string before = local();
  const auto record_before = record();

  // Re-sealed under another password: the local vault stays byte for byte.
  ASSERT_TRUE(app->unlocked());
  google->set_content(id, test::cmds::seal("another password", vault_payload("drive")));
  app->take_events();
  EXPECT_EQ(ok("gdrive_manual_sync"), Json({{"kind", "conflict"}}));
  EXPECT_EQ(local(), before);
  EXPECT_EQ(record()->remote_modified_time, record_before->remote_modified_time);
  auto events = app->take_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "gdrive:remote-changed");
  EXPECT_EQ(events[0].payload, Json({{"hasLocalChanges", false}}));
  EXPECT_TRUE(opens_with("local password"));
}

TEST_F(DriveCommands, ReloadWritesOnlyADriveCopyTheSessionKeyOpens) {
  create();
  const std::string id = link();
  connect();
  const std::string before = local();
  const auto record_before = record();

  // Re-sealed under another password: refused, the local vault byte for byte
  // as it was and still open to the session's key.
  ASSERT_TRUE(app->unlocked());
  google->set_content(id, test::cmds::seal("another password", vault_payload("drive")));
  app->take_events();
  EXPECT_EQ(fails("gdrive_reload_vault"), "error.vault.incorrectMasterOrCorrupted");
  EXPECT_EQ(local(), before);
  EXPECT_EQ(record(), record_before);
  EXPECT_TRUE(app->take_events().empty());
  EXPECT_TRUE(opens_with("local password"));
  ASSERT_TRUE(app->unlocked());
  until_the_file_clock_passes_the_vault();
  ASSERT_TRUE(call("vault_save", {{"data", vault_payload("kept")}}).ok);
  ASSERT_GT(mtime_ms(data.vault()), *record()->last_uploaded_mtime_ms);
  EXPECT_EQ(opened("local password"), vault_payload("kept"));

  // Reload is the choice to take Drive's copy: a local save newer than the
  // last upload does not hold it back.
  const std::string drive_copy = test::cmds::reseal_like(data.vault(), "local password", vault_payload("drive"));
  google->set_content(id, drive_copy);
  app->take_events();
  EXPECT_EQ(ok("gdrive_reload_vault"), vault_payload("drive"));
  EXPECT_EQ(local(), drive_copy);
  EXPECT_EQ(app->count("gdrive:pulled"), 1);
  ASSERT_TRUE(record());
  EXPECT_EQ(record()->file_id, id);
  EXPECT_EQ(record()->remote_modified_time, modified_time(id));
  EXPECT_EQ(record()->last_uploaded_mtime_ms, mtime_ms(data.vault()));

  // The linked file gone from Drive: nothing written, the open contents answered.
  google->remove_file(id);
  app->take_events();
  EXPECT_EQ(ok("gdrive_reload_vault"), vault_payload("drive"));
  EXPECT_EQ(local(), drive_copy);
  EXPECT_EQ(app->count("gdrive:pulled"), 0);
}

TEST_F(DriveCommands, ManualSyncKeepsASaveThatLandsDuringTheDownload) {
  create();
  const std::string id = link();
  connect();
  const std::string drive_copy = test::cmds::reseal_like(data.vault(), "local password", vault_payload("drive"));
  google->set_content(id, drive_copy);
  // The download's answer is held; the page saves meanwhile.
  // The sync sends one request at a time: each one before the download is
  // let go as it arrives, with holding kept on in the same step (a release
  // and a new hold let a quick download through between them).
  // Counted before the send: the sync's first request may be logged before
  // the test looks, and waiting for one more would then wait on a held one.
  google->hold_answers();
  auto seen = google->requests().size();
  app->send(5001, "gdrive_manual_sync");
  for (; n(C::Download) == 0 && google->wait_for_requests(seen + 1, std::chrono::seconds(10)); ++seen) {
    if (n(C::Download) > 0) break;
    google->release_logged();
  }
  if (n(C::Download) != 1) google->release_answers();
  ASSERT_EQ(n(C::Download), 1u);
  until_the_file_clock_passes_the_vault();
  const bool saved_ok = app->h.call("vault_save", {{"data", vault_payload("saved meanwhile")}}).ok;
  google->release_answers();
  ASSERT_TRUE(saved_ok);
  const std::string saved = local();

  auto r = app->wait(5001);
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value, Json({{"kind", "conflict"}}));
  EXPECT_EQ(local(), saved);
  EXPECT_EQ(opened("local password"), vault_payload("saved meanwhile"));
  auto events = app->take_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "gdrive:remote-changed");
  EXPECT_EQ(events[0].payload, Json({{"hasLocalChanges", true}}));
}

TEST_F(DriveCommands, ManualSyncAnnouncesAVanishedCopy) {
  create();
  const std::string id = link();
  connect();
  google->remove_file(id);
  EXPECT_EQ(ok("gdrive_manual_sync"), Json({{"kind", "vanished"}}));
  EXPECT_EQ(app->count("gdrive:remote-vanished"), 1);
}

TEST_F(DriveCommands, DownloadAndReload) {
  connect();
  // Drive empty: nothing written.
  EXPECT_EQ(ok("gdrive_download_vault"), false);
  EXPECT_FALSE(fs::exists(data.vault()));
  EXPECT_FALSE(record());

  // A Drive vault on a device without one.
  const std::string drive_copy = test::cmds::seal("drive password", vault_payload("drive"));
  const std::string id = google->seed_file(drive_copy);
  EXPECT_EQ(ok("gdrive_download_vault"), true);
  EXPECT_EQ(local(), drive_copy);
  EXPECT_EQ(record()->file_id, id);
  EXPECT_FALSE(app->unlocked());

  // Reload reopens the session with the same key over the new copy.
  ASSERT_TRUE(call("vault_unlock", {{"password", "drive password"}}).ok);
  const std::string next = test::cmds::reseal_like(data.vault(), "drive password", vault_payload("next"));
  google->set_content(id, next);
  EXPECT_EQ(ok("gdrive_reload_vault"), vault_payload("next"));
  EXPECT_EQ(local(), next);
}

TEST_F(DriveCommands, StatusTellsWhetherDriveIsUsable) {
  create();
  link();
  // No refresh token: not connected, the record not read.
  EXPECT_EQ(ok("gdrive_sync_status"), Json({{"connected", false}, {"lastSyncMs", nullptr}, {"error", nullptr}}));
  connect();
  EXPECT_EQ(ok("gdrive_sync_status"), Json({{"connected", true}, {"lastSyncMs", 1000}, {"error", nullptr}}));
  // A valid cached token: no request.
  mark();
  EXPECT_EQ(ok("gdrive_sync_status")["connected"], true);
  EXPECT_TRUE(google->requests().empty());

  // Refused refresh: the error, then plain not connected.
  app->drive->token.reset();
  google->revoke_all();
  auto refused = ok("gdrive_sync_status");
  EXPECT_EQ(refused["connected"], false);
  EXPECT_EQ(refused["lastSyncMs"], 1000);
  EXPECT_TRUE(refused["error"].get<std::string>().starts_with("error.gdrive.tokenRefreshFailedReauth|status=4"))
      << refused.dump();
  EXPECT_EQ(ok("gdrive_sync_status"), Json({{"connected", false}, {"lastSyncMs", nullptr}, {"error", nullptr}}));
}

TEST_F(DriveCommands, DisconnectForgetsTheLinkOnThisDeviceOnly) {
  create();
  link();
  connect();
  ASSERT_TRUE(ok("gdrive_sync_status")["connected"]);
  const auto files = google->files();
  mark();
  EXPECT_EQ(ok("gdrive_disconnect"), nullptr);
  EXPECT_FALSE(record());
  EXPECT_FALSE(kelvo::google_drive::load_refresh_token().ok());
  EXPECT_FALSE(app->drive->token.has_value());
  EXPECT_EQ(app->count("gdrive:disconnected"), 1);
  EXPECT_TRUE(google->requests().empty());
  EXPECT_EQ(google->files().size(), files.size());
}

TEST_F(DriveCommands, AcknowledgeTakesTheLinkedFilesTime) {
  create();
  connect();
  // Without a record: refused after the token and the listing.
  google->seed_file(test::cmds::seal("x", vault_payload("x")));
  EXPECT_EQ(fails("gdrive_acknowledge_remote_change"), "No sync config to update.");
  EXPECT_EQ(n(C::List), 1u);

  // Two files, the record linking the second: its time, not the first's.
  const std::string first = google->files().front().id;
  const std::string linked = google->seed_file(local());
  sc::SyncConfig r;
  r.file_id = linked;
  r.last_sync_ms = 7;
  r.remote_modified_time = "old";
  r.last_uploaded_mtime_ms = 9;
  write_record(r);
  google->set_content(linked, test::cmds::seal("x", vault_payload("y")));
  EXPECT_EQ(ok("gdrive_acknowledge_remote_change"), nullptr);
  auto after = record();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->remote_modified_time, modified_time(linked));
  EXPECT_EQ(after->file_id, linked);
  EXPECT_EQ(after->last_sync_ms, 7);
  EXPECT_EQ(after->last_uploaded_mtime_ms, 9);
  // Nothing further moved: the next upload goes over the linked file.
  EXPECT_TRUE(app->take_events().empty());
  EXPECT_EQ(ok("gdrive_upload_vault"), nullptr);
  EXPECT_EQ(content(linked), local());

  // The linked file gone: null, though another file is listed.
  google->remove_file(linked);
  EXPECT_EQ(ok("gdrive_acknowledge_remote_change"), nullptr);
  EXPECT_EQ(record()->remote_modified_time, std::nullopt);

  // Without a link: the first listed file.
  r = *record();
  r.file_id.reset();
  write_record(r);
  EXPECT_EQ(ok("gdrive_acknowledge_remote_change"), nullptr);
  EXPECT_EQ(record()->remote_modified_time, modified_time(first));
}

TEST_F(DriveCommands, TakeMakesTheFirstListedDriveVaultTheLocalOne) {
  create();
  connect();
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
  EXPECT_EQ(rec->last_uploaded_mtime_ms, mtime_ms(data.vault()));
  // The session holds the Drive vault's key: a save seals under it.
  ASSERT_TRUE(call("vault_save", {{"data", vault_payload("after take")}}).ok);
  EXPECT_EQ(opened("drive password"), vault_payload("after take"));
  EXPECT_TRUE(app->take_events().empty());
}

TEST_F(DriveCommands, TakeOnADeviceWithoutAVaultMakesNoBackup) {
  connect();
  google->seed_file(test::cmds::seal("drive password", vault_payload("drive")));
  EXPECT_EQ(ok("gdrive_take_drive_vault", {{"password", "drive password"}}), vault_payload("drive"));
  EXPECT_TRUE(opens_with("drive password"));
  EXPECT_FALSE(fs::exists(data.sibling(".bak")));
  EXPECT_TRUE(app->unlocked());
}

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
  const std::string first =
      google->seed_file(test::cmds::reseal_like(data.vault(), "local password", vault_payload("first")));
  const std::string second =
      google->seed_file(test::cmds::reseal_like(data.vault(), "local password", vault_payload("second")));
  EXPECT_EQ(ok("gdrive_preview_drive_vault", {{"password", "local password"}}), vault_payload("first"));
  EXPECT_EQ(fails("gdrive_preview_drive_vault", {{"password", "wrong"}}), "error.vault.incorrectMasterOrCorrupted");

  // The session-key preview: the linked file when there is a link.
  EXPECT_EQ(ok("gdrive_preview_remote_vault"), vault_payload("first"));
  sc::SyncConfig r;
  r.file_id = second;
  write_record(r);
  EXPECT_EQ(ok("gdrive_preview_remote_vault"), vault_payload("second"));
  r.file_id = "gone";
  write_record(r);
  EXPECT_EQ(fails("gdrive_preview_remote_vault"), "error.gdrive.noVaultFound");
  r.file_id = second;
  write_record(r);

  // Sealed under another key; locked after the download.
  google->set_content(second, test::cmds::seal("another password", vault_payload("x")));
  EXPECT_EQ(fails("gdrive_preview_remote_vault"), "error.vault.incorrectMasterOrCorrupted");
  ASSERT_TRUE(call("vault_lock").ok);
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
  ASSERT_EQ(raw.compare(0, head.size(), head), 0) << raw;
  // The string literal holds the reply's JSON text, byte for byte.
  EXPECT_EQ(Json::parse(raw.substr(head.size(), raw.size() - head.size() - 3)).get<std::string>(), sorted);
  EXPECT_EQ(opened("drive password"), Json::parse(merged));
  EXPECT_EQ(content(id), local());
  auto rec = record();
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->file_id, id);
  EXPECT_EQ(rec->remote_modified_time, modified_time(id));
  EXPECT_EQ(rec->last_uploaded_mtime_ms, mtime_ms(data.vault()));
  EXPECT_TRUE(app->unlocked());
}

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
  fs::remove(data.app_dir() / "sync_config.json.tmp");

  // Drive refuses the update: the command fails, Drive keeps its content,
  // this device the merge, linked to Drive's copy with no upload noted.
  fs::remove(data.app_dir() / "sync_config.json");
  google->set_content(id, drive_before);
  google->fail_next(C::Update, fake_web::status(500), 100);
  testing::internal::CaptureStderr();
  r = call("gdrive_commit_merge_first_connect",
           {{"password", "drive password"}, {"mergedPayload", vault_payload("again")}});
  err = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value, "error.gdrive.mergeNotUploaded");
  EXPECT_NE(err.find("commit merge: drive update: error.gdrive.requestFailed|status=500"), std::string::npos) << err;
  EXPECT_EQ(content(id), drive_before);
  EXPECT_EQ(opened("drive password"), vault_payload("again"));
  auto rec = record();
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->file_id, id);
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
        ok_reply = s.compare(head.size(), 4, "true") == 0;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(answered);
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
  EXPECT_EQ(record()->file_id, id);
  EXPECT_EQ(app->count("gdrive:uploaded"), 1);
}

TEST_F(DriveCommands, RecreateAddsANewDriveFile) {
  connect();
  const std::string old_id = google->seed_file(test::cmds::seal("drive password", vault_payload("drive")));
  mark();
  EXPECT_EQ(fails("gdrive_recreate_remote_vault"), "error.vault.missing");
  EXPECT_TRUE(google->requests().empty());

  create();
  const auto mtime = mtime_ms(data.vault());
  EXPECT_EQ(ok("gdrive_recreate_remote_vault"), nullptr);
  const auto files = google->files();
  ASSERT_EQ(files.size(), 2u);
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
  struct Case {
    std::size_t size;
    bool sent;
  } cases[] = {{kelvo::google_drive::kMaxUploadBytes + 1, false}, {kelvo::google_drive::kMaxUploadBytes, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    fs::create_directories(data.app_dir());
    test::spit(data.vault(), std::string(c.size, 'v'));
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
