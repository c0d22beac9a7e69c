#pragma once
// An IPv4 or IPv6 address as bytes, read from text or from a socket address.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct sockaddr;

namespace kelvo {

struct IpAddress {
  bool v6 = false;
  // IPv4 uses the first four bytes.
  std::array<std::uint8_t, 16> bytes{};

  bool operator==(const IpAddress&) const = default;
};

// Dotted-quad IPv4 or IPv6 text. Surrounding brackets and an IPv6 zone
// ("%lo", "%25lo") are dropped; nothing else is accepted.
std::optional<IpAddress> parse_ip(std::string_view text);

std::optional<IpAddress> ip_from_sockaddr(const sockaddr* addr, int* port = nullptr);

// "10.0.0.5" or "::1" (no brackets).
std::string ip_to_text(const IpAddress& ip);

}  // namespace kelvo
