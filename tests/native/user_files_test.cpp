// Files at paths the user chose: what the readers and writers refuse, what
// they leave when the disk fills, and the modes of what they write.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/user_files.hpp"
#include "google_drive/local_state.hpp"
#include "harness.hpp"
#include "key_file/key_file.hpp"
#include "pdf_export/pdf_export.hpp"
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
namespace uf = kelvo::user_files;

namespace {

// Writes past `bytes` fail with EFBIG, as on a full disk, for the life of the object.
class FileSizeLimit {
 public:
  // Going over RLIMIT_FSIZE raises SIGXFSZ, which ends the process by default. With the signal
  // ignored, the write returns EFBIG instead and the code under test can report it.
  explicit FileSizeLimit(rlim_t bytes) {
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &old_);
    struct rlimit lim = old_;
    // Only the soft limit is lowered. The hard limit stays where it was, so the destructor can
    // raise the soft one again without special rights.
    lim.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lim);
  }
  // The limit is lifted before the signal handler comes back, so no write can meet the low limit
  // while SIGXFSZ would end the process.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, old_handler_);
  }

 private:
  struct rlimit old_ {};
  sighandler_t old_handler_;
};

// Names in `dir` other than `keep`: temporary files left behind.
std::vector<std::string> strays(const fs::path& dir, std::initializer_list<std::string> keep) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (std::find(keep.begin(), keep.end(), name) == keep.end()) out.push_back(name);
  }
  return out;
}

// Shared ground for the tests below: a private data directory, a harness with its app, a session
// that starts closed, and a folder standing for the place the user picked. Members are destroyed
// in reverse order, so the session and the harness go before the directory they work in.
struct UserFiles : ::testing::Test {
  test::EnvGuard env;  // put back after everything below is gone
  test::TempDataDir data;
  test::Harness h;
  kelvo::vault::VaultSession session;
  fs::path dir;      // where the user saves
  fs::path outside;  // a file a planted link points at
  void SetUp() override {
    // No bus listens at this address, so nothing here can reach the session bus of the desktop the
    // tests run on.
    env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kelvo-test-bus");
    dir = data.root() / "chosen";
    fs::create_directories(dir);
    outside = data.root() / "outside";
    // Content and mode are both known, so a write that went through a link would show up either as
    // other bytes or as a mode other than 0644.
    test::spit(outside, "outside");
    ::chmod(outside.c_str(), 0644);
  }
  // A vault sealed with cheap parameters, as another device would write it.
  std::string sealed(const std::string& password, const std::string& filler = "") {
    // The key comes from the password and a new salt, and the envelope carries that same salt and
    // the same parameters, so whoever opens it can derive the key again. The filler serves only to
    // make the file larger.
    json p = test::kEmptyPayload;
    if (!filler.empty()) p["filler"] = filler;
    const v::Salt salt = v::random_bytes();
    auto key = v::derive_key(v::as_bytes(password), salt, {8, 1, 1}).value();
    auto s = v::encrypt(key, v::as_bytes(p.dump())).value();
    return v::serialize_envelope(v::build_envelope(salt, s.nonce, s.ciphertext, {8, 1, 1})).value();
  }
};

// The three commands that write where the user chose, with the text they put
// before a cause.
struct Writer {
  const char* name;
  std::string prefix;
  std::function<kelvo::Result<json>(UserFiles&, const fs::path&)> write;
};

// All three writers end up writing these bytes: two get them as an argument, and the export copies
// them from a vault file filled with them. One comparison therefore serves for every writer.
const std::string kBytes = "%PDF-1.4 bytes";

std::vector<Writer> writers() {
  // Each call gets a buffer of its own, so whatever a writer does to it cannot reach the next
  // case.
  auto bytes = [] { return kelvo::shell::Bytes(kBytes.begin(), kBytes.end()); };
  return {
      {"key file", "Couldn't write key file: ",
       [=](UserFiles& f, const fs::path& p) {
         auto b = bytes();
         return kelvo::key_file::write_key_file(f.h.app(), p.string(), b);
       }},
      {"pdf", "Couldn't write PDF: ",
       [=](UserFiles& f, const fs::path& p) {
         auto b = bytes();
         return kelvo::pdf_export::export_pdf_write(f.h.app(), p.string(), b);
       }},
      {"encrypted export",
       "copy: ", [](UserFiles& f, const fs::path& p) { return v::vault_export_encrypted(f.h.app(), p.string()); }},
  };
}

}  // namespace

TEST_F(UserFiles, WritersRefuseAnythingButARegularFileAndLeaveItUntouched) {
  ASSERT_TRUE(v::vault_path(h.app()));
  test::spit(data.vault(), kBytes);  // the export copies it without opening it
  // Each writer meets each destination. An empty cause means the file must be written with mode
  // 0600. Otherwise the error must be the writer's prefix followed by exactly this cause, a fixed
  // text for things that are not files and the system's own text for the rest.
  struct Case {
    const char* what;
    std::function<fs::path(UserFiles&)> make;
    std::string cause;  // empty: written
  } cases[] = {
      {"a new file", [](UserFiles& f) { return f.dir / "new"; }, ""},
      {"an existing 0644 file, longer",
       [](UserFiles& f) {
         // The old file is 5000 bytes long and the new content 14, so a writer that overwrote it
         // in place without cutting it would leave a tail of "o" behind. The mode must also go
         // from 0644 to 0600.
         test::spit(f.dir / "old", std::string(5000, 'o'));
         ::chmod((f.dir / "old").c_str(), 0644);
         return f.dir / "old";
       },
       ""},
      {"a link to a file",
       [](UserFiles& f) {
         fs::create_symlink(f.outside, f.dir / "link");
         return f.dir / "link";
       },
       uf::kNotAFile},
      {"a dangling link",
       [](UserFiles& f) {
         fs::create_symlink(f.data.root() / "nowhere", f.dir / "dangling");
         return f.dir / "dangling";
       },
       uf::kNotAFile},
      {"a pipe with a reader",
       [](UserFiles& f) {
         ::mkfifo((f.dir / "fifo").c_str(), 0600);
         return f.dir / "fifo";
       },
       uf::kNotAFile},
      {"a device", [](UserFiles&) { return fs::path("/dev/null"); }, uf::kNotAFile},
      {"a folder",
       [](UserFiles& f) {
         fs::create_directories(f.dir / "folder");
         return f.dir / "folder";
       },
       std::strerror(EISDIR)},
      {"a missing folder", [](UserFiles& f) { return f.dir / "missing" / "f"; }, std::strerror(ENOENT)},
  };
  for (const auto& w : writers()) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(w.name) + " to " + c.what);
      // The folder is emptied for each pair, because the cases create the same names again and
      // create_symlink throws when the name is already taken.
      fs::remove_all(dir);
      fs::create_directories(dir);
      const fs::path dest = c.make(*this);
      // A reader that would receive whatever is written into the pipe.
      const int reader = fs::exists(dir / "fifo") ? ::open((dir / "fifo").c_str(), O_RDONLY | O_NONBLOCK) : -1;
      // The reading end is already open here, so a writer that opened the pipe would not block but
      // get its bytes through, and the read below would find them.
      auto r = w.write(*this, dest);
      if (c.cause.empty()) {
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(test::slurp(dest), kBytes);
        EXPECT_EQ(test::mode_of(dest), 0600u);
      } else {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), w.prefix + c.cause);
      }
      // Checked after every case and not just the link ones, as the target has to stay the same
      // through the whole run.
      EXPECT_EQ(test::slurp(outside), "outside");
      EXPECT_EQ(test::mode_of(outside), 0644u);
      // Opening a dangling link for creation would make its target appear, so the missing target
      // shows that the link was not followed.
      EXPECT_FALSE(fs::exists(data.root() / "nowhere"));
      if (reader >= 0) {
        char buf[64];
        // A read gives 0 when no writer has the pipe open, and -1 when one has it open but sent
        // nothing. Only a positive count would mean that bytes came through.
        EXPECT_LE(::read(reader, buf, sizeof buf), 0);  // nothing arrived
        ::close(reader);
      }
      if (fs::exists(dir)) {
        // The list holds the names that the cases themselves create. A temporary file would stand
        // out, and so would a "missing" folder that a writer had created on its own.
        EXPECT_TRUE(strays(dir, {"new", "old", "link", "dangling", "fifo", "folder"}).empty());
      }
    }
  }
  // A writer that set its 0600 on the device would show here when the tests run with the rights to
  // do so.
  EXPECT_EQ(test::mode_of("/dev/null"), 0666u);
}

// The program's own files in its data folder, however the path spells the
// folder: no writer replaces one (the vault would be lost, a new lock file
// would let a second copy in), and each says why.
TEST_F(UserFiles, WritersRefuseTheProgramsOwnFiles) {
  ASSERT_TRUE(v::vault_path(h.app()));
  const fs::path app = data.app_dir();
  // The inode is kept beside the content because a file replaced by a rename can hold the same
  // bytes and still be another file. A lock held on the old inode would then no longer guard the
  // name.
  std::map<std::string, std::pair<std::string, ino_t>> before;
  for (const char* name : uf::kOwnFileNames) {
    test::spit(app / name, std::string("own ") + name);
    struct stat st {};
    ASSERT_EQ(::stat((app / name).c_str(), &st), 0);
    before[name] = {test::slurp(app / name), st.st_ino};
  }
  // The spellings below reach the same folder directly, by way of "..", through this linked
  // directory, with a doubled slash and with a "." in the middle. A plain comparison of path
  // strings would miss all but the first.
  fs::create_directory_symlink(app, dir / "to-data");
  const std::function<fs::path(const char*)> spellings[] = {
      [&](const char* n) { return app / n; },
      [&](const char* n) { return dir / ".." / app.filename() / n; },
      [&](const char* n) { return dir / "to-data" / n; },
      [&](const char* n) { return fs::path(app.string() + "//" + n); },
      [&](const char* n) { return fs::path(app.string() + "/./" + n); },
  };
  for (const Writer& w : writers()) {
    for (const char* name : uf::kOwnFileNames) {
      for (const auto& spell : spellings) {
        const fs::path p = spell(name);
        auto r = w.write(*this, p);
        ASSERT_FALSE(r) << w.name << " wrote " << p;
        // This error stands alone, without the prefix that the writer puts before other causes.
        EXPECT_EQ(r.error(), "error.userFile.ownFile") << w.name << " " << p;
      }
    }
    // A link at the chosen name is never followed, to an own file least of all.
    fs::create_symlink(app / "vault.kelvo.lock", dir / "lock-link");
    // The link itself is the destination here, so the answer is the one for things that are not
    // files, prefix included, and not the one for own files.
    auto r = w.write(*this, dir / "lock-link");
    ASSERT_FALSE(r) << w.name;
    EXPECT_EQ(r.error(), w.prefix + uf::kNotAFile) << w.name;
    // The link goes away so that the next writer can create it again under the same name.
    fs::remove(dir / "lock-link");
  }
  for (const auto& [name, was] : before) {
    struct stat st {};
    ASSERT_EQ(::stat((app / name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_ino, was.second) << name;
    EXPECT_EQ(test::slurp(app / name), was.first) << name;
  }
  // The loop above found every own file in place, so an equal count means that no temporary file
  // was left in the data folder either.
  EXPECT_EQ(strays(app, {}).size(), std::size(uf::kOwnFileNames));
  // A like-named file elsewhere is an ordinary destination.
  for (const Writer& w : writers()) EXPECT_TRUE(w.write(*this, dir / "vault.kelvo.lock")) << w.name;
}

TEST_F(UserFiles, AFullDiskLeavesTheDestinationAsItWas) {
  ASSERT_TRUE(v::vault_path(h.app()));
  test::spit(data.vault(), kBytes);
  for (const auto& w : writers()) {
    SCOPED_TRACE(w.name);
    const fs::path dest = dir / "existing";
    test::spit(dest, "previous content");
    ::chmod(dest.c_str(), 0644);
    // Declared outside the block so that the answer outlives the limit. The limit has to be gone
    // before the next round, whose spit writes 16 bytes.
    kelvo::Result<json> r = json();
    {
      // With room for 4 of the 14 bytes, the writer fails in the middle of the content and not
      // when it creates the file, which is the moment when a half-written destination could arise.
      FileSizeLimit full(4);
      r = w.write(*this, dest);
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), w.prefix + std::strerror(EFBIG));
    EXPECT_EQ(test::slurp(dest), "previous content");
    EXPECT_EQ(test::mode_of(dest), 0644u);
    EXPECT_TRUE(strays(dir, {"existing"}).empty());
  }
}

TEST_F(UserFiles, ReadersRefuseLinksPipesDevicesAndHugeFiles) {
  ASSERT_TRUE(v::vault_path(h.app()));
  const std::string vault = sealed("pw");
  test::spit(data.root() / "vault-copy.kelvo", vault);
  // The link leads to a vault that opens with this password, so a refusal can only come from the
  // link and not from the content.
  fs::create_symlink(data.root() / "vault-copy.kelvo", dir / "link.kelvo");
  ::mkfifo((dir / "fifo").c_str(), 0600);
  // Sparse: no disk is used, the size alone is over the bound.
  for (auto [name, size] : {std::pair{"huge", uf::kMaxFileBytes + 1}, std::pair{"at-bound", uf::kMaxFileBytes}}) {
    const int fd = ::open((dir / name).c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
  }

  // Each source goes to the key file reader, to the import and to the adoption. The readable vault
  // comes first, so every refusal after it also has to leave an adopted vault and an open session
  // alone.
  struct Case {
    fs::path source;
    std::string key_file;  // read_key_file's answer
    std::string vault;     // the import's and the adoption's answer; empty: opens
  } cases[] = {
      {data.root() / "vault-copy.kelvo", "", ""},
      {dir / "link.kelvo", "error.keyFile.notAFile", v::kVaultNotAFile},
      {dir / "fifo", "error.keyFile.notAFile", v::kVaultNotAFile},
      {"/dev/zero", "error.keyFile.notAFile", v::kVaultNotAFile},
      {dir / "huge", "error.keyFile.tooLarge", v::kVaultTooLarge},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source.string());
    auto key = kelvo::key_file::read_key_file(c.source.string());
    if (c.key_file.empty()) {
      EXPECT_TRUE(key) << key.error();
    } else {
      // If a source is accepted by mistake, the word "read" takes the place of the error, so the
      // comparison fails with a clear text and error() is not called on a success.
      EXPECT_EQ(key ? "read" : key.error(), c.key_file);
    }
    auto imported = v::vault_try_import(c.source.string(), "pw");
    auto adopted = v::vault_adopt_imported(h.app(), session, c.source.string(), "pw");
    if (c.vault.empty()) {
      EXPECT_TRUE(imported) << imported.error();
      EXPECT_TRUE(adopted) << adopted.error();
    } else {
      EXPECT_EQ(imported ? "imported" : imported.error(), c.vault);
      EXPECT_EQ(adopted ? "adopted" : adopted.error(), c.vault);
    }
    EXPECT_FALSE(fs::exists(data.sibling(".candidate")));
  }
  // The adopted file equals the source byte for byte, so adoption copies the sealed vault as it is
  // and does not seal it anew.
  EXPECT_EQ(test::slurp(data.vault()), vault);  // only the readable source was adopted
  EXPECT_TRUE(session.current_key_copy());
  // The vault file itself is read with the same bound.
  fs::rename(dir / "huge", data.vault());
  auto unlocked = v::vault_unlock(h.app(), session, "pw");
  EXPECT_EQ(unlocked ? "unlocked" : unlocked.error(), v::kVaultTooLarge);
  // A file at the bound is read whole; it is just not a vault.
  auto at_bound = v::vault_try_import((dir / "at-bound").string(), "pw");
  ASSERT_FALSE(at_bound);
  EXPECT_EQ(at_bound.error(), v::kNotAVault);
}

TEST(UserFileReader, SizeBoundHoldsWhateverTheFileClaims) {
  test::TempDataDir data;
  const fs::path p = data.root() / "ten";
  test::spit(p, "0123456789");
  uf::Fault fault = uf::Fault::None;
  // The bound is inclusive: ten bytes pass with a bound of 10 and fail with 9. An empty file
  // passes even with a bound of 0.
  EXPECT_EQ(uf::read_user_file(p, 10).value(), "0123456789");
  EXPECT_EQ(uf::read_user_file(p, 9, &fault).error(), uf::kTooLarge);
  EXPECT_EQ(fault, uf::Fault::TooLarge);
  test::spit(p, "");
  EXPECT_EQ(uf::read_user_file(p, 0).value(), "");
  // Files that report no size and have content: read to their end, within the bound.
  auto status = uf::read_user_file("/proc/self/status", uf::kMaxFileBytes);
  ASSERT_TRUE(status) << status.error();
  EXPECT_NE(status->find("Name:"), std::string::npos);
  // Files under /proc report a size of 0, so a check of the reported size alone would let this one
  // through. The bound has to hold for the bytes actually read.
  EXPECT_EQ(uf::read_user_file("/proc/self/status", 10, &fault).error(), uf::kTooLarge);
  EXPECT_EQ(uf::read_user_file(data.root() / "missing", 10, &fault).error(), std::strerror(ENOENT));
  // The fault still held TooLarge from the call before, so this also shows that each failure sets
  // it anew.
  EXPECT_EQ(fault, uf::Fault::System);
}

TEST_F(UserFiles, AFailedAdoptionCopyLeavesNoCandidate) {
  ASSERT_TRUE(v::vault_path(h.app()));
  const fs::path source = data.root() / "other.kelvo";
  // The filler alone is 20000 bytes, well over the 8192 allowed below, so the copy starts and then
  // breaks off partway.
  test::spit(source, sealed("pw", std::string(20000, 'f')));
  kelvo::Result<json> r = json();
  {
    FileSizeLimit full(8192);
    r = v::vault_adopt_imported(h.app(), session, source.string(), "pw");
  }
  ASSERT_FALSE(r);
  // EFBIG is reported with the same noSpace cause as a full disk, after the step and the system's
  // text.
  EXPECT_EQ(r.error(), std::string("copy: ") + std::strerror(EFBIG) + "|cause=noSpace");
  EXPECT_FALSE(fs::exists(data.sibling(".candidate")));
  EXPECT_FALSE(fs::exists(data.vault()));
  // The same source is adopted once the limit is gone, so the failed attempt left nothing behind
  // that blocks the next one.
  EXPECT_TRUE(v::vault_adopt_imported(h.app(), session, source.string(), "pw"));
}

TEST_F(UserFiles, CreateForgetsTheDriveRecordOnlyOnceTheVaultIsInPlace) {
  const fs::path record = data.app_dir() / "sync_config.json";
  ASSERT_TRUE(v::vault_path(h.app()));
  test::spit(record, R"({"fileId":"drive-file"})");
  {
    json d = test::kEmptyPayload;
    FileSizeLimit full(16);
    // delete_sync_record is passed in for vault_create to call. The "write tmp: " error shows that
    // the create stopped before the vault was in place, and the record must then still exist,
    // since it belongs to the state before the create.
    auto r = v::vault_create(h.app(), session, "correct horse", d, kelvo::google_drive::delete_sync_record);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::string("write tmp: ") + std::strerror(EFBIG) + "|cause=noSpace");
  }
  EXPECT_TRUE(fs::exists(record));
  EXPECT_FALSE(fs::exists(data.vault()));
  EXPECT_FALSE(session.current_key_copy());

  // A record that cannot be removed: the new vault does not stay either.
  fs::remove(record);
  // A directory under the record's name cannot be removed as a file, which gives EISDIR. The vault
  // is already written by then, so the create has to take it back and leave the session closed.
  fs::create_directories(record / "inner");
  json d = test::kEmptyPayload;
  auto r = v::vault_create(h.app(), session, "correct horse", d, kelvo::google_drive::delete_sync_record);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), std::string("remove: ") + std::strerror(EISDIR));
  EXPECT_FALSE(fs::exists(data.vault()));
  EXPECT_FALSE(session.current_key_copy());

  fs::remove_all(record);
  test::spit(record, "{}");
  // Filled again so that this create does not depend on what the one before left in d.
  d = test::kEmptyPayload;
  ASSERT_TRUE(v::vault_create(h.app(), session, "correct horse", d, kelvo::google_drive::delete_sync_record));
  EXPECT_FALSE(fs::exists(record));
  EXPECT_TRUE(session.current_key_copy());
}

namespace {

// Names each call in order, by the file's name or "dir" for the directory.
struct Watch : kelvo::FileCalls {
  std::vector<std::string> calls;
  std::map<int, std::string> names;
  int open(const char* p, int flags, mode_t mode) override {
    const int fd = FileCalls::open(p, flags, mode);
    // Seven characters keep the ".kelvo-" that starts the temporary file's name and drop the rest,
    // so the expected list needs no exact name.
    const std::string name = (flags & O_DIRECTORY) ? "dir" : fs::path(p).filename().string().substr(0, 7);
    calls.push_back("open " + name);
    // fsync gets only a descriptor, so its name is remembered here. When a closed number is used
    // again, the newer name replaces the older one.
    if (fd >= 0) names[fd] = name;
    return fd;
  }
  int fsync(int fd) override {
    calls.push_back("fsync " + names[fd]);
    return FileCalls::fsync(fd);
  }
  int rename(const char* a, const char* b) override {
    calls.push_back("rename " + fs::path(a).filename().string().substr(0, 7) + " " + fs::path(b).filename().string());
    return FileCalls::rename(a, b);
  }
};

}  // namespace

TEST(UserFileWriter, TheCopyAndItsDirectoryAreFlushedBeforeTheAnswer) {
  test::TempDataDir data;
  const fs::path dest = data.root() / "kelvo-vault.kelvo";
  test::spit(dest, "older copy");
  Watch calls;
  const std::string bytes = "sealed";
  ASSERT_TRUE(uf::write_user_file(data.app_dir(), dest, v::as_bytes(bytes), nullptr, calls));
  // The content is flushed before the rename, so that after a crash the name cannot lead to a file
  // whose bytes never reached the disk. The directory is flushed after it, since the rename itself
  // is a change to the directory and could otherwise be lost although success was reported.
  EXPECT_EQ(calls.calls, (std::vector<std::string>{"open .kelvo-", "fsync .kelvo-", "rename .kelvo- kelvo-vault.kelvo",
                                                   "open dir", "fsync dir"}));
  EXPECT_EQ(test::slurp(dest), "sealed");
}
