#pragma once
// The floor of bench_security: bare libcurl GETs of the same requests, on
// threads with one easy handle each or on one multi handle.
#include <curl/curl.h>

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common.hpp"

namespace bench_security {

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

inline size_t collect(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

// Each job is a list of URLs fetched one after another on the thread that took
// it; `threads` threads take jobs in order. The bodies are held in memory as a
// client would hold them.
inline BareRound bare_round(const std::vector<std::vector<std::string>>& jobs, int threads, const BareSetup& setup) {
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
inline BareRound bare_multi_round(const std::vector<std::vector<std::string>>& jobs, int in_flight,
                                  const BareSetup& setup) {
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

}  // namespace bench_security
