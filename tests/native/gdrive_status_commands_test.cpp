// The Drive commands about the link itself: the status, disconnecting, and
// acknowledging a change on Drive.
#include <gtest/gtest.h>

#include <string>

#include "gdrive_commands_fixture.hpp"
#include "google_drive/keyring.hpp"
#include "google_drive/sync_config.hpp"

using kelvo::shell::Json;
using test::cmds::DriveCommands;
using test::cmds::vault_payload;
using C = fake_google::Call;
namespace sc = kelvo::google_drive::sync_config;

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
