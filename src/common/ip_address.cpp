/*
 * Converts addresses between text, socket structures and IpAddress. The bytes stay in network
 * order, and an IPv4 address leaves the last twelve zero, so the defaulted comparison finds equal
 * addresses equal.
 */
#include "common/ip_address.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace kelvo {

std::optional<IpAddress> parse_ip(std::string_view text) {
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  if (text.empty() || text.size() > 64) return std::nullopt;
  std::string s(text);
  IpAddress ip;
  if (s.find(':') != std::string::npos) {
    // inet_pton takes no zone, and IpAddress has no field for one: "fe80::1%lo" becomes fe80::1.
    if (auto pct = s.find('%'); pct != std::string::npos) s.resize(pct);
    if (inet_pton(AF_INET6, s.c_str(), ip.bytes.data()) != 1) return std::nullopt;
    ip.v6 = true;
    return ip;
  }
  // inet_pton takes only the plain dotted quad, never 0x7f.1 or 2130706433.
  if (inet_pton(AF_INET, s.c_str(), ip.bytes.data()) != 1) return std::nullopt;
  return ip;
}

std::optional<IpAddress> ip_from_sockaddr(const sockaddr* addr, int* port) {
  if (!addr) return std::nullopt;
  IpAddress ip;
  if (addr->sa_family == AF_INET) {
    // Copied out instead of cast, which avoids alignment and aliasing trouble; the caller's buffer
    // must hold the full structure for its family.
    sockaddr_in in;
    std::memcpy(&in, addr, sizeof in);
    std::memcpy(ip.bytes.data(), &in.sin_addr, 4);
    if (port) *port = ntohs(in.sin_port);
    return ip;
  }
  if (addr->sa_family == AF_INET6) {
    sockaddr_in6 in6;
    std::memcpy(&in6, addr, sizeof in6);
    std::memcpy(ip.bytes.data(), &in6.sin6_addr, 16);
    ip.v6 = true;
    if (port) *port = ntohs(in6.sin6_port);
    return ip;
  }
  // Other families give no address and leave *port as it was.
  return std::nullopt;
}

std::string ip_to_text(const IpAddress& ip) {
  char buf[INET6_ADDRSTRLEN] = {};
  inet_ntop(ip.v6 ? AF_INET6 : AF_INET, ip.bytes.data(), buf, sizeof buf);
  return buf;
}

}  // namespace kelvo
