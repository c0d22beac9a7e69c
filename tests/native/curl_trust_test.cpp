// The trusted certificates every client hands its connections: a server is
// reached only with a certificate they vouch for, a trust file that changes
// is read again, the system directory is read only for the certificates a
// chain names, and a connection serves only requests of the same trust.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "common/curl.hpp"
#include "common/https_get.hpp"
#include "fakes/fake_web.hpp"

namespace {

// The name OpenSSL looks a certificate up by in a hashed directory.
std::string hashed_name(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!cert) return "";
  char name[16];
  std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(cert));
  X509_free(cert);
  return name;
}

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The files opened in one directory, by name, as the kernel reports them:
// only this process touches the directory, so every open is ours.
class OpenCounter {
 public:
  explicit OpenCounter(const std::filesystem::path& dir) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0) inotify_add_watch(fd_, dir.c_str(), IN_OPEN);
  }
  ~OpenCounter() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenCounter(const OpenCounter&) = delete;
  OpenCounter& operator=(const OpenCounter&) = delete;
  bool ok() const { return fd_ >= 0; }

  // Opens since the last call. The event is queued by the open call itself.
  std::map<std::string, int> take() {
    std::map<std::string, int> seen;
    alignas(inotify_event) char buf[4096];
    for (;;) {
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        if (e->len) ++seen[e->name];
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
    return seen;
  }

 private:
  int fd_;
};

size_t discard(char*, size_t size, size_t n, void*) { return size * n; }

class CurlTrust : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string stem = "curl-trust-" + std::to_string(::getpid());
    ca_ = std::filesystem::temp_directory_path() / (stem + ".pem");
    dir_ = std::filesystem::temp_directory_path() / (stem + ".d");
    std::filesystem::create_directory(dir_);
    env_.trust_file = ca_.string();
  }
  void TearDown() override {
    std::filesystem::remove(ca_);
    std::filesystem::remove_all(dir_);
  }

  std::unique_ptr<fake_web::FakeWeb> start() {
    return std::make_unique<fake_web::FakeWeb>(fake_web::FakeWeb::Options{ca_.string()});
  }

  // Whether a GET to `web` on a handle of its own got an answer, any status.
  kelvo::Result<kelvo::HttpsAnswer> get(const fake_web::FakeWeb& web) { return get(web, env_); }
  static kelvo::Result<kelvo::HttpsAnswer> get(const fake_web::FakeWeb& web, kelvo::NetEnv env) {
    env.resolve = {{"trust.test", web.port(), kelvo::parse_ip("127.0.0.1").value()}};
    auto h =
        kelvo::HttpsGet::prepare(web.url("trust.test", "/nothing"), {"test", std::chrono::seconds(8), 4096, {}}, env);
    if (!h) return kelvo::err(h.error());
    return h.value()->perform();
  }

  // The same on one kept handle, cleared of the last request's settings as
  // the clients that keep handles do: its open connections stay.
  static bool send_on(CURL* h, const fake_web::FakeWeb& web, const kelvo::NetEnv& env) {
    curl_easy_reset(h);
    const std::string pin = "trust.test:" + std::to_string(web.port()) + ":127.0.0.1";
    kelvo::CurlList pins(curl_slist_append(nullptr, pin.c_str()));
    const std::string url = web.url("trust.test", "/nothing");
    return pins && kelvo::curl_apply_base(h, env).ok() && curl_easy_setopt(h, CURLOPT_URL, url.c_str()) == CURLE_OK &&
           curl_easy_setopt(h, CURLOPT_RESOLVE, pins.get()) == CURLE_OK &&
           curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &discard) == CURLE_OK && curl_easy_perform(h) == CURLE_OK;
  }

  std::filesystem::path ca_;
  std::filesystem::path dir_;  // stands in for the system's hashed directory
  kelvo::NetEnv env_;
};

TEST_F(CurlTrust, OnlyTheServerTheFileVouchesForIsReached) {
  auto first = start();
  ASSERT_TRUE(get(*first).ok()) << get(*first).error();

  // The same file now holds another authority's certificate.
  auto second = start();
  auto answer = get(*second);
  EXPECT_TRUE(answer.ok()) << answer.error();
  EXPECT_FALSE(get(*first).ok()) << "the first server is no longer vouched for";

  std::filesystem::remove(ca_);
  EXPECT_FALSE(get(*second).ok()) << "no trust file, no connection";
}

// Without a trust file the system store is its hashed directory alone: each
// connection reads the one certificate its chain names, neither the bundle
// beside it nor anyone else's, and reads it again the next time.
TEST_F(CurlTrust, TheSystemDirectoryIsReadOnlyForTheCertificateAChainNames) {
  auto web = start();
  const std::string needed = hashed_name(web->ca_pem());
  ASSERT_FALSE(needed.empty());
  const std::string other = needed == "00000000.0" ? "00000001.0" : "00000000.0";
  auto stranger = start();
  write_file(dir_ / needed, web->ca_pem());
  write_file(dir_ / other, stranger->ca_pem());
  write_file(dir_ / "ca-certificates.crt", web->ca_pem() + stranger->ca_pem());
  kelvo::NetEnv system;
  system.trust_dir = dir_.string();

  OpenCounter opens(dir_);
  ASSERT_TRUE(opens.ok());
  constexpr int kConnections = 3;
  for (int i = 0; i < kConnections; ++i) {
    const auto c0 = web->connects();
    auto answer = get(*web, system);
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(web->connects() - c0, 1u);
    // Read after each connection: the kernel folds an open into the same one still unread.
    auto seen = opens.take();
    EXPECT_EQ(seen[needed], 1) << "the named certificate, at connection " << i;
    EXPECT_EQ(seen.count(other), 0u);
    EXPECT_EQ(seen.count("ca-certificates.crt"), 0u);
  }

  std::filesystem::remove(dir_ / needed);
  EXPECT_FALSE(get(*web, system).ok()) << "a certificate taken out is trusted no more";
}

// A kept handle's open connection serves the next request only when that
// request trusts exactly what the connection was checked against: a request
// trusting less, or the same certificates through another file, connects
// anew and is checked anew.
TEST_F(CurlTrust, AKeptConnectionServesOnlyTheSameTrust) {
  auto web = start();
  const auto copy = std::filesystem::path(ca_.string() + ".copy");
  std::filesystem::copy_file(ca_, copy, std::filesystem::copy_options::overwrite_existing);
  kelvo::NetEnv wide;  // the fake's authority besides an empty system store
  wide.trust_dir = dir_.string();
  wide.trust_file = ca_.string();
  kelvo::NetEnv narrow = wide;  // the empty system store alone
  narrow.trust_file.clear();
  kelvo::NetEnv same_elsewhere = wide;
  same_elsewhere.trust_file = copy.string();

  struct Step {
    const char* what;
    const kelvo::NetEnv* env;
    bool answered;
    std::size_t new_connections;
  };
  const Step steps[] = {
      {"first", &wide, true, 1},
      {"same trust again", &wide, true, 0},
      {"trusting less", &narrow, false, 1},
      {"the same certificates from another file", &same_elsewhere, true, 1},
  };
  auto made = kelvo::curl_new_easy();
  ASSERT_TRUE(made.ok()) << made.error();
  std::size_t answered = 0;
  for (const Step& step : steps) {
    const auto c0 = web->connects();
    EXPECT_EQ(send_on(made.value().get(), *web, *step.env), step.answered) << step.what;
    EXPECT_EQ(web->connects() - c0, step.new_connections) << step.what;
    if (step.answered) ++answered;
    EXPECT_EQ(web->requests().size(), answered) << step.what;
  }
  std::filesystem::remove(copy);
}

}  // namespace
