#pragma once
// A copy of the program's command surface wired to the loopback Google: the
// dispatcher, the states, the instance lock (or not), the Drive state pointed
// at the fake, the refresh token in the private test keyring, and the events
// the page would receive.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_google.hpp"
#include "google_drive/keyring.hpp"
#include "google_drive/sync_config.hpp"
#include "harness.hpp"
#include "instance_lock/instance_lock.hpp"
#include "keyring_lock.hpp"
#include "lib/commands.hpp"
#include "lib/states.hpp"
#include "process.hpp"
#include "vault/crypto.hpp"
#include "vault/envelope.hpp"
#include "vault/files.hpp"
#include "vault_helpers.hpp"

// Its own namespace: other Drive test fixtures have types of the same names.
namespace test::cmds {

namespace fs = std::filesystem;
using kelvo::shell::Json;

inline bool keyring_up() { return std::getenv("KELVO_TEST_KEYRING") != nullptr; }

// A vault file's bytes: `payload` sealed under `password` (cheap derivation:
// these stand for copies made elsewhere).
inline std::string seal_with(const kelvo::vault::Key& key, const kelvo::vault::Salt& salt,
                             const kelvo::vault::KdfParams& params, const Json& payload) {
  namespace v = kelvo::vault;
  auto s = v::encrypt(key, v::as_bytes(payload.dump())).value();
  return v::serialize_envelope(v::build_envelope(salt, s.nonce, s.ciphertext, params)).value();
}
inline std::string seal(const std::string& password, const Json& payload,
                        const kelvo::vault::KdfParams& params = {64, 1, 1}) {
  namespace v = kelvo::vault;
  const v::Salt salt = v::random_bytes();
  auto key = v::derive_key(v::as_bytes(password), salt, params).value();
  return seal_with(key, salt, params, payload);
}
// New contents under the same key as an existing vault file (as another
// device with the same vault would write them).
inline std::string reseal_like(const fs::path& vault_file, const std::string& password, const Json& payload) {
  namespace v = kelvo::vault;
  auto env = v::read_envelope(vault_file).value();
  auto salt = env.salt_bytes().value();
  auto key = v::derive_key(v::as_bytes(password), salt, env.kdf_params).value();
  return seal_with(key, salt, env.kdf_params, payload);
}

inline Json vault_payload(const std::string& tag) {
  return {{"entries", {{{"id", tag}, {"name", "entry " + tag}, {"password", "pw-" + tag}}}},
          {"notes", Json::array()},
          {"settings", {{"theme", "dark"}}}};
}

struct Event {
  std::string name;
  Json payload;
};

inline const std::vector<std::string>& drive_events() {
  static const std::vector<std::string> names = {
      "gdrive:uploaded",        "gdrive:pulled",       "gdrive:remote-changed",
      "gdrive:remote-vanished", "gdrive:auth-revoked", "gdrive:conflict-on-connect",
      "gdrive:disconnected",
  };
  return names;
}

// One running copy of the program, as far as the Drive commands go.
class DriveApp {
 public:
  DriveApp(fake_google::FakeGoogle& google, const std::string& ca_file, bool take_lock = true) {
    h.bridge().set_dispatcher(kelvo::lib::dispatch);
    session = h.manage<kelvo::vault::VaultSession>();
    drive = h.manage<kelvo::google_drive::GoogleDriveState>();
    h.manage<kelvo::lib::FaviconCacheLock>();
    auto lock = h.manage<kelvo::instance_lock::InstanceLockState>();
    holds_lock = take_lock && kelvo::instance_lock::install(h.app(), *lock);
    point_at(*drive, google, ca_file);
    int handler = 1;
    for (const auto& e : drive_events()) {
      h.send({{"id", 90000 + handler}, {"cmd", "shell:event|listen"}, {"args", {{"event", e}, {"handler", handler}}}});
      ++handler;
    }
    h.flush();
  }

  static void point_at(kelvo::google_drive::GoogleDriveState& drive, fake_google::FakeGoogle& google,
                       const std::string& ca_file) {
    drive.config.client_id = google.options().client_id;
    drive.config.client_secret = google.options().client_secret;
    drive.config.token_url = google.token_url();
    drive.config.auth_url = google.auth_url();
    drive.config.files_url = google.base_url() + "/drive/v3/files";
    drive.config.upload_url = google.base_url() + "/upload/drive/v3/files";
    drive.config.net.trust_file = ca_file;
    drive.config.retry_base = std::chrono::milliseconds(5);
    drive.config.retry_cap = std::chrono::milliseconds(20);
  }

  Reply call(const std::string& cmd, const Json& args = Json::object()) {
    auto r = h.call(cmd, args);
    collect();
    return r;
  }
  // Sends without waiting; `wait` picks the answer up later.
  void send(std::uint64_t id, const std::string& cmd, const Json& args = Json::object()) {
    h.send({{"id", id}, {"cmd", cmd}, {"args", args}});
  }
  // Leaves the other scripts in place: answers still awaited stay there.
  Reply wait(std::uint64_t id) { return h.wait_reply(id); }

  // Every event received so far, in order; `take` empties the list.
  std::vector<Event> take_events() {
    collect();
    return std::exchange(events_, {});
  }
  int count(const std::string& name) {
    collect();
    int n = 0;
    for (const auto& e : events_) n += e.name == name;
    return n;
  }

  bool unlocked() { return session->current_key_copy().ok(); }

  Harness h;
  std::shared_ptr<kelvo::vault::VaultSession> session;
  std::shared_ptr<kelvo::google_drive::GoogleDriveState> drive;
  bool holds_lock = false;

 private:
  void collect() {
    static const std::regex re("^window\\.__KELVO_IPC__&&window\\.__KELVO_IPC__\\.event\\(\"([^\"]+)\",(.*)\\);$");
    for (const auto& s : h.flush()) {
      if (s.size() > 4096) continue;  // replies carrying a whole vault
      std::smatch m;
      if (std::regex_match(s, m, re)) events_.push_back({m[1], Json::parse(m[2].str())});
    }
  }
  std::vector<Event> events_;
};

// The test's data directory, the fake, the keyring's turn and one copy.
struct DriveFixture : ::testing::Test {
  TempDataDir data;
  std::unique_ptr<KeyringLock> turn;
  std::unique_ptr<fake_google::FakeGoogle> google;
  std::unique_ptr<DriveApp> app;
  std::string ca_file;

  void SetUp() override {
    if (!keyring_up()) GTEST_SKIP() << "no private keyring; run through tests/native/with_keyring.sh";
    turn = std::make_unique<KeyringLock>();
    (void)kelvo::google_drive::delete_refresh_token();
    ca_file = (data.root() / "google-ca.pem").string();
    fake_google::FakeGoogle::Options o;
    o.ca_file = ca_file;
    google = std::make_unique<fake_google::FakeGoogle>(o);
    app = std::make_unique<DriveApp>(*google, ca_file);
    ASSERT_TRUE(app->holds_lock);
  }
  // A new device: empty data directory, empty Drive, no refresh token.
  void fresh() {
    app.reset();
    google.reset();
    std::error_code ec;
    fs::remove_all(data.app_dir(), ec);
    (void)kelvo::google_drive::delete_refresh_token();
    fake_google::FakeGoogle::Options o;
    o.ca_file = ca_file;
    google = std::make_unique<fake_google::FakeGoogle>(o);
    app = std::make_unique<DriveApp>(*google, ca_file);
    ASSERT_TRUE(app->holds_lock);
    mark();
  }
  void TearDown() override {
    if (google) {
      EXPECT_EQ(google->violations(), std::vector<std::string>{});
    }
    app.reset();
    if (turn) (void)kelvo::google_drive::delete_refresh_token();
  }

  Reply call(const std::string& cmd, const Json& args = Json::object()) { return app->call(cmd, args); }
  std::string fails(const std::string& cmd, const Json& args = Json::object()) {
    auto r = call(cmd, args);
    EXPECT_FALSE(r.ok) << cmd << " answered " << r.value.dump();
    return r.value.is_string() ? r.value.get<std::string>() : r.value.dump();
  }
  Json ok(const std::string& cmd, const Json& args = Json::object()) {
    auto r = call(cmd, args);
    EXPECT_TRUE(r.ok) << cmd << ": " << r.value.dump();
    return r.value;
  }

  void connect() { ASSERT_TRUE(kelvo::google_drive::store_refresh_token(google->issue_refresh_token())); }
  void create(const std::string& password = "local password", const Json& data = vault_payload("local")) {
    auto r = call("vault_create", {{"password", password}, {"data", data}});
    ASSERT_TRUE(r.ok) << r.value.dump();
  }
  std::string local() { return slurp(data.vault()); }
  std::int64_t mtime_ms(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return std::int64_t(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
  }
  // Waits until a file written now is stamped later than the vault is, so a
  // save from here on is newer than the last upload. The file clock moves in
  // the kernel's ticks: a short pause may leave it where it was.
  void until_the_file_clock_passes_the_vault() {
    const std::int64_t stamp = mtime_ms(data.vault());
    const fs::path probe = data.root() / "file-clock-probe";
    EXPECT_TRUE(test::eventually([&] {
      std::ofstream(probe, std::ios::trunc) << 'x';
      return mtime_ms(probe) > stamp;
    })) << "the file clock stood still";
  }
  std::optional<kelvo::google_drive::sync_config::SyncConfig> record() {
    return kelvo::google_drive::sync_config::read_config(app->h.app());
  }
  void write_record(const kelvo::google_drive::sync_config::SyncConfig& r) {
    ASSERT_TRUE(kelvo::google_drive::sync_config::write_config(app->h.app(), r));
  }
  // Drive holds this device's vault file and the record links it, as after an upload.
  std::string link() {
    const std::string id = google->seed_file(local());
    kelvo::google_drive::sync_config::SyncConfig r;
    r.file_id = id;
    r.last_sync_ms = 1000;
    r.remote_modified_time = modified_time(id);
    r.last_uploaded_mtime_ms = mtime_ms(data.vault());
    write_record(r);
    return id;
  }
  std::string modified_time(const std::string& id) {
    for (const auto& f : google->files()) {
      if (f.id == id) return f.modified_time;
    }
    return "";
  }
  std::string content(const std::string& id) {
    for (const auto& f : google->files()) {
      if (f.id == id) return f.content;
    }
    return "";
  }
  // Requests of one call since the last mark (the fake counts from its start).
  void mark() {
    google->clear_requests();
    for (int c = 0; c < kCalls; ++c) base_[c] = google->count(fake_google::Call(c));
  }
  std::size_t n(fake_google::Call c) { return google->count(c) - base_[int(c)]; }

 private:
  static constexpr int kCalls = 6;
  std::size_t base_[kCalls] = {};
};

}  // namespace test::cmds
