// A pull's two files: the record is flushed while the vault is, but reaches
// its name only after the vault is durably in place; a failure at any call
// leaves no temporary file and the files as they were; a puller killed at
// any step or moment never leaves a record newer than its vault.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "engine_fixture.hpp"
#include "google_drive/engine.hpp"
#include "google_drive/sync_config.hpp"
#include "vault/files.hpp"
#include "vault/session.hpp"

namespace fs = std::filesystem;
namespace gd = kelvo::google_drive;
using kelvo::google_drive::sync_config::SyncConfig;
using kelvo::vault::FileOps;
using kelvo::vault::Step;

namespace {

constexpr char kVaultTmp[] = "vault.kelvo.tmp";
constexpr char kRecordTmp[] = "sync_config.json.tmp";

std::string name_of(const char* path) { return fs::path(path).filename().string(); }

// The calls on the data directory's files, by file name, as they happen on
// any thread; fails one chosen call on one chosen file.
struct PullCalls : FileOps {
  enum Kind { None, Open, Write, Fsync, Rename } fail = None;
  std::string fail_on;  // a file name; for a rename, the one moved away
  int error = 0;
  // The vault's flush waits for the record's to begin (bounded), so the
  // log shows whether the two overlapped.
  bool meet = false;
  bool met = false;

  std::vector<std::string> log() {
    std::lock_guard lock(m_);
    return log_;
  }

  int open(const char* p, int flags, mode_t mode) override {
    if (fail == Open && name_of(p) == fail_on) return errno = error, -1;
    const int fd = FileOps::open(p, flags, mode);
    std::lock_guard lock(m_);
    if (fd >= 0) names_[fd] = (flags & O_DIRECTORY) ? "dir" : name_of(p);
    return fd;
  }
  ssize_t write(int fd, const void* p, std::size_t n) override {
    if (fail == Write && name(fd) == fail_on) return errno = error, -1;
    return FileOps::write(fd, p, n);
  }
  int fsync(int fd) override {
    const std::string n = name(fd);
    note("fsync " + n);
    if (meet && n == kVaultTmp) {
      std::unique_lock lock(m_);
      met = cv_.wait_for(lock, std::chrono::seconds(30), [&] { return record_flushing_; });
    }
    if (n == kRecordTmp) {
      std::lock_guard lock(m_);
      record_flushing_ = true;
      cv_.notify_all();
    }
    if (fail == Fsync && n == fail_on) return errno = error, -1;
    const int r = FileOps::fsync(fd);
    note("flushed " + n);
    return r;
  }
  int close(int fd) override {
    {
      std::lock_guard lock(m_);
      names_.erase(fd);
    }
    return FileOps::close(fd);
  }
  int rename(const char* a, const char* b) override {
    if (fail == Rename && name_of(a) == fail_on) return errno = error, -1;
    note("rename " + name_of(a) + " " + name_of(b));
    return FileOps::rename(a, b);
  }

 private:
  std::string name(int fd) {
    std::lock_guard lock(m_);
    auto it = names_.find(fd);
    return it == names_.end() ? "?" : it->second;
  }
  void note(std::string s) {
    std::lock_guard lock(m_);
    log_.push_back(std::move(s));
  }
  std::mutex m_;
  std::condition_variable cv_;
  bool record_flushing_ = false;
  std::map<int, std::string> names_;
  std::vector<std::string> log_;
};

std::ptrdiff_t index_of(const std::vector<std::string>& log, const std::string& entry, std::ptrdiff_t from = 0) {
  if (from < 0) return -1;
  auto it = std::find(log.begin() + from, log.end(), entry);
  return it == log.end() ? -1 : it - log.begin();
}

SyncConfig linked_to(const std::string& id) {
  SyncConfig r;
  r.file_id = id;
  r.remote_modified_time = "before";
  r.last_sync_ms = 5;
  r.last_uploaded_mtime_ms = 1;
  return r;
}

struct PullStore : ::testing::Test, test::DriveApp {
  std::string id;
  void SetUp() override {
    cache_access_token();
    id = fake.seed_file(test::envelope_bytes(7));
    write_vault(test::envelope_bytes(0));
    write_record(linked_to(id));
  }
  bool left(const char* name) { return fs::exists(data.app_dir() / name) || fs::is_symlink(data.app_dir() / name); }
};

}  // namespace

TEST_F(PullStore, TheRecordIsFlushedBesideTheVaultButNamedOnlyAfterItIsDurable) {
  PullCalls calls;
  calls.meet = true;
  auto r = gd::pull_remote(app(), *drive, calls);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(*r);
  EXPECT_TRUE(calls.met) << "the vault's flush ended before the record's began";

  const auto log = calls.log();
  SCOPED_TRACE(::testing::PrintToString(log));
  const auto vault_flushed = index_of(log, std::string("flushed ") + kVaultTmp);
  const auto record_flushed = index_of(log, std::string("flushed ") + kRecordTmp);
  const auto rotated = index_of(log, "rename vault.kelvo vault.kelvo.bak");
  const auto vault_named = index_of(log, "rename vault.kelvo.tmp vault.kelvo");
  const auto dir_after_vault = index_of(log, "flushed dir", vault_named);
  const auto record_named = index_of(log, "rename sync_config.json.tmp sync_config.json");
  const auto dir_after_record = index_of(log, "flushed dir", record_named);
  for (auto i : {vault_flushed, record_flushed, rotated, vault_named, dir_after_vault, record_named, dir_after_record})
    ASSERT_GE(i, 0);
  EXPECT_LT(vault_flushed, rotated);
  EXPECT_LT(record_flushed, rotated);
  EXPECT_LT(rotated, vault_named);
  EXPECT_LT(vault_named, dir_after_vault);
  EXPECT_LT(dir_after_vault, record_named);  // the vault's rename is durable first
  EXPECT_LT(record_named, dir_after_record);
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& s) { return s.starts_with("rename "); }), 3);

  EXPECT_EQ(test::slurp(vault()), test::envelope_bytes(7));
  EXPECT_EQ(test::slurp(data.sibling(".bak")), test::envelope_bytes(0));
  const auto rec = record();
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->file_id, id);
  EXPECT_EQ(rec->last_uploaded_mtime_ms, gd::file_mtime_ms(vault()).value());
  EXPECT_FALSE(left(kVaultTmp));
  EXPECT_FALSE(left(kRecordTmp));
  EXPECT_EQ(events(), (std::vector<test::Event>{{"gdrive:pulled", nullptr}}));
}

TEST_F(PullStore, AFailingCallLeavesNoTemporaryFileAndTheFilesAsTheyWere) {
  const std::string local = test::slurp(vault());
  const std::string pulled = test::envelope_bytes(7);
  const auto before = linked_to(id);
  using K = PullCalls::Kind;
  struct Case {
    K kind;
    std::string file;
    int error;
    std::string reply;
    bool vault_replaced;
  } cases[] = {
      {K::Open, kVaultTmp, EACCES, "write tmp: Permission denied|cause=readOnly", false},
      {K::Write, kVaultTmp, ENOSPC, "write tmp: No space left on device|cause=noSpace", false},
      {K::Fsync, kVaultTmp, EIO, "fsync tmp: Input/output error", false},
      {K::Open, kRecordTmp, EACCES, "write tmp: Permission denied", false},
      {K::Write, kRecordTmp, ENOSPC, "write tmp: No space left on device", false},
      {K::Fsync, kRecordTmp, EIO, "fsync tmp: Input/output error", false},
      {K::Rename, "vault.kelvo", EXDEV, "rotate to bak: Invalid cross-device link", false},
      {K::Rename, kVaultTmp, EXDEV, "rename: Invalid cross-device link", false},
      // Past the vault's durable rename only the record can still fail: the
      // vault then reads as changed since the last upload, never as Drive's.
      {K::Rename, kRecordTmp, EXDEV, "rename: Invalid cross-device link", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply + " on " + c.file);
    write_vault(local);
    fs::remove(data.sibling(".bak"));
    write_record(before);
    PullCalls calls;
    calls.fail = c.kind;
    calls.fail_on = c.file;
    calls.error = c.error;
    auto r = gd::pull_remote(app(), *drive, calls);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.reply);
    EXPECT_EQ(test::slurp(vault()), c.vault_replaced ? pulled : local);
    EXPECT_EQ(record(), before);
    EXPECT_FALSE(left(kVaultTmp));
    EXPECT_FALSE(left(kRecordTmp));
    EXPECT_TRUE(events().empty());
  }
  // Nothing held on: the next pull lands.
  auto r = gd::pull_remote(app(), *drive);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(test::slurp(vault()), pulled);
  EXPECT_EQ(record()->last_uploaded_mtime_ms, gd::file_mtime_ms(vault()).value());
}

// Crashes: a child process stores a pull and is killed on the way.
namespace {

struct PullCrash : ::testing::Test {
  test::TempDataDir data;
  test::Harness h;
  std::shared_ptr<kelvo::vault::VaultSession> session = h.manage<kelvo::vault::VaultSession>();
  fs::path record_path() const { return data.app_dir() / "sync_config.json"; }

  // Vault and record both name the pull that wrote them.
  static std::string vault_text(int n) { return "vault " + std::to_string(n); }
  static gd::DriveFile file_of(int n) { return {std::to_string(n), "t" + std::to_string(n)}; }

  void start_from(int n) { ASSERT_TRUE(gd::store_pulled(h.app(), *session, file_of(n), vault_text(n))); }
  // After the start-up repair: the pulls the vault and the record come from.
  std::pair<int, int> found() {
    ::testing::internal::CaptureStderr();
    kelvo::vault::clear_stale_candidate(h.app());
    (void)::testing::internal::GetCapturedStderr();
    const std::string v = test::slurp(data.vault());
    int vault_n = -1, record_n = -1;
    if (v.starts_with("vault ")) vault_n = std::stoi(v.substr(6));
    if (auto rec = kelvo::google_drive::sync_config::parse(test::slurp(record_path()))) {
      record_n = std::stoi(rec->file_id.value_or("-1"));
      // A record names the very file beside it.
      if (record_n == vault_n) {
        EXPECT_EQ(rec->last_uploaded_mtime_ms, gd::file_mtime_ms(data.vault()).value());
      }
    }
    return {vault_n, record_n};
  }
};

// Stops the process at the n-th step of either file.
struct StopAtStep : FileOps {
  int left;
  explicit StopAtStep(int n) : left(n) {}
  void reached(Step) override {
    if (--left == 0) ::raise(SIGKILL);
  }
};

}  // namespace

TEST_F(PullCrash, KilledAtAnyStepTheRecordIsNeverNewerThanTheVault) {
  int old_both = 0, new_vault = 0, new_both = 0;
  for (int n = 1;; ++n) {
    SCOPED_TRACE(n);
    ASSERT_LT(n, 100) << "the pull never finished";
    start_from(1);
    const pid_t pid = ::fork();
    if (pid == 0) {
      StopAtStep ops(n);
      ::_exit(gd::store_pulled(h.app(), *session, file_of(2), vault_text(2), ops) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    const auto [vault_n, record_n] = found();
    if (WIFEXITED(status)) {
      EXPECT_EQ(WEXITSTATUS(status), 0);
      EXPECT_EQ(vault_n, 2);
      EXPECT_EQ(record_n, 2);
      break;
    }
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_TRUE((vault_n == 1 && record_n == 1) || (vault_n == 2 && record_n <= 2 && record_n >= 1))
        << "vault " << vault_n << ", record " << record_n;
    old_both += vault_n == 1 && record_n == 1;
    new_vault += vault_n == 2 && record_n == 1;
    new_both += vault_n == 2 && record_n == 2;
  }
  // Every stage was stopped in: before the vault, between the two, after both.
  EXPECT_GT(old_both, 0);
  EXPECT_GT(new_vault, 0);
  EXPECT_GT(new_both, 0);
}

TEST_F(PullCrash, KilledAtRandomMomentsTheRecordIsNeverNewerThanTheVault) {
  start_from(0);
  int current = 0, record_before = 0, progressed = 0;
  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> delay_us(0, 3000);
  std::uniform_int_distribution<int> pulls(1, 3);
  for (int round = 0; round < 60; ++round) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const int start = current + 1;
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      for (int n = start;; ++n) {
        // Announce each pull before it starts.
        if (::write(fds[1], &n, sizeof n) != sizeof n) ::_exit(1);
        (void)gd::store_pulled(h.app(), *session, file_of(n), vault_text(n));
      }
    }
    ::close(fds[1]);
    // Killed at a random moment after a random number of pulls has begun.
    int last = start - 1, n = 0;
    for (int begun = 0, want = pulls(rng); begun < want && ::read(fds[0], &n, sizeof n) == sizeof n; ++begun) last = n;
    ::usleep(static_cast<useconds_t>(delay_us(rng)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    while (::read(fds[0], &n, sizeof n) == sizeof n) last = n;
    ::close(fds[0]);

    const auto [vault_n, record_n] = found();
    ASSERT_TRUE(vault_n == last || vault_n == last - 1)
        << "round " << round << ": vault " << vault_n << ", last " << last;
    ASSERT_LE(record_n, vault_n) << "round " << round;
    ASSERT_GE(record_n, record_before) << "round " << round;
    progressed += vault_n > current;
    current = vault_n;
    record_before = record_n;
  }
  EXPECT_GT(progressed, 5);  // the children did get pulls through
}
