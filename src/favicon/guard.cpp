/*
 * Decides which addresses a request may reach. check_target reduces a URL's host to one plain
 * form, gets its addresses from the literal itself, an override or the resolver, and accepts the
 * URL only if connect_allowed passes each of them. The resulting Target carries those addresses on
 * to the transfer, whose callbacks ask connect_allowed again at connect time. Lookups can be run
 * on a thread of their own, so that a slow one cannot hold up the caller.
 */
#include "favicon/guard.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace kelvo::favicon {

namespace {

using kelvo::err;

// Takes the address as a number with its first byte on top. A range matches when the leading bits
// agree: for the /12 both sides shift right by 20, so 0xAC140000 gives 0xAC1 and matches, while
// 0xAC200000 gives 0xAC2 and does not. `bits` must be 1 to 32, as a shift by 32 is undefined.
bool v4_blocked(std::uint32_t a) {
  auto in = [a](std::uint32_t net, int bits) { return (a >> (32 - bits)) == (net >> (32 - bits)); };
  return in(0x00000000, 8) ||   // this network
         in(0x0A000000, 8) ||   // private
         in(0x64400000, 10) ||  // shared address space
         in(0x7F000000, 8) ||   // loopback
         in(0xA9FE0000, 16) ||  // link-local
         in(0xAC100000, 12) ||  // private
         in(0xC0000200, 24) ||  // documentation
         in(0xC0A80000, 16) ||  // private
         in(0xC6336400, 24) ||  // documentation
         in(0xCB007100, 24) ||  // documentation
         in(0xE0000000, 4) ||   // multicast
         a == 0xFFFFFFFF;       // limited broadcast
}

std::uint32_t v4_at(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

bool zero(const std::uint8_t* p, int n) {
  return std::all_of(p, p + n, [](std::uint8_t b) { return b == 0; });
}

}  // namespace

bool is_blocked_ip(const IpAddress& ip) {
  const auto* b = ip.bytes.data();
  if (!ip.v6) return v4_blocked(v4_at(b));
  if (zero(b, 16)) return true;                       // ::
  if (zero(b, 15) && b[15] == 1) return true;         // ::1
  if (zero(b, 10) && b[10] == 0xFF && b[11] == 0xFF)  // ::ffff:a.b.c.d
    return v4_blocked(v4_at(b + 12));
  // 64:ff9b::/96: a NAT64 gateway connects to the embedded address for us.
  static constexpr std::uint8_t nat64[12] = {0x00, 0x64, 0xFF, 0x9B};
  // The array's unlisted bytes are zero, so this compares the full 96-bit prefix.
  if (std::memcmp(b, nat64, 12) == 0) return v4_blocked(v4_at(b + 12));
  if ((b[0] & 0xFE) == 0xFC) return true;                  // fc00::/7
  // The mask keeps the top two bits of the second byte, so 0x80 to 0xBF match.
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return true;  // fe80::/10
  if (b[0] == 0xFF) return true;                           // ff00::/8
  return false;
}

// The environment can only open up a blocked address for a given port; it is not asked about
// others.
bool connect_allowed(const kelvo::NetEnv& env, const IpAddress& address, int port) {
  return !is_blocked_ip(address) || env.allows(address, port);
}

Result<std::vector<IpAddress>> getaddrinfo_lookup(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type, getaddrinfo may list each address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res);
  if (rc != 0) return err(gai_strerror(rc));
  std::vector<IpAddress> out;
  for (auto* p = res; p; p = p->ai_next)
    if (auto ip = kelvo::ip_from_sockaddr(p->ai_addr)) out.push_back(*ip);
  // The addresses were copied out, so the list can go. Entries that are not readable as an IP were
  // skipped, which may leave the result empty.
  freeaddrinfo(res);
  return out;
}

Result<std::vector<IpAddress>> lookup_within(const Resolver& inner, const std::string& host, int port,
                                             std::chrono::milliseconds bound) {
  if (bound.count() <= 0) return err("name lookup timed out");
  struct Shared {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::optional<Result<std::vector<IpAddress>>> answer;
  };
  // Shared ownership lets the thread store a late answer after the caller has timed out and left.
  auto shared = std::make_shared<Shared>();
  std::thread([shared, inner, host, port] {
    // Runs before the lock is taken; holding it here would keep the waiting caller from timing
    // out. `inner` must report failure through its result, since an exception leaving the thread
    // ends the process.
    auto answer = inner(host, port);
    std::lock_guard lock(shared->m);
    shared->answer.emplace(std::move(answer));
    shared->done = true;
    shared->cv.notify_all();
  }).detach();
  std::unique_lock lock(shared->m);
  // The predicate covers an answer that came before the wait began, as well as spurious wakeups.
  if (!shared->cv.wait_for(lock, bound, [&] { return shared->done; })) return err("name lookup timed out");
  return std::move(*shared->answer);
}

Resolver system_resolver(std::chrono::milliseconds bound) {
  return [bound](const std::string& host, int port) { return lookup_within(getaddrinfo_lookup, host, port, bound); };
}

// Every failure gives the same text, so a failed lookup cannot be told from a refused address.
Result<Target> check_target(kelvo::CurlUrl url, const kelvo::NetEnv& env, const Resolver& resolve) {
  auto scheme = kelvo::curl_url_part(url.get(), CURLUPART_SCHEME);
  if (!scheme || *scheme != "https") return err(kBlockedTarget);
  auto host = kelvo::curl_url_part(url.get(), CURLUPART_HOST, CURLU_PUNYCODE);
  // Yields 443 when the URL names no port.
  auto port_text = kelvo::curl_url_part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!host || host->empty() || !port_text) return err(kBlockedTarget);
  Target t;
  t.port = std::atoi(port_text->c_str());
  std::string bare = *host;
  while (!bare.empty() && bare.front() == '[') bare.erase(bare.begin());
  while (!bare.empty() && bare.back() == ']') bare.pop_back();
  std::transform(bare.begin(), bare.end(), bare.begin(), [](unsigned char c) { return std::tolower(c); });
  // "127.0.0.1." is the same host as "127.0.0.1", and "site.test." as "site.test".
  if (bare.size() > 1 && bare.back() == '.' && bare[bare.size() - 2] != '.') bare.pop_back();
  t.host = bare;
  auto ip = kelvo::parse_ip(bare);
  if (!ip) {
    // The forms libcurl leaves alone but the C library would read as a number
    // ("0x7f.1." once its dot is gone): judge them as the address they are.
    in_addr a{};
    if (bare.find(':') == std::string::npos && inet_aton(bare.c_str(), &a) == 1) {
      IpAddress v4;
      std::memcpy(v4.bytes.data(), &a, 4);
      ip = v4;
      bare = kelvo::ip_to_text(v4);
      t.host = bare;
    }
  }
  if (ip) {
    if (!ip->v6 && curl_url_set(url.get(), CURLUPART_HOST, bare.c_str(), 0) != CURLUE_OK) return err(kBlockedTarget);
    t.literal = true;
    t.addresses.push_back(*ip);
  } else {
    // What libcurl will look up must be what was vetted.
    if (curl_url_set(url.get(), CURLUPART_HOST, bare.c_str(), 0) != CURLUE_OK) return err(kBlockedTarget);
    // An override replaces the lookup but not the check: its addresses go through the loop below
    // too.
    t.addresses = env.resolve_overrides(bare, t.port);
    if (t.addresses.empty()) {
      auto answer = resolve(bare, t.port);
      if (!answer) return err(kBlockedTarget);
      t.addresses = std::move(answer.value());
    }
  }
  // The loop below would accept an empty list, having nothing to refuse.
  if (t.addresses.empty()) return err(kBlockedTarget);
  // One refused address rejects the whole target, even if the others are public, since the
  // transfer may pick any of them.
  for (const auto& answer : t.addresses)
    if (!connect_allowed(env, answer, t.port)) return err(kBlockedTarget);
  t.url = std::move(url);
  return t;
}

Result<Target> check_url(const std::string& text, const kelvo::NetEnv& env, const Resolver& resolve) {
  auto url = kelvo::curl_parse_url(text);
  if (!url) return kelvo::err(kBlockedTarget);
  return check_target(std::move(url.value()), env, resolve);
}

}  // namespace kelvo::favicon
