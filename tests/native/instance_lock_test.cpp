// The single-instance lock across processes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "harness.hpp"
#include "instance_lock/instance_lock.hpp"
#include "lib/commands.hpp"
#include "lib/states.hpp"

namespace fs = std::filesystem;

namespace {

struct InstanceLockTest : ::testing::Test {
  fs::path root;
  fs::path dir;
  void SetUp() override {
    root = fs::temp_directory_path() / ("kelvo-lock-" + std::to_string(::getpid()));
    fs::remove_all(root);
    ::setenv("XDG_DATA_HOME", (root / "missing" / "parents").c_str(), 1);
    dir = root / "missing" / "parents" / "com.kelvosecuritymanager.vaultapp";
  }
  void TearDown() override {
    ::unsetenv("XDG_DATA_HOME");
    fs::remove_all(root);
  }
};

// A child process that holds the lock until told to exit through a pipe.
struct Holder {
  pid_t pid = -1;
  int release_fd = -1;
  explicit Holder(test::Harness& h) {
    int ready[2], release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      kelvo::InstanceLockState state;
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

  kelvo::InstanceLockState state;
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(kelvo::instance_lock::install(h.app(), state));
  EXPECT_FALSE(kelvo::instance_lock::instance_lock_acquired(h.app(), state));
  const std::string line = "instance_lock: failed to acquire — acquire lock: try_lock failed because the operation would block\n";
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), line + line);
  EXPECT_EQ(state.lock, nullptr);

  first.exit();
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(kelvo::instance_lock::instance_lock_acquired(h.app(), state));
  EXPECT_TRUE(kelvo::instance_lock::instance_lock_acquired(h.app(), state));  // held: no new attempt
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(fs::exists(dir / "vault.kelvo.lock"));
  EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(InstanceLockTest, ExistingContentIsNeverTruncated) {
  fs::create_directories(dir);
  std::ofstream(dir / "vault.kelvo.lock") << "left by someone";
  test::Harness h;
  kelvo::InstanceLockState state;
  EXPECT_TRUE(kelvo::instance_lock::install(h.app(), state));
  std::ifstream in(dir / "vault.kelvo.lock");
  std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(content, "left by someone");
}

TEST_F(InstanceLockTest, ADirectoryInPlaceOfTheFileNamesThePath) {
  fs::create_directories(dir / "vault.kelvo.lock");
  test::Harness h;
  kelvo::InstanceLockState state;
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(kelvo::instance_lock::install(h.app(), state));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "instance_lock: failed to acquire — open lockfile " + (dir / "vault.kelvo.lock").string() +
                ": Is a directory\n");
}

TEST_F(InstanceLockTest, AnswersThroughTheCommand) {
  test::Harness h;
  h.bridge().set_dispatcher(kelvo::dispatch);
  h.manage<kelvo::InstanceLockState>();
  EXPECT_EQ(h.call("instance_lock_acquired").value, true);
}
