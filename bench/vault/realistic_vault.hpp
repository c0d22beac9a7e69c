#pragma once
// The benchmarks' realistic vault contents, the records the page benchmarks
// use too, read from the fixture bench/realistic_entries.mjs writes into the
// build tree; and a bare durable write, the floor of every benchmark that
// writes a vault file.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace bench_vault {

using nlohmann::json;

// The fixture: 10,000 entries (about 86 % logins, 7 % cards, 7 % environment
// sets, now and then with a small attached file), 1,000 notes and the eight
// categories they are in. $KELVO_BENCH_FIXTURE names another copy.
inline const json& fixture() {
  static const json data = [] {
    const char* env = std::getenv("KELVO_BENCH_FIXTURE");
    const std::string path = env != nullptr && *env != '\0' ? env : KELVO_BENCH_FIXTURE;
    std::ifstream in(path, std::ios::binary);
    json parsed = json::parse(in, nullptr, false);
    if (!in.is_open() || parsed.is_discarded() || !parsed.contains("entries") || !parsed["entries"].is_array()) {
      std::fprintf(stderr, "no realistic vault at %s (write it: cmake --build <build> --target bench_fixture)\n",
                   path.c_str());
      std::exit(2);
    }
    return parsed;
  }();
  return data;
}

// The vault payload the page would send with the fixture's first `entries`
// entries, one of its notes and its categories.
inline json payload(int entries) {
  const json& f = fixture();
  if (entries < 0 || static_cast<std::size_t>(entries) > f["entries"].size()) {
    std::fprintf(stderr, "the realistic vault holds %zu entries, not %d\n", f["entries"].size(), entries);
    std::exit(2);
  }
  json list = json::array();
  for (int i = 0; i < entries; ++i) list.push_back(f["entries"][static_cast<std::size_t>(i)]);
  return {{"entries", std::move(list)},
          {"notes", json::array({f["notes"][0]})},
          {"settings",
           {{"clearClipboard", false},
            {"autoLock", true},
            {"theme", "system"},
            {"checkBreaches", true},
            {"fetchFavicons", false},
            {"warnUpdates", true},
            {"categories", f["categories"]}}},
          {"masterPasswordChangedAt", nullptr}};
}

inline void durable_write(const std::filesystem::path& path, const std::string& bytes) {
  const auto tmp = path.string() + ".floor.tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) || ::fsync(fd) != 0) {
    std::perror("floor write");
    std::exit(1);
  }
  ::close(fd);
  if (::rename(tmp.c_str(), path.c_str()) != 0) std::perror("floor rename");
  const int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY);
  ::fsync(dir);
  ::close(dir);
}

// Timing: the median of a round of runs, and rounds taken in turn.
inline double median(std::vector<double> t) {
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

inline double time_ms(const std::function<void()>& f) {
  const auto a = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count();
}

// Runs each operation once per round, in turn, so a drift of the machine
// (frequency, other load) touches both sides of a ratio alike.
inline std::vector<double> interleaved(int runs, const std::vector<std::function<void()>>& ops) {
  std::vector<std::vector<double>> t(ops.size());
  for (int r = 0; r < runs; ++r) {
    for (std::size_t i = 0; i < ops.size(); ++i) t[i].push_back(time_ms(ops[i]));
  }
  std::vector<double> out;
  for (auto& v : t) out.push_back(median(v));
  return out;
}

}  // namespace bench_vault
