// The trusted certificates every client hands its connections: a server is
// reached only with a certificate they vouch for, and a trust file that
// changes is read again.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "common/https_get.hpp"
#include "fakes/fake_web.hpp"

namespace {

class CurlTrust : public ::testing::Test {
 protected:
  void SetUp() override {
    ca_ = std::filesystem::temp_directory_path() / ("curl-trust-" + std::to_string(::getpid()) + ".pem");
    env_.trust_file = ca_.string();
  }
  void TearDown() override { std::filesystem::remove(ca_); }

  std::unique_ptr<fake_web::FakeWeb> start() {
    return std::make_unique<fake_web::FakeWeb>(fake_web::FakeWeb::Options{ca_.string()});
  }

  // Whether a GET to `web` got an answer, any status.
  kelvo::Result<kelvo::HttpsAnswer> get(const fake_web::FakeWeb& web) {
    env_.resolve = {{"trust.test", web.port(), kelvo::parse_ip("127.0.0.1").value()}};
    auto h =
        kelvo::HttpsGet::prepare(web.url("trust.test", "/nothing"), {"test", std::chrono::seconds(8), 4096, {}}, env_);
    if (!h) return kelvo::err(h.error());
    return h.value()->perform();
  }

  std::filesystem::path ca_;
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

}  // namespace
