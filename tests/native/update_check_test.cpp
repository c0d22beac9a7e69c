// The update check against the loopback web: the published line against our
// version, and every answer that is not a version file failing the check.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "fakes/fake_web.hpp"
#include "update_check/check.hpp"

namespace {

using kelvo::NetEnv;
using kelvo::update_check::check_repo_update;
using kelvo::update_check::linux_update_url;

// Runs the update check against a local fake web server and tells three outcomes apart: an error,
// success with nothing newer, and success with a newer version. The fixture starts a server for
// each test and fills env_ with its trust file, name mapping and version address; a test sets the
// server's reply, calls the check with that env_, then looks at the result and at what the server
// recorded. The last test needs no server, as it only builds download page addresses.
class UpdateCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps test processes running side by side from sharing one file.
    ca_ = std::filesystem::temp_directory_path() / ("update-ca-" + std::to_string(::getpid()) + ".pem");
    web_ = std::make_unique<fake_web::FakeWeb>(fake_web::FakeWeb::Options{ca_.string()});
    env_.trust_file = ca_.string();
    // The server must be up by now, since both its port and its address go into env_.
    env_.resolve.push_back({"repo.test", web_->port(), kelvo::parse_ip("127.0.0.1").value()});
    env_.version_url = web_->url("repo.test", fake_web::kVersionPath);
  }
  void TearDown() override {
    web_.reset();
    std::filesystem::remove(ca_);
  }

  std::filesystem::path ca_;
  std::unique_ptr<fake_web::FakeWeb> web_;
  NetEnv env_;
};

TEST_F(UpdateCheck, PublishedVersionsAgainstOurs) {
  struct Case {
    std::string file;
    std::optional<std::string> newer;  // the latestVersion answered, or none
  };
  const std::vector<Case> cases = {
      {"0.1.17", "0.1.17"},
      {"0.2", "0.2"},
      {"0.1.16.1", "0.1.16.1"},
      {"1.0.0-beta", "1.0.0-beta"},
      {"v0.2.0", "v0.2.0"},
      {"0.1.16", std::nullopt},
      {"0.1.16.0", std::nullopt},
      {"0.1.016", std::nullopt},
      {"0.1.15", std::nullopt},
      {"0.1.17-rc1", std::nullopt},
      {"v1.0.0", std::nullopt},
      {"\n0.1.17\n", "0.1.17"},
      {"  0.1.17 \r\nignored line\r\n", "0.1.17"},
  };
  for (const auto& c : cases) {
    web_->version(c.file);
    auto r = check_repo_update("en", "0.1.16", env_);
    ASSERT_TRUE(r.ok()) << c.file << ": " << r.error();
    if (c.newer) {
      ASSERT_TRUE(r->has_value()) << c.file;
      EXPECT_EQ((*r)->latest_version, *c.newer);
      EXPECT_EQ((*r)->store_url, linux_update_url("en"));
    } else {
      EXPECT_FALSE(r->has_value()) << c.file;
    }
  }
  for (const auto& req : web_->requests()) {
    EXPECT_EQ(req.method, "GET");
    EXPECT_EQ(req.target, fake_web::kVersionPath);
    EXPECT_EQ(req.header("User-Agent").value_or(""), "Kelvo-Security-Manager");
  }
}

TEST_F(UpdateCheck, AnswersThatAreNoVersionFileFail) {
  // 5007 bytes with a good first line, so only the size can fail it. The copy below sends no
  // length, so the limit has to hold on the bytes read.
  auto over_cap = fake_web::bytes("0.1.17\n" + std::string(5000, '#'), "text/plain");
  auto over_cap_streamed = over_cap;
  over_cap_streamed.content_length = false;
  over_cap_streamed.close = true;
  const std::vector<std::pair<std::string, fake_web::Reply>> cases = {
      {"404", fake_web::status(404, "0.1.17")},
      {"500", fake_web::status(500, "0.1.17")},
      {"301", fake_web::redirect(301, web_->url("repo.test", "/elsewhere.txt"))},
      {"HTML 200", fake_web::html("<!doctype html><html><body>0.1.17</body></html>")},
      {"empty", fake_web::bytes("", "text/plain")},
      {"blank lines", fake_web::bytes("\n  \r\n\t\n", "text/plain")},
      {"over 4 KiB", over_cap},
      {"over 4 KiB, no length", over_cap_streamed},
  };
  // The redirect's target holds a newer version, so following it would turn the 301 case into a
  // success.
  web_->route("repo.test", "/elsewhere.txt", fake_web::bytes("0.1.17", "text/plain"));
  for (const auto& [name, reply] : cases) {
    web_->version_reply(reply);
    auto r = check_repo_update("en", "0.1.16", env_);
    EXPECT_FALSE(r.ok()) << name << " answered as if checked";
  }
  EXPECT_EQ(web_->requests().size(), cases.size()) << "no redirect is followed";
}

TEST_F(UpdateCheck, NoAddressNoRequestNoError) {
  env_.version_url.clear();
  auto r = check_repo_update("en", "0.1.16", env_);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(r->has_value());
  EXPECT_EQ(web_->connects(), 0u);
}

TEST_F(UpdateCheck, NoServiceNoAnswer) {
  env_.version_url = "https://repo.test:1/kelvo/rpm-repo/latest-version.txt";
  // The mapping is by port too, so it is replaced along with the address.
  env_.resolve = {{"repo.test", 1, kelvo::parse_ip("127.0.0.1").value()}};
  EXPECT_FALSE(check_repo_update("en", "0.1.16", env_).ok());
  EXPECT_EQ(web_->connects(), 0u);
}

TEST(UpdateCheckUrl, DownloadPageInTheUsersLanguage) {
  const std::string base = linux_update_url("");
  // Must hold before the six characters of "/linux" are cut off below.
  ASSERT_TRUE(base.ends_with("/linux"));
  const std::string site = base.substr(0, base.size() - 6);
  EXPECT_TRUE(site.starts_with("https://"));
  // Case and region are ignored, but "fra" is not shortened to "fr".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"fr", "/fr/linux"}, {"pt-BR", "/pt/linux"}, {"PT_br", "/pt/linux"}, {"de", "/de/linux"},
      {"ES", "/es/linux"}, {"sv", "/sv/linux"},    {"ru", "/ru/linux"},    {"en", "/linux"},
      {"it", "/linux"},    {"", "/linux"},         {"fra", "/linux"},
  };
  for (const auto& [locale, tail] : cases) EXPECT_EQ(linux_update_url(locale), site + tail) << locale;
}

}  // namespace
