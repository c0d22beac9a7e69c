/*
 * Builds the process's one network configuration and answers lookups against it. The URLs set at
 * build time form the base; a test build then lays environment variables over it through
 * apply_overrides, which relies on the two list parsers, and aborts if one does not parse.
 * net_env() keeps the result for the life of the process, and the NetEnv methods search its lists.
 */
#include "common/net_env.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>

#ifndef KELVO_RANGE_URL
#define KELVO_RANGE_URL ""
#endif
#ifndef KELVO_VERSION_URL
#define KELVO_VERSION_URL ""
#endif
#ifndef KELVO_ICON_SERVICE_URL
#define KELVO_ICON_SERVICE_URL ""
#endif

namespace kelvo {

namespace {

// The pieces are views into `text`, which must outlive them. Only spaces are trimmed, and empty
// pieces are dropped: `a, ,b,` gives `a` and `b`.
std::vector<std::string_view> split_commas(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto comma = text.find(',');
    auto piece = text.substr(0, comma);
    while (!piece.empty() && piece.front() == ' ') piece.remove_prefix(1);
    while (!piece.empty() && piece.back() == ' ') piece.remove_suffix(1);
    if (!piece.empty()) out.push_back(piece);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

// The number must fill the whole text: `443` is taken, while `443x`, `0`, `65536` and an empty
// text give nothing.
std::optional<int> parse_port(std::string_view text) {
  int port = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (ec != std::errc() || end != text.data() + text.size() || port < 1 || port > 65535) return std::nullopt;
  return port;
}

// The lambda takes unsigned char because std::tolower is undefined for negative values other than
// EOF.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

}  // namespace

// Address and port must both match one entry, so an empty list allows nothing.
bool NetEnv::allows(const IpAddress& address, int port) const {
  return std::find(allowed.begin(), allowed.end(), Endpoint{address, port}) != allowed.end();
}

// Lowers the host because parse_resolve_list stores its hosts lowered. Matches keep their list
// order, and an empty result means no entry names this host and port.
std::vector<IpAddress> NetEnv::resolve_overrides(std::string_view host, int port) const {
  std::vector<IpAddress> out;
  std::string h = lower(host);
  for (const auto& e : resolve)
    if (e.host == h && e.port == port) out.push_back(e.address);
  return out;
}

Result<std::vector<ResolveEntry>> parse_resolve_list(std::string_view text) {
  std::vector<ResolveEntry> out;
  for (auto piece : split_commas(text)) {
    auto c1 = piece.find(':');
    // Only the first two colons separate fields, so an IPv6 address keeps its own:
    // `Example.com:443:::1` splits into `Example.com`, `443` and `::1`.
    auto c2 = c1 == std::string_view::npos ? c1 : piece.find(':', c1 + 1);
    if (c1 == 0 || c2 == std::string_view::npos) return err("bad resolve entry: " + std::string(piece));
    auto port = parse_port(piece.substr(c1 + 1, c2 - c1 - 1));
    auto ip = parse_ip(piece.substr(c2 + 1));
    if (!port || !ip) return err("bad resolve entry: " + std::string(piece));
    out.push_back({lower(piece.substr(0, c1)), *port, *ip});
  }
  return out;
}

Result<std::vector<Endpoint>> parse_endpoint_list(std::string_view text) {
  std::vector<Endpoint> out;
  for (auto piece : split_commas(text)) {
    // The last colon marks the port, so `[::1]:443` splits into `[::1]` and `443`, while `::1:443`
    // is refused below for its missing bracket.
    auto colon = piece.rfind(':');
    if (colon == std::string_view::npos) return err("bad endpoint: " + std::string(piece));
    auto host = piece.substr(0, colon);
    // A bare IPv6 address would be ambiguous with its port: brackets required.
    if (host.find(':') != std::string_view::npos && host.front() != '[')
      return err("bad endpoint: " + std::string(piece));
    auto port = parse_port(piece.substr(colon + 1));
    auto ip = parse_ip(host);
    if (!port || !ip) return err("bad endpoint: " + std::string(piece));
    out.push_back({*ip, *port});
  }
  return out;
}

NetEnv production_net_env() {
  NetEnv env;
  env.range_url = KELVO_RANGE_URL;
  env.version_url = KELVO_VERSION_URL;
  env.icon_service_url = KELVO_ICON_SERVICE_URL;
  return env;
}

// Works on its own copy of `base` and returns it only if the lists parse. A given override
// replaces the whole field rather than adding to it, so an empty list text clears the list; an
// absent one keeps the base value.
Result<NetEnv> apply_overrides(NetEnv base, const NetEnvOverrides& o) {
  if (o.resolve) {
    auto r = parse_resolve_list(*o.resolve);
    if (!r) return err(r.error());
    base.resolve = std::move(r.value());
  }
  if (o.allow) {
    auto a = parse_endpoint_list(*o.allow);
    if (!a) return err(a.error());
    base.allowed = std::move(a.value());
  }
  if (o.ca_file) base.trust_file = *o.ca_file;
  if (o.range_url) base.range_url = *o.range_url;
  if (o.version_url) base.version_url = *o.version_url;
  if (o.icon_service_url) base.icon_service_url = *o.icon_service_url;
  return base;
}

namespace {

NetEnv load_net_env() {
#ifdef KELVO_TEST_BUILD
  // Keeps an unset variable (no value) apart from one set to an empty text, which still counts as
  // an override.
  auto read = [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
  };
  NetEnvOverrides o;
  o.ca_file = read("KELVO_TEST_CA_FILE");
  o.resolve = read("KELVO_TEST_RESOLVE");
  o.allow = read("KELVO_TEST_ALLOW");
  o.range_url = read("KELVO_TEST_RANGE_URL");
  o.version_url = read("KELVO_TEST_VERSION_URL");
  o.icon_service_url = read("KELVO_TEST_ICON_SERVICE_URL");
  auto env = apply_overrides(production_net_env(), o);
  if (env) return std::move(env.value());
  // A test run with a mistyped seam must not quietly reach the real network.
  std::fprintf(stderr, "net-env: %s\n", env.error().c_str());
  std::abort();
#else
  return production_net_env();
#endif
}

}  // namespace

const NetEnv& net_env() {
  // Built on the first call, once even if threads race for it, so environment changes after that
  // have no effect.
  static const NetEnv env = load_net_env();
  return env;
}

}  // namespace kelvo
