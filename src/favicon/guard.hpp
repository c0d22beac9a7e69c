#pragma once
// Which hosts an icon request may reach: HTTPS only, and never an address
// that is, or resolves to, loopback, private, link-local, multicast or
// otherwise special. The addresses vetted here are the only ones the
// transfer may connect to.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "common/curl.hpp"
#include "common/ip_address.hpp"
#include "common/net_env.hpp"
#include "common/result.hpp"

namespace kelvo::favicon {

using kelvo::IpAddress;
using kelvo::Result;

inline constexpr const char* kBlockedTarget = "blocked target";
inline constexpr std::chrono::seconds kLookupBound{5};

// True when the address lies in the blocked set. IPv4-mapped (::ffff:a.b.c.d)
// and NAT64 (64:ff9b::a.b.c.d) addresses are judged by the IPv4 address they
// embed; the old IPv4-compatible form (::a.b.c.d) reaches no IPv4 host and
// passes, but for :: and ::1. Pure.
bool is_blocked_ip(const IpAddress& address);

// Host name and port to the addresses they stand for; an error text when the
// lookup fails.
using Resolver = std::function<Result<std::vector<IpAddress>>(const std::string& host, int port)>;

// getaddrinfo, given up on after `bound` (the lookup itself cannot be
// interrupted; it finishes on its own thread and its answer is dropped).
Resolver system_resolver(std::chrono::milliseconds bound = kLookupBound);

// getaddrinfo itself, as long as it takes.
Result<std::vector<IpAddress>> getaddrinfo_lookup(const std::string& host, int port);

// `inner` run on a thread of its own and given up on after `bound`; `inner`
// is kept alive by that thread until it returns.
Result<std::vector<IpAddress>> lookup_within(const Resolver& inner, const std::string& host, int port,
                                             std::chrono::milliseconds bound);

// A URL that passed the check, with what the transfer must keep to.
struct Target {
  kelvo::CurlUrl url;
  std::string host;  // as libcurl will look it up: lower case, punycode, no brackets
  int port = 443;
  bool literal = false;  // the host is an address; nothing was resolved
  std::vector<IpAddress> addresses;
};

// Checks a parsed URL (ownership passes in). The resolver is asked only for
// names without an override in `env`; every answer must pass the guard.
// Failure: "blocked target".
Result<Target> check_target(kelvo::CurlUrl url, const kelvo::NetEnv& env, const Resolver& resolve);
Result<Target> check_url(const std::string& url, const kelvo::NetEnv& env, const Resolver& resolve);

// Whether a connect to `address`:`port` may go ahead.
bool connect_allowed(const kelvo::NetEnv& env, const IpAddress& address, int port);

}  // namespace kelvo::favicon
