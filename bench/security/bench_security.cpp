// Site icons and the breach check through the real commands, each next to a
// floor of bare libcurl transfers of the same requests, all on the loopback
// fake web of tests/fakes/fake_web.hpp:
//   icons:  100 sites through fetch_favicon, 4 calls in flight, next to bare
//           GETs of the same home pages and icons on 4 threads (one easy
//           handle each, connections kept as curl keeps them); goal 1.3x.
//   breach: 1,000 passwords through one check_passwords_breached call (its own
//           8 queries in flight), next to bare GETs of the same distinct
//           /range/ prefixes, 8 in flight on one libcurl multi handle, as the
//           command drives them; goal 1.2x.
// The commands go through the command table and the bridge as the page sends
// them, with a listener on the progress events. One warm-up round first (the
// fake mints a certificate the first time it sees a host name), then RUNS
// rounds with the two sides of each pair in turn, the first side swapped every
// round; medians. Prints the ratios, the requests and connections each side
// made and the machine's load. Each half runs in a process of its own. Nothing
// fails on the numbers.
//
//   bench_security [-n RUNS]
#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/base64.hpp"
#include "fakes/fake_web.hpp"
#include "lib/commands.hpp"
#include "lib/states.hpp"
#include "shell/bridge.hpp"

using kelvo::shell::Json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kSites = 100;
constexpr int kIconsInFlight = 4;
constexpr int kPasswords = 1000;
constexpr int kBreachInFlight = 8;
constexpr double kIconGoal = 1.3;
constexpr double kBreachGoal = 1.2;
constexpr auto kRoundLimit = std::chrono::seconds(120);

double median(std::vector<double> t) {
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

double ms_since(Clock::time_point a) { return std::chrono::duration<double, std::milli>(Clock::now() - a).count(); }

std::string load_average() {
  std::ifstream f("/proc/loadavg");
  std::string a, b, c;
  f >> a >> b >> c;
  return a + " " + b + " " + c;
}

class Rng {  // mulberry32: the same data every run
 public:
  explicit Rng(std::uint32_t seed) : a_(seed) {}
  std::uint32_t next() {
    a_ += 0x6d2b79f5u;
    std::uint32_t t = a_;
    t = (t ^ (t >> 15)) * (t | 1u);
    t ^= t + (t ^ (t >> 7)) * (t | 61u);
    return t ^ (t >> 14);
  }
  std::uint32_t below(std::uint32_t n) { return next() % n; }
  std::string bytes(std::size_t n) {
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(next() & 0xff);
    return s;
  }

 private:
  std::uint32_t a_;
};

std::string pad3(int i) {
  char b[8];
  std::snprintf(b, sizeof b, "%03d", i);
  return b;
}

// --- the sites ---------------------------------------------------------------

struct Site {
  std::string host;       // site-007.test
  std::string page;       // the home page
  std::string icon_host;  // the site itself, or a static host
  std::string icon_path;
  std::string icon;  // its bytes
  std::string mime;
};

// Home pages of about 30 KB: a head with the usual meta, style and script
// tags, then a body of markup. 70 sites declare an apple-touch-icon and a
// small icon on their own host, 15 a shortcut icon on a static host, 15 no
// icon at all (their /apple-touch-icon.png is found at the root).
using UrlOf = std::function<std::string(const std::string& host, const std::string& path)>;

std::vector<Site> make_sites(const UrlOf& url_of) {
  Rng rng(0x1c0f5eedu);
  std::vector<Site> sites;
  for (int i = 0; i < kSites; ++i) {
    Site s;
    s.host = "site-" + pad3(i) + ".test";
    const int kind = i < 70 ? 0 : i < 85 ? 1 : 2;
    std::string links;
    if (kind == 0) {
      s.icon_host = s.host;
      s.icon_path = "/apple-touch-icon.png";
      links =
          "<link rel=\"icon\" type=\"image/png\" sizes=\"32x32\" href=\"/favicon-32x32.png\">\n"
          "<link rel=\"apple-touch-icon\" sizes=\"180x180\" href=\"/apple-touch-icon.png\">\n";
    } else if (kind == 1) {
      s.icon_host = "static-" + pad3(i) + ".test";
      s.icon_path = "/img/favicon.ico";
      links = "<link rel=\"shortcut icon\" href=\"" + url_of(s.icon_host, s.icon_path) + "\">\n";
    } else {
      s.icon_host = s.host;
      s.icon_path = "/apple-touch-icon.png";
    }
    if (kind == 1) {
      s.mime = "image/x-icon";
      s.icon = std::string("\x00\x00\x01\x00\x03\x00", 6) + rng.bytes(9000 + rng.below(8000));
    } else {
      s.mime = "image/png";
      s.icon = std::string("\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR", 16) + rng.bytes(4000 + rng.below(6000));
    }
    std::string head = "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>Site " +
                       std::to_string(i) +
                       " | Sign in</title>\n"
                       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                       "<meta name=\"description\" content=\"Accounts, billing and support for customers of site " +
                       std::to_string(i) +
                       ".\">\n"
                       "<meta property=\"og:image\" content=\"/img/share.jpg\">\n"
                       "<link rel=\"preconnect\" href=\"https://fonts.example\">\n"
                       "<link rel=\"stylesheet\" href=\"/assets/app." +
                       std::to_string(rng.next()) + ".css\">\n" + links +
                       "<link rel=\"manifest\" href=\"/site.webmanifest\">\n"
                       "<script>window.dataLayer=window.dataLayer||[];function gtag(){dataLayer.push(arguments)}";
    for (int k = 0; k < 24; ++k) head += "gtag('set','k" + std::to_string(k) + "'," + std::to_string(rng.next()) + ");";
    head += "</script>\n</head>\n";
    std::string body =
        "<body class=\"home\">\n<header><nav><a href=\"/\">Home</a> <a href=\"/login\">Sign "
        "in</a></nav></header>\n<main>\n";
    while (body.size() < 26000) {
      body += "<section class=\"card\"><h2>Feature " + std::to_string(rng.below(1000)) +
              "</h2><p>Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt ut "
              "labore et dolore magna aliqua.</p><a class=\"more\" href=\"/features/" +
              std::to_string(rng.next()) + "\">Read more</a></section>\n";
    }
    body += "</main>\n<footer>&copy; 2026</footer>\n</body>\n</html>\n";
    s.page = head + body;
    sites.push_back(std::move(s));
  }
  return sites;
}

// --- the passwords -------------------------------------------------------------

std::string sha1_hex_upper(std::string_view text) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(text.data(), text.size(), md, &n, EVP_sha1(), nullptr);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    out += kHex[md[i] >> 4];
    out += kHex[md[i] & 15];
  }
  return out;
}

struct Breach {
  std::vector<std::string> passwords;
  std::vector<std::uint64_t> expected;  // count per password
  std::vector<std::string> prefixes;    // distinct, ascending
};

// 1,000 distinct passwords of the usual shapes (word and digits, random
// characters, passphrases); a third of them are in the corpus. Each prefix
// answers about 900 lines, as the real service does today.
Breach make_breach(fake_web::FakeWeb& web) {
  static constexpr const char* kWords[] = {"summer", "dragon", "monkey", "shadow", "sunshine", "master", "coffee",
                                           "orange", "purple", "tiger",  "falcon", "winter",   "silver", "rocket"};
  static constexpr char kChars[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789!#$%&*+-=?@_";
  Rng rng(0xb4eac4u);
  Breach b;
  std::set<std::string> seen;
  while (b.passwords.size() < kPasswords) {
    std::string p;
    switch (rng.below(3)) {
      case 0: p = std::string(kWords[rng.below(14)]) + std::to_string(rng.below(10000)); break;
      case 1:
        for (std::uint32_t n = 12 + rng.below(9), k = 0; k < n; ++k) p += kChars[rng.below(sizeof kChars - 1)];
        break;
      default:
        for (int k = 0; k < 4; ++k) p += std::string(k ? "-" : "") + kWords[rng.below(14)];
        p += std::to_string(rng.below(100));
    }
    if (seen.insert(p).second) b.passwords.push_back(std::move(p));
  }
  std::map<std::string, std::string> bodies;
  for (std::size_t i = 0; i < b.passwords.size(); ++i) {
    const std::string hash = sha1_hex_upper(b.passwords[i]);
    const std::string prefix = hash.substr(0, 5);
    std::string& body = bodies[prefix];
    if (body.empty()) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      for (std::uint32_t n = 800 + rng.below(200), k = 0; k < n; ++k) {
        for (int c = 0; c < 35; ++c) body += kHex[rng.below(16)];
        body += ":" + std::to_string(1 + rng.below(rng.below(2) ? 20 : 50000)) + "\r\n";
      }
    }
    const std::uint64_t count = i % 3 == 0 ? 1 + i * 7 : 0;
    b.expected.push_back(count);
    if (count) body += hash.substr(5) + ":" + std::to_string(count) + "\r\n";
  }
  for (auto& [prefix, body] : bodies) {
    b.prefixes.push_back(prefix);
    web.range(prefix, std::move(body));
  }
  return b;
}

// --- the bare side ---------------------------------------------------------------

struct BareSetup {
  std::string ca_file;
  std::vector<std::string> resolve;  // "host:port:address"
  std::vector<std::string> headers;
  std::string user_agent;
};

struct BareRound {
  double ms = 0;
  std::size_t ok = 0, failed = 0;
};

size_t collect(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

// Each job is a list of URLs fetched one after another on the thread that took
// it; `threads` threads take jobs in order. The bodies are held in memory as a
// client would hold them.
BareRound bare_round(const std::vector<std::vector<std::string>>& jobs, int threads, const BareSetup& setup) {
  std::atomic<std::size_t> next{0}, ok{0}, failed{0};
  auto worker = [&] {
    CURL* h = curl_easy_init();
    curl_slist* resolve = nullptr;
    for (const auto& r : setup.resolve) resolve = curl_slist_append(resolve, r.c_str());
    curl_slist* headers = nullptr;
    for (const auto& r : setup.headers) headers = curl_slist_append(headers, r.c_str());
    std::string body;
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(h, CURLOPT_CAINFO, setup.ca_file.c_str());
    curl_easy_setopt(h, CURLOPT_RESOLVE, resolve);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_USERAGENT, setup.user_agent.c_str());
    curl_easy_setopt(h, CURLOPT_TIMEOUT, 10L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    for (std::size_t j; (j = next++) < jobs.size();) {
      for (const auto& url : jobs[j]) {
        body.clear();
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        long status = 0;
        const bool done = curl_easy_perform(h) == CURLE_OK &&
                          curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200;
        ++(done ? ok : failed);
      }
    }
    curl_easy_cleanup(h);
    curl_slist_free_all(resolve);
    curl_slist_free_all(headers);
  };
  const auto start = Clock::now();
  std::vector<std::thread> pool;
  for (int i = 0; i < threads; ++i) pool.emplace_back(worker);
  for (auto& t : pool) t.join();
  return {ms_since(start), ok, failed};
}

// The same with one libcurl multi handle on this thread, `in_flight`
// transfers at a time (each URL its own job), the way the breach check
// drives its queries: a floor on equal terms whatever else loads the machine.
BareRound bare_multi_round(const std::vector<std::vector<std::string>>& jobs, int in_flight, const BareSetup& setup) {
  struct Slot {
    CURL* h = nullptr;
    std::string body;
  };
  CURLM* m = curl_multi_init();
  curl_slist* resolve = nullptr;
  for (const auto& r : setup.resolve) resolve = curl_slist_append(resolve, r.c_str());
  curl_slist* headers = nullptr;
  for (const auto& r : setup.headers) headers = curl_slist_append(headers, r.c_str());
  std::vector<Slot> slots(static_cast<std::size_t>(in_flight));
  std::size_t next = 0, ok = 0, failed = 0, running = 0;
  const auto start = Clock::now();
  auto launch = [&](Slot& s) {
    if (next >= jobs.size()) return;
    s.body.clear();
    curl_easy_setopt(s.h, CURLOPT_URL, jobs[next++].front().c_str());
    curl_multi_add_handle(m, s.h);
    ++running;
  };
  for (auto& s : slots) {
    s.h = curl_easy_init();
    curl_easy_setopt(s.h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(s.h, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(s.h, CURLOPT_CAINFO, setup.ca_file.c_str());
    curl_easy_setopt(s.h, CURLOPT_RESOLVE, resolve);
    curl_easy_setopt(s.h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(s.h, CURLOPT_USERAGENT, setup.user_agent.c_str());
    curl_easy_setopt(s.h, CURLOPT_TIMEOUT, 10L);
    curl_easy_setopt(s.h, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(s.h, CURLOPT_WRITEDATA, &s.body);
    curl_easy_setopt(s.h, CURLOPT_PRIVATE, &s);
    launch(s);
  }
  while (running > 0) {
    int still = 0;
    if (curl_multi_perform(m, &still) != CURLM_OK) break;
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(m, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      Slot* s = nullptr;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&s));
      long status = 0;
      curl_easy_getinfo(s->h, CURLINFO_RESPONSE_CODE, &status);
      ++(msg->data.result == CURLE_OK && status == 200 ? ok : failed);
      curl_multi_remove_handle(m, s->h);
      --running;
      launch(*s);
    }
    if (running > 0) curl_multi_poll(m, nullptr, 0, 1000, nullptr);
  }
  const double ms = ms_since(start);
  for (auto& s : slots) curl_easy_cleanup(s.h);
  curl_multi_cleanup(m);
  curl_slist_free_all(resolve);
  curl_slist_free_all(headers);
  return {ms, ok, failed + (jobs.size() - next)};
}

// --- a relay on port 443 ---------------------------------------------------------

// The page asks for a site's icon by its bare host name, which means port 443.
// When fetch_favicon takes no "host:port", both sides go through this relay
// on 127.0.0.1:443 to the fake (binding it needs the right to; root has it).
class Relay {
 public:
  // False when the port cannot be had.
  bool start(std::uint16_t to) {
    to_ = to;
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(443);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 128) != 0) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = -1;
      return false;
    }
    std::thread([this] { accept_loop(); }).detach();
    return true;
  }

 private:
  static void nodelay(int fd) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }

  // Copies one direction; at its end the other side learns it from a half close.
  static void pump(int from, int to) {
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(from, buf, sizeof buf);
      if (n <= 0) break;
      for (ssize_t off = 0; off < n;) {
        const ssize_t w = ::write(to, buf + off, static_cast<std::size_t>(n - off));
        if (w <= 0) return;
        off += w;
      }
    }
    ::shutdown(to, SHUT_WR);
  }

  void accept_loop() {
    for (;;) {
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      const int up = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(to_);
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (up < 0 || ::connect(up, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (up >= 0) ::close(up);
        ::close(client);
        continue;
      }
      nodelay(client);
      nodelay(up);
      std::thread([client, up] {
        std::thread back([client, up] { pump(up, client); });
        pump(client, up);
        back.join();
        ::close(client);
        ::close(up);
      }).detach();
    }
  }

  int fd_ = -1;
  std::uint16_t to_ = 0;
};

// --- the command side --------------------------------------------------------------

// The main thread's queue, drained by the bench's own loop; a post wakes it.
class LoopThread : public kelvo::shell::MainThread {
 public:
  void post(std::function<void()> task) override {
    {
      std::lock_guard lock(mu_);
      tasks_.push_back(std::move(task));
    }
    cv_.notify_one();
  }
  bool is_current() const override { return std::this_thread::get_id() == owner_; }
  // Runs what was posted, waiting until something is or `until` passes.
  void run_until(Clock::time_point until) {
    std::deque<std::function<void()>> batch;
    {
      std::unique_lock lock(mu_);
      cv_.wait_until(lock, until, [&] { return !tasks_.empty(); });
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
    bridge_->set_sink([this](const std::string& s) { take(s); });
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
    return std::exchange(arrived_, {});
  }

  std::optional<Answer> wait(std::uint64_t id, Clock::time_point until) {
    while (!answers_.count(id) && Clock::now() < until) pump(until);
    auto it = answers_.find(id);
    if (it == answers_.end()) return std::nullopt;
    Answer a = std::move(it->second);
    answers_.erase(it);
    return a;
  }

  Answer take_answer(std::uint64_t id) {
    Answer a = std::move(answers_.at(id));
    answers_.erase(id);
    return a;
  }

  std::size_t events = 0;

 private:
  void take(const std::string& script) {
    static constexpr std::string_view kReply = "window.__KELVO_IPC__&&window.__KELVO_IPC__.reply(";
    static constexpr std::string_view kEvent = "window.__KELVO_IPC__&&window.__KELVO_IPC__.event(";
    std::string_view s(script);
    if (s.substr(0, kEvent.size()) == kEvent) {
      ++events;
      return;
    }
    if (s.substr(0, kReply.size()) != kReply) return;
    s.remove_prefix(kReply.size());
    const std::uint64_t id = std::strtoull(std::string(s.substr(0, s.find(','))).c_str(), nullptr, 10);
    s.remove_prefix(s.find(',') + 1);
    answers_[id] = Answer{s.substr(0, 4) == "true", script};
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
Json value_of(const Answer& a) {
  const std::string_view s(a.script);
  const auto open = s.find("JSON.parse(");
  const auto close = s.rfind("));");
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return nullptr;
  const auto literal = s.substr(open + 11, close - open - 11);
  return Json::parse(Json::parse(literal).get<std::string>());
}

struct CommandRound {
  double ms = 0;
  bool finished = false;
  std::vector<Answer> answers;  // in the order the calls were sent
};

CommandRound icon_round(Page& page, const std::vector<std::string>& domains) {
  CommandRound r;
  r.answers.resize(domains.size());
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

CommandRound breach_round(Page& page, const std::vector<std::string>& passwords) {
  CommandRound r;
  const auto start = Clock::now();
  const auto id = page.send("check_passwords_breached", {{"passwords", passwords}});
  auto a = page.wait(id, start + kRoundLimit);
  r.ms = ms_since(start);
  r.finished = a.has_value();
  if (a) r.answers.push_back(std::move(*a));
  return r;
}

std::string data_url(const std::string& mime, const std::string& bytes) {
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
  const auto c0 = web.connects();
  round();
  return {web.requests().size(), web.connects() - c0, web.max_in_flight()};
}

std::string spread(std::vector<double> t) {
  std::sort(t.begin(), t.end());
  char b[64];
  std::snprintf(b, sizeof b, "%.0f-%.0f", t.front(), t.back());
  return b;
}

void print_ratio(const char* what, const std::vector<double>& real, const std::vector<double>& floor, double goal) {
  const double ratio = median(real) / median(floor);
  // The words of bench/lib/report.mjs's verdict.
  std::printf("  %-7s %8.1f ms (%s)  floor %8.1f ms (%s)  ratio %.2fx  (goal <= %.1fx: %s)\n", what, median(real),
              spread(real).c_str(), median(floor), spread(floor).c_str(), ratio, goal,
              ratio <= goal ? "within" : "OVER");
}

void print_traffic(const char* side, const Traffic& t) {
  std::printf("    %-8s %5zu requests  %4zu connections  %2zu most in flight\n", side, t.requests, t.connects,
              t.in_flight);
}

// What one half of the run shares: the fake, its CA file, the environment
// the commands read and the page's end of the bridge.
struct Stage {
  std::string dir;
  std::string ca_file;
  std::unique_ptr<fake_web::FakeWeb> web;
  std::string port;
  std::vector<std::string> resolve;

  bool open() {
    const char* tmp = std::getenv("TMPDIR");
    std::string dir_template = std::string(tmp && *tmp ? tmp : "/tmp") + "/kelvo-bench-security.XXXXXX";
    if (!mkdtemp(dir_template.data())) {
      std::perror("mkdtemp");
      return false;
    }
    dir = dir_template;
    ca_file = dir + "/ca.pem";
    web = std::make_unique<fake_web::FakeWeb>(fake_web::FakeWeb::Options{ca_file});
    port = std::to_string(web->port());
    return true;
  }
  // Names pointed at the fake, which the guard lets through; set before the
  // first command reads them.
  void point(const std::vector<std::string>& hosts, const std::vector<std::string>& ports) {
    std::string text, allow;
    for (const auto& p : ports) allow += (allow.empty() ? "" : ",") + std::string("127.0.0.1:") + p;
    for (const auto& h : hosts)
      for (const auto& p : ports) {
        resolve.push_back(h + ":" + p + ":127.0.0.1");
        text += (text.empty() ? "" : ",") + resolve.back();
      }
    setenv("KELVO_TEST_CA_FILE", ca_file.c_str(), 1);
    setenv("KELVO_TEST_RESOLVE", text.c_str(), 1);
    setenv("KELVO_TEST_ALLOW", allow.c_str(), 1);
    setenv("KELVO_TEST_RANGE_URL", web->url("range.test", "").c_str(), 1);
    setenv("KELVO_TEST_ICON_SERVICE_URL", web->url("icons.test", "").c_str(), 1);
    curl_global_init(CURL_GLOBAL_DEFAULT);
  }
  ~Stage() {
    web.reset();
    std::error_code ignored;
    if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
  }
};

void print_warnings(std::size_t bare_failed, bool timed_out) {
  if (bare_failed) std::printf("    warning: %zu bare transfers failed\n", bare_failed);
  if (timed_out)
    std::printf("    warning: a command did not answer within %lld s\n", static_cast<long long>(kRoundLimit.count()));
}

int run_icons(int runs) {
  Stage st;
  if (!st.open()) return 2;
  auto& web = *st.web;
  const std::string& port = st.port;
  std::vector<std::string> hosts{"probe.test", "icons.test"};
  for (int i = 0; i < kSites; ++i) {
    hosts.push_back("site-" + pad3(i) + ".test");
    hosts.push_back("static-" + pad3(i) + ".test");
  }
  // Port 443 is named too, for the relay should it be needed.
  st.point(hosts, {port, "443"});
  const BareSetup setup{st.ca_file, st.resolve, {}, "Mozilla/5.0 KelvoSecurityManager"};
  Page page;

  // Which form of a site's name fetch_favicon takes: "host:port" straight to
  // the fake, else the bare host through the relay.
  bool with_port = true;
  {
    web.route("probe.test", "/", fake_web::html("<html><head></head></html>"));
    web.clear_requests();
    const auto id = page.send("fetch_favicon", {{"domain", "probe.test:" + port}});
    const auto a = page.wait(id, Clock::now() + kRoundLimit);
    if (a && web.requests().empty()) with_port = false;
  }
  Relay relay;
  const bool relayed = !with_port && relay.start(web.port());
  const UrlOf url_of = [&](const std::string& host, const std::string& path) {
    return with_port ? web.url(host, path) : "https://" + host + path;
  };
  auto sites = make_sites(url_of);
  std::vector<std::string> domains;
  std::vector<std::vector<std::string>> jobs;
  for (const auto& s : sites) {
    web.route(s.host, "/", fake_web::html(s.page));
    web.route(s.icon_host, s.icon_path, fake_web::bytes(s.icon, s.mime));
    domains.push_back(with_port ? s.host + ":" + port : s.host);
    jobs.push_back({url_of(s.host, "/"), url_of(s.icon_host, s.icon_path)});
  }

  std::printf("security icons: %d sites, %d in flight, %d runs after a warm-up; load %s\n", kSites, kIconsInFlight,
              runs, load_average().c_str());
  if (!with_port)
    std::printf(relayed ? "  sites named without a port, both sides through a relay on 127.0.0.1:443\n"
                        : "  note: fetch_favicon takes no \"host:port\" and port 443 is not free here\n");

  // Warm-up: certificates minted, code paths touched once.
  bare_round(jobs, kIconsInFlight, setup);
  icon_round(page, domains);

  std::vector<double> real, floor;
  Traffic real_t, floor_t;
  CommandRound last;
  std::size_t bare_failed = 0;
  bool timed_out = false;
  auto bare = [&] {
    floor_t = watch(web, [&] {
      auto b = bare_round(jobs, kIconsInFlight, setup);
      floor.push_back(b.ms);
      bare_failed += b.failed;
    });
  };
  auto command = [&] {
    real_t = watch(web, [&] {
      last = icon_round(page, domains);
      real.push_back(last.ms);
      timed_out |= !last.finished;
    });
  };
  for (int r = 0; r < runs; ++r) {
    if (r % 2) command();
    bare();
    if (r % 2 == 0) command();
  }
  print_ratio("icons", real, floor, kIconGoal);
  std::size_t right = 0, null = 0;
  for (std::size_t i = 0; i < sites.size(); ++i) {
    const Answer& a = last.answers[i];
    if (a.script.empty()) continue;
    const Json v = value_of(a);
    null += v.is_null();
    right += a.ok && v.is_string() && v.get<std::string>() == data_url(sites[i].mime, sites[i].icon);
  }
  std::printf("    %zu of %d sites answered their own icon, %zu null\n", right, kSites, null);
  print_traffic("command", real_t);
  print_traffic("bare", floor_t);
  print_warnings(bare_failed, timed_out);
  std::printf("  load after: %s\n", load_average().c_str());
  return 0;
}

int run_breach(int runs) {
  Stage st;
  if (!st.open()) return 2;
  auto& web = *st.web;
  auto breach = make_breach(web);
  st.point({"range.test"}, {st.port});
  const BareSetup setup{st.ca_file, st.resolve, {"Add-Padding: true"}, "Kelvo-Security-Manager"};
  std::vector<std::vector<std::string>> jobs;
  for (const auto& p : breach.prefixes) jobs.push_back({web.url("range.test", "/range/" + p)});
  Page page;
  {
    const auto id = page.send("shell:event|listen", {{"event", "breach:progress"}, {"handler", 1}});
    page.wait(id, Clock::now() + std::chrono::seconds(5));
  }

  std::printf("security breach: %d passwords, %zu distinct prefixes, %d in flight, %d runs after a warm-up; load %s\n",
              kPasswords, breach.prefixes.size(), kBreachInFlight, runs, load_average().c_str());

  bare_multi_round(jobs, kBreachInFlight, setup);
  breach_round(page, breach.passwords);

  std::vector<double> real, floor;
  Traffic real_t, floor_t;
  CommandRound last;
  std::size_t bare_failed = 0, events = 0;
  bool timed_out = false;
  auto bare = [&] {
    floor_t = watch(web, [&] {
      auto b = bare_multi_round(jobs, kBreachInFlight, setup);
      floor.push_back(b.ms);
      bare_failed += b.failed;
    });
  };
  auto command = [&] {
    real_t = watch(web, [&] {
      const auto e0 = page.events;
      last = breach_round(page, breach.passwords);
      real.push_back(last.ms);
      timed_out |= !last.finished;
      events = page.events - e0;
    });
  };
  for (int r = 0; r < runs; ++r) {
    if (r % 2) command();
    bare();
    if (r % 2 == 0) command();
  }
  print_ratio("breach", real, floor, kBreachGoal);
  std::size_t wrong = breach.passwords.size();
  if (!last.answers.empty() && last.answers[0].ok) {
    const Json v = value_of(last.answers[0]);
    if (v.is_array() && v.size() == breach.expected.size()) {
      wrong = 0;
      for (std::size_t i = 0; i < v.size(); ++i)
        wrong += !v[i].is_number_unsigned() || v[i].get<std::uint64_t>() != breach.expected[i];
    }
  } else if (!last.answers.empty()) {
    std::printf("    the command failed: %s\n", value_of(last.answers[0]).dump().c_str());
  }
  std::printf("    %zu of %d counts wrong, %zu progress events\n", wrong, kPasswords, events);
  print_traffic("command", real_t);
  print_traffic("bare", floor_t);
  print_warnings(bare_failed, timed_out);
  std::printf("  load after: %s\n", load_average().c_str());
  return 0;
}

// Each half in a process of its own, so each environment names only what
// that half reaches and neither inherits the other's threads or caches.
int in_child(int (*half)(int), int runs) {
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid < 0) {
    std::perror("fork");
    return 2;
  }
  if (pid == 0) {
    const int rc = half(runs);
    std::fflush(stdout);
    _exit(rc);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return 2;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 11;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-n" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: bench_security [-n RUNS]\n");
      return 2;
    }
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int icons = in_child(run_icons, runs);
  const int breach = in_child(run_breach, runs);
  return std::max(icons, breach);
}
