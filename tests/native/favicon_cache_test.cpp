// The icon cache file through its four commands: what is written, what reads
// as empty, when the file is rewritten, and the poisoned lock.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "favicon_cache/favicon_cache.hpp"
#include "harness.hpp"
#include "lib/commands.hpp"
#include "lib/states.hpp"
#include "vault_helpers.hpp"

namespace {

using kelvo::shell::Json;

// Gives each test its own data folder and harness. Most steps call the commands by name through
// the dispatcher, while read and write go straight to the file, to plant contents or to compare
// exact bytes.
struct FaviconCache : ::testing::Test {
  test::TempDataDir data;
  test::Harness h;
  std::shared_ptr<kelvo::lib::FaviconCacheLock> lock;

  void SetUp() override {
    h.bridge().set_dispatcher(kelvo::lib::dispatch);
    // The commands use this same managed state, so a test holding the pointer sees the poisoned
    // flag they see.
    lock = h.manage<kelvo::lib::FaviconCacheLock>();
    h.manage<kelvo::lib::GlobeHash>();
  }

  std::filesystem::path file() const { return data.app_dir() / "favicons.json"; }
  std::filesystem::path tmp() const { return data.app_dir() / "favicons.json.tmp"; }

  std::string read(const std::filesystem::path& p) const {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void write(const std::filesystem::path& p, const std::string& text) const {
    // The app folder may not exist yet when a test plants a file before any set;
    // create_directories accepts one that does.
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  // Tells whether the file was rewritten: a write goes to the tmp file and is renamed over the old
  // one, which gives the path another inode. 0 means there is no file.
  ino_t inode() const {
    struct stat st {};
    return ::stat(file().c_str(), &st) == 0 ? st.st_ino : 0;
  }

  // For commands that answer null on success, so a value returned by mistake fails as well.
  void ok(const std::string& cmd, const Json& args = Json::object()) {
    auto r = h.call(cmd, args);
    EXPECT_TRUE(r.ok) << cmd << ": " << r.value.dump();
    EXPECT_EQ(r.value, nullptr) << cmd;
  }
  Json load() {
    auto r = h.call("favicon_cache_load");
    EXPECT_TRUE(r.ok) << r.value.dump();
    return r.value;
  }
};

TEST_F(FaviconCache, SetWritesCompactVersionFirstPrivateFile) {
  // A domain that is blank after trimming is a success that does nothing; not even an empty file
  // appears.
  ok("favicon_cache_set", {{"domain", "   "}, {"dataUrl", "data:x"}});
  EXPECT_FALSE(std::filesystem::exists(file()));
  ok("favicon_cache_set", {{"domain", "  b.test \t"}, {"dataUrl", "data:image/png;base64,AA=="}});
  ok("favicon_cache_set", {{"domain", "a.test"}, {"dataUrl", "not a data url"}});
  // Names are trimmed and come out sorted, so a.test stands before b.test although it was set
  // later. The data URL is stored as given, with no check of its form.
  EXPECT_EQ(read(file()),
            R"({"version":1,"domains":{"a.test":"not a data url","b.test":"data:image/png;base64,AA=="}})");
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  // Only the owner may read or write the file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(std::filesystem::exists(tmp()));
  EXPECT_EQ(load(), (Json{{"a.test", "not a data url"}, {"b.test", "data:image/png;base64,AA=="}}));
}

TEST_F(FaviconCache, UnusableFilesReadEmptyAndAreReplacedByTheNextSet) {
  // Anything but the number 1 as version, `domains` missing or not an object of strings, text
  // after the value, or bytes that are not UTF-8 makes the whole file unusable. One bad value is
  // enough: {"a.test":7} is not read in part.
  const std::string bad[] = {
      R"({"version":2,"domains":{"a.test":"data:x"}})",
      R"({"version":"1","domains":{"a.test":"data:x"}})",
      R"({"version":-1,"domains":{}})",
      R"({"version":1})",
      R"({"domains":{"a.test":"data:x"}})",
      R"({"version":1,"domains":["a.test"]})",
      R"({"version":1,"domains":{"a.test":7}})",
      R"([{"version":1,"domains":{}}])",
      R"({"version":1,"domains":{}} {})",
      "not json",
      "{\"version\":1,\"domains\":{\"caf\xe9\":\"data:x\"}}",
      "",
  };
  for (const auto& text : bad) {
    write(file(), text);
    EXPECT_EQ(load(), Json::object()) << text;
  }
  // Other keys are ignored.
  write(file(), R"({"extra":true,"domains":{"a.test":"data:a"},"version":1})");
  EXPECT_EQ(load(), (Json{{"a.test", "data:a"}}));
  write(file(), R"({"version":2,"domains":{"old.test":"data:old"}})");
  // The old entries are not merged: a version 2 file counts as empty, so only new.test is in the
  // result.
  ok("favicon_cache_set", {{"domain", "new.test"}, {"dataUrl", "data:new"}});
  EXPECT_EQ(read(file()), R"({"version":1,"domains":{"new.test":"data:new"}})");
  // A folder where the file should be reads as empty too.
  std::filesystem::remove(file());
  std::filesystem::create_directory(file());
  EXPECT_EQ(load(), Json::object());
}

TEST_F(FaviconCache, RetainRewritesOnlyWhenSomethingGoes) {
  // With no file there is nothing to drop, and none is created.
  ok("favicon_cache_retain", {{"domains", Json::array()}});
  EXPECT_FALSE(std::filesystem::exists(file()));
  ok("favicon_cache_set", {{"domain", "a.test"}, {"dataUrl", "data:a"}});
  ok("favicon_cache_set", {{"domain", "b.test"}, {"dataUrl", "data:b"}});
  const ino_t before = inode();
  // Neither the order of the names nor c.test, which is not cached, is a reason to write.
  ok("favicon_cache_retain", {{"domains", {"b.test", "a.test", "c.test"}}});
  EXPECT_EQ(inode(), before);
  // Exact names only: no trimming, case counts.
  ok("favicon_cache_retain", {{"domains", {" a.test", "B.test", "b.test"}}});
  EXPECT_EQ(read(file()), R"({"version":1,"domains":{"b.test":"data:b"}})");
  // Dropping the last entry leaves a valid file with no domains; it does not delete the file.
  ok("favicon_cache_retain", {{"domains", Json::array()}});
  EXPECT_EQ(read(file()), R"({"version":1,"domains":{}})");
}

TEST_F(FaviconCache, ClearRemovesBothFilesAndNeverFails) {
  ok("favicon_cache_clear");
  ok("favicon_cache_set", {{"domain", "a.test"}, {"dataUrl", "data:a"}});
  // Stands in for a write that was cut off before its rename; clear has to remove it as well.
  write(tmp(), "left over");
  ok("favicon_cache_clear");
  EXPECT_FALSE(std::filesystem::exists(file()));
  EXPECT_FALSE(std::filesystem::exists(tmp()));
  EXPECT_EQ(load(), Json::object());
}

// Writes that fail at a chosen call, or throw out of the command.
struct FailingFileCalls : kelvo::FileCalls {
  // Can be changed between calls, so one object serves every failure. Calls not chosen to fail go
  // through to the real ones.
  enum class Fail { none, open, write, rename, throw_in_write } fail = Fail::none;
  int open(const char* p, int f, mode_t m) override {
    // The comma sets errno first and then returns -1, as a failing system call does; the error
    // text is built from that errno.
    if (fail == Fail::open) return errno = EACCES, -1;
    return kelvo::FileCalls::open(p, f, m);
  }
  ssize_t write(int fd, const void* p, std::size_t n) override {
    if (fail == Fail::write) return errno = ENOSPC, -1;
    if (fail == Fail::throw_in_write) throw std::runtime_error("cut short");
    return kelvo::FileCalls::write(fd, p, n);
  }
  int rename(const char* a, const char* b) override {
    if (fail == Fail::rename) return errno = EXDEV, -1;
    return kelvo::FileCalls::rename(a, b);
  }
};

TEST_F(FaviconCache, FailedWritesLeaveTheFileAndAThrowPoisonsTheLock) {
  ok("favicon_cache_set", {{"domain", "a.test"}, {"dataUrl", "data:a"}});
  const std::string kept = read(file());
  // Built from the members of the managed lock, so poisoning through it shows in lock->poisoned
  // and in the commands. Calling the functions directly is what lets the test pass its own file
  // calls.
  kelvo::favicon_cache::CacheLock held{lock->lock, lock->poisoned};
  FailingFileCalls calls;
  struct Case {
    FailingFileCalls::Fail fail;
    std::string error;
  };
  // The message names the step and then the system's text for errno: ENOSPC in write gives "write
  // tmp: No space left on device".
  for (const auto& c : {Case{FailingFileCalls::Fail::open, "write tmp: Permission denied"},
                        Case{FailingFileCalls::Fail::write, "write tmp: No space left on device"},
                        Case{FailingFileCalls::Fail::rename, "rename: Invalid cross-device link"}}) {
    calls.fail = c.fail;
    auto r = kelvo::favicon_cache::cache_set(h.app(), held, "b.test", "data:b", calls);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(read(file()), kept);
    // An empty keep list has to drop a.test, so retain must write and meets the same failure.
    auto retain = kelvo::favicon_cache::cache_retain(h.app(), held, {}, calls);
    ASSERT_FALSE(retain);
    EXPECT_EQ(retain.error(), c.error);
  }
  // Failures returned as errors leave the lock usable; the exception below is what poisons it.
  EXPECT_FALSE(lock->poisoned);

  calls.fail = FailingFileCalls::Fail::throw_in_write;
  EXPECT_THROW((void)kelvo::favicon_cache::cache_set(h.app(), held, "b.test", "data:b", calls), std::runtime_error);
  EXPECT_TRUE(lock->poisoned);
  // Once poisoned, every command that changes the cache refuses, even clear, which otherwise
  // succeeds with no file there.
  for (auto [cmd, args] : {std::pair<const char*, Json>{"favicon_cache_set", {{"domain", "c.test"}, {"dataUrl", "d"}}},
                           {"favicon_cache_retain", {{"domains", Json::array()}}},
                           {"favicon_cache_clear", Json::object()}}) {
    auto r = h.call(cmd, args);
    EXPECT_FALSE(r.ok) << cmd;
    EXPECT_EQ(r.value, "favicon cache lock poisoned") << cmd;
  }
  // Reading takes no lock.
  EXPECT_EQ(load(), (Json{{"a.test", "data:a"}}));
  // A blank domain answers before the lock is looked at.
  ok("favicon_cache_set", {{"domain", " "}, {"dataUrl", "d"}});
}

TEST_F(FaviconCache, FetchFaviconAnswersNullForABlankDomain) {
  // Both are blank once trimmed. The answer is a success holding null, not an error.
  for (const char* d : {"", "  \t"}) {
    auto r = h.call("fetch_favicon", {{"domain", d}});
    EXPECT_TRUE(r.ok) << d;
    EXPECT_EQ(r.value, nullptr) << d;
  }
}

}  // namespace
