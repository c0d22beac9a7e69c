// The single-instance lock across processes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "harness.hpp"
#include "instance_lock/instance_lock.hpp"
#include "lib/commands.hpp"
#include "lib/states.hpp"
#include "process.hpp"
#include "vault/crypto.hpp"
#include "vault/envelope.hpp"
#include "vault_helpers.hpp"

namespace fs = std::filesystem;

namespace {

// Points the data directory at a per-process temp tree through XDG_DATA_HOME. The last part of dir
// equals the identifier that Harness gives the app, so dir is where the code under test puts its
// files; the two must change together.
struct InstanceLockTest : ::testing::Test {
  test::EnvGuard env;
  fs::path root;
  fs::path dir;
  void SetUp() override {
    // The process id keeps test processes that run side by side apart; the removal clears what an
    // earlier run with the same id may have left.
    root = fs::temp_directory_path() / ("kelvo-lock-" + std::to_string(::getpid()));
    fs::remove_all(root);
    // Neither missing nor parents is created here, so the first attempt at the lock has to make
    // the whole chain itself. Tests that need files in dir create it on their own.
    env.set("XDG_DATA_HOME", (root / "missing" / "parents").string());
    dir = root / "missing" / "parents" / "com.kelvosecuritymanager.vaultapp";
  }
  void TearDown() override {
    env.restore();
    fs::remove_all(root);
  }
};

// A child process that holds the lock until told to exit through a pipe.
struct Holder {
  // Stays -1 when a pipe cannot be made; the ASSERT_GT on pid catches that.
  pid_t pid = -1;
  int release_fd = -1;
  // Returns once the child has tried to take the lock: the child writes its byte after install has
  // come back, and the parent blocks on that byte.
  explicit Holder(test::Harness& h) {
    int ready[2], release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      // The state lives on the child's stack while it blocks on the release pipe, so the lock
      // stays held for that long. Leaving through _exit skips destructors and exit handlers copied
      // from the test process; the kernel then closes the descriptors, which drops the lock.
      kelvo::instance_lock::InstanceLockState state;
      char c = kelvo::instance_lock::install(h.app(), state) ? 'y' : 'n';
      (void)!::write(ready[1], &c, 1);
      (void)!::read(release[0], &c, 1);
      ::_exit(0);
    }
    char c = 0;
    (void)!::read(ready[0], &c, 1);
    release_fd = release[1];
    ::close(ready[0]);
    ::close(ready[1]);
    ::close(release[0]);
  }
  // Waits for the child to be gone, not just told to go: the lock falls with the process, so an
  // attempt made before waitpid returns could still be refused.
  void exit() {
    (void)!::write(release_fd, "x", 1);
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
};

}  // namespace

TEST_F(InstanceLockTest, SecondProcessIsRefusedUntilTheFirstEnds) {
  test::Harness h;
  Holder first(h);
  ASSERT_GT(first.pid, 0);

  kelvo::instance_lock::InstanceLockState state;
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(kelvo::instance_lock::install(h.app(), state));
  EXPECT_FALSE(kelvo::instance_lock::instance_lock_acquired(h.app(), state));
  // A refused attempt logs one line. Both calls above try, because state holds no lock yet, so the
  // same line is expected twice.
  const std::string line =
      "instance_lock: failed to acquire — acquire lock: try_lock failed because the operation would block\n";
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), line + line);
  EXPECT_EQ(state.lock, nullptr);

  first.exit();
  ::testing::internal::CaptureStderr();
  // The state that was refused twice is used again: a failed attempt leaves nothing behind that
  // blocks a later one.
  EXPECT_TRUE(kelvo::instance_lock::instance_lock_acquired(h.app(), state));
  EXPECT_TRUE(kelvo::instance_lock::instance_lock_acquired(h.app(), state));  // held: no new attempt
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(fs::exists(dir / "vault.kelvo.lock"));
  // The mask drops the set-id and sticky bits, leaving the nine permission bits to compare with
  // 0700: the folder made for the lock is closed to group and others.
  EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(InstanceLockTest, ExistingContentIsNeverTruncated) {
  fs::create_directories(dir);
  // The unnamed stream is destroyed at the end of the statement, so the text is in the file before
  // install opens it.
  std::ofstream(dir / "vault.kelvo.lock") << "left by someone";
  test::Harness h;
  kelvo::instance_lock::InstanceLockState state;
  EXPECT_TRUE(kelvo::instance_lock::install(h.app(), state));
  // Read while state still holds the lock: flock is advisory and does not stop a reader.
  std::ifstream in(dir / "vault.kelvo.lock");
  std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(content, "left by someone");
}

TEST_F(InstanceLockTest, ADirectoryInPlaceOfTheFileNamesThePath) {
  // Makes the lock path itself a folder, so opening it as a file fails with EISDIR.
  fs::create_directories(dir / "vault.kelvo.lock");
  test::Harness h;
  kelvo::instance_lock::InstanceLockState state;
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(kelvo::instance_lock::install(h.app(), state));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "instance_lock: failed to acquire — open lockfile " +
                                                          (dir / "vault.kelvo.lock").string() + ": Is a directory\n");
}

// Calls that fail as a read-only folder or a lock-less file system would.
struct FailingLockCalls : kelvo::instance_lock::LockCalls {
  // Zero passes the call on to the real one; another value becomes errno with a result of -1, the
  // way the system call reports failure. With only flock_errno set, open still works on the real
  // file and just the locking step fails.
  int open_errno = 0, flock_errno = 0;
  int open(const char* path, int flags, mode_t mode) override {
    if (open_errno) {
      errno = open_errno;
      return -1;
    }
    return LockCalls::open(path, flags, mode);
  }
  int flock(int fd, int op) override {
    if (flock_errno) {
      errno = flock_errno;
      return -1;
    }
    return LockCalls::flock(fd, op);
  }
};

// Only another process holding the lock is "already open"; every other
// failure reaches the page with its cause, so the user learns what to mend.
TEST_F(InstanceLockTest, FailuresOtherThanAnotherCopyNameTheirCause) {
  const fs::path lock = dir / "vault.kelvo.lock";
  // Each case spoils either the disk or the calls, and cause is the text expected back: the
  // strerror words, then the path at fault in parentheses.
  const struct {
    const char* what;
    std::function<void(FailingLockCalls&)> make;
    std::string cause;
  } cases[] = {
      {"a folder at the lock file", [&](FailingLockCalls&) { fs::create_directories(lock); },
       std::string(std::strerror(EISDIR)) + " (" + lock.string() + ")"},
      {"a read-only data folder", [](FailingLockCalls& c) { c.open_errno = EROFS; },
       std::string(std::strerror(EROFS)) + " (" + lock.string() + ")"},
      {"no permission", [](FailingLockCalls& c) { c.open_errno = EACCES; },
       std::string(std::strerror(EACCES)) + " (" + lock.string() + ")"},
      {"a file at the data folder",
       [&](FailingLockCalls&) {
         // Only the parent is made, then a plain file takes the place of dir. The failure comes at
         // the folder, so cause names dir and not lock.
         fs::create_directories(dir.parent_path());
         std::ofstream(dir) << "x";
       },
       std::string(std::strerror(ENOTDIR)) + " (" + dir.string() + ")"},
      {"locks unsupported", [](FailingLockCalls& c) { c.flock_errno = ENOLCK; },
       std::string(std::strerror(ENOLCK)) + " (" + lock.string() + ")"},
  };
  test::Harness h;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this the cases would spoil each other: the first leaves a folder at the lock path,
    // and the fourth could not put a file at dir while that folder stands.
    fs::remove_all(root);
    FailingLockCalls calls;
    c.make(calls);
    kelvo::instance_lock::InstanceLockState state;
    ::testing::internal::CaptureStderr();
    auto answer = kelvo::instance_lock::instance_lock_answer(h.app(), state, calls);
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(answer) << *answer;
    EXPECT_EQ(answer.error(), "error.instanceLock.unavailable|err=" + c.cause);
    EXPECT_EQ(log.rfind("instance_lock: failed to acquire — ", 0), 0u) << log;
    EXPECT_EQ(state.lock, nullptr);
  }
  // Mended, the next attempt takes the lock.
  fs::remove_all(root);
  {
    kelvo::instance_lock::InstanceLockState state;
    EXPECT_EQ(kelvo::instance_lock::instance_lock_answer(h.app(), state).value(), true);
  }

  // Held by another process: no cause, just "not held".
  kelvo::instance_lock::InstanceLockState second;
  // The state in the block above has gone out of scope, so the child finds the lock free and
  // becomes the holder that second runs into.
  Holder other(h);
  ::testing::internal::CaptureStderr();
  auto answer = kelvo::instance_lock::instance_lock_answer(h.app(), second);
  ::testing::internal::GetCapturedStderr();
  // Ends the child before the checks, since a failing ASSERT returns from the test at once and
  // would leave it waiting on the pipe.
  other.exit();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_FALSE(*answer);
}

TEST_F(InstanceLockTest, AnswersThroughTheCommand) {
  test::Harness h;
  h.bridge().set_dispatcher(kelvo::lib::dispatch);
  h.manage<kelvo::instance_lock::InstanceLockState>();
  fs::create_directories(dir / "vault.kelvo.lock");
  ::testing::internal::CaptureStderr();
  auto failed = h.call("instance_lock_acquired");
  ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.value.get<std::string>().rfind("error.instanceLock.unavailable|err=", 0), 0u) << failed.value;
  // The folder is empty, so a plain remove is enough. The next call tries afresh: the managed
  // state does not remember the earlier failure.
  fs::remove(dir / "vault.kelvo.lock");
  EXPECT_EQ(h.call("instance_lock_acquired").value, true);
}

// A second copy may read the vault but writes none of its files: every writer
// answers "instance lock not held", and the unlock keeps weak parameters
// instead of rewriting the file. Once the first copy is gone and the lock is
// taken, the same calls work.
TEST_F(InstanceLockTest, ASecondCopyWritesNothingUntilItHoldsTheLock) {
  namespace v = kelvo::vault;
  test::EnvGuard env;
  // A socket path meant not to exist, so the commands below do not reach the session bus of
  // whoever runs the test.
  env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kelvo-test-bus");
  const kelvo::shell::Json data = {{"entries", kelvo::shell::Json::array()},
                                   {"settings", kelvo::shell::Json::object()}};
  fs::create_directories(dir);
  // Parameters that unlock counts as too weak. It replaces them only with the lock held, which the
  // two kdfUpgraded checks below tell apart.
  const v::KdfParams weak{8192, 1, 1};
  const v::Salt salt = v::random_bytes();
  auto key = v::derive_key(v::as_bytes(std::string("correct horse")), salt, weak).value();
  auto sealed = v::encrypt(key, v::as_bytes(data.dump())).value();
  // Written straight through the vault functions and not by a command, so the setup needs no lock.
  ASSERT_TRUE(v::write_envelope(dir / "vault.kelvo", v::build_envelope(salt, sealed.nonce, sealed.ciphertext, weak)));
  const fs::path other = root / "other.kelvo";
  fs::copy_file(dir / "vault.kelvo", other);

  test::Harness h;
  h.bridge().set_dispatcher(kelvo::lib::dispatch);
  h.manage<kelvo::vault::VaultSession>();
  h.manage<kelvo::google_drive::GoogleDriveState>();
  h.manage<kelvo::lib::FaviconCacheLock>();
  // The same object the commands use, kept so the end of the test can look into it directly.
  auto lock = h.manage<kelvo::instance_lock::InstanceLockState>();
  Holder first(h);
  ASSERT_GT(first.pid, 0);
  // In place before vault_delete runs; finding it afterwards shows that the refused delete did not
  // remove this file either.
  test::spit(dir / "sync_config.json", "{}");
  const std::string before = test::slurp(dir / "vault.kelvo");

  // Has to come before the writers: with the session open, they are refused for the lock and not
  // for a locked vault.
  auto unlock = h.call("vault_unlock", {{"password", "correct horse"}});
  ASSERT_TRUE(unlock.ok) << unlock.value.dump();
  EXPECT_EQ(unlock.value["kdfUpgraded"], false);
  EXPECT_EQ(unlock.value["payload"], data);

  const struct {
    const char* cmd;
    kelvo::shell::Json args;
  } writers[] = {
      {"vault_create", {{"password", "12345678"}, {"data", data}}},
      {"vault_save", {{"data", data}}},
      {"vault_change_password", {{"current", "correct horse"}, {"next", "12345678"}, {"data", data}}},
      {"vault_delete", kelvo::shell::Json::object()},
      {"vault_adopt_imported", {{"sourcePath", other.string()}, {"password", "correct horse"}}},
  };
  for (const auto& w : writers) {
    auto r = h.call(w.cmd, w.args);
    EXPECT_FALSE(r.ok) << w.cmd;
    // Compared in full, so a writer that fails for another reason, such as a bad argument, does
    // not pass.
    EXPECT_EQ(r.value, "instance lock not held") << w.cmd;
  }
  // Readers still answer.
  EXPECT_EQ(h.call("vault_exists").value, true);
  EXPECT_TRUE(h.call("vault_try_import", {{"sourcePath", other.string()}, {"password", "correct horse"}}).ok);
  // Closes the session, so the later vault_unlock starts from a locked vault and gets another
  // chance at the upgrade.
  EXPECT_TRUE(h.call("vault_lock").ok);
  EXPECT_EQ(test::slurp(dir / "vault.kelvo"), before);
  // Names a write could leave beside the vault even when vault.kelvo itself is unchanged.
  for (const char* name : {"vault.kelvo.bak", "vault.kelvo.tmp", "vault.kelvo.candidate"}) {
    EXPECT_FALSE(fs::exists(dir / name)) << name;
  }
  EXPECT_TRUE(fs::exists(dir / "sync_config.json"));

  first.exit();
  ::testing::internal::CaptureStderr();
  // The end of the holder only frees the lock; this call takes it for the harness's state, and the
  // upgrade and the save below depend on that.
  EXPECT_EQ(h.call("instance_lock_acquired").value, true);
  (void)::testing::internal::GetCapturedStderr();
  unlock = h.call("vault_unlock", {{"password", "correct horse"}});
  // Same password and same file as in the first unlock; what differs is the lock, so now the weak
  // parameters are replaced.
  EXPECT_EQ(unlock.value["kdfUpgraded"], true);
  EXPECT_TRUE(h.call("vault_save", {{"data", data}}).ok);
  EXPECT_NE(test::slurp(dir / "vault.kelvo"), before);
  EXPECT_TRUE(lock->lock != nullptr);
}
