// The first-connection decision: the pure table, and the step after a
// sign-in against a loopback Google.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "engine_fixture.hpp"
#include "google_drive/engine.hpp"
#include "google_drive/first_connect.hpp"
#include "held_until_return.hpp"

namespace fs = std::filesystem;
namespace gd = kelvo::google_drive;
using fake_google::Call;
using gd::PostAuthAction;
using kelvo::google_drive::sync_config::SyncConfig;

namespace {

// The decision looks at the id, so the times are fixed fillers. A missing id gives a record that
// exists but names no file, which is a case of its own.
SyncConfig linked_to(std::optional<std::string> id) {
  SyncConfig r;
  r.file_id = std::move(id);
  r.remote_modified_time = "t0";
  r.last_sync_ms = 1;
  r.last_uploaded_mtime_ms = 1;
  return r;
}

struct FirstConnect : ::testing::Test, test::DriveApp {};

}  // namespace

TEST(PostAuthDecision, TableRowsInOrder) {
  using Ids = std::vector<std::string>;
  using Id = std::optional<std::string>;
  // The first value of the wanted pair says whether the stale record is to be cleared, the second
  // what to do next. The rows are tried in order, so a device without a vault ends at row 1
  // whatever the record and Drive hold.
  struct Case {
    const char* row;
    bool local;
    bool record;
    // Kept apart from the record flag because a record may name no file. An empty id still counts
    // as an id: against a listing of a it is an unknown file (row 7), but a listing with an empty
    // id in it matches (row 6).
    Id known;
    Ids remote;
    gd::PostAuthDecision want;
  } cases[] = {
      {"1", false, false, std::nullopt, {}, {false, PostAuthAction::Nothing}},
      {"1", false, true, "a", {"a"}, {false, PostAuthAction::Nothing}},
      {"1", false, true, std::nullopt, {"b"}, {false, PostAuthAction::Nothing}},
      {"1", false, false, std::nullopt, {"a", "b"}, {false, PostAuthAction::Nothing}},
      {"2", true, false, std::nullopt, {}, {false, PostAuthAction::Upload}},
      {"3", true, false, std::nullopt, {"a"}, {false, PostAuthAction::Conflict}},
      {"3", true, false, std::nullopt, {"a", "b"}, {false, PostAuthAction::Conflict}},
      {"4", true, true, "a", {}, {true, PostAuthAction::Upload}},
      {"4", true, true, std::nullopt, {}, {true, PostAuthAction::Upload}},
      {"5", true, true, std::nullopt, {"a"}, {true, PostAuthAction::Conflict}},
      {"6", true, true, "a", {"a"}, {false, PostAuthAction::Upload}},
      {"6", true, true, "b", {"a", "b", "c"}, {false, PostAuthAction::Upload}},
      {"7", true, true, "d", {"a", "b"}, {true, PostAuthAction::Conflict}},
      // Ids compare as exact texts.
      {"7", true, true, "A", {"a"}, {true, PostAuthAction::Conflict}},
      {"7", true, true, "a ", {"a"}, {true, PostAuthAction::Conflict}},
      {"7", true, true, "", {"a"}, {true, PostAuthAction::Conflict}},
      {"6", true, true, "", {"", "a"}, {false, PostAuthAction::Upload}},
  };
  for (const auto& c : cases) {
    // Several cases share a row number, so the label in a failure names the rule rather than one
    // entry.
    EXPECT_EQ(gd::decide_post_auth_action(c.local, c.record, c.known, c.remote), c.want) << "row " << c.row;
  }
}

TEST_F(FirstConnect, DetectDecidesAndClearsAStaleLink) {
  cache_access_token();
  write_vault(test::envelope_bytes(1));
  const auto theirs = fake.seed_file(test::envelope_bytes(2));
  // The vault exists and Drive lists one file. A record naming that file is row 6 and stays; one
  // naming a missing file is row 7 and one naming none is row 5, both cleared. Without a record it
  // is row 3.
  struct Case {
    std::optional<SyncConfig> record;
    PostAuthAction want;
    bool record_kept;
  } cases[] = {
      {linked_to(theirs), PostAuthAction::Upload, true},
      {linked_to("gone"), PostAuthAction::Conflict, false},
      {linked_to(std::nullopt), PostAuthAction::Conflict, false},
      {std::nullopt, PostAuthAction::Conflict, false},
  };
  for (const auto& c : cases) {
    // The first case leaves its record in place, and the last one needs to start without any.
    fs::remove(record_path());
    if (c.record) write_record(*c.record);
    auto r = gd::detect_first_connect_conflict(app(), *drive);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, c.want);
    EXPECT_EQ(record().has_value(), c.record_kept);
  }
  // Detecting only decides and tidies the record. Even where the answer is Upload or Conflict,
  // sending and announcing are left to run_post_auth_decision().
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(fake.count(Call::Update) + fake.count(Call::Create) + fake.count(Call::Download), 0u);

  // No vault on this device: nothing to decide, the record stays.
  write_record(linked_to("gone"));
  fs::remove(vault());
  // The same record was cleared above while a vault was present. Without one, row 1 comes first
  // and asks for no clearing.
  EXPECT_EQ(gd::detect_first_connect_conflict(app(), *drive).value(), PostAuthAction::Nothing);
  EXPECT_TRUE(record());
}

TEST_F(FirstConnect, DetectWithoutATokenFailsBeforeListing) {
  write_vault(test::envelope_bytes(1));
  write_record(linked_to("gone"));
  // With no cached or stored token the step cannot learn what Drive holds, so it returns the error
  // and must not judge the record stale.
  auto r = gd::detect_first_connect_conflict(app(), *drive);
  ASSERT_FALSE(r);
  EXPECT_EQ(fake.count(Call::List), 0u);
  EXPECT_TRUE(record());
}

TEST_F(FirstConnect, AConflictIsAnnouncedAndNothingUploaded) {
  cache_access_token();
  write_vault(test::envelope_bytes(1));
  write_record(linked_to("gone"));
  const auto theirs = fake.seed_file(test::envelope_bytes(2));
  // The record names a file that Drive does not list while another one is there: row 7, so the
  // link is cleared and the choice is left to the user. The null pointer means the step runs
  // without a cancel flag.
  ASSERT_TRUE(gd::run_post_auth_decision(app(), *drive, nullptr));
  EXPECT_EQ(events(), (std::vector<test::Event>{{"gdrive:conflict-on-connect", nullptr}}));
  EXPECT_FALSE(record());
  EXPECT_EQ(fake.files().size(), 1u);
  EXPECT_EQ(fake.files()[0].content, test::envelope_bytes(2));
  EXPECT_EQ(fake.files()[0].id, theirs);
}

TEST_F(FirstConnect, NoDeviceVaultMeansNothingHappens) {
  cache_access_token();
  fake.seed_file(test::envelope_bytes(2));
  // The token is cached so that the quiet outcome comes from row 1 and not from a failed sign-in.
  ASSERT_TRUE(gd::run_post_auth_decision(app(), *drive, nullptr));
  EXPECT_TRUE(events().empty());
  EXPECT_FALSE(record());
  EXPECT_EQ(fake.count(Call::List), 1u);  // listed even so
  EXPECT_EQ(fake.count(Call::Create) + fake.count(Call::Update), 0u);
}

TEST_F(FirstConnect, WithoutATokenTheStepFailsHavingDoneNothing) {
  write_vault(test::envelope_bytes(1));
  write_record(linked_to("gone"));
  // A missing token is the caller's error to handle, unlike a failed listing, which the step logs
  // and swallows.
  auto r = gd::run_post_auth_decision(app(), *drive, nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(fake.count(Call::List), 0u);
  EXPECT_TRUE(record());
  EXPECT_TRUE(events().empty());
}

TEST_F(FirstConnect, AFailedListSkipsTheDecisionAndIsLogged) {
  cache_access_token();
  write_vault(test::envelope_bytes(1));
  const auto rec = linked_to("gone");
  write_record(rec);
  // Five failures are queued so that a repeated request would meet the same answer and not a
  // working Drive.
  fake.fail_next(Call::List, fake_web::status(400), 5);
  ::testing::internal::CaptureStderr();
  auto r = gd::run_post_auth_decision(app(), *drive, nullptr);
  const auto err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r) << r.error();
  // The text is searched for, since other lines may be logged around it.
  EXPECT_NE(err.find("initial gdrive list after auth: error.gdrive.requestFailed|status=400 Bad Request\n"),
            std::string::npos)
      << err;
  // Not decided: the stale record is not cleared and no conflict announced.
  EXPECT_EQ(record(), rec);
  EXPECT_TRUE(events().empty());
}

TEST_F(FirstConnect, CancelStopsBeforeTheNextStepQuietly) {
  cache_access_token();
  write_vault(test::envelope_bytes(1));
  const auto rec = linked_to("gone");
  write_record(rec);
  fake.seed_file(test::envelope_bytes(2));

  // Set before it starts: not a request.
  std::atomic<bool> cancel{true};
  ASSERT_TRUE(gd::run_post_auth_decision(app(), *drive, &cancel));
  EXPECT_EQ(drive_requests(), 0u);

  // Set while Drive is listing (its answer held until then): the listing
  // ends, nothing follows it.
  cancel = false;
  // This listing would lead to row 7 for a record naming a missing file: cleared and announced as
  // a conflict. The untouched record below therefore shows that the cancel took effect.
  fake.fail_next(Call::List, fake_web::bytes(R"({"files":[{"id":"x","modifiedTime":"t1"}]})", "application/json"));
  fake.hold_answers();
  std::thread canceller([&] {
    // If the request never comes, the flag stays unset and the check after the join reports that,
    // instead of letting the test pass for the wrong reason.
    if (fake.wait_for_requests(1, std::chrono::seconds(10))) cancel = true;
    fake.release_answers();
  });
  ::testing::internal::CaptureStderr();
  auto r = gd::run_post_auth_decision(app(), *drive, &cancel);
  const auto err = ::testing::internal::GetCapturedStderr();
  canceller.join();
  ASSERT_TRUE(cancel) << "the listing was never sent";
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(fake.count(Call::List), 1u);
  EXPECT_EQ(record(), rec);
  EXPECT_TRUE(events().empty());
  // Being cancelled is not a failure, so nothing may be logged as one.
  EXPECT_EQ(err.find("initial gdrive"), std::string::npos) << err;
}

TEST_F(FirstConnect, ARecordWrittenDuringTheListingIsKept) {
  cache_access_token();
  write_vault(test::envelope_bytes(1));
  // Read before the listing, this record would be cleared as stale; the one
  // written while Drive answers is another device's link and stays.
  SyncConfig newer = linked_to("x");
  newer.remote_modified_time = "t1";
  using Step = std::function<void()>;
  // Both ways into the decision are covered, since each must read the record after the listing.
  struct Case {
    const char* name;
    Step run;
  } cases[] = {
      {"detect", [&] { ASSERT_TRUE(gd::detect_first_connect_conflict(app(), *drive)); }},
      {"after sign-in", [&] { ASSERT_TRUE(gd::run_post_auth_decision(app(), *drive, nullptr)); }},
  };
  for (const auto& c : cases) {
    write_record(linked_to("gone"));
    // Without this the first pass's listing would satisfy the wait below, and the record would be
    // written before the second one was sent.
    fake.clear_requests();
    fake.fail_next(Call::List, fake_web::bytes(R"({"files":[{"id":"x","modifiedTime":"t1"}]})", "application/json"));
    // The listing's answer is held until the record is written.
    fake.hold_answers();
    std::atomic<bool> written{false};
    std::thread writer([&] {
      if (fake.wait_for_requests(1, std::chrono::seconds(10))) {
        write_record(newer);
        written = true;
      }
      // Released even when no request came, so a failure ends in the check below and not in a
      // hang.
      fake.release_answers();
    });
    c.run();
    writer.join();
    ASSERT_TRUE(written) << c.name << ": the listing was never sent";
    // Read after the listing, the record names x, which is listed: row 6, so nothing is cleared.
    // Going by the older record would be row 7 and delete the newer link. The sign-in step then
    // tries to upload, which does nothing here because no refresh token is stored.
    EXPECT_EQ(record(), newer) << c.name;
  }
}

TEST_F(FirstConnect, CancelEndsAStalledListingPromptly) {
  cache_access_token();
  write_vault(test::envelope_bytes(1));
  const auto rec = linked_to("gone");
  write_record(rec);
  // Far longer than any test: neither the limit nor the answer, let go only
  // once the call is back, can end it; only the flag can.
  drive->config.request_limit = std::chrono::minutes(10);
  fake.hold_next(Call::List);
  std::atomic<bool> cancel{false};
  // Set once the listing is on its way.
  std::thread canceller([&] {
    fake.wait_for_requests(1, std::chrono::seconds(10));
    cancel = true;
  });
  // The listing's answer is let go only after the call is back, so the call cannot owe its return
  // to that answer, and a call that ignores the flag is still freed in the end.
  test::HeldUntilReturn held([&] { fake.release_answers(); });
  ::testing::internal::CaptureStderr();
  auto r = gd::run_post_auth_decision(app(), *drive, &cancel);
  // Read straight after the call, before the other steps give the held answer time to go.
  const bool still_held = held.returned();
  const auto err = ::testing::internal::GetCapturedStderr();
  canceller.join();
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(still_held) << "the call waited for the listing's answer";
  EXPECT_EQ(fake.count(Call::List), 1u);
  EXPECT_EQ(record(), rec);
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(err.find("initial gdrive"), std::string::npos) << err;
}

TEST_F(FirstConnect, UploadAfterSignInCreatesTheDriveVault) {
  if (!test::have_test_keyring()) {
    GTEST_SKIP() << "no private keyring; run through tests/native/with_keyring.sh under dbus-run-session";
  }
  store_refresh_token();
  cache_access_token();
  write_vault(test::envelope_bytes(1));
  // A record naming no file is cleared first (row 4), then the upload links it.
  write_record(linked_to(std::nullopt));
  // A record that names no file and an empty Drive make row 4: clear, then upload. Clearing comes
  // first so that the upload starts as an unlinked device and creates a file.
  ASSERT_TRUE(gd::run_post_auth_decision(app(), *drive, nullptr));
  ASSERT_EQ(fake.files().size(), 1u);
  EXPECT_EQ(fake.files()[0].content, test::envelope_bytes(1));
  auto rec = record();
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->file_id, fake.files()[0].id);
  EXPECT_EQ(rec->remote_modified_time, fake.files()[0].modified_time);
  EXPECT_EQ(events(), (std::vector<test::Event>{{"gdrive:uploaded", nullptr}}));

  // Linked, but Drive's copy moved on: announced and logged, the sign-in still succeeds.
  fake.set_content(rec->file_id.value(), test::envelope_bytes(3));
  ::testing::internal::CaptureStderr();
  // The linked id is still listed, so the decision is again Upload, as it compares ids and not
  // times. It is the guarded upload that notices the newer time and refuses.
  ASSERT_TRUE(gd::run_post_auth_decision(app(), *drive, nullptr));
  const auto err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("initial gdrive upload after auth: error.gdrive.remoteChanged\n"), std::string::npos) << err;
  // The vault was not touched since its upload, so no local changes are reported.
  EXPECT_EQ(events(), (std::vector<test::Event>{{"gdrive:remote-changed", {{"hasLocalChanges", false}}}}));
  EXPECT_EQ(fake.files()[0].content, test::envelope_bytes(3));
}

TEST_F(FirstConnect, CancelDuringTheUploadStepSendsAndAnnouncesNothing) {
  if (!test::have_test_keyring()) {
    GTEST_SKIP() << "no private keyring; run through tests/native/with_keyring.sh under dbus-run-session";
  }
  store_refresh_token();
  cache_access_token();
  write_vault(test::envelope_bytes(1));
  const auto a = fake.seed_file(test::envelope_bytes(2));
  SyncConfig rec = linked_to(a);
  // The same time as in the scripted listing, so the comparison finds the file unchanged and
  // nothing but the cancel can stop the upload.
  rec.remote_modified_time = "2026-01-01T00:00:00.000Z";
  write_record(rec);
  // Both listings (the decision's, then the upload's comparison) show the
  // linked file unchanged; each answer is held, and the cancel comes while
  // the second is.
  auto unchanged = fake_web::bytes(R"({"files":[{"id":")" + a + R"(","modifiedTime":"2026-01-01T00:00:00.000Z"}]})",
                                   "application/json");
  fake.fail_next(Call::List, unchanged, 2);
  // Cleared after the setup, so that requests one and two are the two listings the canceller waits
  // for.
  fake.clear_requests();
  fake.hold_answers();
  std::atomic<bool> cancel{false};
  std::thread canceller([&] {
    if (fake.wait_for_requests(1, std::chrono::seconds(10))) {
      // This answers just the request already logged, which lets the decision move on to the
      // upload while the next listing is held.
      fake.release_logged();  // the first goes; the second is held
      if (fake.wait_for_requests(2, std::chrono::seconds(10))) cancel = true;
    }
    fake.release_answers();
  });
  ::testing::internal::CaptureStderr();
  auto r = gd::run_post_auth_decision(app(), *drive, &cancel);
  const auto err = ::testing::internal::GetCapturedStderr();
  canceller.join();
  ASSERT_TRUE(cancel) << "the second listing was never sent";
  EXPECT_EQ(fake.count(Call::List), 2u);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(fake.count(Call::Update) + fake.count(Call::Create), 0u);
  // The vault holds envelope 1, so envelope 2 still being on Drive shows that nothing was
  // overwritten.
  EXPECT_EQ(fake.files()[0].content, test::envelope_bytes(2));
  EXPECT_EQ(record(), rec);
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(err.find("initial gdrive"), std::string::npos) << err;
}
