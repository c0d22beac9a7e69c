/*
 * Plays the page against the real command dispatcher and times the answers. A round function sends
 * commands through Page, whose bridge hands them to the dispatcher; work posted for the main
 * thread queues in LoopThread and runs while Page pumps it. Reply scripts come back through the
 * sink, are stored by id, and are matched to their calls by the round. Pumping has to happen on
 * the thread that built the Page, since that thread is recorded as the main one.
 */
#pragma once
// The real side of bench_security: the commands sent through the bridge as
// the page sends them, on a main-thread loop of the bench's own.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common.hpp"
#include "common/base64.hpp"
#include "fakes/fake_web.hpp"
#include "lib/commands.hpp"
#include "lib/states.hpp"
#include "shell/bridge.hpp"

namespace bench_security {

// The main thread's queue, drained by the bench's own loop; a post wakes it.
class LoopThread : public kelvo::shell::MainThread {
 public:
  void post(std::function<void()> task) override {
    {
      std::lock_guard lock(mu_);
      tasks_.push_back(std::move(task));
    }
    // Notified after the lock is released, so the woken loop does not block on it at once.
    cv_.notify_one();
  }
  bool is_current() const override { return std::this_thread::get_id() == owner_; }
  // Runs what was posted, waiting until something is or `until` passes.
  void run_until(Clock::time_point until) {
    std::deque<std::function<void()>> batch;
    {
      std::unique_lock lock(mu_);
      cv_.wait_until(lock, until, [&] { return !tasks_.empty(); });
      // Taking the whole queue out lets the tasks run without the lock, so a task may itself post;
      // what it adds waits for the next call. After a timeout the batch is empty.
      batch.swap(tasks_);
    }
    for (auto& t : batch) t();
  }

 private:
  std::thread::id owner_ = std::this_thread::get_id();
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
};

struct Answer {
  bool ok = false;
  std::string script;  // read after the clock has stopped
};

// The page's end of the bridge: sends commands as messages, keeps the reply
// scripts by id and counts event scripts.
class Page {
 public:
  Page() {
    core_->info.identifier = "com.kelvosecuritymanager.vaultapp";
    core_->main = main_;
    core_->bridge = bridge_;
    bridge_->set_app(kelvo::shell::AppHandle(core_));
    bridge_->set_dispatcher(kelvo::lib::dispatch);
    // The sink keeps a raw pointer to this Page, so the object must stay at its address while the
    // bridge can deliver. The reply maps have no lock and rely on delivery on the pumping thread.
    bridge_->set_sink([this](std::string_view s) { take(s); });
    core_->states.manage(std::make_shared<kelvo::lib::GlobeHash>());
    core_->states.manage(std::make_shared<kelvo::lib::FaviconCacheLock>());
    core_->states.manage(std::make_shared<kelvo::ClearState>());
    core_->states.manage(std::make_shared<kelvo::AutoLockState>());
    core_->states.manage(std::make_shared<kelvo::vault::VaultSession>());
    core_->states.manage(std::make_shared<kelvo::google_drive::GoogleDriveState>());
  }

  std::uint64_t send(const std::string& cmd, const Json& args) {
    const auto id = ++next_id_;
    bridge_->receive(Json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump(), "main", true);
    return id;
  }

  // Runs the main thread's queue until some reply has arrived; the ids that did.
  std::vector<std::uint64_t> pump(Clock::time_point until) {
    while (arrived_.empty() && Clock::now() < until) main_->run_until(until);
    // Hands over the ids and leaves the list empty, so an id is reported once; the answers stay
    // stored until taken.
    return std::exchange(arrived_, {});
  }

  // Ids that arrive for other calls are dropped from the arrival list here, though their answers
  // stay stored. Returns nullopt if the deadline passes first.
  std::optional<Answer> wait(std::uint64_t id, Clock::time_point until) {
    while (!answers_.count(id) && Clock::now() < until) pump(until);
    auto it = answers_.find(id);
    if (it == answers_.end()) return std::nullopt;
    Answer a = std::move(it->second);
    answers_.erase(it);
    return a;
  }

  // Throws if the id has no stored answer, so call it with an id that pump returned and that has
  // not been taken yet.
  Answer take_answer(std::uint64_t id) {
    Answer a = std::move(answers_.at(id));
    answers_.erase(id);
    return a;
  }

  std::size_t events = 0;

 private:
  void take(std::string_view script) {
    static constexpr std::string_view kReply = "window.__KELVO_IPC__&&window.__KELVO_IPC__.reply(";
    static constexpr std::string_view kEvent = "window.__KELVO_IPC__&&window.__KELVO_IPC__.event(";
    std::string_view s = script;
    if (s.substr(0, kEvent.size()) == kEvent) {
      ++events;
      return;
    }
    if (s.substr(0, kReply.size()) != kReply) return;
    s.remove_prefix(kReply.size());
    // For a script going on with "7,true,", the digits before the first comma give id 7 and the
    // text after it sets ok.
    const std::uint64_t id = std::strtoull(std::string(s.substr(0, s.find(','))).c_str(), nullptr, 10);
    s.remove_prefix(s.find(',') + 1);
    answers_[id] = Answer{s.substr(0, 4) == "true", std::string(script)};
    arrived_.push_back(id);
  }

  std::shared_ptr<LoopThread> main_ = std::make_shared<LoopThread>();
  std::shared_ptr<kelvo::shell::Bridge> bridge_ = std::make_shared<kelvo::shell::Bridge>(main_);
  std::shared_ptr<kelvo::shell::AppCore> core_ = std::make_shared<kelvo::shell::AppCore>();
  std::map<std::uint64_t, Answer> answers_;
  std::vector<std::uint64_t> arrived_;
  std::uint64_t next_id_ = 0;
};

// The value a reply script carries.
inline Json value_of(const Answer& a) {
  const std::string_view s(a.script);
  const auto open = s.find("JSON.parse(");
  // Searched from the end, so the same characters inside the payload do not cut it short.
  const auto close = s.rfind("));");
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return nullptr;
  const auto literal = s.substr(open + 11, close - open - 11);
  // Parsed twice because the payload is a string literal holding JSON: "[1,2]" in quotes becomes
  // the text [1,2], then an array.
  return Json::parse(Json::parse(literal).get<std::string>());
}

struct CommandRound {
  double ms = 0;
  bool finished = false;
  std::vector<Answer> answers;  // in the order the calls were sent
};

inline CommandRound icon_round(Page& page, const std::vector<std::string>& domains) {
  CommandRound r;
  r.answers.resize(domains.size());
  // Maps each call in flight to its domain's index, so replies in any order land in the right
  // place and the map's size is the number in flight.
  std::map<std::uint64_t, std::size_t> slot;
  std::size_t next = 0, done = 0;
  const auto start = Clock::now();
  const auto until = start + kRoundLimit;
  while (done < domains.size() && Clock::now() < until) {
    while (slot.size() < kIconsInFlight && next < domains.size()) {
      slot[page.send("fetch_favicon", {{"domain", domains[next]}})] = next;
      ++next;
    }
    for (auto id : page.pump(until)) {
      auto it = slot.find(id);
      // A late reply from an earlier round that timed out is not in the map and must not count
      // here.
      if (it == slot.end()) continue;
      r.answers[it->second] = page.take_answer(id);
      slot.erase(it);
      ++done;
    }
  }
  r.ms = ms_since(start);
  r.finished = done == domains.size();
  return r;
}

inline CommandRound breach_round(Page& page, const std::vector<std::string>& passwords) {
  CommandRound r;
  const auto start = Clock::now();
  const auto id = page.send("check_passwords_breached", {{"passwords", passwords}});
  auto a = page.wait(id, start + kRoundLimit);
  r.ms = ms_since(start);
  r.finished = a.has_value();
  if (a) r.answers.push_back(std::move(*a));
  return r;
}

inline std::string data_url(const std::string& mime, const std::string& bytes) {
  return "data:" + mime + ";base64," +
         kelvo::base64_encode({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

// What the fake saw during one side's round.
struct Traffic {
  std::size_t requests = 0, connects = 0, in_flight = 0;
};

template <class F>
Traffic watch(fake_web::FakeWeb& web, F&& round) {
  web.clear_requests();
  // The connection count runs on across rounds, so the difference is taken, while the request log
  // is cleared.
  const auto c0 = web.connects();
  round();
  return {web.requests().size(), web.connects() - c0, web.max_in_flight()};
}

}  // namespace bench_security
