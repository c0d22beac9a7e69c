#pragma once
// The vault's fixed sizes and its self-wiping key.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/secret.hpp"

namespace kelvo::vault {

using kelvo::JsonWiper;
using kelvo::SecretBytes;
using kelvo::wipe;
using kelvo::wipe_json;

inline constexpr std::size_t kKeyBytes = 32;
inline constexpr std::size_t kSaltBytes = 32;
inline constexpr std::size_t kNonceBytes = 24;
inline constexpr std::size_t kTagBytes = 16;

using Salt = std::array<std::uint8_t, kSaltBytes>;

// A 32-byte key that wipes itself. Copies are explicit and wipe themselves too.
class Key {
 public:
  Key() { bytes_.fill(0); }
  explicit Key(const std::uint8_t* p) { std::memcpy(bytes_.data(), p, kKeyBytes); }
  Key(const Key& o) : bytes_(o.bytes_) {}
  Key& operator=(const Key& o) {
    bytes_ = o.bytes_;
    return *this;
  }
  ~Key() { wipe(bytes_.data(), bytes_.size()); }

  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  static constexpr std::size_t size() { return kKeyBytes; }
  // Constant time over all 32 bytes.
  bool equals(const Key& o) const { return sodium_memcmp(bytes_.data(), o.bytes_.data(), kKeyBytes) == 0; }

 private:
  std::array<std::uint8_t, kKeyBytes> bytes_;
};

}  // namespace kelvo::vault
