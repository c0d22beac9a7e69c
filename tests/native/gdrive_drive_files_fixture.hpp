#pragma once
// The fixture of the Drive file calls' tests: a loopback Google, the state
// pointed at it with a current token, and one call run by its kind. One
// suite over several files: one fixture type.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fakes/fake_google.hpp"
#include "google_drive/credentials.hpp"
#include "google_drive/drive_files.hpp"
#include "google_drive/keyring.hpp"
#include "keyring_lock.hpp"
#include "test_values.hpp"

namespace test::drive_files {

using fake_google::Call;
using fake_google::FakeGoogle;
using kelvo::SecretBytes;
using kelvo::google_drive::GoogleDriveState;
using namespace kelvo::google_drive;
using namespace std::chrono_literals;

using test::bytes_of;

inline SecretBytes secret(std::string_view s) { return SecretBytes(bytes_of(s).data(), s.size()); }

class DriveFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ca_ = std::filesystem::temp_directory_path() / ("gdrive-files-ca-" + std::to_string(::getpid()) + ".pem");
    FakeGoogle::Options o;
    o.ca_file = ca_.string();
    g_ = std::make_unique<FakeGoogle>(o);
    auto& c = state_.config;
    c.net.trust_file = ca_.string();
    c.files_url = g_->base_url() + "/drive/v3/files";
    c.upload_url = g_->base_url() + "/upload/drive/v3/files";
    c.token_url = g_->token_url();
    c.client_id = g_->options().client_id;
    c.client_secret = "";
    c.retry_base = 1ms;
    c.retry_cap = 20ms;
    c.request_limit = 10s;
    token_ = secret(g_->issue_access_token());
  }
  void TearDown() override {
    if (keyring_) (void)delete_refresh_token();
    lock_.reset();
    EXPECT_EQ(g_->violations(), std::vector<std::string>());
    g_.reset();
    std::filesystem::remove(ca_);
  }

  // A stored refresh token the fake accepts, and the current token cached.
  bool connect() {
    if (!std::getenv("KELVO_TEST_KEYRING")) return false;
    // Other test processes use the same keyring entry.
    if (!lock_) lock_.emplace();
    keyring_ = true;
    EXPECT_TRUE(store_refresh_token(g_->issue_refresh_token()).ok());
    cache_access_token(state_, token_.view(), 3600);
    return true;
  }

  // Runs one call on the current token; "" on success, else its error text.
  std::string run(Call call, const std::string& id = {}, const std::atomic<bool>* cancel = nullptr) {
    switch (call) {
      case Call::List: {
        auto r = list_vault_files(state_, token_, cancel);
        return r ? "" : r.error();
      }
      case Call::Create: {
        auto r = create_vault_file(state_, token_, bytes_of("sealed"), cancel);
        return r ? "" : r.error();
      }
      case Call::Update: {
        auto r = update_vault_file(state_, token_, id.empty() ? first_id() : id, bytes_of("sealed again"), cancel);
        return r ? "" : r.error();
      }
      case Call::Download: {
        auto r = download_file(state_, token_, id.empty() ? first_id() : id, cancel);
        return r ? "" : r.error();
      }
      default: return "not a Drive call";
    }
  }

  std::string first_id() {
    if (g_->files().empty()) g_->seed_file("content");
    return g_->files().front().id;
  }

  std::filesystem::path ca_;
  std::unique_ptr<FakeGoogle> g_;
  GoogleDriveState state_;
  SecretBytes token_;
  bool keyring_ = false;
  std::optional<test::KeyringLock> lock_;
};

inline constexpr Call kCalls[] = {Call::List, Call::Create, Call::Update, Call::Download};

inline const char* log_label(Call call) {
  switch (call) {
    case Call::List: return "Drive list failed";
    case Call::Create: return "Drive create failed";
    case Call::Update: return "Drive update failed";
    case Call::Download: return "Drive download failed";
    default: return "";
  }
}

}  // namespace test::drive_files
