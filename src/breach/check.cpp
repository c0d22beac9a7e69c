/*
 * Hashes the passwords, groups them by hash prefix, sends one range request per distinct prefix
 * and writes the counts back to input positions. The transfers share one libcurl multi handle on
 * the calling thread: `start_next` fills free slots, the loop drains finished transfers, and
 * `settle` records a result, recycles the handle and reports progress. Passwords are wiped once
 * hashed, before a request goes out, and prefixes are wiped on the way out. `queries` is complete
 * before the first transfer starts, since libcurl holds pointers into it.
 */
#include "breach/check.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "breach/range_answer.hpp"
#include "common/curl.hpp"
#include "common/http_status.hpp"
#include "common/https_get.hpp"
#include "common/secret.hpp"

namespace kelvo::breach {
namespace {

struct CurlMultiFree {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
using CurlMulti = std::unique_ptr<CURLM, CurlMultiFree>;

// One distinct prefix and the passwords (by input index) under it.
struct Query {
  std::string prefix;
  std::vector<std::size_t> hashes;
  std::unique_ptr<HttpsGet> get;
};

HttpsGetOptions range_options() {
  HttpsGetOptions o;
  o.user_agent = kUserAgent;
  o.limit = std::chrono::seconds(8);
  o.max_body = kMaxRangeAnswerBytes;
  o.headers = {"Add-Padding: true"};
  return o;
}

// Trailing slashes on the base are dropped, so a base ending in "//" still yields exactly one
// slash before "range".
std::string range_address(const NetEnv& env, std::string_view prefix) {
  std::string base = env.range_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/range/" + std::string(prefix);
}

// The counts of the query's own suffixes, or why there are none (the text
// goes no further).
Result<std::vector<std::uint64_t>> outcome(HttpsGet& get, CURLcode code, const Query& q,
                                           const std::vector<HashText>& hashes) {
  auto status = get.finish_in_place(code);
  if (!status) return err(status.error());
  if (*status < 200 || *status > 299) return err("hibp status " + http_status_text(*status));
  std::vector<std::string_view> suffixes;
  suffixes.reserve(q.hashes.size());
  for (std::size_t i : q.hashes) suffixes.push_back(hashes[i].suffix());
  return counts_in_range_answer(get.body(), suffixes);
}

}  // namespace

Result<std::vector<std::optional<std::uint64_t>>> check_passwords_breached(std::vector<std::string>& passwords,
                                                                           const ProgressFn& progress,
                                                                           const CheckOptions& options) {
  std::vector<std::optional<std::uint64_t>> counts;
  if (passwords.empty()) return counts;

  std::vector<HashText> hashes;
  hashes.reserve(passwords.size());
  for (auto& p : passwords) {
    hashes.push_back(sha1_hex_upper(p));
    wipe(p);
  }
  passwords.clear();
  passwords.shrink_to_fit();

  // Distinct prefixes, smallest first, each with the passwords it answers for.
  std::vector<std::size_t> order(hashes.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Sorting puts equal prefixes side by side, so comparing with the last query is enough to group
  // them. Prefixes B, A, B give the order 1, 0, 2 and the queries A {1} and B {0, 2}.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return hashes[a].prefix() < hashes[b].prefix(); });
  std::vector<Query> queries;
  for (std::size_t i : order) {
    if (queries.empty() || queries.back().prefix != hashes[i].prefix())
      queries.push_back({std::string(hashes[i].prefix()), {}, {}});
    queries.back().hashes.push_back(i);
  }
  const std::uint64_t total = queries.size();
  counts.assign(hashes.size(), std::nullopt);

  auto wipe_prefixes = [&] {
    for (auto& q : queries) wipe(q.prefix);
  };
  // Reports not yet handed over, and when the last hand-over was (none yet:
  // the first is due at once, however long ago the clock's epoch is).
  bool held = false;
  std::optional<std::chrono::steady_clock::time_point> handed;
  auto report = [&](std::uint64_t done) {
    if (progress) progress(done, total);
    held = true;
  };
  // The longest the loop may wait for the network: until held reports are due.
  auto hand_over_when_due = [&]() -> int {
    constexpr int kLongestWaitMs = 1000;
    if (!options.hand_over || !held) return kLongestWaitMs;
    const auto now = std::chrono::steady_clock::now();
    // With no hand-over yet, the largest duration makes the first report due at once.
    const auto since = handed ? now - *handed : std::chrono::steady_clock::duration::max();
    if (since >= options.hand_over_every) {
      held = false;
      handed = now;
      options.hand_over();
      return kLongestWaitMs;
    }
    // Rounded up and kept at 1 ms or more, so the poll neither wakes just before the reports are
    // due nor spins on a zero wait. With a 16 ms interval and 5.3 ms gone, the wait is 11 ms.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(options.hand_over_every - since).count();
    return static_cast<int>(std::clamp<std::int64_t>(left, 1, kLongestWaitMs));
  };
  auto hand_over_rest = [&] {
    if (options.hand_over && held) {
      held = false;
      options.hand_over();
    }
  };
  report(0);

  const NetEnv& env = options.env ? *options.env : net_env();
  const HttpsGetOptions get_options = range_options();
  curl_init_once();
  CurlMulti multi(curl_multi_init());
  if (!multi) {
    wipe_prefixes();
    hand_over_rest();
    return err("curl_multi_init failed");
  }
  // A client that cannot be set up fails the call rather than every query.
  // The handles are kept and set up again for the next query: their
  // connections stay in the multi handle's cache either way.
  std::vector<std::unique_ptr<HttpsGet>> idle;
  // The probe sends nothing itself; its handle becomes the first idle one, which `start_next` then
  // points at a query.
  if (auto probe = HttpsGet::prepare(range_address(env, queries.front().prefix), get_options, env); !probe) {
    wipe_prefixes();
    hand_over_rest();
    return err(probe.error());
  } else {
    idle.push_back(std::move(probe.value()));
  }

  // A limit of 0 becomes 1; otherwise nothing would start and the loop would be skipped.
  const std::size_t in_flight = std::max<std::size_t>(1, options.in_flight);
  std::size_t next = 0, running = 0;
  std::uint64_t done = 0;
  bool any_answered = false;

  // A failure leaves the query's counts null. Moving the handle to `idle` also empties `q.get`,
  // which is how the cleanup after the loop tells settled queries from running ones. A handle must
  // be out of the multi handle before it comes here, because the next query may reuse it.
  auto settle = [&](Query& q, Result<std::vector<std::uint64_t>> found) {
    if (found) {
      any_answered = true;
      for (std::size_t k = 0; k < q.hashes.size(); ++k) counts[q.hashes[k]] = (*found)[k];
    }
    if (q.get) idle.push_back(std::move(q.get));
    report(++done);
  };
  auto start_next = [&] {
    // A query that fails to start is settled on the spot without taking a slot, so the loop goes
    // on to the next one.
    while (running < in_flight && next < queries.size()) {
      Query& q = queries[next++];
      const std::string address = range_address(env, q.prefix);
      if (!idle.empty()) {
        q.get = std::move(idle.back());
        idle.pop_back();
        if (auto again = q.get->retarget(address); !again) {
          // Dropped rather than returned to `idle`, where the next query would pick up the same
          // handle again.
          q.get.reset();
          settle(q, err(again.error()));
          continue;
        }
      } else {
        auto get = HttpsGet::prepare(address, get_options, env);
        if (!get) {
          settle(q, err(get.error()));
          continue;
        }
        q.get = std::move(get.value());
      }
      // The query's address travels with the handle so that a finished transfer can be matched to
      // it; growing `queries` from here on would leave that pointer dangling.
      if (curl_easy_setopt(q.get->handle(), CURLOPT_PRIVATE, &q) != CURLE_OK ||
          curl_multi_add_handle(multi.get(), q.get->handle()) != CURLM_OK) {
        settle(q, err("curl: could not start the request"));
        continue;
      }
      ++running;
    }
  };

  start_next();
  while (running > 0) {
    int still = 0;
    if (curl_multi_perform(multi.get(), &still) != CURLM_OK) break;
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      // The handle and result are copied out first, because libcurl does not keep the message
      // valid once the handle is removed.
      CURL* h = msg->easy_handle;
      const CURLcode code = msg->data.result;
      Query* q = nullptr;
      curl_easy_getinfo(h, CURLINFO_PRIVATE, reinterpret_cast<char**>(&q));
      curl_multi_remove_handle(multi.get(), h);
      --running;
      settle(*q, outcome(*q->get, code, *q, hashes));
    }
    start_next();
    const int wait_ms = hand_over_when_due();
    if (running > 0 && curl_multi_poll(multi.get(), nullptr, 0, wait_ms, nullptr) != CURLM_OK) break;
  }
  // Only reached early when the multi handle itself broke: what is left failed.
  for (auto& q : queries) {
    if (q.get) {
      curl_multi_remove_handle(multi.get(), q.get->handle());
      settle(q, err("curl: the transfer loop failed"));
    }
  }
  // These never started and hold no handle, but settling them still brings the reported `done` up
  // to `total`.
  for (; next < queries.size(); ++next) settle(queries[next], err("curl: the transfer loop failed"));
  wipe_prefixes();
  hand_over_rest();

  // One answered query is enough to return the list, with nulls for the failed ones; only a
  // complete failure becomes an error.
  if (!any_answered) return err(kNetworkError);
  return counts;
}

}  // namespace kelvo::breach
