#pragma once
// Small values several test files build their cases from; kept here because
// the test files are compiled a few to a unit, where two copies would clash.
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/ip_address.hpp"
#include "common/result.hpp"

namespace test {

inline std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// An address written out in the test; a typo fails the test, not the run.
inline kelvo::IpAddress ip(const char* text) {
  auto a = kelvo::parse_ip(text);
  EXPECT_TRUE(a) << text;
  return a.value_or(kelvo::IpAddress{});
}

// The fields of a well-formed envelope: zero bytes of the lengths it asks for.
inline const std::string kSalt = std::string(43, 'A') + "=";       // 32 zero bytes
inline const std::string kNonce = std::string(32, 'A');            // 24 zero bytes
inline const std::string kSealed = std::string(20, 'A') + "AA==";  // 16 zero bytes

// The master password of the vaults the command tests create.
inline constexpr char kPassword[] = "correct horse";

// The smallest payload a vault accepts: no entries, default settings.
inline const nlohmann::json kEmptyPayload = {{"entries", nlohmann::json::array()},
                                             {"settings", nlohmann::json::object()}};

// A result as the text a case expects: "ok", or the error.
inline std::string text_or_ok(const kelvo::Result<void>& r) { return r ? "ok" : r.error(); }

}  // namespace test
