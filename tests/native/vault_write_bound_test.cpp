// What stops a vault write, and how the failure names it: the size bound on
// every writer, the causes the page explains, a folder in the way of a
// sibling, and a file-size limit on the process.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "harness.hpp"
#include "test_values.hpp"
#include "vault/envelope.hpp"
#include "vault/files.hpp"
#include "vault_app.hpp"
#include "vault_helpers.hpp"

// Its own namespace keeps these directives out of the files compiled with it.
namespace vault_write_bound_test {

using namespace kelvo;
using namespace kelvo::vault;
using kelvo::shell::Json;
namespace fs = std::filesystem;

namespace {

using test::kPassword;

std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

struct VaultWriteBound : ::testing::Test {
  test::TempDataDir data;
  test::Harness h;
  fs::path path;
  void SetUp() override {
    auto p = vault_path(h.app());
    ASSERT_TRUE(p) << p.error();
    path = *p;
  }
};

// Fails every write with a chosen errno.
struct FailingWrite : FileOps {
  int error = 0;
  ssize_t write(int, const void*, std::size_t) override { return errno = error, -1; }
};

}  // namespace

TEST(VaultWriteLimit, TheBoundNamesItsSize) {
  EXPECT_EQ(too_large_text(), "error.vault.tooLarge|max=64");
  EXPECT_EQ(test::text_or_ok(check_vault_size(kMaxVaultFileBytes)), "ok");
  EXPECT_EQ(test::text_or_ok(check_vault_size(kMaxVaultFileBytes + 1)), too_large_text());
}

TEST_F(VaultWriteBound, BothWritersRefuseContentOverTheBoundBeforeWriting) {
  const fs::path candidate = candidate_path(path);
  for (std::size_t size : {kMaxVaultFileBytes - 1, kMaxVaultFileBytes, kMaxVaultFileBytes + 1}) {
    SCOPED_TRACE(size);
    const bool fits = size <= kMaxVaultFileBytes;
    for (const char* s : {"", ".bak", ".tmp", ".candidate"}) ::unlink(data.sibling(s).c_str());
    test::spit(path, "old");
    test::spit(data.sibling(".bak"), "older");
    const std::string content(size, 'x');

    EXPECT_EQ(test::text_or_ok(write_vault_file_atomic(path, content)), fits ? "ok" : too_large_text());
    EXPECT_EQ(fs::file_size(path), fits ? size : 3u);
    EXPECT_EQ(test::slurp(data.sibling(".bak")), fits ? "old" : "older");
    EXPECT_FALSE(entry_exists(data.sibling(".tmp")));
    // What was written reads back.
    if (fits) {
      EXPECT_TRUE(read_whole_file(path).ok());
    }

    EXPECT_EQ(test::text_or_ok(write_fresh_file(candidate, bytes_of(content))), fits ? "ok" : too_large_text());
    EXPECT_EQ(entry_exists(candidate), fits);
  }
}

TEST_F(VaultWriteBound, EachFailureCarriesTheCauseThePageExplains) {
  struct Case {
    int error;
    std::string suffix;
  } cases[] = {
      {ENOSPC, "|cause=noSpace"},
      {EDQUOT, "|cause=noSpace"},
      {EFBIG, "|cause=noSpace"},
      {EROFS, "|cause=readOnly"},
      {EACCES, "|cause=readOnly"},
      {EPERM, "|cause=readOnly"},
      {EIO, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    test::spit(path, "old");
    FailingWrite ops;
    ops.error = c.error;
    const std::string cause = std::strerror(c.error) + c.suffix;
    EXPECT_EQ(test::text_or_ok(write_vault_file_atomic(path, "new", ops)), "write tmp: " + cause);
    EXPECT_EQ(test::slurp(path), "old");
    EXPECT_EQ(test::text_or_ok(write_fresh_file(candidate_path(path), bytes_of("new"), ops)), cause);
    EXPECT_FALSE(entry_exists(candidate_path(path)));
  }
}

TEST_F(VaultWriteBound, AFolderInTheWayIsNamedAndOnlyAnEmptyOneIsClearedAtStart) {
  struct Case {
    const char* sibling;
    const char* step;
    bool with_contents;
  } cases[] = {
      {".tmp", "write tmp: ", false},
      {".tmp", "write tmp: ", true},
      {".bak", "rotate to bak: ", false},
      {".bak", "rotate to bak: ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.sibling) + (c.with_contents ? " with contents" : " empty"));
    const fs::path folder = data.sibling(c.sibling);
    for (const char* s : {".tmp", ".bak"}) fs::remove_all(data.sibling(s));
    test::spit(path, "old");
    fs::create_directory(folder);
    if (c.with_contents) test::spit(folder / "kept", "file");

    const std::string named = std::string(c.step) + std::strerror(EISDIR) + "|cause=folder|path=" + folder.string();
    EXPECT_EQ(test::text_or_ok(write_vault_file_atomic(path, "new")), named);
    EXPECT_EQ(test::slurp(path), "old");
    EXPECT_FALSE(fs::is_regular_file(data.sibling(".tmp")));

    clear_stale_candidate(h.app());
    EXPECT_EQ(fs::is_directory(folder), c.with_contents);
    EXPECT_EQ(test::text_or_ok(write_vault_file_atomic(path, "new")), c.with_contents ? named : "ok");
    EXPECT_EQ(test::slurp(path), c.with_contents ? "old" : "new");
    if (!c.with_contents) {
      EXPECT_EQ(test::slurp(data.sibling(".bak")), "old");
    }
  }
  // At the candidate's name: cleared when empty, named by the next write of it.
  const fs::path candidate = candidate_path(path);
  fs::create_directory(candidate);
  clear_stale_candidate(h.app());
  EXPECT_FALSE(entry_exists(candidate));
  fs::create_directory(candidate);
  test::spit(candidate / "kept", "file");
  EXPECT_EQ(test::text_or_ok(write_fresh_file(candidate, bytes_of("new"))),
            std::string(std::strerror(EISDIR)) + "|cause=folder|path=" + candidate.string());
}

// A write past RLIMIT_FSIZE raises SIGXFSZ, which ends a process that does not
// ignore it; ignored, the write fails with EFBIG and the failure is reported.
TEST_F(VaultWriteBound, AFileSizeLimitFailsTheWriteInsteadOfEndingTheProcess) {
  test::spit(path, "old");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    let_file_size_limit_fail_writes();
    const rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const auto r = write_vault_file_atomic(path, std::string(64 * 1024, 'x'));
    const std::string want = "write tmp: " + std::string(std::strerror(EFBIG)) + "|cause=noSpace";
    ::_exit(!r && r.error() == want ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the failure was not reported as expected";
  EXPECT_EQ(test::slurp(path), "old");
}

// The commands that write the vault from the page's contents or from another file.
struct VaultWriteBoundCommands : ::testing::Test {
  test::EnvGuard env;  // put back after everything below is gone
  test::TempDataDir data;
  test::Harness h;
  void SetUp() override {
    env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kelvo-test-bus");
    test::serve_vault_commands(h);
  }
  static Json contents(std::size_t note_bytes) {
    return {{"entries", Json::array()},
            {"notes", {{{"id", "n"}, {"title", "big"}, {"text", std::string(note_bytes, 'a')}}}},
            {"settings", Json::object()}};
  }
};

TEST_F(VaultWriteBoundCommands, SaveAndPasswordChangeOverTheBoundLeaveFileAndSession) {
  ASSERT_TRUE(h.call("vault_create", {{"password", kPassword}, {"data", contents(10)}}).ok);
  const std::string before = test::slurp(data.vault());
  // Sealed and encoded, this note alone makes the file larger than the bound.
  const Json big = contents(kMaxVaultFileBytes / 4 * 3);
  auto saved = h.call("vault_save", {{"data", big}});
  EXPECT_FALSE(saved.ok);
  EXPECT_EQ(saved.value, too_large_text());
  auto changed = h.call("vault_change_password", {{"current", kPassword}, {"next", "another horse"}, {"data", big}});
  EXPECT_FALSE(changed.ok);
  EXPECT_EQ(changed.value, too_large_text());
  EXPECT_EQ(test::slurp(data.vault()), before);
  EXPECT_FALSE(entry_exists(data.sibling(".tmp")));
  // Still open with the same key: a smaller save goes through and opens.
  EXPECT_TRUE(h.call("vault_save", {{"data", contents(20)}}).ok);
  EXPECT_TRUE(h.call("vault_unlock", {{"password", kPassword}}).ok);
}

TEST_F(VaultWriteBoundCommands, AdoptionOfAFileOverTheBoundIsRefusedBeforeAnyCopy) {
  ASSERT_TRUE(h.call("vault_create", {{"password", kPassword}, {"data", contents(10)}}).ok);
  const std::string before = test::slurp(data.vault());
  const fs::path source = data.root() / "other.kelvo";
  test::spit(source, std::string(kMaxVaultFileBytes + 1, ' '));
  auto r = h.call("vault_adopt_imported", {{"sourcePath", source.string()}, {"password", kPassword}});
  EXPECT_FALSE(r.ok);
  // The source is refused as a file too large to open, before any copy.
  EXPECT_EQ(r.value, kVaultTooLarge);
  EXPECT_FALSE(entry_exists(data.sibling(".candidate")));
  EXPECT_EQ(test::slurp(data.vault()), before);
}

}  // namespace vault_write_bound_test
