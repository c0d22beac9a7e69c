// Replacement of the vault file: every step failing, a crash between any two
// steps, and the start-up repair that follows.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "harness.hpp"
#include "test_values.hpp"
#include "vault/crypto.hpp"
#include "vault/envelope.hpp"
#include "vault/files.hpp"
#include "vault/session.hpp"
#include "vault_helpers.hpp"

// Its own namespace keeps these directives out of the files compiled with it.
namespace vault_files_test {

using namespace kelvo;
using namespace kelvo::vault;
namespace fs = std::filesystem;
using kelvo::vault::Step;

namespace {

// The order of the members matters: the private data directory points XDG_DATA_HOME at itself when
// it is built, so it has to exist before the harness and outlive it. SetUp asks for the vault path
// the way the program does, which also creates the directory.
struct VaultFiles : ::testing::Test {
  test::TempDataDir data;
  test::Harness h;
  fs::path path;
  void SetUp() override {
    auto p = vault_path(h.app());
    ASSERT_TRUE(p) << p.error();
    path = *p;
  }
};

// Fails one chosen call with an errno, or the n-th rename.
struct FaultyOps : FileOps {
  // The faults are picked by counting calls, so they rely on the order of a replacement: the first
  // open and fsync concern .tmp and the second the directory, while the renames go vault to .bak,
  // .tmp to vault, then .bak back. An extra call placed earlier would shift a fault onto another
  // step. The counters are not reset, so each case needs a new object.
  enum What { None, Open, Write, Fsync, Rotate, Rename, RenameBack, DirOpen, DirFsync } what = None;
  int renames = 0;
  int fsyncs = 0;
  int opens = 0;
  bool wrote_half = false;
  int open(const char* p, int flags, mode_t mode) override {
    ++opens;
    // The comma expression sets errno first and then returns -1, which is how the real call
    // reports a failure.
    if ((what == Open && opens == 1) || (what == DirOpen && opens == 2)) return errno = EACCES, -1;
    return FileOps::open(p, flags, mode);
  }
  ssize_t write(int fd, const void* p, std::size_t n) override {
    // A short write is legal, so the writer has to go on with the rest. With "new", 3 bytes, one
    // byte goes through and the attempt to write the other two meets the full disk, leaving a
    // partly written file to clean up.
    if (what == Write) {
      // Half goes through, then the disk is full.
      if (!wrote_half && n > 1) {
        wrote_half = true;
        return FileOps::write(fd, p, n / 2);
      }
      return errno = ENOSPC, -1;
    }
    return FileOps::write(fd, p, n);
  }
  int fsync(int fd) override {
    ++fsyncs;
    if ((what == Fsync && fsyncs == 1) || (what == DirFsync && fsyncs == 2)) return errno = EIO, -1;
    return FileOps::fsync(fd);
  }
  int rename(const char* a, const char* b) override {
    ++renames;
    if (what == Rotate && renames == 1) return errno = EXDEV, -1;
    if (what == Rename && renames == 2) return errno = EXDEV, -1;
    // Rename fails the second call alone, so moving the backup back, the third call, still works.
    // RenameBack fails both, which is the one way here to end up without a vault until the
    // start-up repair.
    if (what == RenameBack && renames >= 2) return errno = EXDEV, -1;
    return FileOps::rename(a, b);
  }
};

}  // namespace

TEST_F(VaultFiles, FirstReplacementMakesNoBackupSecondKeepsThePrevious) {
  EXPECT_EQ(path, data.vault());
  EXPECT_EQ(test::mode_of(data.app_dir()), 0700u);
  ASSERT_TRUE(write_vault_file_atomic(path, "one"));
  EXPECT_EQ(test::slurp(path), "one");
  EXPECT_FALSE(entry_exists(data.sibling(".bak")));
  EXPECT_FALSE(entry_exists(data.sibling(".tmp")));
  EXPECT_EQ(test::mode_of(path), 0600u);

  // A left-over temporary file with wide permissions does not widen the vault.
  test::spit(data.sibling(".tmp"), "junk that is longer");
  ::chmod(data.sibling(".tmp").c_str(), 0666);
  // The left-over file is longer than the new content and readable by others. Reusing it without
  // truncating would leave its tail behind "two", and reusing its mode would give the vault 0666
  // after the rename.
  ASSERT_TRUE(write_vault_file_atomic(path, "two"));
  EXPECT_EQ(test::slurp(path), "two");
  EXPECT_EQ(test::slurp(data.sibling(".bak")), "one");
  EXPECT_FALSE(entry_exists(data.sibling(".tmp")));
  EXPECT_EQ(test::mode_of(path), 0600u);
}

TEST_F(VaultFiles, EachFailingStepLeavesTheFilesAsDescribed) {
  // When Rename fails, "old" has already moved to .bak over "older" and is then moved back, so the
  // vault is intact but no backup is left. When RenameBack fails, "old" stays in .bak and the
  // vault is missing. The two directory faults come after the new file is in place, so they are
  // not reported as errors.
  struct Case {
    FaultyOps::What what;
    std::string reply;  // prefix
    std::string vault;  // "" = missing
    std::string bak;
    std::string tmp;
  } cases[] = {
      // No failure leaves a temporary file: a half-written one would hold
      // the full disk until the next start.
      {FaultyOps::Open, "write tmp: Permission denied", "old", "older", ""},
      {FaultyOps::Write, "write tmp: No space left on device", "old", "older", ""},
      {FaultyOps::Fsync, "fsync tmp: Input/output error", "old", "older", ""},
      {FaultyOps::Rotate, "rotate to bak: Invalid cross-device link", "old", "older", ""},
      {FaultyOps::Rename, "rename: Invalid cross-device link", "old", "", ""},
      {FaultyOps::RenameBack, "rename: Invalid cross-device link", "", "old", ""},
      {FaultyOps::DirOpen, "ok", "new", "old", ""},
      {FaultyOps::DirFsync, "ok", "new", "old", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply + " " + std::to_string(c.what));
    for (const char* s : {"", ".bak", ".tmp"}) ::unlink(data.sibling(s).c_str());
    test::spit(data.sibling(".bak"), "older");
    test::spit(path, "old");
    FaultyOps ops;
    ops.what = c.what;
    EXPECT_EQ(test::text_or_ok(write_vault_file_atomic(path, "new", ops)).rfind(c.reply, 0), 0u);
    EXPECT_EQ(entry_exists(path) ? test::slurp(path) : "", c.vault);
    EXPECT_EQ(entry_exists(data.sibling(".bak")) ? test::slurp(data.sibling(".bak")) : "", c.bak);
    EXPECT_EQ(entry_exists(data.sibling(".tmp")) ? test::slurp(data.sibling(".tmp")) : "", c.tmp);
    // Whatever happened, the next start finds a vault holding the old or the new content.
    clear_stale_candidate(h.app());
    // An empty expectation stands for a missing vault. The RenameBack case is the only one, and
    // there the repair has to bring "old" back from .bak; in the others it must leave the vault as
    // it is.
    EXPECT_EQ(test::slurp(path), c.vault.empty() ? "old" : c.vault);
    EXPECT_FALSE(entry_exists(data.sibling(".tmp")));
  }
}

TEST_F(VaultFiles, APreparedReplacementShowsOnlyOnceCommitted) {
  enum End { Commit, Abort, Drop };
  struct Case {
    End end;
    std::string vault, bak;
  } cases[] = {{Commit, "new", "old"}, {Abort, "old", "older"}, {Drop, "old", "older"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.end));
    test::spit(path, "old");
    test::spit(data.sibling(".bak"), "older");
    {
      // The replacement lives in the inner block so that its destructor runs before the checks
      // below. Dropping it without a commit has to clean up exactly as abort does, and after a
      // commit the destructor must not undo anything.
      auto r = prepare_vault_file(path, "new", system_file_ops());
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(test::slurp(data.sibling(".tmp")), "new");
      EXPECT_EQ(test::mode_of(data.sibling(".tmp")), 0600u);
      EXPECT_EQ(test::slurp(path), "old");
      EXPECT_EQ(test::slurp(data.sibling(".bak")), "older");
      if (c.end == Commit) {
        EXPECT_EQ(test::text_or_ok(r->commit()), "ok");
        // A second commit has to stop before the rotation. Rotating again would push "new" into
        // .bak, lose "old" and leave no vault, because .tmp has already been used up.
        EXPECT_EQ(test::text_or_ok(r->commit()), "rename: Invalid argument");  // once only
      }
      if (c.end == Abort) r->abort();
    }
    EXPECT_EQ(test::slurp(path), c.vault);
    EXPECT_EQ(test::slurp(data.sibling(".bak")), c.bak);
    EXPECT_FALSE(entry_exists(data.sibling(".tmp")));
  }
}

TEST_F(VaultFiles, APlainReplacementKeepsNoBackupAndGivesTheSystemsTextAlone) {
  const fs::path other = data.app_dir() / "other.json";
  const fs::path tmp = data.app_dir() / "other.json.tmp";
  test::spit(other, "old");
  test::spit(tmp, "left over by a crash");
  auto r = prepare_plain_file(other, "new", system_file_ops());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(test::slurp(tmp), "new");
  EXPECT_EQ(test::text_or_ok(r->commit()), "ok");
  EXPECT_EQ(test::slurp(other), "new");
  EXPECT_FALSE(entry_exists(tmp));
  EXPECT_FALSE(entry_exists(data.app_dir() / "other.json.bak"));
  EXPECT_FALSE(entry_exists(data.app_dir() / "other.kelvo.bak"));

  struct Case {
    FaultyOps::What what;
    std::string reply;
  } cases[] = {
      {FaultyOps::Open, "write tmp: Permission denied"},
      {FaultyOps::Write, "write tmp: No space left on device"},
      {FaultyOps::Fsync, "fsync tmp: Input/output error"},
      {FaultyOps::Rotate, "rename: Invalid cross-device link"},  // its one rename
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    FaultyOps ops;
    ops.what = c.what;
    auto prepared = prepare_plain_file(other, "newer", ops);
    // Failures to open, write or flush are reported by the preparation, the failing rename by the
    // commit. The test takes whichever error comes, since the target must keep "new" either way.
    EXPECT_EQ(prepared ? test::text_or_ok(prepared->commit()) : prepared.error(), c.reply);
    EXPECT_EQ(test::slurp(other), "new");
    EXPECT_FALSE(entry_exists(tmp));
  }
}

namespace {

// Holds the temporary file's flush until the work beside it has begun, and
// that work until the flush has: both return only if they overlap. Each
// wait ends at the condition; the bound only turns a hang into a failure.
struct MeetingOps : FileOps {
  // The flush and the work beside it have to run on different threads to meet, so the descriptor
  // and the two progress flags are read and written under this mutex.
  std::mutex m;
  std::condition_variable cv;
  int tmp_fd = -1;
  bool flushing = false, beside = false;
  bool flush_met = false, beside_met = false;
  int fail_flush = 0;
  int open(const char* p, int flags, mode_t mode) override {
    const int fd = FileOps::open(p, flags, mode);
    // fsync is given only a descriptor, so the one belonging to .tmp is remembered here by its
    // name. The flush of the directory must not be mistaken for it.
    if (std::string_view(p).ends_with(".tmp")) {
      std::lock_guard lock(m);
      tmp_fd = fd;
    }
    return fd;
  }
  int close(int fd) override {
    {
      std::lock_guard lock(m);
      // The number is forgotten before the real close, because the system may give the same number
      // to the next file opened, such as the directory.
      if (fd == tmp_fd) tmp_fd = -1;
    }
    return FileOps::close(fd);
  }
  // Whoever arrives first waits and the second returns at once, because the flag it waits for is
  // already set. If the two ran one after the other, the first would wait the full 30 seconds and
  // get false. The flags are not cleared, so an object serves one meeting.
  bool meet(bool& mine, const bool& theirs) {
    std::unique_lock lock(m);
    mine = true;
    cv.notify_all();
    return cv.wait_for(lock, std::chrono::seconds(30), [&] { return theirs; });
  }
  int fsync(int fd) override {
    // The lock is dropped before meet is called, since meet locks the same mutex and a std::mutex
    // cannot be locked twice by one thread.
    bool is_tmp;
    {
      std::lock_guard lock(m);
      is_tmp = fd == tmp_fd;
    }
    if (is_tmp) {
      flush_met = meet(flushing, beside);
      // The failure comes only after the meeting, so the failing case proves the overlap too and
      // the work beside it still runs once.
      if (fail_flush) return errno = fail_flush, -1;
    }
    return FileOps::fsync(fd);
  }
  void alongside() { beside_met = meet(beside, flushing); }
};

}  // namespace

TEST_F(VaultFiles, WorkBesideAFlushRunsWhileItRunsAndSeesTheTimeTheFileKeeps) {
  struct Case {
    int fail_flush;
    std::string reply, vault;
  } cases[] = {{0, "ok", "new"}, {EIO, "fsync tmp: Input/output error", "old"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    test::spit(path, "old");
    MeetingOps ops;
    ops.fail_flush = c.fail_flush;
    int calls = 0;
    std::optional<timespec> seen;
    // The callback writes to local variables that are read without a lock once the call returns.
    // That holds only because the preparation waits for the callback to end, also when the flush
    // fails.
    auto r = prepare_vault_file(path, "new", ops, [&](std::optional<timespec> mtime) {
      ++calls;
      seen = mtime;
      ops.alongside();
    });
    EXPECT_EQ(r ? test::text_or_ok(r->commit()) : r.error(), c.reply);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(ops.flush_met) << "the flush ended before the work beside it began";
    EXPECT_TRUE(ops.beside_met) << "the work beside the flush ended before it began";
    EXPECT_EQ(test::slurp(path), c.vault);
    EXPECT_FALSE(entry_exists(data.sibling(".tmp")));
    if (c.fail_flush) continue;
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    ASSERT_TRUE(seen);
    // A rename does not change the modification time, so the time handed to the callback while the
    // data was still in .tmp must equal that of the finished vault to the nanosecond. After a
    // failed flush there is no new file to compare.
    EXPECT_EQ(seen->tv_sec, st.st_mtim.tv_sec);
    EXPECT_EQ(seen->tv_nsec, st.st_mtim.tv_nsec);
  }
}

TEST_F(VaultFiles, TemporaryFileThatCannotBeCreated) {
  test::spit(path, "old");
  test::spit(data.sibling(".bak"), "older");
  // A directory in the place of .tmp cannot be opened for writing. This happens before the
  // rotation, so both the vault and its backup keep their content.
  fs::create_directory(data.sibling(".tmp"));
  auto r = write_vault_file_atomic(path, "new");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("write tmp: ", 0), 0u);
  EXPECT_EQ(test::slurp(path), "old");
  EXPECT_EQ(test::slurp(data.sibling(".bak")), "older");
}

TEST_F(VaultFiles, StartUpRepair) {
  struct Case {
    bool vault, bak, tmp, candidate;
    std::string after_vault;  // "" = missing
    bool bak_after;
    bool restored_line;
  } cases[] = {
      {false, true, false, false, "bak", false, true}, {true, true, false, false, "vault", true, false},
      {false, false, false, false, "", false, false},  {true, false, true, true, "vault", false, false},
      {false, false, true, true, "", false, false},    {false, true, true, true, "bak", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(&c - cases));
    for (const char* s : {"", ".bak", ".tmp", ".candidate"}) ::unlink(data.sibling(s).c_str());
    if (c.vault) test::spit(path, "vault");
    if (c.bak) test::spit(data.sibling(".bak"), "bak");
    if (c.tmp) test::spit(data.sibling(".tmp"), "tmp");
    if (c.candidate) test::spit(data.sibling(".candidate"), "candidate");
    testing::internal::CaptureStderr();
    clear_stale_candidate(h.app());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(entry_exists(path) ? test::slurp(path) : "", c.after_vault);
    EXPECT_EQ(entry_exists(data.sibling(".bak")), c.bak_after);
    EXPECT_FALSE(entry_exists(data.sibling(".tmp")));
    EXPECT_FALSE(entry_exists(data.sibling(".candidate")));
    EXPECT_EQ(err, c.restored_line ? "vault: restored vault.kelvo from .bak\n" : "");
  }
}

// Tests share one process: a private data directory leaves XDG_DATA_HOME as
// it found it, set or unset, whatever the test pointed it at meanwhile.
TEST(TempDataDir, PutsBackTheDataHomeItFound) {
  // An empty value and an unset variable are different states, and getenv tells them apart by an
  // empty string and a null pointer. Putting back "" where nothing was set would be a change, so
  // both are tried.
  const std::optional<std::string> cases[] = {"/somewhere/else", "", std::nullopt};
  for (const auto& before : cases) {
    // The outer guard is declared first and so destroyed last: it keeps the value chosen for a
    // round from leaking into later tests.
    test::EnvGuard outer;
    if (before) {
      outer.set("XDG_DATA_HOME", *before);
    } else {
      outer.unset("XDG_DATA_HOME");
    }
    {
      test::TempDataDir data;
      EXPECT_STREQ(std::getenv("XDG_DATA_HOME"), data.root().c_str());
      ::setenv("XDG_DATA_HOME", (data.root() / "moved").c_str(), 1);
    }
    const char* after = std::getenv("XDG_DATA_HOME");
    EXPECT_EQ(after ? std::optional<std::string>(after) : std::nullopt, before) << before.value_or("(unset)");
  }
}

TEST(VaultPath, CreatesMissingParentsAndNamesTheDirectoryFault) {
  test::TempDataDir data;
  test::Harness h;
  ::setenv("XDG_DATA_HOME", (data.root() / "a" / "b").c_str(), 1);
  auto p = vault_path(h.app());
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(*p, data.root() / "a" / "b" / "com.kelvosecuritymanager.vaultapp" / "vault.kelvo");
  EXPECT_TRUE(fs::is_directory(p->parent_path()));
  EXPECT_TRUE(vault_path(h.app()));  // already there

  test::spit(data.root() / "file", "x");
  ::setenv("XDG_DATA_HOME", (data.root() / "file").c_str(), 1);
  // The same harness now gets a different answer, so the variable is read on each call and not
  // once at the start. A plain file stands where a parent directory is needed, which makes
  // creating the directory fail.
  auto blocked = vault_path(h.app());
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().rfind("create dir: ", 0), 0u);

  fsync_parent(data.root() / "no" / "such" / "dir" / "f");  // returns quietly
  // A bare file name has an empty parent path, which cannot be opened as a directory by that name.
  fsync_parent("relative-without-parent");
}

// Crashes: a child process replaces the vault and is killed at one point.
namespace {

// The salt has to be declared before the key, because members are initialised in that order and
// the key is derived from the salt. The small parameters keep the derivation quick, and the one
// key serves every seal and every opening.
struct Sealer {
  Salt salt = random_bytes();
  Key key = derive_key(as_bytes("pw"), salt, {8, 1, 1}).value();
  std::string sealed(int n) const {
    const std::string payload = R"({"entries":[],"n":)" + std::to_string(n) + R"(,"settings":{}})";
    auto s = encrypt(key, as_bytes(payload)).value();
    return serialize_envelope(build_envelope(salt, s.nonce, s.ciphertext, {8, 1, 1})).value();
  }
  // The counter held by the vault file, or -1 when it does not open.
  int opened(const fs::path& p) const {
    // A file that is cut short or fails to decrypt gives -1, a counter the crash table does not
    // expect, so a torn vault cannot pass for old or new content.
    auto env = read_envelope(p);
    if (!env) return -1;
    auto v = decrypt_envelope_value(*env, key);
    if (!v) return -1;
    return v->at("n").get<int>();
  }
};

struct StopAt : FileOps {
  Step at;
  explicit StopAt(Step s) : at(s) {}
  void reached(Step s) override {
    // SIGKILL cannot be caught, so no destructor and no clean-up runs in the child. What it had
    // already written stays with the kernel, so this imitates a dying process and not a loss of
    // power.
    if (s == at) ::raise(SIGKILL);
  }
};

}  // namespace

TEST_F(VaultFiles, CrashBetweenAnyTwoStepsRecoversOldOrNewContent) {
  const Sealer sealer;
  struct Case {
    // Up to TmpClosed the vault has not been touched and still holds 1. At Rotated it exists only
    // as .bak, so the repair has to restore it and says so on stderr. From Renamed on the vault
    // holds 2 and the old backup must not replace it.
    Step at;
    int expect;  // the counter found after the repair
    bool restored;
  } cases[] = {
      {Step::TmpOpened, 1, false},  {Step::TmpWritten, 1, false}, {Step::TmpFlushed, 1, false},
      {Step::TmpClosed, 1, false},  {Step::Rotated, 1, true},     {Step::Renamed, 2, false},
      {Step::DirFlushed, 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.at));
    for (const char* s : {"", ".bak", ".tmp"}) ::unlink(data.sibling(s).c_str());
    ASSERT_TRUE(write_vault_file_atomic(path, sealer.sealed(1)));
    const std::string next = sealer.sealed(2);
    const pid_t pid = ::fork();
    if (pid == 0) {
      // The child replaces the vault and leaves through _exit if it was not killed. Returning
      // instead would let it run the rest of the tests as a second copy of the test program.
      StopAt ops(c.at);
      (void)write_vault_file_atomic(path, next, ops);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A child that ends normally never reached its step and would make the case meaningless, so
    // this demands that each step in the table is really announced.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    testing::internal::CaptureStderr();
    clear_stale_candidate(h.app());
    EXPECT_EQ(testing::internal::GetCapturedStderr().empty(), !c.restored);
    EXPECT_EQ(sealer.opened(path), c.expect);
    EXPECT_FALSE(entry_exists(data.sibling(".tmp")));
  }
}

TEST_F(VaultFiles, SaverKilledAtRandomMomentsAlwaysLeavesOneOfTheLastTwoPayloads) {
  const Sealer sealer;
  ASSERT_TRUE(write_vault_file_atomic(path, sealer.sealed(0)));
  int current = 0, progressed = 0;
  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> delay_us(0, 2000);
  std::uniform_int_distribution<int> saves(1, 3);
  for (int round = 0; round < 100; ++round) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const int start = current + 1;
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      // The child has no end of its own and saves until it is killed. Announcing n first means
      // that once n can be read, save n - 1 has returned.
      for (int n = start;; ++n) {
        // Announce each save before it starts.
        if (::write(fds[1], &n, sizeof n) != sizeof n) ::_exit(1);
        (void)write_vault_file_atomic(path, sealer.sealed(n));
      }
    }
    ::close(fds[1]);
    // Kill at a random moment after a random number of saves has begun, so
    // the moment does not depend on how fast this machine is today.
    int last = start - 1, n = 0;
    // With current at 5 and want at 2 this reads 6 and 7, so last is 7. If the child announces 8
    // before the kill, the draining loop below raises last to 8. That loop ends because the parent
    // closed its writing end and the child is dead, so the pipe reports its end.
    for (int begun = 0, want = saves(rng); begun < want && ::read(fds[0], &n, sizeof n) == sizeof n; ++begun) last = n;
    ::usleep(static_cast<useconds_t>(delay_us(rng)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    while (::read(fds[0], &n, sizeof n) == sizeof n) last = n;
    ::close(fds[0]);

    ::testing::internal::CaptureStderr();
    // The kill may fall between the two renames, when only .bak exists, so the repair has to run
    // before the vault is opened.
    clear_stale_candidate(h.app());
    (void)::testing::internal::GetCapturedStderr();
    const int found = sealer.opened(path);
    // The save numbered last may or may not have got through, while the one before it had
    // finished. With last at 8 the vault must hold 8 or 7; anything older, or a file that does not
    // open, is lost data.
    ASSERT_TRUE(found == last || found == last - 1) << "round " << round << ": found " << found << ", last " << last;
    progressed += found > current;
    // The next round counts on from what was found, so its first save again follows directly on
    // the content of the vault and the comparison with last - 1 stays valid.
    current = found;
  }
  // If each child were killed before finishing a save, the rounds would pass without testing
  // anything. Out of 100 rounds, at least 11 have to end with a newer payload than they began
  // with.
  EXPECT_GT(progressed, 10);  // the children did get saves through
}

}  // namespace vault_files_test
