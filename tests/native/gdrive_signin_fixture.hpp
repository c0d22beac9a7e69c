#pragma once
// The browser sign-in's test fixture: a browser's end of one connection to
// the loopback listener, and an application whose sign-in events are caught.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>

#include "fakes/fake_google.hpp"
#include "google_drive/keyring.hpp"
#include "google_drive/signin.hpp"
#include "harness.hpp"
#include "keyring_lock.hpp"
#include "lib/commands.hpp"
#include "lib/states.hpp"
#include "process.hpp"
#include "vault_helpers.hpp"

// Its own namespace: other Drive test fixtures have types of the same names.
namespace test::signin {

namespace g = kelvo::google_drive;
using namespace std::chrono_literals;
using kelvo::shell::Json;

// A browser's end of one connection to the listener.
class Peer {
 public:
  explicit Peer(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Peer() { ::close(fd_); }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  bool connected() const { return connected_; }
  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      const auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  void end_writes() { ::shutdown(fd_, SHUT_WR); }
  // Everything until the listener closes the connection.
  std::string read_all() {
    timeval tv{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string out;
    char buf[4096];
    for (;;) {
      const auto n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return out;
      out.append(buf, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

inline bool port_closes(std::uint16_t port) {
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < until) {
    if (!Peer(port).connected()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

inline std::string form_value(const std::string& address, const std::string& key) {
  std::smatch m;
  const std::regex re("[?&]" + key + "=([^&]*)");
  if (!std::regex_search(address, m, re)) return "";
  std::string v = m[1];
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '%' && i + 2 < v.size()) {
      out.push_back(static_cast<char>(std::stoi(v.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(v[i] == '+' ? ' ' : v[i]);
    }
  }
  return out;
}

struct Event {
  std::string name;
  Json payload;
};

class Signin : public ::testing::Test {
 protected:
  void SetUp() override {
    h.bridge().set_dispatcher(kelvo::lib::dispatch);
    auto& c = state->config;
    c.client_id = "kelvo-test-client";
    c.client_secret.clear();
    c.auth_url = "https://127.0.0.1:9/o/oauth2/v2/auth";
    c.token_url = "https://127.0.0.1:9/token";
    c.scope = "https://www.googleapis.com/auth/drive.appdata";
    // Both far past every wait of a test, so that one ended by the other
    // bound, or by neither, shows.
    c.signin_timeout = 30s;
    c.signin_read_limit = 30s;
    int id = 9000;
    for (const char* e : {"gdrive:auth-complete", "gdrive:auth-error"}) {
      h.send({{"id", ++id}, {"cmd", "shell:event|listen"}, {"args", {{"event", e}, {"handler", id}}}});
    }
    collect();
    state->on_signin_gone = [gone = gone] { gone->fetch_add(1); };
  }
  void TearDown() override { g::gdrive_auth_cancel(*state); }

  struct Started {
    std::string address;
    std::uint16_t port = 0;
    std::string expected_state;
  };
  Started start() {
    auto r = g::gdrive_auth_url(h.app(), state, [this] { return may_write.load(); });
    EXPECT_TRUE(r) << r.error();
    if (!r) return {};
    Started s{*r, 0, form_value(*r, "state")};
    const std::string redirect = form_value(*r, "redirect_uri");
    s.port = static_cast<std::uint16_t>(std::stoi(redirect.substr(redirect.rfind(':') + 1)));
    return s;
  }

  void collect() {
    static const std::string kPrefix = "window.__KELVO_IPC__&&window.__KELVO_IPC__.event(";
    for (const auto& script : h.flush()) {
      if (script.rfind(kPrefix, 0) != 0) continue;
      const std::string body = script.substr(kPrefix.size(), script.size() - kPrefix.size() - 2);
      const auto comma = body.find("\",") + 1;
      events.push_back({Json::parse(body.substr(0, comma)).get<std::string>(), Json::parse(body.substr(comma + 1))});
    }
  }
  // The first event, waiting up to `limit` for one.
  std::optional<Event> next_event(std::chrono::milliseconds limit = 10s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      collect();
      if (!events.empty()) {
        Event e = events.front();
        events.erase(events.begin());
        return e;
      }
      if (std::chrono::steady_clock::now() >= until) return std::nullopt;
      std::this_thread::sleep_for(5ms);
    }
  }
  std::string error_text(std::chrono::milliseconds limit = 10s) {
    auto e = next_event(limit);
    if (!e) return "<no event>";
    if (e->name != "gdrive:auth-error") return "<" + e->name + ">";
    return e->payload.get<std::string>();
  }
  // True when no event is waiting once `runs` sign-ins are gone: whatever
  // a gone sign-in sent is in by then, so nothing of theirs is still to come.
  bool quiet_once_gone(int runs) {
    const bool all_gone = test::eventually([&] { return gone->load() >= runs; });
    collect();
    return all_gone && events.empty();
  }
  // From here on, counts what is handed to the main thread while a sign-in's
  // handle is still in its slot: a page told that a sign-in ended must find
  // none pending, whatever the threads' timing.
  void watch_slot() {
    h.main().on_post = [this] {
      std::lock_guard lock(state->signin_mu);
      if (state->signin_cancel) posted_while_pending.fetch_add(1);
    };
  }

  test::Harness h;
  std::shared_ptr<kelvo::google_drive::GoogleDriveState> state = h.manage<kelvo::google_drive::GoogleDriveState>();
  std::vector<Event> events;
  std::atomic<bool> may_write{true};
  std::atomic<int> posted_while_pending{0};
  // Sign-in runs gone; shared, as a run may outlive the test.
  std::shared_ptr<std::atomic<int>> gone = std::make_shared<std::atomic<int>>(0);
};

inline std::string content_length(const std::string& answer) {
  std::smatch m;
  if (!std::regex_search(answer, m, std::regex("Content-Length: (\\d+)\r\n"))) return "";
  return m[1];
}

inline std::string request_for(const std::string& query) {
  return "GET /?" + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

}  // namespace test::signin
