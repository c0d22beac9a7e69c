// What trusting the system store costs one new TLS connection, on the
// loopback fake web. A copy of this machine's store stands in for the
// system's, with the fake's authority added to its bundle and to its hashed
// directory so the handshakes succeed:
//   bundle+dir: curl_apply_base with the bundle as trust file beside the
//               directory, the settings libcurl's own defaults gave every
//               client before (the whole bundle parsed per connection);
//   dir:        curl_apply_base with the directory alone, as clients now run;
//   floor:      bare libcurl trusting a file with the fake's authority alone.
// Each connection on a handle of its own, as the version check and every
// breach or icon connection opens one; CPU time of the calling thread (the
// fake answers on threads of its own). RUNS rounds of CONNECTIONS each, the
// sides in turn, the first side swapped every round; medians per connection.
//
//   bench_trust [-n RUNS] [-c CONNECTIONS]
#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "common/curl.hpp"
#include "fakes/fake_web.hpp"

namespace fs = std::filesystem;

namespace {

constexpr const char* kSystemDir = "/etc/ssl/certs";
constexpr const char* kSystemBundle = "/etc/ssl/certs/ca-certificates.crt";

double thread_cpu_ms() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

double median(std::vector<double> t) {
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

std::string read_all(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string load_average() {
  std::ifstream f("/proc/loadavg");
  std::string a, b, c;
  f >> a >> b >> c;
  return a + " " + b + " " + c;
}

// The name OpenSSL looks `pem` up by in a hashed directory, first free suffix.
fs::path hashed_path(const fs::path& dir, const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  const unsigned long hash = cert ? X509_subject_name_hash(cert) : 0;
  X509_free(cert);
  for (int k = 0;; ++k) {
    char name[24];
    std::snprintf(name, sizeof name, "%08lx.%d", hash, k);
    if (!fs::exists(fs::symlink_status(dir / name))) return dir / name;
  }
}

struct Store {
  fs::path dir, bundle;
  std::size_t certificates = 0;
};

// The system directory's entries as they are (links into the packaged
// certificates) plus the fake's authority, and the bundle with it appended.
Store copy_system_store(const fs::path& root, const std::string& ca_pem) {
  Store s{root / "certs", root / "certs" / "ca-certificates.crt"};
  fs::create_directories(s.dir);
  for (const auto& e : fs::directory_iterator(kSystemDir)) {
    if (e.path().filename() == "ca-certificates.crt") continue;
    fs::copy(e.path(), s.dir / e.path().filename(), fs::copy_options::copy_symlinks);
  }
  std::ofstream(hashed_path(s.dir, ca_pem), std::ios::binary) << ca_pem;
  const std::string bundle = read_all(kSystemBundle) + ca_pem;
  std::ofstream(s.bundle, std::ios::binary) << bundle;
  for (std::size_t at = 0; (at = bundle.find("BEGIN CERTIFICATE", at)) != std::string::npos; ++at) ++s.certificates;
  return s;
}

size_t discard(char*, size_t size, size_t n, void*) { return size * n; }

using Setup = std::function<bool(CURL*)>;

// CPU ms per connection over `n` connections, each on a fresh handle; -1 when
// one failed.
double round_of(int n, const fake_web::FakeWeb& web, const Setup& setup) {
  const std::string pin = "trust.test:" + std::to_string(web.port()) + ":127.0.0.1";
  const std::string url = web.url("trust.test", "/nothing");
  curl_slist* pins = curl_slist_append(nullptr, pin.c_str());
  bool ok = true;
  const double start = thread_cpu_ms();
  for (int i = 0; i < n && ok; ++i) {
    CURL* h = curl_easy_init();
    ok = h && setup(h) && curl_easy_setopt(h, CURLOPT_URL, url.c_str()) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_RESOLVE, pins) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &discard) == CURLE_OK && curl_easy_perform(h) == CURLE_OK;
    curl_easy_cleanup(h);
  }
  const double spent = thread_cpu_ms() - start;
  curl_slist_free_all(pins);
  return ok ? spent / n : -1;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 11, connections = 50;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-n" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (a == "-c" && i + 1 < argc) {
      connections = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: bench_trust [-n RUNS] [-c CONNECTIONS]\n");
      return 2;
    }
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  kelvo::curl_init_once();
  const fs::path root = fs::temp_directory_path() / ("bench-trust-" + std::to_string(::getpid()));
  fs::create_directories(root);
  const fs::path ca = root / "fake-ca.pem";
  int rc = 0;
  {
    fake_web::FakeWeb web(fake_web::FakeWeb::Options{ca.string()});
    web.route("*", "/nothing", fake_web::bytes("", "text/plain"));
    const Store store = copy_system_store(root, web.ca_pem());

    kelvo::NetEnv both;
    both.trust_file = store.bundle.string();
    both.trust_dir = store.dir.string();
    kelvo::NetEnv dir_alone;
    dir_alone.trust_dir = store.dir.string();
    struct Side {
      const char* name;
      Setup setup;
      std::vector<double> ms;
    };
    std::vector<Side> sides = {
        {"bundle+dir", [&](CURL* h) { return kelvo::curl_apply_base(h, both).ok(); }, {}},
        {"dir", [&](CURL* h) { return kelvo::curl_apply_base(h, dir_alone).ok(); }, {}},
        {"floor",
         [&](CURL* h) {
           return curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str()) == CURLE_OK &&
                  curl_easy_setopt(h, CURLOPT_CAPATH, nullptr) == CURLE_OK &&
                  curl_easy_setopt(h, CURLOPT_NOPROXY, "*") == CURLE_OK;
         },
         {}},
    };
    std::printf("trust: %d connections per side, %d runs after a warm-up, a store of %zu certificates; load %s\n",
                connections, runs, store.certificates, load_average().c_str());
    for (auto& s : sides) round_of(2, web, s.setup);  // the fake mints its certificate once
    for (int r = 0; r < runs; ++r) {
      for (std::size_t k = 0; k < sides.size(); ++k) {
        Side& s = sides[(k + r) % sides.size()];
        const double ms = round_of(connections, web, s.setup);
        if (ms < 0) {
          std::printf("  %s: a connection failed\n", s.name);
          rc = 1;
        } else {
          s.ms.push_back(ms);
        }
      }
    }
    const double floor = sides.back().ms.empty() ? 0 : median(sides.back().ms);
    for (const auto& s : sides) {
      if (s.ms.empty()) continue;
      std::printf("  %-10s %7.3f ms CPU per connection  ratio to floor %.2fx\n", s.name, median(s.ms),
                  floor > 0 ? median(s.ms) / floor : 0.0);
    }
    std::printf("  load after: %s\n", load_average().c_str());
  }
  fs::remove_all(root);
  return rc;
}
