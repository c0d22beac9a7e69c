// The Drive sync commands driven through the dispatcher as the page sends
// them: upload, manual sync, reload and download, against the loopback
// Google and the private test keyring.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "gdrive_commands_fixture.hpp"
#include "google_drive/engine.hpp"

using kelvo::shell::Json;
using test::cmds::DriveCommands;
using test::cmds::vault_payload;
using C = fake_google::Call;
namespace fs = std::filesystem;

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
