// Forgetting the Drive link against a real Secret Service (gnome-keyring on a
// private bus, started by tests/native/with_keyring.sh).
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "google_drive/local_state.hpp"
#include "harness.hpp"
#include "keyring_lock.hpp"
#include "lib/commands.hpp"
#include "lib/states.hpp"
#include "process.hpp"
#include "vault/files.hpp"
#include "vault_app.hpp"
#include "vault_helpers.hpp"

namespace {

// The item as the sign-in stores it: three attributes, plain-text secret,
// under a schema name of its own (the removal must not depend on it).
const SecretSchema* stored_schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "com.kelvosecuritymanager.test.SignIn";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"username", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[2] = {"target", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

bool store(const char* user, const char* secret) {
  GError* e = nullptr;
  const bool ok =
      secret_password_store_sync(stored_schema(), SECRET_COLLECTION_DEFAULT, "Kelvo test", secret, nullptr, &e,
                                 "service", "kelvo-gdrive", "username", user, "target", "default", nullptr);
  if (e) {
    ADD_FAILURE() << "keyring store: " << e->message;
    g_error_free(e);
  }
  return ok;
}

std::string lookup_entry(const char* user) {
  GError* e = nullptr;
  gchar* pw = secret_password_lookup_sync(stored_schema(), nullptr, &e, "service", "kelvo-gdrive", "username", user,
                                          "target", "default", nullptr);
  if (e) g_error_free(e);
  std::string out = pw ? pw : "";
  if (pw) secret_password_free(pw);
  return out;
}

}  // namespace

TEST(DriveLocalState, ClearRemovesTheRefreshTokenFromARealKeyring) {
  if (!std::getenv("KELVO_TEST_KEYRING")) {
    GTEST_SKIP() << "no private keyring; run through tests/native/with_keyring.sh under dbus-run-session";
  }
  test::KeyringLock keyring_lock;
  ASSERT_TRUE(store("refresh-token", "1//refresh-secret"));
  ASSERT_TRUE(store("someone-else", "other"));
  ASSERT_EQ(lookup_entry("refresh-token"), "1//refresh-secret");

  test::TempDataDir data;
  test::Harness h;
  auto drive = h.manage<kelvo::google_drive::GoogleDriveState>();
  drive->token.emplace("ya29.access", kelvo::google_drive::BootClock::now() + std::chrono::minutes(30));
  ASSERT_TRUE(kelvo::vault::vault_path(h.app()));
  test::spit(data.app_dir() / "sync_config.json", R"({"fileId":"f"})");
  h.send({{"id", 1}, {"cmd", "shell:event|listen"}, {"args", {{"event", "gdrive:disconnected"}, {"handler", 1}}}});
  h.flush();

  kelvo::google_drive::clear_local_state(h.app());
  EXPECT_EQ(lookup_entry("refresh-token"), "");
  EXPECT_EQ(lookup_entry("someone-else"), "other");  // only Kelvo's entry goes
  EXPECT_FALSE(kelvo::vault::entry_exists(data.app_dir() / "sync_config.json"));
  EXPECT_FALSE(drive->token.has_value());
  EXPECT_EQ(h.flush(), std::vector<std::string>{
                           "window.__KELVO_IPC__&&window.__KELVO_IPC__.event(\"gdrive:disconnected\",null);"});

  // Nothing left to forget: still quiet, still announced.
  kelvo::google_drive::clear_local_state(h.app());
  EXPECT_EQ(h.flush().size(), 1u);
}

namespace {

// A session bus that takes the connection and never answers, as a keyring
// daemon does that hangs: libsecret waits on it until the socket closes.
// `stalls` reads true from its start until it lets the waiting call go.
class StalledBus {
 public:
  StalledBus(const std::filesystem::path& socket, std::atomic<bool>& stalls) : path_(socket), stalls_(stalls) {
    stalls_ = true;
    listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket.c_str());
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_, 4) != 0) {
      ADD_FAILURE() << "stalled bus: cannot listen at " << socket;
    }
    env_.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + socket.string());
    thread_ = std::thread([this] {
      pollfd p{listen_, POLLIN, 0};
      if (::poll(&p, 1, 15000) == 1) {
        client_ = ::accept(listen_, nullptr, nullptr);
        accepted_ = true;
      }
      // Held until released; only a dispatcher stuck on the keyring makes it
      // give up by itself, so that the test comes back to report it.
      const auto since = kelvo::google_drive::BootClock::now();
      while (!closing_) {
        if (dispatching_ && accepted_ && kelvo::google_drive::BootClock::now() - since > std::chrono::seconds(5)) {
          held_dispatcher_ = true;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      stalls_ = false;
      if (client_ >= 0) ::close(client_);
    });
  }
  ~StalledBus() {
    release();
    ::close(listen_);
    ::unlink(path_.c_str());
  }
  bool accepted() const { return accepted_; }
  // Around a command sent on the main thread: set while it has not returned.
  void dispatching(bool on) { dispatching_ = on; }
  // The bus let go because the dispatcher was still waiting for it.
  bool held_dispatcher() const { return held_dispatcher_; }
  // Closes the connection: the waiting call fails and returns.
  void release() {
    closing_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  test::EnvGuard env_;
  std::filesystem::path path_;
  std::atomic<bool>& stalls_;
  int listen_ = -1;
  int client_ = -1;
  std::atomic<bool> accepted_{false}, closing_{false}, dispatching_{false}, held_dispatcher_{false};
  std::thread thread_;
};

bool has_reply(const std::vector<std::string>& scripts, int id) {
  for (const auto& s : scripts) {
    if (s.find("reply(" + std::to_string(id) + ",") != std::string::npos) return true;
  }
  return false;
}

}  // namespace

// Forgetting the Drive link waits on the keyring. That wait happens off the
// main thread, and the page still gets the command's reply only after it.
// libsecret keeps the first bus it reaches, so the stalled one is met in a
// fresh copy of this binary that has not talked to a keyring yet.
namespace {
void delete_and_adopt_against_a_stalled_keyring() {
  for (const char* cmd : {"vault_delete", "vault_adopt_imported"}) {
    SCOPED_TRACE(cmd);
    // What other threads hand the main thread while the keyring stalls: the
    // reply must not be among it, however soon or late it would come.
    std::atomic<bool> keyring_stalls{false};
    std::atomic<int> handed_over_while_stalled{0};
    test::TempDataDir data;
    test::Harness h;
    h.main().on_post = [&] {
      if (!h.main().is_current() && keyring_stalls) ++handed_over_while_stalled;
    };
    test::serve_vault_commands(h);
    const kelvo::shell::Json empty = {{"entries", kelvo::shell::Json::array()},
                                      {"settings", kelvo::shell::Json::object()}};
    ASSERT_TRUE(h.call("vault_create", {{"password", "correct horse"}, {"data", empty}}).ok);
    const auto source = data.root() / "import.kelvo";
    std::filesystem::copy_file(data.vault(), source);
    test::spit(data.app_dir() / "sync_config.json", "{}");
    h.send({{"id", 1}, {"cmd", "shell:event|listen"}, {"args", {{"event", "gdrive:disconnected"}, {"handler", 1}}}});
    h.flush();

    StalledBus bus(data.root() / "bus", keyring_stalls);
    const kelvo::shell::Json args =
        std::string(cmd) == "vault_delete"
            ? kelvo::shell::Json::object()
            : kelvo::shell::Json{{"sourcePath", source.string()}, {"password", "correct horse"}};
    bus.dispatching(true);
    h.send({{"id", 2}, {"cmd", cmd}, {"args", args}});
    bus.dispatching(false);
    EXPECT_FALSE(bus.held_dispatcher()) << "the dispatcher waited on the keyring";
    // The dispatcher came back while the keyring holds the clean-up.
    const auto until = kelvo::google_drive::BootClock::now() + std::chrono::seconds(10);
    while (!bus.accepted() && kelvo::google_drive::BootClock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(bus.accepted()) << "the keyring was never asked";
    EXPECT_EQ(h.call("host_os").value, "linux");  // served meanwhile
    auto scripts = h.flush();
    EXPECT_FALSE(has_reply(scripts, 2)) << "answered before the keyring clean-up finished";

    bus.release();
    auto r = h.wait_reply(2);
    EXPECT_TRUE(r.ok) << r.value.dump();
    EXPECT_EQ(handed_over_while_stalled.load(), 0) << "answered before the keyring clean-up finished";
    EXPECT_FALSE(kelvo::vault::entry_exists(data.app_dir() / "sync_config.json"));
  }
}
}  // namespace

TEST(DriveLocalState, DeleteAndAdoptAnswerAfterAStalledKeyringWithoutHoldingTheMainThread) {
  // "threadsafe" runs the statement in a re-executed copy of the binary.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        delete_and_adopt_against_a_stalled_keyring();
        std::fflush(stdout);
        std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "")
      << "the failures are in the output above";
}

TEST(DriveLocalState, VaultDeleteAnswersOnceTheRefreshTokenIsGone) {
  if (!std::getenv("KELVO_TEST_KEYRING")) {
    GTEST_SKIP() << "no private keyring; run through tests/native/with_keyring.sh under dbus-run-session";
  }
  test::KeyringLock keyring_lock;
  ASSERT_TRUE(store("refresh-token", "1//refresh-secret"));
  test::TempDataDir data;
  test::Harness h;
  test::serve_vault_commands(h);
  h.send({{"id", 1}, {"cmd", "shell:event|listen"}, {"args", {{"event", "gdrive:disconnected"}, {"handler", 1}}}});
  h.flush();

  h.send({{"id", 2}, {"cmd", "vault_delete"}, {"args", kelvo::shell::Json::object()}});
  auto r = h.wait_reply(2);
  EXPECT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(lookup_entry("refresh-token"), "");
}
