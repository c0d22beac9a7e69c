// The breached-password check against the loopback web: only prefixes leave
// the device, eight queries at a time in ascending order, one event per query,
// and a query that fails leaves its passwords unchecked.
#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>
#include <set>
#include <thread>
#include <utility>

#include "breach/check.hpp"
#include "breach/range_answer.hpp"
#include "fakes/fake_web.hpp"

namespace {

using namespace std::chrono_literals;
using kelvo::NetEnv;
using kelvo::breach::CheckOptions;
using kelvo::breach::sha1_hex_upper;
using Counts = std::vector<std::optional<std::uint64_t>>;

struct Event {
  std::uint64_t done, total;
  bool operator==(const Event&) const = default;
};

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

class BreachCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    ca_ = std::filesystem::temp_directory_path() / ("breach-ca-" + std::to_string(::getpid()) + ".pem");
    web_ = std::make_unique<fake_web::FakeWeb>(fake_web::FakeWeb::Options{ca_.string()});
    env_.trust_file = ca_.string();
    env_.resolve.push_back({"range.test", web_->port(), kelvo::parse_ip("127.0.0.1").value()});
    env_.range_url = "https://range.test:" + std::to_string(web_->port());
  }
  void TearDown() override {
    web_.reset();
    std::filesystem::remove(ca_);
  }

  // Answers `password` with `count` under its prefix (besides what the prefix holds already).
  void breached(const std::string& password, std::uint64_t count) {
    auto h = sha1_hex_upper(password);
    std::string& body = bodies_[std::string(h.prefix())];
    body += std::string(h.suffix()) + ":" + std::to_string(count) + "\r\n";
    web_->range(std::string(h.prefix()), body);
  }

  Counts check(std::vector<std::string> passwords, kelvo::Result<Counts>* failure = nullptr) {
    events_.clear();
    CheckOptions o;
    o.env = &env_;
    auto r = kelvo::breach::check_passwords_breached(
        passwords,
        [&](std::uint64_t d, std::uint64_t t) {
          events_.push_back({d, t});
        },
        o);
    EXPECT_TRUE(passwords.empty()) << "the passwords are dropped";
    if (failure) {
      *failure = r;
      return {};
    }
    EXPECT_TRUE(r.ok()) << (r ? "" : r.error());
    return r ? r.value() : Counts{};
  }

  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& r : web_->requests()) out.push_back(r.path);
    return out;
  }

  std::filesystem::path ca_;
  std::unique_ptr<fake_web::FakeWeb> web_;
  NetEnv env_;
  std::map<std::string, std::string> bodies_;
  std::vector<Event> events_;
};

TEST_F(BreachCheck, OnlyPaddedPrefixQueriesLeaveTheDevice) {
  // The same password twice, an empty one, and one found nowhere in its answer.
  const std::vector<std::string> passwords = {"hunter2", "correct horse", "hunter2", "", "Pässwörd-ß", "not-there-1"};
  breached("hunter2", 17);
  breached("correct horse", 3);
  breached("", 1);
  breached("Pässwörd-ß", 42);
  // Another suffix under the last one's prefix, so the answer counts.
  web_->range(std::string(sha1_hex_upper("not-there-1").prefix()), std::string(35, 'A') + ":9\n");

  EXPECT_EQ(check(passwords), (Counts{17, 3, 17, 1, 42, 0}));

  const std::regex shape("^/range/[0-9A-F]{5}$");
  std::set<std::string> distinct;
  for (const auto& r : web_->requests()) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_TRUE(std::regex_match(r.target, shape)) << r.target;
    EXPECT_EQ(r.header("Add-Padding").value_or(""), "true");
    EXPECT_EQ(r.header("User-Agent").value_or(""), "Kelvo-Security-Manager");
    EXPECT_TRUE(r.body.empty());
    distinct.insert(r.path);
    for (const auto& p : passwords) {
      auto h = sha1_hex_upper(p);
      if (!p.empty()) {
        EXPECT_EQ(r.raw.find(p), std::string::npos) << "password in " << r.raw;
      }
      for (std::string secret : {std::string(h.text()), std::string(h.suffix())}) {
        EXPECT_EQ(r.raw.find(secret), std::string::npos) << r.raw;
        EXPECT_EQ(lower(r.raw).find(lower(secret)), std::string::npos) << r.raw;
      }
    }
  }
  EXPECT_EQ(web_->requests().size(), 5u) << "one request per distinct prefix";
  EXPECT_EQ(distinct.size(), 5u);
  EXPECT_EQ(events_.size(), 6u);
}

TEST_F(BreachCheck, PasswordsSharingAPrefixCostOneRequest) {
  // Two different passwords whose hashes both start 6F3C1.
  ASSERT_EQ(sha1_hex_upper("pw-687").prefix(), sha1_hex_upper("pw-1669").prefix());
  breached("pw-687", 5);
  EXPECT_EQ(check({"pw-687", "pw-1669"}), (Counts{5, 0}));
  EXPECT_EQ(paths(), std::vector<std::string>{"/range/6F3C1"});
  EXPECT_EQ(events_, (std::vector<Event>{{0, 1}, {1, 1}}));
}

TEST_F(BreachCheck, AnEmptyListAsksNothing) {
  EXPECT_EQ(check({}), Counts{});
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(web_->connects(), 0u);
}

TEST_F(BreachCheck, EightInFlightSmallestFirstWithOrderedEvents) {
  std::vector<std::string> passwords;
  std::set<std::string> prefixes;
  for (int i = 0; prefixes.size() < 20; ++i) {
    std::string p = "many-" + std::to_string(i);
    if (!prefixes.insert(std::string(sha1_hex_upper(p).prefix())).second) continue;
    passwords.push_back(p);
    breached(p, i + 1);
  }
  // No answer until eight are in, so every query that may run at once does,
  // however slowly a loaded machine opens the connections.
  web_->hold_answers();
  Counts counts;
  std::thread run([&] { counts = check(passwords); });
  const bool eight = web_->wait_for_requests(8, 30s);
  std::vector<std::string> first = paths();
  web_->release_answers();
  run.join();
  ASSERT_TRUE(eight);

  ASSERT_EQ(first.size(), 8u) << "the ninth waits for one of the first eight";
  std::vector<std::string> smallest;
  for (const auto& p : prefixes) smallest.push_back("/range/" + p);
  smallest.resize(8);
  std::sort(first.begin(), first.end());
  EXPECT_EQ(first, smallest);
  EXPECT_EQ(web_->max_in_flight(), 8u);
  EXPECT_EQ(web_->requests().size(), 20u);

  ASSERT_EQ(events_.size(), 21u);
  for (std::size_t i = 0; i < events_.size(); ++i) EXPECT_EQ(events_[i], (Event{i, 20}));
  for (std::size_t i = 0; i < passwords.size(); ++i) EXPECT_EQ(counts.at(i), std::optional<std::uint64_t>(i + 1));
}

// One handle serves every query in turn: each answer is read alone, however
// long the one before it was or however it failed.
// Reports gathered and handed over in batches: every count arrives, in order,
// none after the check returns, and no batch is empty. Handed over as often as
// the loop can, or the first at once and the rest at the end.
TEST_F(BreachCheck, HandedOverReportsKeepEveryCountInOrder) {
  std::vector<std::string> passwords;
  for (int i = 0; i < 40; ++i) passwords.push_back("batch-" + std::to_string(i));
  for (const auto& p : passwords) breached(p, 2);
  struct Case {
    std::chrono::milliseconds every;
    bool reachable;
  };
  // Longer than any machine has been up: the steady clock's epoch is its boot.
  constexpr std::chrono::milliseconds never = std::chrono::hours(24 * 365 * 100);
  for (const Case c : {Case{0ms, true}, Case{never, true}, Case{0ms, false}, Case{never, false}}) {
    NetEnv env = env_;
    if (!c.reachable) {
      env.range_url = "https://range.test:1";
      env.resolve = {{"range.test", 1, kelvo::parse_ip("127.0.0.1").value()}};
    }
    std::vector<Event> gathered;
    std::vector<std::vector<Event>> batches;
    CheckOptions o;
    o.env = &env;
    o.hand_over_every = c.every;
    o.hand_over = [&] { batches.push_back(std::exchange(gathered, {})); };
    std::vector<std::string> asked = passwords;
    auto r = kelvo::breach::check_passwords_breached(
        asked,
        [&](std::uint64_t d, std::uint64_t t) {
          gathered.push_back({d, t});
        },
        o);
    EXPECT_EQ(r.ok(), c.reachable);
    EXPECT_TRUE(gathered.empty()) << "a report was left behind";
    std::vector<Event> all, want;
    for (const auto& b : batches) {
      EXPECT_FALSE(b.empty());
      all.insert(all.end(), b.begin(), b.end());
    }
    std::set<std::string> prefixes;
    for (const auto& p : passwords) prefixes.insert(std::string(sha1_hex_upper(p).prefix()));
    const std::uint64_t total = prefixes.size();
    for (std::uint64_t d = 0; d <= total; ++d) want.push_back({d, total});
    EXPECT_EQ(all, want) << c.every.count();
    if (c.every == never) {
      ASSERT_EQ(batches.size(), 2u);
      EXPECT_EQ(batches[0].front(), (Event{0, total}));
    } else {
      EXPECT_GE(batches.size(), 2u);
    }
  }
}

TEST_F(BreachCheck, AKeptHandleReadsOnlyItsOwnAnswer) {
  std::vector<std::string> passwords;
  for (int i = 0; passwords.size() < 4; ++i) {
    std::string p = "kept-" + std::to_string(i);
    bool fresh = true;
    for (const auto& q : passwords) fresh = fresh && sha1_hex_upper(q).prefix() != sha1_hex_upper(p).prefix();
    if (fresh) passwords.push_back(p);
  }
  std::sort(passwords.begin(), passwords.end(), [](const std::string& a, const std::string& b) {
    return sha1_hex_upper(a).prefix() < sha1_hex_upper(b).prefix();
  });
  auto suffix = [](const std::string& p) { return std::string(sha1_hex_upper(p).suffix()); };
  auto prefix = [](const std::string& p) { return std::string(sha1_hex_upper(p).prefix()); };
  // The first answer is long and ends with the later passwords' suffixes; the
  // second is refused with such a line as its body; the last two are short.
  std::string longest = suffix(passwords[0]) + ":3\r\n";
  while (longest.size() < 200000) longest += std::string(35, 'E') + ":0\r\n";
  longest += suffix(passwords[2]) + ":77\r\n" + suffix(passwords[3]) + ":78\r\n";
  web_->range(prefix(passwords[0]), longest);
  web_->range_reply(prefix(passwords[1]), fake_web::status(500, suffix(passwords[2]) + ":79\r\n"));
  web_->range(prefix(passwords[2]), std::string(35, 'A') + ":1\r\n");
  web_->range(prefix(passwords[3]), std::string(35, 'B') + ":2\r\n" + suffix(passwords[3]) + ":5");
  CheckOptions o;
  o.env = &env_;
  o.in_flight = 1;
  auto r = kelvo::breach::check_passwords_breached(passwords, {}, o);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), (Counts{3, std::nullopt, 0, 5}));
  EXPECT_EQ(web_->connects(), 1u);
}

TEST_F(BreachCheck, AFailedPrefixLeavesItsPasswordsUnchecked) {
  breached("found", 8);
  breached("answered-not-found", 0);  // its prefix answers padding only: no information
  const std::string down = "down-503";
  web_->range_reply(std::string(sha1_hex_upper(down).prefix()), fake_web::status(503, "busy"));
  EXPECT_EQ(check({"found", down, "answered-not-found"}), (Counts{8, std::nullopt, std::nullopt}));
  EXPECT_EQ(events_.size(), 4u) << "a failed query still reports its progress";
}

TEST_F(BreachCheck, EveryPrefixFailingFailsTheCall) {
  for (const char* p : {"a-1", "a-2", "a-3"})
    web_->range_reply(std::string(sha1_hex_upper(p).prefix()), fake_web::status(503));
  kelvo::Result<Counts> r = Counts{};
  check({"a-1", "a-2", "a-3"}, &r);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "error.breach.network");
  EXPECT_EQ(events_.size(), 4u);

  // Answers holding only padding tell nothing either.
  check({"a-4"}, &r);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "error.breach.network");

  // Nothing listening at all.
  env_.range_url = "https://range.test:1";
  env_.resolve = {{"range.test", 1, kelvo::parse_ip("127.0.0.1").value()}};
  check({"a-1", "a-2"}, &r);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "error.breach.network");
  EXPECT_EQ(events_, (std::vector<Event>{{0, 2}, {1, 2}, {2, 2}}));
}

TEST_F(BreachCheck, AnswersOverOneMebibyteFail) {
  breached("fits", 2);
  auto huge = [](const std::string& password) {
    std::string body = std::string(sha1_hex_upper(password).suffix()) + ":5\r\n";
    while (body.size() <= kelvo::breach::kMaxRangeAnswerBytes) body += std::string(35, 'F') + ":0\r\n";
    return body;
  };
  // Declared too long, and too long without a declared length.
  web_->range_reply(std::string(sha1_hex_upper("declared").prefix()), fake_web::bytes(huge("declared"), "text/plain"));
  auto streamed = fake_web::bytes(huge("streamed"), "text/plain");
  streamed.content_length = false;
  streamed.close = true;
  web_->range_reply(std::string(sha1_hex_upper("streamed").prefix()), streamed);
  EXPECT_EQ(check({"fits", "declared", "streamed"}), (Counts{2, std::nullopt, std::nullopt}));
}

TEST_F(BreachCheck, NoRedirectIsFollowed) {
  breached("stays", 4);
  const std::string moved = "moved-away";
  web_->range_reply(std::string(sha1_hex_upper(moved).prefix()),
                    fake_web::redirect(302, "https://range.test:" + std::to_string(web_->port()) + "/range/" +
                                                std::string(sha1_hex_upper("stays").prefix())));
  EXPECT_EQ(check({"stays", moved}), (Counts{4, std::nullopt}));
  EXPECT_EQ(web_->requests().size(), 2u);
}

}  // namespace
