/*
 * Drives the vault commands against a private data directory and looks at both their replies and
 * the files they leave. SetUp has the harness serve the commands and keeps the session and drive
 * states they use, so a test can send a command and then ask the same session whether it is open.
 * Commands go out through call, which ok and fails wrap with the expected outcome. The file
 * helpers go around the commands and read or write the vault directly, to set up or check what a
 * command alone could not show.
 */
#pragma once
// The vault commands driven through the dispatcher as the page sends them:
// an application with a private data directory and its replies read back.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <functional>
#include <string>
#include <vector>

#include "common/user_files.hpp"
#include "harness.hpp"
#include "key_file/key_file.hpp"
#include "lib/commands.hpp"
#include "lib/states.hpp"
#include "process.hpp"
#include "vault/crypto.hpp"
#include "vault/envelope.hpp"
#include "vault/files.hpp"
#include "vault_app.hpp"
#include "vault_helpers.hpp"

namespace test::vault_cmds {

namespace fs = std::filesystem;
namespace v = kelvo::vault;
using kelvo::shell::Json;

inline const Json kEmpty = {{"entries", Json::array()}, {"settings", Json::object()}};

// The keys of the entry are out of byte order, with "zeta" before "alpha", so a reply that sorts
// them can be told from one that keeps them as sent.
inline Json payload(const std::string& tag) {
  return {{"entries", {{{"id", tag}, {"password", "pw-" + tag}, {"zeta", 1}, {"alpha", 2}}}},
          {"settings", {{"theme", "dark"}}},
          {"notes", Json::array()}};
}

struct VaultCommands : ::testing::Test {
  test::EnvGuard env;  // put back after everything below is gone
  test::TempDataDir data;
  test::Harness h;
  std::shared_ptr<kelvo::vault::VaultSession> session;
  std::shared_ptr<kelvo::google_drive::GoogleDriveState> drive;

  void SetUp() override {
    // Never reach a real keyring from these tests.
    env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kelvo-test-bus");
    const auto states = test::serve_vault_commands(h);
    session = states.session;
    drive = states.drive;
  }

  test::Reply call(const std::string& cmd, const Json& args = Json::object()) { return h.call(cmd, args); }
  // A failed ASSERT leaves only this helper. The calling test is marked as failed but runs on, so
  // its later checks may fail as a result.
  void ok(const std::string& cmd, const Json& args = Json::object()) {
    auto r = call(cmd, args);
    ASSERT_TRUE(r.ok) << cmd << ": " << r.value.dump();
  }
  // Gives back the error text for the caller to compare. A reply that is not a string is dumped as
  // JSON, so a wrong kind of answer shows up in the comparison.
  std::string fails(const std::string& cmd, const Json& args = Json::object()) {
    auto r = call(cmd, args);
    EXPECT_FALSE(r.ok) << cmd << " answered " << r.value.dump();
    return r.value.is_string() ? r.value.get<std::string>() : r.value.dump();
  }
  void create(const std::string& password = "correct horse", const Json& data = payload("a")) {
    ok("vault_create", {{"password", password}, {"data", data}});
  }
  bool unlocked() { return session->current_key_copy().ok(); }
  v::Envelope envelope(const fs::path& p) { return v::read_envelope(p).value(); }
  fs::path file(const char* suffix = "") { return data.sibling(suffix); }
  fs::path app_file(const char* name) { return data.app_dir() / name; }

  // A vault sealed with chosen parameters, written straight to the file.
  void write_vault(const v::KdfParams& params, const std::string& password, const Json& data) {
    // The file may be written before any command has run, so the directory cannot be taken for
    // granted.
    fs::create_directories(data_dir());
    const v::Salt salt = v::random_bytes();
    auto key = v::derive_key(v::as_bytes(password), salt, params).value();
    auto s = v::encrypt(key, v::as_bytes(data.dump())).value();
    ASSERT_TRUE(v::write_envelope(file(), v::build_envelope(salt, s.nonce, s.ciphertext, params)));
  }
  fs::path data_dir() { return data.app_dir(); }

  void listen(const std::string& event) {
    h.send({{"id", 9999}, {"cmd", "shell:event|listen"}, {"args", {{"event", event}, {"handler", 1}}}});
    h.flush();
  }
  int count_events(const std::string& event) {
    int n = 0;
    // A script adds at most one, however often the event's name stands in it.
    for (const auto& s : h.flush()) n += s.find("event(\"" + event + "\"") != std::string::npos;
    return n;
  }
  // The raw reply script of one call, for key-order checks.
  std::string raw_reply(const std::string& cmd, const Json& args) {
    h.send({{"id", 7777}, {"cmd", cmd}, {"args", args}});
    for (const auto& s : h.flush()) {
      // The comma ends the number, so a reply to a longer id such as 77770 does not match.
      if (s.find("reply(7777,") != std::string::npos) return s;
    }
    return "";
  }
};

}  // namespace test::vault_cmds
