// The sync engine against a loopback Google: comparing the Drive copy with
// the sync record, uploading, downloading and the local-change tests.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "engine_fixture.hpp"
#include "google_drive/engine.hpp"
#include "google_drive/keyring.hpp"
#include "google_drive/local_state.hpp"
#include "google_drive/sync_commands.hpp"
#include "google_drive/sync_loop.hpp"
#include "process.hpp"

namespace fs = std::filesystem;
namespace gd = kelvo::google_drive;
using fake_google::Call;
using kelvo::google_drive::sync_config::SyncConfig;

namespace {

// Sets access and modification time to the same exact instant, so a test can work out the
// milliseconds the engine should record. A failed ASSERT here only leaves this helper: the test is
// marked as failed but runs on.
void set_mtime(const fs::path& p, std::int64_t sec, long nsec) {
  const timespec times[2] = {{sec, nsec}, {sec, nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
}

// The id and the time are optional on their own, since the engine must also cope with half-filled
// records. The sync time is a fixed 5 so that two records built from the same arguments compare
// equal. The default upload time of 1 ms after the epoch makes a freshly written vault count as
// changed.
SyncConfig linked(std::optional<std::string> id, std::optional<std::string> modified,
                  std::optional<std::int64_t> uploaded = 1) {
  SyncConfig r;
  r.file_id = std::move(id);
  r.remote_modified_time = std::move(modified);
  r.last_sync_ms = 5;
  r.last_uploaded_mtime_ms = uploaded;
  return r;
}

struct Engine : ::testing::Test, test::DriveApp {
  std::string modified_of(const std::string& id) {
    for (const auto& f : fake.files()) {
      if (f.id == id) return f.modified_time;
    }
    // A function that returns a value cannot use ASSERT, so a wrong id is reported here and the
    // empty text goes on into the caller's comparison.
    ADD_FAILURE() << "no file " << id;
    return {};
  }
  // Unlike modified_of(), this reports nothing for an unknown id: a missing file reads the same as
  // an empty one.
  std::string content_of(const std::string& id) {
    for (const auto& f : fake.files()) {
      if (f.id == id) return f.content;
    }
    return {};
  }
  void no_violations() { EXPECT_TRUE(fake.violations().empty()) << ::testing::PrintToString(fake.violations()); }
};

}  // namespace

TEST_F(Engine, ReconcileWithoutARecordedTimeIsUnchangedWithoutAnyRequest) {
  fake.seed_file(test::envelope_bytes(1));
  // Neither a cached token nor a keyring: nothing may be asked for.
  for (const auto& record : std::vector<std::optional<SyncConfig>>{std::nullopt, linked("x", std::nullopt)}) {
    // The first pass runs with no record on disk, the second with one that names a file but has no
    // time to compare.
    if (record) write_record(*record);
    auto r = gd::reconcile_remote(app(), *drive);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, gd::RemoteState::Unchanged);
  }
  // A file is waiting on Drive, so the result must come from the record alone, before a token or a
  // listing is needed.
  EXPECT_EQ(drive_requests(), 0u);
}

TEST_F(Engine, ReconcileComparesTheLinkedFileWhereverDriveListsIt) {
  cache_access_token();
  const auto a = fake.seed_file(test::envelope_bytes(1));
  const auto b = fake.seed_file(test::envelope_bytes(2));
  const auto ta = modified_of(a);
  const auto tb = modified_of(b);
  // The table below swaps these two times between the files; were they equal, the Changed rows
  // would turn out Unchanged.
  ASSERT_NE(ta, tb);
  // The fourth row shows why the order matters. The record names a but carries tb, while b is
  // listed first. Looking up a finds ta, which differs from tb, so the answer is Changed;
  // comparing the first listed file would match tb and say Unchanged.
  struct Case {
    std::vector<std::string> order;
    SyncConfig record;
    gd::RemoteState want;
  } cases[] = {
      // The linked file decides, first listed or not.
      {{a, b}, linked(a, ta), gd::RemoteState::Unchanged},
      {{b, a}, linked(a, ta), gd::RemoteState::Unchanged},
      {{a, b}, linked(b, tb), gd::RemoteState::Unchanged},
      {{b, a}, linked(a, tb), gd::RemoteState::Changed},
      {{a, b}, linked(b, ta), gd::RemoteState::Changed},
      // Gone from Drive, even with another vault file listed.
      {{a, b}, linked("gone", ta), gd::RemoteState::Vanished},
      // Without a linked file the first listed one is compared.
      {{a, b}, linked(std::nullopt, ta), gd::RemoteState::Unchanged},
      {{b, a}, linked(std::nullopt, ta), gd::RemoteState::Changed},
  };
  for (const auto& c : cases) {
    fake.reorder(c.order);
    write_record(c.record);
    auto r = gd::reconcile_remote(app(), *drive);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, c.want) << c.order[0] << " first, record " << kelvo::google_drive::sync_config::serialize(c.record);
  }
  // Comparing needs the listing alone. The request log is not cleared between rows, so these
  // counts cover the whole table.
  EXPECT_EQ(fake.count(Call::Download), 0u);
  EXPECT_EQ(fake.count(Call::Update) + fake.count(Call::Create), 0u);
  no_violations();
}

TEST_F(Engine, ReconcileCountsALinkedFileWithoutModificationTimeAsVanished) {
  cache_access_token();
  // fail_next() also serves to script a successful answer. The linked file is listed here without
  // a time, next to another file that has one: falling back to that one would compare t1 with t0
  // and give Changed instead of Vanished.
  fake.fail_next(Call::List, fake_web::bytes(R"({"files":[{"id":"other","modifiedTime":"t1"},{"id":"mine"}]})",
                                             "application/json"));
  write_record(linked("mine", "t0"));
  auto r = gd::reconcile_remote(app(), *drive);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, gd::RemoteState::Vanished);
}

TEST_F(Engine, PushWithoutALocalVaultDoesNothing) {
  cache_access_token();
  // Even with permission to overwrite, a missing vault ends the push as a success, so callers need
  // not check for the file first.
  EXPECT_TRUE(gd::push_local(app(), *drive, true));
  EXPECT_EQ(drive_requests(), 0u);
  EXPECT_FALSE(record());
  EXPECT_TRUE(events().empty());
}

TEST_F(Engine, PushCreatesThenUpdatesAndWritesTheWholeRecord) {
  cache_access_token();
  write_vault(test::envelope_bytes(1));
  set_mtime(vault(), 1'700'000'000, 123'456'789);

  // The engine takes the sync time from the clock during the push, so it can only be checked as
  // lying between two readings.
  const auto before = gd::now_ms();
  // With Drive empty there is nothing to overwrite, so the first file is created even though
  // overwriting is not allowed.
  auto r = gd::push_local(app(), *drive, false);
  ASSERT_TRUE(r) << r.error();
  const auto after = gd::now_ms();
  ASSERT_EQ(fake.files().size(), 1u);
  // This copy keeps the modification time of the first upload, which is compared with the one
  // after the second push.
  const auto file = fake.files()[0];
  EXPECT_EQ(file.content, test::envelope_bytes(1));
  auto rec = record();
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->provider, "google_drive");
  EXPECT_EQ(rec->file_id, file.id);
  EXPECT_EQ(rec->remote_modified_time, file.modified_time);
  // Nanoseconds are cut down to whole milliseconds: 123'456'789 ns gives 123, added to
  // 1'700'000'000 * 1000.
  EXPECT_EQ(rec->last_uploaded_mtime_ms, 1'700'000'000'123);
  ASSERT_TRUE(rec->last_sync_ms);
  EXPECT_GE(*rec->last_sync_ms, before);
  EXPECT_LE(*rec->last_sync_ms, after);
  EXPECT_EQ(events(), (std::vector<test::Event>{{"gdrive:uploaded", nullptr}}));

  // Linked now: the next push updates that file, whatever else Drive lists first.
  const auto other = fake.seed_file(test::envelope_bytes(9));
  fake.reorder({other, file.id});
  write_vault(test::envelope_bytes(2));
  // 999'999 ns is just short of one millisecond. Cutting gives ...100'000, as expected below,
  // where rounding would give ...100'001.
  set_mtime(vault(), 1'700'000'100, 999'999);
  ASSERT_TRUE(gd::push_local(app(), *drive, false));
  EXPECT_EQ(content_of(file.id), test::envelope_bytes(2));
  EXPECT_EQ(content_of(other), test::envelope_bytes(9));
  rec = record();
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->file_id, file.id);
  EXPECT_EQ(rec->remote_modified_time, modified_of(file.id));
  // The record must take over the time Drive gave the update. With the old time left in it, the
  // next reconcile would take this device's own upload for a change on Drive.
  EXPECT_NE(rec->remote_modified_time, file.modified_time);
  EXPECT_EQ(rec->last_uploaded_mtime_ms, 1'700'000'100'000);
  EXPECT_EQ(fake.count(Call::Create), 1u);
  EXPECT_EQ(fake.count(Call::Update), 1u);
  no_violations();
}

TEST_F(Engine, PushOverAnUnlinkedDriveVaultOnlyWhenAskedTo) {
  cache_access_token();
  const auto theirs = fake.seed_file(test::envelope_bytes(7));
  write_vault(test::envelope_bytes(1));

  // Not allowed: succeeds having sent nothing, and the device stays unlinked.
  ASSERT_TRUE(gd::push_local(app(), *drive, false));
  EXPECT_EQ(fake.count(Call::Create) + fake.count(Call::Update), 0u);
  EXPECT_EQ(content_of(theirs), test::envelope_bytes(7));
  EXPECT_FALSE(record());
  EXPECT_TRUE(events().empty());

  // Permission to overwrite replaces the content of the file already there and links to its id, so
  // Drive still holds one vault rather than two.
  ASSERT_TRUE(gd::push_local(app(), *drive, true));
  EXPECT_EQ(fake.files().size(), 1u);
  EXPECT_EQ(content_of(theirs), test::envelope_bytes(1));
  ASSERT_TRUE(record());
  EXPECT_EQ(record()->file_id, theirs);
  EXPECT_EQ(events(), (std::vector<test::Event>{{"gdrive:uploaded", nullptr}}));
}

TEST_F(Engine, PushToALinkedFileThatIsGoneFailsAndCreatesNothing) {
  cache_access_token();
  write_vault(test::envelope_bytes(1));
  const auto rec = linked("gone", "t0");
  write_record(rec);
  auto r = gd::push_local(app(), *drive, false);
  ASSERT_FALSE(r);
  // Just the start is compared: the key and the status come first, and whatever describes the
  // failure further may follow.
  EXPECT_TRUE(r.error().starts_with("error.gdrive.requestFailed|status=404")) << r.error();
  EXPECT_TRUE(fake.files().empty());
  // The link survives the failure, so a later reconcile can still report the file as vanished.
  // With the record dropped, the device would look as if it had never been linked.
  EXPECT_EQ(record(), rec);
  EXPECT_TRUE(events().empty());
}

TEST_F(Engine, NothingLargerThanTheDownloadLimitIsEverUploaded) {
  cache_access_token();
  // The limit itself is still allowed and one byte more is refused.
  struct Case {
    std::size_t size;
    bool sent;
  } cases[] = {{gd::kMaxUploadBytes, true}, {gd::kMaxUploadBytes + 1, false}};
  for (const auto& c : cases) {
    // The requests, the Drive files and the record are reset, so the second pass starts unlinked
    // with an empty Drive and its count of zero requests is its own.
    fake.clear_requests();
    for (const auto& f : fake.files()) fake.remove_file(f.id);
    fs::remove(record_path());
    // These bytes are no vault envelope, yet the file at the limit is sent: a push checks the
    // size, not the content. The envelope check belongs to the pull.
    write_vault(std::string(c.size, 'v'));
    auto r = gd::push_local(app(), *drive, false);
    if (c.sent) {
      ASSERT_TRUE(r) << r.error();
      ASSERT_EQ(fake.files().size(), 1u);
      EXPECT_EQ(fake.files()[0].content.size(), c.size);
      EXPECT_TRUE(record());
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), gd::kVaultTooLarge);
      // The size is refused before a request goes out, so a vault that is too large costs no
      // traffic and leaves no half-made file on Drive.
      EXPECT_EQ(drive_requests(), 0u);
      EXPECT_TRUE(fake.files().empty());
      EXPECT_FALSE(record());
      // Local saving is not this code's concern: the file stays.
      EXPECT_EQ(fs::file_size(vault()), c.size);
    }
  }
}

TEST_F(Engine, PullDownloadsTheLinkedOrFirstFileAndWritesVaultAndRecord) {
  cache_access_token();
  const auto a = fake.seed_file(test::envelope_bytes(1));
  const auto b = fake.seed_file(test::envelope_bytes(2));
  // Without a record, or with one that names no file, the first listed file a is taken. A record
  // naming b gets b although it is listed second.
  struct Case {
    std::optional<SyncConfig> record;
    std::string want_id;
  } cases[] = {{std::nullopt, a}, {linked(b, "old"), b}, {linked(std::nullopt, "old"), a}};
  for (const auto& c : cases) {
    fs::remove(record_path());
    if (c.record) write_record(*c.record);
    // The local vault is put back to envelope 0 each time, so the backup check below proves that
    // this pull saved what it replaced.
    write_vault(test::envelope_bytes(0));
    auto r = gd::pull_remote(app(), *drive);
    ASSERT_TRUE(r) << r.error();
    // The inner value tells whether something was downloaded; finding nothing to download is a
    // success holding false, not an error.
    EXPECT_TRUE(*r);
    EXPECT_EQ(test::slurp(vault()), content_of(c.want_id));
    EXPECT_EQ(test::slurp(data.sibling(".bak")), test::envelope_bytes(0));
    auto rec = record();
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->provider, "google_drive");
    EXPECT_EQ(rec->file_id, c.want_id);
    EXPECT_EQ(rec->remote_modified_time, modified_of(c.want_id));
    // The time of the vault just written counts as its upload time. Otherwise the pulled copy
    // would look like a local change and be sent straight back by the background check.
    EXPECT_EQ(rec->last_uploaded_mtime_ms, gd::file_mtime_ms(vault()).value());
    EXPECT_TRUE(rec->last_sync_ms);
    // One event is expected on each pass, which relies on events() handing over just those since
    // it was last called.
    EXPECT_EQ(events(), (std::vector<test::Event>{{"gdrive:pulled", nullptr}}));
  }
  no_violations();
}

TEST_F(Engine, PullWithNothingToDownloadOrABadEnvelopeTouchesNothing) {
  cache_access_token();
  write_vault(test::envelope_bytes(0));
  const std::string local = test::slurp(vault());

  // Linked to a file that is gone, and an empty Drive folder.
  const auto other = fake.seed_file(test::envelope_bytes(3));
  const auto rec = linked("gone", "t0");
  write_record(rec);
  auto r = gd::pull_remote(app(), *drive);
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(*r);
  fake.remove_file(other);
  fs::remove(record_path());
  r = gd::pull_remote(app(), *drive);
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(*r);
  EXPECT_EQ(fake.count(Call::Download), 0u);
  EXPECT_FALSE(record());

  // Not a vault envelope: refused before anything is written.
  const auto bad = fake.seed_file("{\"version\":1}");
  write_record(linked(bad, "t0"));
  r = gd::pull_remote(app(), *drive);
  ASSERT_FALSE(r);
  // The downloaded text is valid JSON but lacks what an envelope needs, so the error comes from
  // parsing and not from the transfer.
  EXPECT_TRUE(r.error().starts_with("parse envelope: ")) << r.error();
  EXPECT_EQ(test::slurp(vault()), local);
  // The check comes before the backup step as well, so a bad download cannot push an older good
  // backup out of its place.
  EXPECT_FALSE(fs::exists(data.sibling(".bak")));
  EXPECT_EQ(record(), linked(bad, "t0"));
  EXPECT_TRUE(events().empty());
}

TEST_F(Engine, PullDownloadsBeforeItWaitsForTheVaultLock) {
  cache_access_token();
  fake.seed_file(test::envelope_bytes(4));
  write_vault(test::envelope_bytes(0));
  // Held by the test's own thread, this stands for another user of the vault while the pull runs
  // beside it.
  auto guard = session->lock();
  ASSERT_TRUE(guard);
  std::atomic<bool> done{false};
  // Zero until the worker has stored its own thread id, which the main thread needs to see what
  // that worker is waiting for.
  std::atomic<pid_t> tid{0};
  std::thread pull([&] {
    tid = test::this_tid();
    EXPECT_TRUE(gd::pull_remote(app(), *drive));
    done = true;
  });
  // The download finishes while the lock is held; the write waits for it:
  // the pull ends up asleep on the lock (its only wait after the transfer).
  ASSERT_TRUE(fake.wait_for_requests(2, std::chrono::seconds(10)));  // listing, download
  EXPECT_EQ(fake.count(Call::Download), 1u);
  // Stopping on either outcome keeps a pull that ignores the lock from using up the whole waiting
  // time; the next two checks then tell the outcomes apart.
  EXPECT_TRUE(test::eventually([&] { return done || test::waits_on_a_futex(tid); }));
  EXPECT_TRUE(test::waits_on_a_futex(tid)) << "the pull never waited for the lock";
  EXPECT_FALSE(done);
  EXPECT_EQ(test::slurp(vault()), test::envelope_bytes(0));
  // The lock must go before the join: the pull cannot finish without it, and the test would wait
  // for ever.
  guard->release();
  pull.join();
  EXPECT_EQ(test::slurp(vault()), test::envelope_bytes(4));
}

TEST_F(Engine, LocalChangeTestsAgainstTheRecordedUpload) {
  write_vault(test::envelope_bytes(1));
  set_mtime(vault(), 1'700'000'000, 500'000'000);
  const std::int64_t t = 1'700'000'000'500;
  // The two questions differ where there is nothing to compare. Without a recorded upload or a
  // vault file, no change is claimed, yet the background push goes ahead. With both present they
  // agree: a file at ...500 against a record of ...499 is newer, so changed and pushed, while an
  // equal or later record means neither.
  struct Case {
    const char* name;
    std::optional<SyncConfig> record;
    bool vault;
    bool changed;
    bool push;
  } cases[] = {
      {"no record", std::nullopt, true, false, true},
      {"no recorded upload", linked("a", "t", std::nullopt), true, false, true},
      {"same time", linked("a", "t", t), true, false, false},
      {"file newer", linked("a", "t", t - 1), true, true, true},
      {"file older", linked("a", "t", t + 1), true, false, false},
      {"no vault file", linked("a", "t", t), false, false, true},
  };
  for (const auto& c : cases) {
    fs::remove(record_path());
    if (c.record) write_record(*c.record);
    // Moving the file aside and back keeps its modification time, which writing it anew would not,
    // so rows can be added after this one.
    if (!c.vault) fs::rename(vault(), data.sibling(".away"));
    EXPECT_EQ(gd::local_changed_since_upload(app()), c.changed) << c.name;
    EXPECT_EQ(gd::should_background_push(app()), c.push) << c.name;
    if (!c.vault) fs::rename(data.sibling(".away"), vault());
  }
}

TEST_F(Engine, FileTimesInMilliseconds) {
  write_vault("x");
  set_mtime(vault(), 1'700'000'000, 999'999'999);
  EXPECT_EQ(gd::file_mtime_ms(vault()).value(), 1'700'000'000'999);
  // 1'500'000 ns is one and a half milliseconds and reads as 1.
  set_mtime(vault(), 0, 1'500'000);
  EXPECT_EQ(gd::file_mtime_ms(vault()).value(), 1);
  auto missing = gd::file_mtime_ms(data.app_dir() / "nothing");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("metadata: ")) << missing.error();
  const timespec before_epoch[2] = {{-10, 0}, {-10, 0}};
  // Some file systems refuse times before 1970, so the error is checked only where the time could
  // be set.
  if (::utimensat(AT_FDCWD, vault().c_str(), before_epoch, 0) == 0) {
    auto r = gd::file_mtime_ms(vault());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("mtime epoch: ")) << r.error();
  }
  const auto now = gd::now_ms();
  // The bound is far above any present count of seconds, so a clock returning seconds would fail
  // here.
  EXPECT_GT(now, 1'700'000'000'000);
}

TEST_F(Engine, ReauthorisationTextsAnnounceTheLostConnection) {
  // A key matches as a whole text or, as the rows with the refresh failure show, with details
  // after a bar. A trailing space, leading text or the similar key without Reauth does not count.
  struct Case {
    const char* text;
    bool reauth;
  } cases[] = {
      {"error.gdrive.notConnectedReauth", true},
      {"error.gdrive.authRevoked", true},
      {"error.gdrive.tokenRefreshFailedReauth|status=400 Bad Request", true},
      {"error.gdrive.tokenRefreshFailedReauth", true},
      {"error.gdrive.notConnected", false},
      {"error.gdrive.authRevoked ", false},
      {"error.gdrive.tokenRefreshFailed|status=500 Internal Server Error", false},
      {"x error.gdrive.authRevoked", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gd::is_reauth_text(c.text), c.reauth) << c.text;
    // The same rows check the event, so the test for the text and the announcement cannot drift
    // apart.
    gd::emit_if_reauth(app(), c.text);
    const auto want =
        c.reauth ? std::vector<test::Event>{{"gdrive:auth-revoked", nullptr}} : std::vector<test::Event>{};
    EXPECT_EQ(events(), want) << c.text;
  }
}

TEST_F(Engine, GuardedUploadWithoutAConnectionDoesNothing) {
  cache_access_token();  // a cached token alone is not a connection
  write_vault(test::envelope_bytes(1));
  // Having no stored refresh token is an ordinary state, so the guarded upload reports success
  // instead of a missing connection.
  EXPECT_TRUE(gd::upload_if_configured(app(), *drive));
  EXPECT_EQ(drive_requests(), 0u);
  EXPECT_FALSE(record());
  EXPECT_TRUE(events().empty());
}

TEST_F(Engine, GuardedUploadRefusesAChangedOrVanishedDriveCopy) {
  if (!test::have_test_keyring()) {
    GTEST_SKIP() << "no private keyring; run through tests/native/with_keyring.sh under dbus-run-session";
  }
  store_refresh_token();
  cache_access_token();
  const auto a = fake.seed_file(test::envelope_bytes(1));
  write_vault(test::envelope_bytes(2));
  set_mtime(vault(), 1'700'000'000, 0);
  // The vault's time is 1'700'000'000'000. The first record holds that very time, so the event
  // reports no local changes; the second holds an earlier one, so it reports some. A vanished file
  // is announced without that detail.
  struct Case {
    SyncConfig record;
    std::string error;
    std::vector<test::Event> events;
  } cases[] = {
      {linked(a, "another time", 1'700'000'000'000),
       "error.gdrive.remoteChanged",
       {{"gdrive:remote-changed", {{"hasLocalChanges", false}}}}},
      {linked(a, "another time", 1'600'000'000'000),
       "error.gdrive.remoteChanged",
       {{"gdrive:remote-changed", {{"hasLocalChanges", true}}}}},
      {linked("gone", "t0", 1), "error.gdrive.remoteVanished", {{"gdrive:remote-vanished", nullptr}}},
  };
  for (const auto& c : cases) {
    write_record(c.record);
    auto r = gd::upload_if_configured(app(), *drive);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(events(), c.events) << c.error;
    // A refusal must leave the record alone. Taking over Drive's new time here would make the next
    // upload pass as unchanged and overwrite the other copy.
    EXPECT_EQ(record(), c.record);
  }
  EXPECT_EQ(fake.count(Call::Update) + fake.count(Call::Create), 0u);
  EXPECT_EQ(content_of(a), test::envelope_bytes(1));

  // Unchanged: uploads every time, changed since the last upload or not.
  write_record(linked(a, modified_of(a), 1'700'000'000'000));
  ASSERT_TRUE(gd::upload_if_configured(app(), *drive));
  EXPECT_EQ(content_of(a), test::envelope_bytes(2));
  EXPECT_EQ(events(), (std::vector<test::Event>{{"gdrive:uploaded", nullptr}}));
  no_violations();
}

// The page's upload after a save while the background check's upload of the
// earlier bytes is still on its way: the page's waits for it, then finds
// Drive as that one left it and sends its own newer bytes. Drive and the
// record end on the newest save, and neither reads as a change on Drive.
TEST_F(Engine, AnUploadDuringAnotherWaitsForItAndLandsAfterIt) {
  if (!test::have_test_keyring()) {
    GTEST_SKIP() << "no private keyring; run through tests/native/with_keyring.sh under dbus-run-session";
  }
  store_refresh_token();
  cache_access_token();
  const auto id = fake.seed_file(test::envelope_bytes(0));
  write_vault(test::envelope_bytes(1));
  set_mtime(vault(), 1'700'000'000, 0);
  // The record agrees with Drive on the remote time but has an older upload time than the vault,
  // which is what makes the background check decide to upload.
  write_record(linked(id, modified_of(id), 1'600'000'000'000));
  std::atomic<bool> waited{false};
  // The flag is atomic because the hook fires on the thread that has to wait, while the releaser
  // reads it on its own.
  drive->on_exchange_wait = [&] { waited = true; };

  // The check's upload lands on Drive; its answer is held.
  fake.hold_next(Call::Update);
  std::thread check([&] { gd::background_check(app(), *drive); });
  // Counted as it joins the log: the page's upload below is the next entry.
  ASSERT_TRUE(test::eventually([&] { return fake.count(Call::Update) == 1; }));
  EXPECT_EQ(content_of(id), test::envelope_bytes(1));

  write_vault(test::envelope_bytes(2));
  set_mtime(vault(), 1'700'000'100, 0);
  // Taken after the held update was logged, so a larger count can only come from the page's
  // upload.
  const std::size_t before = fake.requests().size();
  // This needs its own thread, since the main one is about to block in the upload. Watching for
  // new requests as well as for the wait means an upload that does not wait still gets the answers
  // released, and the test fails instead of hanging.
  std::thread releaser([&] {
    // The answer goes once the page's upload waits, or once it asks Drive.
    EXPECT_TRUE(test::eventually([&] { return waited.load() || fake.requests().size() > before; }));
    fake.release_answers();
  });
  auto up = gd::upload_if_configured(app(), *drive);
  releaser.join();
  check.join();

  EXPECT_TRUE(up) << (up ? "" : up.error());
  EXPECT_TRUE(waited);
  EXPECT_EQ(fake.count(Call::Update), 2u);
  EXPECT_EQ(content_of(id), test::envelope_bytes(2));
  const auto r = record();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->file_id, id);
  // Had the page's upload not waited, it would have compared Drive's new time with the old record
  // and been refused as changed. Waiting lets the first upload store its time, so the second finds
  // the two equal.
  EXPECT_EQ(r->remote_modified_time, modified_of(id));
  EXPECT_EQ(r->last_uploaded_mtime_ms, 1'700'000'100'000);
  EXPECT_EQ(events(), (std::vector<test::Event>{{"gdrive:uploaded", nullptr}, {"gdrive:uploaded", nullptr}}));
  no_violations();
}

// Forgetting the link while the background check's upload is on its way: the
// forget waits for it, so the upload cannot write the record back after it
// and leave this device half linked.
TEST_F(Engine, ForgettingTheLinkWaitsForAnUploadOnItsWay) {
  if (!test::have_test_keyring()) {
    GTEST_SKIP() << "no private keyring; run through tests/native/with_keyring.sh under dbus-run-session";
  }
  // Both ways of dropping the link must hold back for a running upload: the user's disconnect and
  // the direct clean-up of local state.
  const std::pair<const char*, std::function<void()>> forgets[] = {
      {"disconnect", [&] { ASSERT_TRUE(gd::gdrive_disconnect(app(), *drive)); }},
      {"a new vault's clean-up", [&] { gd::clear_local_state(app()); }},
  };
  for (const auto& [name, forget] : forgets) {
    SCOPED_TRACE(name);
    store_refresh_token();
    cache_access_token();
    const auto id = fake.seed_file(test::envelope_bytes(0));
    write_vault(test::envelope_bytes(1));
    set_mtime(vault(), 1'700'000'000, 0);
    write_record(linked(id, modified_of(id), 1'600'000'000'000));
    std::atomic<bool> waited{false}, forgotten{false};
    drive->on_exchange_wait = [&] { waited = true; };

    // The log is not cleared between the two passes, so the second starts with an update already
    // counted and must wait for one more.
    const std::size_t updates = fake.count(Call::Update);
    fake.hold_next(Call::Update);
    std::thread check([&] { gd::background_check(app(), *drive); });
    ASSERT_TRUE(test::eventually([&] { return fake.count(Call::Update) > updates; }));
    std::thread releaser([&] {
      // A forget that does not wait sets forgotten instead, which still releases the answer; the
      // check on waited then fails rather than the threads hanging.
      EXPECT_TRUE(test::eventually([&] { return waited.load() || forgotten.load(); }));
      fake.release_answers();
    });
    // On a worker, as the command runs.
    std::thread forgetter([&] {
      forget();
      forgotten = true;
    });
    forgetter.join();
    releaser.join();
    check.join();
    // The hook refers to a flag that lives only for this pass, so it must be taken off before the
    // flag goes out of scope.
    drive->on_exchange_wait = nullptr;

    EXPECT_TRUE(waited);
    // The upload finishes first and the forget runs after it, so neither the record nor the token
    // may be left.
    EXPECT_FALSE(record());
    EXPECT_FALSE(gd::load_refresh_token());
  }
  no_violations();
}
