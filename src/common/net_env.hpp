#pragma once
// Where the program's HTTPS calls go and whom they trust. A release build
// takes its service addresses from the build settings and exempts nothing;
// only a test build lets its environment add resolver answers, a trusted
// certificate file, service addresses and exempted loopback endpoints.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/ip_address.hpp"
#include "common/result.hpp"

namespace kelvo {

// An answer given instead of the resolver for one host and port.
struct ResolveEntry {
  std::string host;  // lower case
  int port = 0;
  IpAddress address;
};

struct Endpoint {
  IpAddress address;
  int port = 0;
  bool operator==(const Endpoint&) const = default;
};

struct NetEnv {
  std::vector<ResolveEntry> resolve;
  std::string trust_file;  // trusted besides the system store; empty for none
  // The system store as a directory of certificates named by subject hash;
  // empty for libcurl's own. Only tests point it elsewhere.
  std::string trust_dir;
  std::string range_url;
  std::string version_url;
  std::string icon_service_url;
  std::vector<Endpoint> allowed;  // let through although blocked; exact pairs

  bool allows(const IpAddress& address, int port) const;
  // Every override address for `host`:`port`; empty when none is given.
  std::vector<IpAddress> resolve_overrides(std::string_view host, int port) const;
};

// The texts a test build reads from its environment; unset stays unset.
struct NetEnvOverrides {
  std::optional<std::string> ca_file, resolve, allow, range_url, version_url, icon_service_url;
};

// "host:port:address" entries, comma-separated; an IPv6 address may be bracketed.
Result<std::vector<ResolveEntry>> parse_resolve_list(std::string_view text);
// "address:port" pairs, comma-separated; IPv6 as "[::1]:443".
Result<std::vector<Endpoint>> parse_endpoint_list(std::string_view text);

// The build's own settings: nothing overridden, nothing allowed.
NetEnv production_net_env();
// `base` with the given overrides applied; a malformed list fails as a whole.
Result<NetEnv> apply_overrides(NetEnv base, const NetEnvOverrides& overrides);

// The environment of this run, read once. In a release build this is
// production_net_env(), whatever the process environment holds.
const NetEnv& net_env();

}  // namespace kelvo
