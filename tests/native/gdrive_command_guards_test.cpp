// Who may run the Drive commands: without a refresh token none reaches the
// network, and only the copy holding the instance lock writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gdrive_commands_fixture.hpp"
#include "google_drive/keyring.hpp"

using kelvo::shell::Json;
using test::cmds::DriveCommands;
using test::cmds::vault_payload;

namespace {

// Commands that must be refused in a copy without the instance lock. A new command that writes
// belongs in this list, or its refusal goes untested. The status and the previews are left out
// because they only read.
const std::vector<std::string> kWriters = {
    "gdrive_upload_vault",        "gdrive_manual_sync",           "gdrive_download_vault",
    "gdrive_reload_vault",        "gdrive_take_drive_vault",      "gdrive_commit_merge_first_connect",
    "gdrive_replace_drive_vault", "gdrive_recreate_remote_vault", "gdrive_acknowledge_remote_change",
    "gdrive_disconnect",
};

// Supplies the password or merged payload a command takes, so that a missing argument cannot be
// what makes it fail. The other commands get an empty object.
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
  // Two commands succeed without a token: the upload answers null having done nothing, and the
  // status reports that it is not connected. The others fail with one and the same error text.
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
  // The commands run one after another on the same state with no reset between them, so the checks
  // after the loop catch a write made by any of them.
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
  // The Drive copy differs from the local vault but opens with its password, so a reload that got
  // past the lock check would find contents it could write.
  google->set_content(id, test::cmds::reseal_like(data.vault(), "local password", vault_payload("drive")));
  const std::string before = local();
  const auto record_before = record();
  const auto files_before = google->files();

  test::cmds::DriveApp second(*google, ca_file, /*take_lock=*/true);
  // Without this stop, a second copy that did get the lock would run the writing commands for
  // real.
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
  // front() stands for the linked file, so this relies on that file being the first one the fake
  // lists.
  EXPECT_EQ(content(id), files_before.front().content);
  // Both copies use the same keyring, so a disconnect let through in the second would take the
  // first one's token away.
  EXPECT_TRUE(kelvo::google_drive::load_refresh_token().ok()) << "disconnect ran in the second copy";
  EXPECT_TRUE(second.take_events().empty());

  // Reading is allowed there: the status and the password preview.
  auto status = second.call("gdrive_sync_status");
  ASSERT_TRUE(status.ok);
  EXPECT_EQ(status.value["connected"], true);
  // The Drive copy was sealed like the local vault, so it takes the local password and not the one
  // args_for supplies.
  auto preview = second.call("gdrive_preview_drive_vault", {{"password", "local password"}});
  ASSERT_TRUE(preview.ok) << preview.value.dump();
  EXPECT_EQ(preview.value["entries"][0]["id"], "drive");
}
