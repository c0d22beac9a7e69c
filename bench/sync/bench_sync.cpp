// Drive sync of a 10,000-entry vault (bench/vault's realistic contents)
// through the loopback Google of tests/fakes/fake_google.hpp, run as its own
// program (fake_google, scripted through its control port) so that its thread,
// its heap and the bodies it keeps are neither side's:
//   transfers: update_vault_file and push_local next to a bare
//     curl_easy_perform of the same request (method, target, type, bearer,
//     bytes, as the fake received it), download_file next to a bare GET of
//     the same target, and pull_remote next to that GET plus a durable write
//     of the bytes. Each side keeps its connections between transfers, the
//     program in its kept handles, the floor in one kept handle. Goal 1.2x.
//     Medians of RUNS rounds, the operations in turn; the fake's request log
//     is emptied between rounds, untimed. Then the pull's steps (list,
//     download, envelope check, vault write, record write, both in turn and
//     both as the pull stores them) each timed alone,
//     next to the floor's durable write: what stays above the floor.
//   idle loop: the background loop at a 10 s period for IDLE seconds (120),
//     in a process of its own: its wake-ups (context switches of all its
//     threads) and CPU time, with Drive connected and unchanged (one list a
//     tick) and not connected, next to a process without the loop. Each tick's
//     cost is scaled to the real 300 s period and added to the idle process's
//     own per minute. Goal 1.1x.
// Nothing fails on the numbers; each figure says "within" or "OVER" its goal. The refresh token
// lives in the desktop keyring: run it next to an unlocked one,
//   dbus-run-session -- bash tests/native/with_keyring.sh bench_sync [-n RUNS] [--idle SECS]
#include <curl/curl.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../vault/realistic_vault.hpp"
#include "common/allocator.hpp"
#include "common/base64.hpp"
#include "common/secret.hpp"
#include "google_drive/credentials.hpp"
#include "google_drive/drive_files.hpp"
#include "google_drive/engine.hpp"
#include "google_drive/keyring.hpp"
#include "google_drive/local_state.hpp"
#include "google_drive/state.hpp"
#include "google_drive/sync_config.hpp"
#include "google_drive/sync_loop.hpp"
#include "lib/states.hpp"
#include "shell/bridge.hpp"
#include "vault/commands.hpp"
#include "vault/envelope.hpp"
#include "vault/files.hpp"

namespace fs = std::filesystem;
namespace gd = kelvo::google_drive;
namespace v = kelvo::vault;
using bench_vault::median;
using bench_vault::time_ms;
using nlohmann::json;

namespace {

constexpr int kEntries = 10000;
constexpr double kTransferGoal = 1.2;
constexpr double kIdleGoal = 1.1;
constexpr int kPeriodSecs = 10;
constexpr int kRealPeriodSecs = 300;
constexpr char kIdentifier[] = "com.kelvosecuritymanager.vaultapp";
constexpr char kClientId[] = "kelvo-test-client";  // the fake's default

// Events go nowhere: no page listens.
class NoMainThread : public kelvo::shell::MainThread {
 public:
  void post(std::function<void()>) override {}
  bool is_current() const override { return false; }
};

struct App {
  std::shared_ptr<kelvo::shell::AppCore> core = std::make_shared<kelvo::shell::AppCore>();
  std::shared_ptr<NoMainThread> main = std::make_shared<NoMainThread>();
  std::shared_ptr<kelvo::shell::Bridge> bridge = std::make_shared<kelvo::shell::Bridge>(main);
  std::shared_ptr<kelvo::google_drive::GoogleDriveState> drive =
      std::make_shared<kelvo::google_drive::GoogleDriveState>();
  std::shared_ptr<kelvo::vault::VaultSession> session = std::make_shared<kelvo::vault::VaultSession>();
  kelvo::shell::AppHandle handle() const { return kelvo::shell::AppHandle(core); }

  App(const std::string& base, const std::string& ca) {
    core->info.identifier = kIdentifier;
    core->main = main;
    core->bridge = bridge;
    bridge->set_app(handle());
    bridge->set_sink([](std::string_view) {});
    core->states.manage(session);
    drive->config.files_url = base + "/drive/v3/files";
    drive->config.upload_url = base + "/upload/drive/v3/files";
    drive->config.token_url = base + "/token";
    drive->config.client_id = kClientId;
    drive->config.client_secret.clear();
    drive->config.net.trust_file = ca;
    drive->config.sync_period = std::chrono::seconds(kPeriodSecs);
    core->states.manage(drive);
  }
};

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_sync: %s\n", what.c_str());
  std::exit(1);
}

std::string as_text(const kelvo::SecretBytes& b) {
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

size_t keep(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// The fake Google program, started with its CA written to `ca`; it ends with
// this process (it watches its parent) or at quit().
class FakeProcess {
 public:
  FakeProcess(const std::string& exe, const std::string& ca) {
    int out[2];
    if (::pipe(out) != 0) die("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    std::string a0 = exe, a1 = "--ca", a2 = ca;
    char* argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
    if (posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv, environ) != 0) die("cannot start " + exe);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    FILE* in = ::fdopen(out[0], "r");
    char line[4096] = {};
    if (!in || !std::fgets(line, sizeof line, in)) die("the fake Google printed nothing");
    std::fclose(in);
    const json hello = json::parse(line);
    base_ = hello.at("base").get<std::string>();
    control_ = "http://127.0.0.1:" + std::to_string(hello.at("control").get<int>());
  }
  ~FakeProcess() { quit(); }
  const std::string& base_url() const { return base_; }

  // One control request; the answer's JSON.
  json call(const std::string& method, const std::string& path, const json& body = nullptr) {
    static CURL* const h = curl_easy_init();
    curl_easy_reset(h);
    std::string out, text = body.is_null() ? std::string() : body.dump();
    curl_easy_setopt(h, CURLOPT_URL, (control_ + path).c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, keep);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &out);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    if (method == "POST") {
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, text.c_str());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(text.size()));
    }
    long status = 0;
    if (curl_easy_perform(h) != CURLE_OK || curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK ||
        status != 200)
      die("fake control " + method + " " + path + " failed: " + out);
    return json::parse(out);
  }

  void quit() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  std::string base_, control_;
};

std::size_t lists_seen(FakeProcess& fake) { return fake.call("GET", "/counts").at("list").get<std::size_t>(); }

// One bare transfer on the floor's kept handle (its connection stays open
// between transfers, as the program's do); answers the body.
std::string bare(const std::string& method, const std::string& url, const std::string& bearer, const std::string& type,
                 const std::string& body, const std::string& ca) {
  static CURL* const h = curl_easy_init();
  curl_easy_reset(h);
  std::string out;
  curl_slist* headers = curl_slist_append(nullptr, ("Authorization: Bearer " + bearer).c_str());
  if (!type.empty()) headers = curl_slist_append(headers, ("Content-Type: " + type).c_str());
  // As the program: the body goes at once, no 100 Continue awaited.
  if (method != "GET") headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, keep);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &out);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  if (method != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }
  const CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_reset(h);
  if (rc != CURLE_OK || status / 100 != 2)
    die("bare " + method + " failed: " + curl_easy_strerror(rc) + " " + std::to_string(status));
  return out;
}

// The words of bench/lib/report.mjs's verdict.
const char* verdict(double ratio, double goal) { return ratio <= goal ? "within" : "OVER"; }

// ---- the idle half, in a process of its own ----

struct Usage {
  long switches = 0;
  double cpu_ms = 0;
};

Usage usage_now() {
  Usage u;
  rusage r{};
  ::getrusage(RUSAGE_SELF, &r);
  u.cpu_ms = (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000.0 + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1000.0;
  // Every thread's, including those that ended (RUSAGE_SELF counts them too).
  u.switches = r.ru_nvcsw + r.ru_nivcsw;
  return u;
}

int idle_child(const std::string& mode, const std::string& base, const std::string& ca, int secs) {
  App app(base, ca);
  if (mode != "none") {
    if (mode == "connected") {
      // Linked and unchanged: the record names the Drive file this vault was just sent over.
      if (auto r = gd::push_local(app.handle(), *app.drive, true); !r) die("idle push: " + r.error());
    }
    gd::start_background_sync_loop(app.handle(), [] { return true; });
  }
  // The keyring's first connection, the loop's discarded first tick and the
  // set-up are left out of the window: it measures the steady state.
  (void)gd::load_refresh_token();
  std::this_thread::sleep_for(std::chrono::milliseconds(kPeriodSecs * 1000 / 2));
  std::printf("ready\n");
  std::fflush(stdout);
  const Usage a = usage_now();
  std::this_thread::sleep_for(std::chrono::seconds(secs));
  const Usage b = usage_now();
  std::printf("%ld %.3f\n", b.switches - a.switches, b.cpu_ms - a.cpu_ms);
  std::fflush(stdout);
  _exit(0);  // the loop never ends by itself
}

struct Idle {
  double switches = 0, cpu_ms = 0;
};

// Each idle process gets a copy of the vault in a data folder of its own.
FILE* spawn_idle(const std::string& mode, const fs::path& data, const fs::path& vault, const std::string& base,
                 const std::string& ca, int secs) {
  const fs::path dir = data / kIdentifier;
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms::owner_all);
  fs::copy_file(vault, dir / "vault.kelvo", fs::copy_options::overwrite_existing);
  const std::string exe = fs::read_symlink("/proc/self/exe").string();
  const std::string cmd = "XDG_DATA_HOME='" + data.string() + "' '" + exe + "' --idle-child " + mode + " '" + base +
                          "' '" + ca + "' " + std::to_string(secs);
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) die("popen");
  return p;
}

// Waits until the idle process starts its window.
FILE* ready(FILE* p, const char* mode) {
  char line[16] = {};
  if (!std::fgets(line, sizeof line, p) || std::strcmp(line, "ready\n") != 0)
    die(std::string("the idle process (") + mode + ") did not start");
  return p;
}

Idle collect(FILE* p, const char* mode) {
  Idle r;
  long sw = 0;
  double cpu = 0;
  if (std::fscanf(p, "%ld %lf", &sw, &cpu) != 2) die(std::string("the idle process (") + mode + ") gave no figures");
  ::pclose(p);
  r.switches = static_cast<double>(sw);
  r.cpu_ms = cpu;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  // As the program does at start-up.
  kelvo::tune_allocator();
  if (argc == 6 && !std::strcmp(argv[1], "--idle-child"))
    return idle_child(argv[2], argv[3], argv[4], std::atoi(argv[5]));
  int runs = 9;
  int idle_secs = 120;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "-n") && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (!std::strcmp(argv[i], "--idle") && i + 1 < argc) {
      idle_secs = std::max(kPeriodSecs, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: bench_sync [-n RUNS] [--idle SECS]\n");
      return 2;
    }
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  curl_global_init(CURL_GLOBAL_DEFAULT);

  std::string tmpl = (fs::temp_directory_path() / "kelvo-bench-sync-XXXXXX").string();
  const fs::path root = ::mkdtemp(tmpl.data());
  const fs::path ca = root / "ca.pem";
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);

  FakeProcess google(KELVO_FAKE_GOOGLE, ca.string());
  const std::string base = google.base_url();
  if (auto r = gd::store_refresh_token(google.call("POST", "/refresh-token").at("refreshToken").get<std::string>()); !r)
    die("no keyring (" + r.error() + "): run it next to an unlocked one, see tests/native/with_keyring.sh");

  App app(base, ca.string());
  nlohmann::json data = bench_vault::payload(kEntries);
  if (auto r = v::vault_create(app.handle(), *app.session, "correct horse battery staple", data,
                               kelvo::google_drive::delete_sync_record);
      !r)
    die("create: " + r.error());
  const fs::path vault = v::vault_path(app.handle()).value();
  const std::string file = v::read_whole_file(vault).value();
  const fs::path floor_path = root / "floor.kelvo";

  // The first push creates the Drive file and links it.
  if (auto r = gd::push_local(app.handle(), *app.drive, false); !r) die("first push: " + r.error());
  const json files = google.call("GET", "/files");
  if (files.size() != 1) die("the first push left " + std::to_string(files.size()) + " Drive files");
  const std::string id = files[0].at("id").get<std::string>();
  auto token = gd::get_access_token(*app.drive);
  if (!token) die("token: " + token.error());
  const std::string bearer = as_text(*token);

  // The requests the floor repeats: as the fake received them from the module.
  google.call("POST", "/requests/clear");
  if (auto r = gd::update_vault_file(*app.drive, *token, id,
                                     {reinterpret_cast<const std::uint8_t*>(file.data()), file.size()});
      !r)
    die("update: " + r.error());
  if (auto r = gd::download_file(*app.drive, *token, id); !r) die("download: " + r.error());
  const json seen = google.call("GET", "/requests");
  if (seen.size() != 2)
    die("expected an update and a download, the fake saw " + std::to_string(seen.size()) + " requests");
  google.call("POST", "/requests/clear");
  const auto header = [](const json& request, std::string_view name) {
    for (const auto& h : request.at("headers"))
      if (strcasecmp(h[0].get<std::string>().c_str(), std::string(name).c_str()) == 0) return h[1].get<std::string>();
    return std::string();
  };
  struct Seen {
    std::string method, target, body;
  };
  const auto seen_as = [](const json& r) {
    auto body = kelvo::base64_decode(r.at("bodyBase64").get<std::string>());
    if (!body) die("the fake's request log: " + body.error());
    return Seen{r.at("method").get<std::string>(), r.at("target").get<std::string>(), std::string(body->view())};
  };
  const Seen update = seen_as(seen[0]);
  const Seen download = seen_as(seen[1]);
  const std::string update_type = header(seen[0], "Content-Type");

  std::printf("Drive sync benchmark: %d entries, vault %.0f KiB, %d rounds, medians in ms\n\n", kEntries,
              file.size() / 1024.0, runs);
  const std::vector<std::function<void()>> ops = {
      [&] {
        if (auto r = gd::update_vault_file(*app.drive, *token, id,
                                           {reinterpret_cast<const std::uint8_t*>(file.data()), file.size()});
            !r)
          die("update: " + r.error());
      },
      [&] {
        if (auto r = gd::push_local(app.handle(), *app.drive, false); !r) die("push: " + r.error());
      },
      [&] { (void)bare(update.method, base + update.target, bearer, update_type, update.body, ca.string()); },
      [&] {
        auto r = gd::download_file(*app.drive, *token, id);
        if (!r || r->size() != file.size()) die("download: " + (r ? std::string("wrong size") : r.error()));
      },
      [&] {
        auto r = gd::pull_remote(app.handle(), *app.drive);
        if (!r || !*r) die("pull: " + (r ? std::string("nothing pulled") : r.error()));
      },
      [&] { (void)bare("GET", base + download.target, bearer, "", "", ca.string()); },
      [&] { bench_vault::durable_write(floor_path, bare("GET", base + download.target, bearer, "", "", ca.string())); },
  };
  // Each operation once a round, in turn, so a drift of the machine touches
  // both sides of a ratio alike; the fake forgets the round's requests (and
  // the bodies it kept) before the next.
  std::vector<std::vector<double>> times(ops.size());
  for (int r = 0; r < runs; ++r) {
    for (std::size_t i = 0; i < ops.size(); ++i) times[i].push_back(time_ms(ops[i]));
    google.call("POST", "/requests/clear");
  }
  std::vector<double> t;
  for (auto& v : times) t.push_back(median(v));
  const double upd = t[0], push = t[1], floor_up = t[2], down = t[3], pull = t[4], floor_down = t[5], floor_pull = t[6];
  std::printf("%-16s %9s %9s %8s\n", "", "module", "bare curl", "ratio");
  const auto row = [](const char* name, double a, double b, double goal) {
    std::printf("%-16s %9.2f %9.2f %7.2fx %s\n", name, a, b, a / b, verdict(a / b, goal));
  };
  row("update_vault_file", upd, floor_up, kTransferGoal);
  row("push_local", push, floor_up, kTransferGoal);
  row("download_file", down, floor_down, kTransferGoal);
  row("pull_remote", pull, floor_pull, kTransferGoal);
  std::printf("  (the pull's floor is the GET plus a write, fsync, rename and directory fsync of the bytes)\n");

  // What a pull is made of, each step timed alone in the same rounds: what
  // stays above the floor is in these lines.
  {
    const char* names[] = {"list",         "download",     "check envelope",  "vault write",
                           "record write", "both in turn", "both overlapped", "floor write"};
    std::vector<std::vector<double>> parts(std::size(names));
    for (int r = 0; r < runs; ++r) {
      std::optional<kelvo::SecretBytes> got;
      const auto step = [&](std::size_t i, const std::function<void()>& f) { parts[i].push_back(time_ms(f)); };
      step(0, [&] {
        if (!gd::list_vault_files(*app.drive, *token)) die("list failed");
      });
      step(1, [&] {
        auto body = gd::download_file(*app.drive, *token, id);
        if (!body) die("download: " + body.error());
        got.emplace(std::move(*body));
      });
      step(2, [&] {
        if (auto ok = v::validate_envelope_bytes(got->view()); !ok) die("envelope: " + ok.error());
      });
      step(3, [&] {
        if (auto w = v::write_vault_file_atomic(vault, got->view()); !w) die("vault write: " + w.error());
      });
      const auto record = gd::sync_config::read_config(app.handle());
      if (!record) die("no sync record");
      step(4, [&] {
        if (auto w = gd::sync_config::write_config(app.handle(), *record); !w) die("record write: " + w.error());
      });
      // Both files one durable write after the other, as a pull once stored
      // them, next to the pull's store: the record flushed beside the vault.
      // Each goes first in every other round.
      const auto in_turn = [&] {
        if (auto w = v::write_vault_file_atomic(vault, got->view()); !w) die("vault write: " + w.error());
        auto next = *record;
        next.last_uploaded_mtime_ms = gd::file_mtime_ms(vault).value();
        if (auto w = gd::sync_config::write_config(app.handle(), next); !w) die("record write: " + w.error());
      };
      const auto overlapped = [&] {
        const gd::DriveFile linked{id, record->remote_modified_time};
        if (auto w = gd::store_pulled(app.handle(), *app.session, linked, got->view()); !w) die("store: " + w.error());
      };
      for (int k = 0; k < 2; ++k) (k == r % 2) ? step(5, in_turn) : step(6, overlapped);
      got.reset();
      step(7, [&] { bench_vault::durable_write(floor_path, file); });
      google.call("POST", "/requests/clear");
    }
    std::printf("  the pull's steps alone:");
    for (std::size_t i = 0; i < parts.size(); ++i) std::printf("%s %s %.2f", i ? "," : "", names[i], median(parts[i]));
    std::printf("\n");
  }

  // Idle: connected first, while the refresh token is stored; then without it,
  // next to a process that runs no loop at all.
  std::printf("\nidle loop: a %d s period for %d s, scaled to %d s (goal %.1fx)\n", kPeriodSecs, idle_secs,
              kRealPeriodSecs, kIdleGoal);
  FILE* conn_p =
      ready(spawn_idle("connected", root / "idle-connected", vault, base, ca.string(), idle_secs), "connected");
  const std::size_t lists_before = lists_seen(google);
  const Idle conn = collect(conn_p, "connected");
  const std::size_t lists = lists_seen(google) - lists_before;
  if (auto r = gd::delete_refresh_token(); !r) die("delete token: " + r.error());
  FILE* none_p = ready(spawn_idle("none", root / "idle-none", vault, base, ca.string(), idle_secs), "no loop");
  FILE* off_p = ready(spawn_idle("off", root / "idle-off", vault, base, ca.string(), idle_secs), "not connected");
  const Idle off = collect(off_p, "not connected");
  const Idle none = collect(none_p, "no loop");
  const double ticks = static_cast<double>(idle_secs) / kPeriodSecs;
  const double minutes = idle_secs / 60.0;
  // Per minute at the real period: the process's own idle cost, plus one tick's share.
  const auto scaled = [&](double mode, double idle) {
    return idle / minutes + (mode - idle) / ticks * (60.0 / kRealPeriodSecs);
  };
  const double sw_conn = scaled(conn.switches, none.switches), sw_off = scaled(off.switches, none.switches);
  const double cpu_conn = scaled(conn.cpu_ms, none.cpu_ms), cpu_off = scaled(off.cpu_ms, none.cpu_ms);
  std::printf("%-28s %12s %12s\n", "", "wake-ups", "CPU ms");
  std::printf("%-28s %12.0f %12.2f\n", "measured, no loop", none.switches, none.cpu_ms);
  std::printf("%-28s %12.0f %12.2f\n", "measured, not connected", off.switches, off.cpu_ms);
  std::printf("%-28s %12.0f %12.2f   (%zu lists in %.0f ticks)\n", "measured, connected", conn.switches, conn.cpu_ms,
              lists, ticks);
  std::printf("%-28s %12.2f %12.3f\n", "per minute, not connected", sw_off, cpu_off);
  std::printf("%-28s %12.2f %12.3f\n", "per minute, connected", sw_conn, cpu_conn);
  const double sw_ratio = sw_off > 0 ? sw_conn / sw_off : 0, cpu_ratio = cpu_off > 0 ? cpu_conn / cpu_off : 0;
  std::printf("connected and unchanged vs not connected: wake-ups %.2fx %s, CPU %.2fx %s\n", sw_ratio,
              verdict(sw_ratio, kIdleGoal), cpu_ratio, verdict(cpu_ratio, kIdleGoal));
  if (static_cast<double>(lists) + 1 < ticks)
    std::printf("  (fewer lists than ticks: the loop did not check every period)\n");

  for (const auto& line : google.call("GET", "/violations"))
    std::printf("  fake: %s\n", line.get<std::string>().c_str());
  google.quit();
  fs::remove_all(root);
  return 0;
}
