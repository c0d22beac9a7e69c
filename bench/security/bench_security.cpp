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
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bare_side.hpp"
#include "command_side.hpp"
#include "common.hpp"
#include "fakes/fake_web.hpp"
#include "fixtures.hpp"
#include "relay.hpp"

namespace bench_security {
namespace {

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
}  // namespace bench_security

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
  const int icons = bench_security::in_child(bench_security::run_icons, runs);
  const int breach = bench_security::in_child(bench_security::run_breach, runs);
  return std::max(icons, breach);
}
