// The sync record: its compact text, the strict reader, the crash-safe write
// and the one lock around every change.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "google_drive/sync_config.hpp"
#include "harness.hpp"
#include "process.hpp"
#include "vault_app.hpp"
#include "vault_helpers.hpp"

namespace {

using kelvo::google_drive::sync_config::SyncConfig;
namespace sc = kelvo::google_drive::sync_config;

// The reader and writer are checked first as plain text, with no file touched: record() builds a
// value, parse() must give exactly that or nothing, and serialize() must give the exact bytes. The
// SyncRecordFile cases then work on a real sync_config.json in a temporary data directory. A write
// there goes through sync_config.json.tmp, so the old record stays readable until the new one is
// in place. Writers and whole read-change-write updates take turns under one lock, which a
// prepared record keeps until it is committed or dropped; readers do not wait for it. The last
// cases go through the page's commands.
SyncConfig record(std::optional<std::string> file_id, std::optional<std::int64_t> last_sync,
                  std::optional<std::string> remote, std::optional<std::int64_t> uploaded,
                  std::string provider = "google_drive") {
  SyncConfig r;
  r.provider = std::move(provider);
  r.file_id = std::move(file_id);
  r.last_sync_ms = last_sync;
  r.remote_modified_time = std::move(remote);
  r.last_uploaded_mtime_ms = uploaded;
  return r;
}

// Empty braces give an empty optional, not an empty string or a zero, so all four fields after the
// provider are absent.
const SyncConfig kOnlyProvider = record({}, {}, {}, {});

// An expected value of nullopt means that the text must be refused as a whole.
struct ParseCase {
  const char* name;
  std::string text;
  std::optional<SyncConfig> expected;
};

// Only the provider is required. For the other four keys null and a missing key read alike, while
// a wrong type refuses the record instead of leaving that one field empty.
TEST(SyncRecordReader, ReadsWhatItShouldAndRefusesEverythingElse) {
  const std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  // The largest value is accepted and one more, 9223372036854775808, is refused. Read through a
  // double the two would be the same number, so the digits have to be read as an integer.
  const std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // Numbers are judged by how they are written: 2.0 and 1e3 are refused though their values are
  // whole. A known key given twice is refused even with equal values, so there is no question of
  // which one counts. Unknown keys are skipped, but their values must still be well-formed JSON
  // and valid UTF-8, as must whatever follows the object.
  const std::vector<ParseCase> cases = {
      {"full record",
       R"({"provider":"google_drive","fileId":"f1","lastSyncMs":17,"remoteModifiedTime":"2024-01-02T03:04:05.000Z","lastUploadedMtimeMs":9})",
       record("f1", 17, "2024-01-02T03:04:05.000Z", 9)},
      {"keys in another order, blanks around", " {\n \"lastSyncMs\" : 5 , \"provider\" : \"google_drive\" }\n",
       record({}, 5, {}, {})},
      {"only provider", R"({"provider":"google_drive"})", kOnlyProvider},
      {"without the two later keys", R"({"provider":"google_drive","fileId":"x","lastSyncMs":1})",
       record("x", 1, {}, {})},
      {"explicit nulls",
       R"({"provider":"p","fileId":null,"lastSyncMs":null,"remoteModifiedTime":null,"lastUploadedMtimeMs":null})",
       record({}, {}, {}, {}, "p")},
      {"any provider text is kept", R"({"provider":"dropbox"})", record({}, {}, {}, {}, "dropbox")},
      {"escapes decoded", R"({"provider":"g\u00e9\n","fileId":"a\"b"})", record("a\"b", {}, {}, {}, "g\xc3\xa9\n")},
      {"smallest int64", R"({"provider":"g","lastSyncMs":-9223372036854775808})", record({}, kMin, {}, {}, "g")},
      {"largest int64", R"({"provider":"g","lastUploadedMtimeMs":9223372036854775807})", record({}, {}, {}, kMax, "g")},
      {"negative time", R"({"provider":"g","lastSyncMs":-5,"lastUploadedMtimeMs":-1})", record({}, -5, {}, -1, "g")},
      {"unknown keys skipped", R"({"x":{"y":[1,2,{"z":null}]},"provider":"g","extra":1.5e3})",
       record({}, {}, {}, {}, "g")},
      {"a key differing only in case is skipped", R"({"provider":"g","fileID":"f","FileId":"h"})",
       record({}, {}, {}, {}, "g")},
      {"line end after the object", "{\"provider\":\"g\"}\r\n\t ", record({}, {}, {}, {}, "g")},

      {"empty text", "", std::nullopt},
      {"blanks only", "  \n", std::nullopt},
      {"empty object", "{}", std::nullopt},
      {"no provider", R"({"fileId":"f"})", std::nullopt},
      {"provider null", R"({"provider":null})", std::nullopt},
      {"provider a number", R"({"provider":1})", std::nullopt},
      {"fileId a number", R"({"provider":"g","fileId":7})", std::nullopt},
      {"remoteModifiedTime a boolean", R"({"provider":"g","remoteModifiedTime":true})", std::nullopt},
      {"fraction", R"({"provider":"g","lastSyncMs":1.5})", std::nullopt},
      {"exponent", R"({"provider":"g","lastSyncMs":1e3})", std::nullopt},
      {"whole number with a fraction part", R"({"provider":"g","lastUploadedMtimeMs":2.0})", std::nullopt},
      {"quoted number", R"({"provider":"g","lastSyncMs":"123"})", std::nullopt},
      {"above int64", R"({"provider":"g","lastSyncMs":9223372036854775808})", std::nullopt},
      {"below int64", R"({"provider":"g","lastUploadedMtimeMs":-9223372036854775809})", std::nullopt},
      {"far above", R"({"provider":"g","lastSyncMs":123456789012345678901234567890})", std::nullopt},
      {"fileId twice", R"({"provider":"g","fileId":"a","fileId":"b"})", std::nullopt},
      {"same value twice", R"({"provider":"g","fileId":"a","fileId":"a"})", std::nullopt},
      {"provider twice", R"({"provider":"g","provider":"g"})", std::nullopt},
      {"time given twice, once null", R"({"provider":"g","lastSyncMs":null,"lastSyncMs":3})", std::nullopt},
      {"second object after", R"({"provider":"g"}{"provider":"g"})", std::nullopt},
      {"text after", R"({"provider":"g"} x)", std::nullopt},
      {"array at the top", R"([{"provider":"g"}])", std::nullopt},
      {"string at the top", R"("google_drive")", std::nullopt},
      {"malformed unknown value", R"({"provider":"g","x":[1,]})", std::nullopt},
      {"trailing comma", R"({"provider":"g",})", std::nullopt},
      {"unclosed", R"({"provider":"g")", std::nullopt},
      {"invalid UTF-8 in a value", "{\"provider\":\"g\",\"fileId\":\"\xff\"}", std::nullopt},
      {"invalid UTF-8 in a skipped value", "{\"provider\":\"g\",\"x\":\"\xc3\"}", std::nullopt},
      {"invalid UTF-8 after the object", "{\"provider\":\"g\"}\xe2\x82", std::nullopt},
      {"lone surrogate escape", R"({"provider":"\ud800"})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Compares the optionals whole, so a field that is set when it should be absent fails as
    // surely as a wrong value.
    EXPECT_EQ(sc::parse(c.text), c.expected);
  }
}

// Absent fields are written as null, not left out, so the text holds the same five keys whatever
// the record contains. The last case has a quote, a backslash and a line end in fileId, which must
// come out escaped and read back as they were.
TEST(SyncRecordWriter, WritesFiveKeysInOrderCompactWithNulls) {
  const std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  const std::vector<std::pair<SyncConfig, std::string>> cases = {
      {kOnlyProvider,
       R"({"provider":"google_drive","fileId":null,"lastSyncMs":null,"remoteModifiedTime":null,"lastUploadedMtimeMs":null})"},
      {record("1AbC", 1700000000123, "2024-05-06T07:08:09.010Z", 1700000000000),
       R"({"provider":"google_drive","fileId":"1AbC","lastSyncMs":1700000000123,"remoteModifiedTime":"2024-05-06T07:08:09.010Z","lastUploadedMtimeMs":1700000000000})"},
      {record("q\"\\\n", -42, {}, kMin, "other"),
       R"({"provider":"other","fileId":"q\"\\\n","lastSyncMs":-42,"remoteModifiedTime":null,"lastUploadedMtimeMs":-9223372036854775808})"},
  };
  for (const auto& [rec, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(sc::serialize(rec), text);
    EXPECT_EQ(sc::parse(text), rec);  // and it reads back unchanged
  }
}

TEST(SyncRecordWriter, PageSeesEveryKeyNullsIncluded) {
  // dump() lists the keys alphabetically, while serialize() puts provider first, so the two texts
  // differ though they hold the same values.
  const auto j = sc::to_json(record("f", 3, {}, {}));
  EXPECT_EQ(
      j.dump(),
      R"({"fileId":"f","lastSyncMs":3,"lastUploadedMtimeMs":null,"provider":"google_drive","remoteModifiedTime":null})");
}

class SyncRecordFile : public ::testing::Test {
 protected:
  std::filesystem::path record_file() const { return data.app_dir() / "sync_config.json"; }
  // The one temporary name that writes go through. The cases below put a file, a link and a
  // directory in its place to see how a write copes.
  std::filesystem::path tmp_file() const { return data.app_dir() / "sync_config.json.tmp"; }
  // Declared before h, so it is built first and destroyed last: the application does not outlive
  // its data directory.
  test::TempDataDir data;
  test::Harness h;
};

TEST_F(SyncRecordFile, PathCreatesTheDataDirectory) {
  ASSERT_FALSE(std::filesystem::exists(data.app_dir()));
  // Asking for the path is what creates the directory. Later cases call config_path() just for
  // that, before they place files there themselves.
  auto path = sc::config_path(h.app());
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, record_file());
  EXPECT_TRUE(std::filesystem::is_directory(data.app_dir()));
}

TEST_F(SyncRecordFile, WriteReadDeleteRoundTrip) {
  // With no file yet, reading gives an empty optional and the page's getter gives null; neither is
  // an error.
  EXPECT_FALSE(sc::read_config(h.app()));
  EXPECT_TRUE(sc::sync_config_get(h.app()).is_null());

  const auto rec = record("id-1", 10, "t", -3);
  ASSERT_TRUE(sc::write_config(h.app(), rec));
  EXPECT_EQ(test::slurp(record_file()), sc::serialize(rec));
  // Owner read and write only, whatever the directory would otherwise allow.
  EXPECT_EQ(test::mode_of(record_file()), 0600u);
  EXPECT_FALSE(std::filesystem::exists(tmp_file()));
  EXPECT_EQ(sc::read_config(h.app()), rec);
  EXPECT_EQ(sc::sync_config_get(h.app()), sc::to_json(rec));

  ASSERT_TRUE(sc::delete_config(h.app()));
  EXPECT_FALSE(std::filesystem::exists(record_file()));
  EXPECT_FALSE(sc::read_config(h.app()));
  EXPECT_TRUE(sc::delete_config(h.app()));  // nothing there: still fine
}

TEST_F(SyncRecordFile, LeftOverTemporaryFileIsReplacedNotFollowed) {
  ASSERT_TRUE(sc::config_path(h.app()));
  test::spit(tmp_file(), "a much longer left-over text than any record would be.........................");
  ::chmod(tmp_file().c_str(), 0644);
  const auto outside = data.root() / "outside";
  test::spit(outside, "keep");
  ASSERT_TRUE(sc::write_config(h.app(), kOnlyProvider));
  EXPECT_EQ(test::slurp(record_file()), sc::serialize(kOnlyProvider));
  // The planted file had mode 0644. Seeing 0600 here shows that its mode was not carried over to
  // the record.
  EXPECT_EQ(test::mode_of(record_file()), 0600u);

  // The first write left nothing under the temporary name, so the link can be made there. A write
  // that opened it as it stands would land in the outside file and overwrite "keep".
  std::filesystem::create_symlink(outside, tmp_file());
  ASSERT_TRUE(sc::write_config(h.app(), record("f", {}, {}, {})));
  EXPECT_EQ(test::slurp(outside), "keep");
  EXPECT_EQ(sc::read_config(h.app()), record("f", {}, {}, {}));
}

TEST_F(SyncRecordFile, FailedWriteKeepsThePreviousRecord) {
  const auto before = record("old", 1, "r", 2);
  ASSERT_TRUE(sc::write_config(h.app(), before));
  std::filesystem::create_directory(tmp_file());  // the temporary file cannot be made
  auto r = sc::write_config(h.app(), record("new", 5, {}, {}));
  ASSERT_FALSE(r);
  // The prefix names the step that failed; the record itself had not been touched by then.
  EXPECT_EQ(r.error().rfind("write tmp: ", 0), 0u) << r.error();
  EXPECT_EQ(sc::read_config(h.app()), before);

  // The same obstacle stops an update. The callback's change is made to a copy in memory, so it is
  // lost with the failed write and the file keeps "old".
  r = sc::update_config(h.app(), [](std::optional<SyncConfig>& rec) -> kelvo::Result<bool> {
    rec->file_id = "changed";
    return true;
  });
  EXPECT_FALSE(r);
  EXPECT_EQ(sc::read_config(h.app()), before);
}

// Every writer goes through the one temporary name: a prepared record keeps
// the others waiting until it is in place or dropped.
TEST_F(SyncRecordFile, APreparedRecordHoldsOffOtherWritersUntilDoneWith) {
  const auto before = record("old", 1, {}, {});
  const auto prepared_one = record("prepared", 2, {}, {});
  for (bool commit : {true, false}) {
    SCOPED_TRACE(commit);
    ASSERT_TRUE(sc::write_config(h.app(), before));
    // The outer optional lets the test destroy the prepared record at a chosen moment with
    // reset(), which is how a record is dropped without a commit.
    std::optional<kelvo::Result<sc::PreparedRecord>> prepared;
    prepared.emplace(sc::prepare_config(h.app(), prepared_one, kelvo::vault::system_file_ops()));
    ASSERT_TRUE(*prepared) << prepared->error();
    // Between prepare and commit the new text exists only under the temporary name, and readers
    // still get the old record.
    EXPECT_EQ(test::slurp(tmp_file()), sc::serialize(prepared_one));
    EXPECT_EQ(sc::read_config(h.app()), before);

    std::atomic<pid_t> tid{0};
    std::atomic<bool> done{false};
    std::thread other([&] {
      tid = test::this_tid();
      EXPECT_TRUE(sc::write_config(h.app(), record("other", 3, {}, {})));
      done = true;
    });
    // Waits until the other thread is seen blocked. Without this, done could be false merely
    // because the thread had not started yet; a tid of 0 means just that.
    EXPECT_TRUE(test::eventually([&] { return tid != 0 && test::waits_on_a_futex(tid); }));
    EXPECT_FALSE(done);
    EXPECT_EQ(sc::read_config(h.app()), before);
    if (commit) {
      // commit() has to release the lock itself: prepared lives until the end of this round, so
      // the join below would otherwise never return.
      EXPECT_TRUE((*prepared)->commit());
    } else {
      // Destroying it uncommitted removes the temporary file and lets the other writer go on.
      prepared.reset();
    }
    other.join();
    // Both rounds end with the other thread's record, as it was held back until the prepared one
    // was done with and so wrote last.
    EXPECT_EQ(sc::read_config(h.app()), record("other", 3, {}, {}));
    EXPECT_FALSE(std::filesystem::exists(tmp_file()));
  }
}

TEST_F(SyncRecordFile, UnreadableOrMalformedFileReadsAsAbsent) {
  ASSERT_TRUE(sc::config_path(h.app()));
  // A doubled key, text that is not JSON and a byte that is not UTF-8: each is treated like a
  // missing file, with no error passed to the page.
  for (const std::string text :
       {R"({"provider":"g","fileId":"a","fileId":"b"})", "not json", "{\"provider\":\"\xff\"}"}) {
    test::spit(record_file(), text);
    EXPECT_FALSE(sc::read_config(h.app())) << text;
    EXPECT_TRUE(sc::sync_config_get(h.app()).is_null()) << text;
  }
  std::filesystem::remove(record_file());
  // A directory under the record's name exists but has no text to read, so being there is not
  // enough to count as a record.
  std::filesystem::create_directory(record_file());
  EXPECT_FALSE(sc::read_config(h.app()));
}

TEST_F(SyncRecordFile, UpdateSeesTheRecordAndWritesOnlyWhenAsked) {
  // Starts out filled on purpose: it can only be empty afterwards if the callback ran and was
  // handed an empty record.
  std::optional<SyncConfig> seen = kOnlyProvider;
  ASSERT_TRUE(sc::update_config(h.app(), [&](std::optional<SyncConfig>& rec) -> kelvo::Result<bool> {
    seen = rec;
    // Returning false means leave the file alone, so none is created here.
    return false;
  }));
  EXPECT_FALSE(seen);
  EXPECT_FALSE(std::filesystem::exists(record_file()));

  ASSERT_TRUE(sc::update_config(h.app(), [](std::optional<SyncConfig>& rec) -> kelvo::Result<bool> {
    rec = record("made", {}, {}, {});
    return true;
  }));
  EXPECT_EQ(sc::read_config(h.app()), record("made", {}, {}, {}));

  // An error from the callback is handed back to the caller unchanged, and what it had already
  // done to the record is not written.
  auto r = sc::update_config(h.app(), [](std::optional<SyncConfig>& rec) -> kelvo::Result<bool> {
    rec->file_id = "not kept";
    return kelvo::err("No sync config to update.");
  });
  EXPECT_EQ(r.error(), "No sync config to update.");
  EXPECT_EQ(sc::read_config(h.app()), record("made", {}, {}, {}));

  ASSERT_TRUE(sc::update_config(h.app(), [](std::optional<SyncConfig>& rec) -> kelvo::Result<bool> {
    // An empty record together with true deletes the file.
    rec.reset();
    return true;
  }));
  EXPECT_FALSE(std::filesystem::exists(record_file()));
}

// Without one lock around the whole read-change-write, concurrent increments
// read the same value and all but one are lost.
TEST_F(SyncRecordFile, ConcurrentReadChangeWritesAreNotLost) {
  // The count starts from a stored 0, since the threads add to last_sync_ms without checking that
  // it is set.
  ASSERT_TRUE(sc::write_config(h.app(), record("f", 0, {}, {})));
  constexpr int kThreads = 8, kEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        auto r = sc::update_config(h.app(), [](std::optional<SyncConfig>& rec) -> kelvo::Result<bool> {
          if (!rec) return kelvo::err("record vanished");
          rec->last_sync_ms = *rec->last_sync_ms + 1;
          return true;
        });
        EXPECT_TRUE(r) << r.error();
      }
    });
  }
  // Reads meanwhile always find a whole record.
  threads.emplace_back([&] {
    for (int i = 0; i < kEach; ++i) {
      // A read takes no turn with the writers, yet it must find a record each time: a file emptied
      // or half written in place would show up here as an absent one.
      auto now = sc::read_config(h.app());
      EXPECT_TRUE(now);
    }
  });
  for (auto& t : threads) t.join();
  auto rec = sc::read_config(h.app());
  ASSERT_TRUE(rec);
  // 8 threads with 25 rounds each make 200; every lost update would leave the count one lower.
  EXPECT_EQ(rec->last_sync_ms, kThreads * kEach);
}

TEST_F(SyncRecordFile, CommandsAnswerTheRecordAndClearIt) {
  test::serve_vault_commands(h);
  EXPECT_EQ(h.call("sync_config_get").value, nullptr);
  // Clearing when there is no record succeeds and answers null, as delete_config does for a
  // missing file.
  auto clear = h.call("sync_config_clear");
  EXPECT_TRUE(clear.ok) << clear.value.dump();
  EXPECT_EQ(clear.value, nullptr);
  EXPECT_TRUE(std::filesystem::is_directory(data.app_dir()));

  test::spit(record_file(), R"({"provider":"google_drive","fileId":"f"})");
  auto got = h.call("sync_config_get");
  EXPECT_TRUE(got.ok);
  // The file holds two keys, but the answer carries all five, the other three as null.
  EXPECT_EQ(got.value, sc::to_json(record("f", {}, {}, {})));
  clear = h.call("sync_config_clear");
  EXPECT_TRUE(clear.ok) << clear.value.dump();
  EXPECT_FALSE(std::filesystem::exists(record_file()));
}

TEST_F(SyncRecordFile, OnlyTheCopyHoldingTheInstanceLockClearsTheRecord) {
  // Sets up the dispatcher alone, so this copy does not hold the instance lock: the clear below is
  // refused and the record stays, where the case above, served by serve_vault_commands(), could
  // clear it.
  h.bridge().set_dispatcher(kelvo::lib::dispatch);
  ASSERT_TRUE(sc::config_path(h.app()));
  test::spit(record_file(), R"({"provider":"google_drive"})");
  auto clear = h.call("sync_config_clear");
  EXPECT_FALSE(clear.ok);
  EXPECT_EQ(clear.value, kelvo::instance_lock::kNotHeld);
  EXPECT_TRUE(std::filesystem::exists(record_file()));
  EXPECT_EQ(h.call("sync_config_get").value, sc::to_json(kOnlyProvider));  // reading needs no lock
}

}  // namespace
