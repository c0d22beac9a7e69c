// Entries planted at the names of the vault's siblings: links (live and
// dangling) and folders. Saving, adopting, repairing and deleting never write
// through them, never put one in the vault's place, and say what they leave.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "harness.hpp"
#include "process.hpp"
#include "test_values.hpp"
#include "vault/commands.hpp"
#include "vault/crypto.hpp"
#include "vault/envelope.hpp"
#include "vault/files.hpp"
#include "vault/transfer.hpp"
#include "vault_helpers.hpp"

using nlohmann::json;
namespace fs = std::filesystem;
namespace v = kelvo::vault;

namespace {

// lstat looks at the entry itself, so a link to a regular file counts as not regular here, and a
// missing entry gives false.
bool is_regular(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
// True for a dangling link too, which a check that follows links would report as absent.
bool is_there(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

struct VaultLinks : ::testing::Test {
  test::EnvGuard env;  // put back after everything below is gone
  test::TempDataDir data;
  test::Harness h;
  kelvo::vault::VaultSession session;
  fs::path outside;  // what a planted link points at
  fs::path nowhere;  // what a dangling link points at

  void SetUp() override {
    // A bus address naming a socket that does not exist keeps these tests away from the keyring of
    // whoever runs them.
    env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kelvo-test-bus");
    ASSERT_TRUE(v::vault_path(h.app()));
    // Both names lie beside the vault's folder, not in it, so a change to either means that
    // something followed a planted link.
    outside = data.root() / "outside";
    nowhere = data.root() / "nowhere";
  }

  // A vault with cheap parameters; its key is returned.
  v::Key seal_to(const fs::path& p, const std::string& password) {
    // 8/1/1 is the cheapest set the parameter check allows (a memory cost of 7 is refused). The
    // envelope must record the same set and salt that the key was derived with.
    const v::Salt salt = v::random_bytes();
    auto key = v::derive_key(v::as_bytes(password), salt, {8, 1, 1}).value();
    auto s = v::encrypt(key, v::as_bytes(test::kEmptyPayload.dump())).value();
    // spit follows links, truncates, and reports no failure, so a vault has to be sealed before a
    // link is planted at its name.
    test::spit(p, v::serialize_envelope(v::build_envelope(salt, s.nonce, s.ciphertext, {8, 1, 1})).value());
    ::chmod(p.c_str(), 0600);
    return key;
  }
  // Gives each case a clean start. remove_all is needed because a sibling may be a folder with
  // contents; for a link it removes the link and leaves its target.
  void reset() {
    for (const char* s : {"", ".tmp", ".bak", ".candidate"}) fs::remove_all(data.sibling(s));
    fs::remove(outside);
    // Exists only if an earlier case created it through a dangling link; removing it keeps that
    // failure out of the next case.
    fs::remove(nowhere);
    test::spit(outside, "outside");
    ::chmod(outside.c_str(), 0644);
  }
  // Decrypts with the key directly, so no password or derivation is involved; an unreadable
  // envelope gives false.
  bool opens(const fs::path& p, const v::Key& key) {
    auto env = v::read_envelope(p);
    return env && v::decrypt_envelope_value(*env, key).ok();
  }
  // Returns what the repair printed, "" when it had nothing to report. googletest allows one
  // stderr capture at a time, so a caller must end its own first.
  std::string repair() {
    testing::internal::CaptureStderr();
    v::clear_stale_candidate(h.app());
    return testing::internal::GetCapturedStderr();
  }
};

}  // namespace

TEST_F(VaultLinks, ALinkAtASiblingIsNeverWrittenThrough) {
  const fs::path other = data.root() / "other.kelvo";
  // Sealed once for all 18 combinations: reset() does not touch this file, and each adoption reads
  // it again.
  const v::Key other_key = seal_to(other, "other");
  struct Op {
    const char* name;
    std::function<void(VaultLinks&, v::Key&)> run;  // leaves the key the vault opens with
    // Only these names are checked for being empty afterwards. A save with a link at .bak, for
    // example, is checked for harm to the target but not for what remains at .bak.
    std::vector<const char*> clears;                // siblings it leaves no entry at
  } ops[] = {
      {"save",
       [](VaultLinks& t, v::Key& key) {
         auto r = v::vault_save(t.h.app(), t.session, test::kEmptyPayload);
         EXPECT_TRUE(r) << r.error();
         (void)key;
       },
       {".tmp"}},
      {"adoption",
       [&](VaultLinks& t, v::Key& key) {
         auto r = v::vault_adopt_imported(t.h.app(), t.session, other.string(), "other");
         EXPECT_TRUE(r) << r.error();
         // The adopted vault must open with the key its source was sealed with, so adoption may
         // not change the key.
         key = other_key;
       },
       {".candidate"}},
      {"repair", [](VaultLinks& t, v::Key&) { EXPECT_EQ(t.repair(), ""); }, {".tmp", ".candidate"}},
  };
  for (const char* sibling : {".tmp", ".bak", ".candidate"}) {
    for (const bool live : {true, false}) {
      for (const auto& op : ops) {
        SCOPED_TRACE(std::string(op.name) + " with a " + (live ? "live" : "dangling") + " link at " + sibling);
        reset();
        v::Key key = seal_to(data.vault(), "pw");
        // Installs the session straight from the key, which lets the save run without an unlock.
        ASSERT_TRUE(v::install_session_with_key(h.app(), session, key));
        // Planted last, so the operation under test is the first to meet the link. create_symlink
        // throws if the name is taken, hence the reset above.
        fs::create_symlink(live ? outside : nowhere, data.sibling(sibling));

        op.run(*this, key);
        EXPECT_EQ(test::slurp(outside), "outside");
        // 0644 differs from the vault's 0600, so a chmod that went through the link would show
        // even with the content intact.
        EXPECT_EQ(test::mode_of(outside), 0644u);
        // Opening a dangling link for creation would make its target appear here.
        EXPECT_FALSE(is_there(nowhere));
        // A rename moves a link itself, so a planted link put in the vault's place would fail this
        // check.
        EXPECT_TRUE(is_regular(data.vault()));
        EXPECT_TRUE(opens(data.vault(), key));
        EXPECT_EQ(test::mode_of(data.vault()), 0600u);
        for (const char* s : op.clears) EXPECT_FALSE(is_there(data.sibling(s))) << s;
      }
    }
  }
}

TEST_F(VaultLinks, RepairPutsOnlyARegularBackupInTheVaultsPlace) {
  struct Case {
    const char* what;
    std::function<void(VaultLinks&)> plant;  // at vault.kelvo.bak, with no vault file
    bool restored;
  } cases[] = {
      {"a regular backup", [](VaultLinks& t) { t.seal_to(t.data.sibling(".bak"), "pw"); }, true},
      {"a link to a vault elsewhere",
       [](VaultLinks& t) {
         // The target is a valid vault, so the refusal can only come from the entry being a link,
         // not from its content.
         t.seal_to(t.outside, "pw");
         fs::create_symlink(t.outside, t.data.sibling(".bak"));
       },
       false},
      {"a dangling link", [](VaultLinks& t) { fs::create_symlink(t.nowhere, t.data.sibling(".bak")); }, false},
      {"a folder", [](VaultLinks& t) { fs::create_directories(t.data.sibling(".bak") / "inner"); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    c.plant(*this);
    const std::string err = repair();
    if (c.restored) {
      EXPECT_EQ(err, "vault: restored vault.kelvo from .bak\n");
      EXPECT_TRUE(is_regular(data.vault()));
      EXPECT_FALSE(is_there(data.sibling(".bak")));
    } else {
      EXPECT_EQ(err, "vault: failed to restore .bak after crash: not a regular file\n");
      EXPECT_FALSE(is_there(data.vault()));
      // A refused backup is left where it was, and no vault appears in its place.
      EXPECT_TRUE(is_there(data.sibling(".bak")));
    }
    EXPECT_FALSE(is_there(nowhere));
  }
}

TEST_F(VaultLinks, RepairNamesTheFoldersItLeaves) {
  reset();
  seal_to(data.vault(), "pw");
  for (const char* s : {".tmp", ".candidate"}) fs::create_directories(data.sibling(s) / "inner");
  // Linux answers the unlink of a folder with EISDIR. The candidate is reported before the
  // temporary file, and one failure does not stop the other attempt.
  EXPECT_EQ(repair(), std::string("vault: left vault.kelvo.candidate in place: ") + std::strerror(EISDIR) +
                          "\nvault: left vault.kelvo.tmp in place: " + std::strerror(EISDIR) + "\n");
  EXPECT_TRUE(is_regular(data.vault()));
}

TEST_F(VaultLinks, DeleteLeavingAFolderBackupSaysSoAndNothingComesBack) {
  reset();
  seal_to(data.vault(), "pw");
  fs::create_directories(data.sibling(".bak") / "inner");
  fs::create_symlink(outside, data.sibling(".tmp"));
  testing::internal::CaptureStderr();
  auto r = v::vault_delete(h.app(), session);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r) << r.error();
  // A folder left at .bak is only reported and the delete still succeeds, since repair would never
  // restore it.
  EXPECT_EQ(err, std::string("vault: left vault.kelvo.bak in place: ") + std::strerror(EISDIR) + "\n");
  EXPECT_FALSE(is_there(data.vault()));
  EXPECT_FALSE(is_there(data.sibling(".tmp")));  // the link, not what it points at
  EXPECT_EQ(test::slurp(outside), "outside");

  // The next start has nothing to restore.
  EXPECT_EQ(repair(), "vault: failed to restore .bak after crash: not a regular file\n");
  EXPECT_FALSE(is_there(data.vault()));
  EXPECT_EQ(v::vault_exists(h.app()).value(), false);
}

namespace {

// Records the calls, and fails the removal of chosen names.
struct Recorder : v::FileOps {
  std::vector<std::string> calls;
  std::vector<std::string> busy;  // file names whose removal fails with EBUSY
  int open(const char* p, int flags, mode_t mode) override {
    const int fd = FileOps::open(p, flags, mode);
    // Remembers directory descriptors, because fsync gets only a number and could not tell a
    // folder from a file.
    if (fd >= 0 && (flags & O_DIRECTORY)) dirs.push_back(fd);
    return fd;
  }
  int unlink(const char* p) override {
    const std::string name = fs::path(p).filename().string();
    // Noted before the outcome is known, so failed removals appear in the list too.
    calls.push_back("unlink " + name);
    // Fails as the system call would, with errno set and -1 returned, and leaves the file on disk.
    if (std::find(busy.begin(), busy.end(), name) != busy.end()) return errno = EBUSY, -1;
    return FileOps::unlink(p);
  }
  int fsync(int fd) override {
    if (std::find(dirs.begin(), dirs.end(), fd) != dirs.end()) calls.push_back("fsync dir");
    return FileOps::fsync(fd);
  }
  std::vector<int> dirs;
};

}  // namespace

TEST_F(VaultLinks, DeleteFlushesTheDirectoryAndFailsWhileARegularBackupStays) {
  struct Case {
    std::vector<std::string> busy;
    std::string reply;  // "" = success
    std::string err;
  } cases[] = {
      {{}, "", ""},
      {{"vault.kelvo.tmp"}, "", "vault: left vault.kelvo.tmp in place: Device or resource busy\n"},
      {{"vault.kelvo.bak"},
       "delete: Device or resource busy",
       "vault: left vault.kelvo.bak in place: Device or resource busy\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply + c.err);
    reset();
    for (const char* s : {"", ".tmp", ".bak"}) test::spit(data.sibling(s), "x");
    Recorder ops;
    ops.busy = c.busy;
    testing::internal::CaptureStderr();
    auto r = v::delete_vault_files(data.vault(), ops);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    EXPECT_EQ(r ? "" : r.error(), c.reply);
    // The same list holds for all three cases: a busy file does not stop the later removals, and
    // the directory is flushed even when the delete reports failure.
    EXPECT_EQ(ops.calls, (std::vector<std::string>{"unlink vault.kelvo", "unlink vault.kelvo.tmp",
                                                   "unlink vault.kelvo.bak", "fsync dir"}));
    // Holds in the failing case as well: the vault itself goes first, before the backup turns out
    // to be busy.
    EXPECT_FALSE(is_there(data.vault()));
  }
}
