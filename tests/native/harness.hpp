#pragma once
// A bridge wired to a fake main thread, for driving commands the way the page does.
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "shell/bridge.hpp"

namespace test {

// Runs posted tasks when drained, in order, like the GTK main loop.
class FakeMainThread : public kelvo::shell::MainThread {
 public:
  void post(std::function<void()> task) override {
    if (on_post) on_post();
    std::lock_guard lock(mu_);
    tasks_.push_back(std::move(task));
  }
  bool is_current() const override { return std::this_thread::get_id() == owner_; }
  // Run on the posting thread before the task is queued: what a test sees of
  // the program at the moment a reply or an event is handed over. Set it
  // before any other thread posts.
  std::function<void()> on_post;
  void drain() {
    for (;;) {
      std::function<void()> t;
      {
        std::lock_guard lock(mu_);
        if (tasks_.empty()) return;
        t = std::move(tasks_.front());
        tasks_.pop_front();
      }
      t();
    }
  }

 private:
  std::thread::id owner_ = std::this_thread::get_id();
  std::mutex mu_;
  std::deque<std::function<void()>> tasks_;
};

struct Reply {
  bool ok;
  kelvo::shell::Json value;
};

class Harness {
 public:
  Harness() {
    core_->info.identifier = "com.kelvosecuritymanager.vaultapp";
    core_->main = main_;
    core_->bridge = bridge_;
    bridge_->set_app(kelvo::shell::AppHandle(core_));
    bridge_->set_sink([this](std::string_view s) { scripts_.emplace_back(s); });
  }

  std::shared_ptr<kelvo::shell::AppCore> core() { return core_; }
  kelvo::shell::AppHandle app() { return kelvo::shell::AppHandle(core_); }
  kelvo::shell::Bridge& bridge() { return *bridge_; }
  FakeMainThread& main() { return *main_; }

  template <class T>
  std::shared_ptr<T> manage() {
    auto s = std::make_shared<T>();
    core_->states.manage(s);
    return s;
  }

  // Sends one message and returns the scripts produced so far, in order.
  void send(const kelvo::shell::Json& msg, bool own = true) { bridge_->receive(msg.dump(), "main", own); }

  std::vector<std::string> flush() {
    main_->drain();
    return std::exchange(scripts_, {});
  }

  // Sends a command and waits for its reply (asynchronous ones answer from the runtime).
  Reply call(const std::string& cmd, const kelvo::shell::Json& args = kelvo::shell::Json::object()) {
    const auto id = ++next_id_;
    send({{"id", id}, {"cmd", cmd}, {"args", args}});
    return wait_reply(id);
  }

  Reply call_bytes(const std::string& cmd, const kelvo::shell::Json& bytes) {
    const auto id = ++next_id_;
    send({{"id", id}, {"cmd", cmd}, {"bytes", bytes}});
    return wait_reply(id);
  }

  Reply wait_reply(std::uint64_t id) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      main_->drain();
      for (auto it = scripts_.begin(); it != scripts_.end(); ++it) {
        if (auto r = read_reply(*it, id)) {
          scripts_.erase(it);
          return *r;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return {false, "test harness: no reply"};
  }

  // The reply to call `id` when `script` is one. Read by hand: a pattern
  // matcher runs out of stack on a large vault's reply.
  static std::optional<Reply> read_reply(std::string_view script, std::uint64_t id) {
    constexpr std::string_view head = "window.__KELVO_IPC__&&window.__KELVO_IPC__.reply(", parse = "JSON.parse(",
                               tail = "));";
    if (!script.starts_with(head) || !script.ends_with(tail)) return std::nullopt;
    std::string_view rest = script.substr(head.size(), script.size() - head.size() - tail.size());
    const std::size_t comma = rest.find(',');
    if (comma == std::string_view::npos || std::to_string(id) != rest.substr(0, comma)) return std::nullopt;
    rest.remove_prefix(comma + 1);
    bool ok;
    if (rest.starts_with("true,")) {
      ok = true;
      rest.remove_prefix(5);
    } else if (rest.starts_with("false,")) {
      ok = false;
      rest.remove_prefix(6);
    } else {
      return std::nullopt;
    }
    if (!rest.starts_with(parse)) return std::nullopt;
    rest.remove_prefix(parse.size());
    // The string literal holds the value's JSON text.
    return Reply{ok, kelvo::shell::Json::parse(kelvo::shell::Json::parse(rest).get<std::string>())};
  }

 private:
  std::shared_ptr<FakeMainThread> main_ = std::make_shared<FakeMainThread>();
  std::shared_ptr<kelvo::shell::Bridge> bridge_ = std::make_shared<kelvo::shell::Bridge>(main_);
  std::shared_ptr<kelvo::shell::AppCore> core_ = std::make_shared<kelvo::shell::AppCore>();
  std::vector<std::string> scripts_;
  std::uint64_t next_id_ = 0;
};

}  // namespace test
