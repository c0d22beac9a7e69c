#pragma once
// An application with a private data directory, the vault and Drive states,
// and its Drive calls pointed at a loopback Google; the events it emits are
// caught in order.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "common/base64.hpp"
#include "fakes/fake_google.hpp"
#include "google_drive/keyring.hpp"
#include "google_drive/state.hpp"
#include "google_drive/sync_config.hpp"
#include "harness.hpp"
#include "keyring_lock.hpp"
#include "shell/bridge.hpp"
#include "vault/envelope.hpp"
#include "vault/session.hpp"
#include "vault_helpers.hpp"

namespace test {

inline bool have_test_keyring() { return std::getenv("KELVO_TEST_KEYRING") != nullptr; }

// A structurally valid vault file: what travels is never decrypted here.
inline std::string envelope_bytes(unsigned char fill) {
  std::array<std::uint8_t, 32> salt{};
  std::array<std::uint8_t, 24> nonce{};
  std::array<std::uint8_t, 48> sealed{};
  salt.fill(fill);
  nonce.fill(static_cast<std::uint8_t>(fill + 1));
  sealed.fill(static_cast<std::uint8_t>(fill + 2));
  kelvo::vault::Envelope env;
  env.salt = kelvo::base64_encode(salt);
  env.nonce = kelvo::base64_encode(nonce);
  env.ciphertext = kelvo::base64_encode(sealed);
  return kelvo::vault::serialize_envelope(env).value();
}

inline fake_google::FakeGoogle::Options fake_options(const TempDataDir& data) {
  fake_google::FakeGoogle::Options o;
  o.ca_file = (data.root() / "fake-ca.pem").string();
  return o;
}

struct Event {
  std::string name;
  kelvo::shell::Json payload;
  bool operator==(const Event&) const = default;
};

class DriveApp {
 public:
  DriveApp() {
    // No real keyring unless a test asks for the private one.
    if (!have_test_keyring()) {
      env_.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kelvo-test-bus");
    } else {
      // Other test processes share its one Drive entry; start from none.
      keyring_lock_.emplace();
      (void)kelvo::google_drive::delete_refresh_token();
    }
    session = h.manage<kelvo::vault::VaultSession>();
    drive = h.manage<kelvo::google_drive::GoogleDriveState>();
    auto& c = drive->config;
    c.files_url = fake.base_url() + "/drive/v3/files";
    c.upload_url = fake.base_url() + "/upload/drive/v3/files";
    c.token_url = fake.token_url();
    c.client_id = fake.options().client_id;
    c.client_secret = fake.options().client_secret;
    c.net.trust_file = ca_file();
    c.retry_base = std::chrono::milliseconds(1);
    c.retry_cap = std::chrono::milliseconds(5);
    for (const char* e : {"gdrive:uploaded", "gdrive:pulled", "gdrive:remote-changed", "gdrive:remote-vanished",
                          "gdrive:auth-revoked", "gdrive:conflict-on-connect"}) {
      h.send({{"id", 9000}, {"cmd", "shell:event|listen"}, {"args", {{"event", e}, {"handler", 1}}}});
    }
    h.flush();
  }
  ~DriveApp() {
    if (stored_refresh_) (void)kelvo::google_drive::delete_refresh_token();
  }

  kelvo::shell::AppHandle app() { return h.app(); }
  std::filesystem::path vault() const { return data.vault(); }
  std::filesystem::path record_path() const { return data.app_dir() / "sync_config.json"; }

  void write_vault(const std::string& bytes) {
    std::filesystem::create_directories(data.app_dir());
    spit(vault(), bytes);
  }
  void write_record(const kelvo::google_drive::sync_config::SyncConfig& r) {
    std::filesystem::create_directories(data.app_dir());
    spit(record_path(), kelvo::google_drive::sync_config::serialize(r));
  }
  std::optional<kelvo::google_drive::sync_config::SyncConfig> record() {
    if (!std::filesystem::exists(record_path())) return std::nullopt;
    return kelvo::google_drive::sync_config::parse(slurp(record_path()));
  }

  // A fresh access token in the cache, as a sign-in leaves it.
  void cache_access_token() {
    const auto t = fake.issue_access_token();
    ASSERT_FALSE(t.empty());
    {
      std::lock_guard lock(drive->token_mu);
      drive->token.emplace(t, kelvo::google_drive::BootClock::now() + std::chrono::hours(1));
    }
  }
  // Connected: a refresh token in the private keyring (tests skip without it).
  void store_refresh_token() {
    ASSERT_TRUE(kelvo::google_drive::store_refresh_token(fake.issue_refresh_token()));
    stored_refresh_ = true;
  }

  // Every event emitted so far, in order; later calls see only newer ones.
  std::vector<Event> events() {
    static const std::regex re(R"re(^window\.__KELVO_IPC__&&window\.__KELVO_IPC__\.event\((".*?"),(.*)\);$)re");
    std::vector<Event> out;
    for (const auto& s : h.flush()) {
      std::smatch m;
      if (!std::regex_match(s, m, re)) continue;
      // Each argument is a script literal holding JSON.
      out.push_back({kelvo::shell::Json::parse(m[1].str()).get<std::string>(), parse_literal(m[2].str())});
    }
    return out;
  }

  // Every request the fake received since the last clear_requests().
  std::size_t drive_requests() const { return fake.requests().size(); }

 private:
  EnvGuard env_;  // first in, last out: put back after everything below is gone

 public:
  TempDataDir data;
  Harness h;
  fake_google::FakeGoogle fake{fake_options(data)};
  std::shared_ptr<kelvo::vault::VaultSession> session;
  std::shared_ptr<kelvo::google_drive::GoogleDriveState> drive;

 private:
  std::string ca_file() const { return fake.options().ca_file; }
  static kelvo::shell::Json parse_literal(const std::string& lit) {
    auto v = kelvo::shell::Json::parse(lit);
    // A payload travels either as a JSON value or as a string holding one.
    if (v.is_string()) {
      try {
        return kelvo::shell::Json::parse(v.get<std::string>());
      } catch (...) {
      }
    }
    return v;
  }
  std::optional<KeyringLock> keyring_lock_;  // while the private keyring is in use
  bool stored_refresh_ = false;
};

}  // namespace test
