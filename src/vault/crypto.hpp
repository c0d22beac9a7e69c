#pragma once
// Key derivation (Argon2id), sealing (XChaCha20-Poly1305) and the random
// source of salts and nonces.
#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "vault/envelope.hpp"
#include "vault/secret.hpp"

namespace kelvo::vault {

inline std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The largest memory cost (KiB) a derivation may ask for: half the physical memory.
std::uint64_t memory_cost_limit_kib();

// Bounds on what a file may ask of a derivation. Every file this program writes
// (19456 KiB, 2 passes) and the stronger sets users keep, up to 1 GiB for 1 pass
// or 64 MiB for 64, fall well inside; the work bound is a few seconds here.
inline constexpr std::uint32_t kMaxMemoryCostKib = 1024 * 1024;   // 1 GiB
inline constexpr std::uint64_t kMaxKdfWork = 4ull * 1024 * 1024;  // KiB x passes

// The parameter checks of derive_key, in order: "argon2 params: " + fault.
Result<void> check_kdf_params(const KdfParams& params);

// "argon2 params: " + fault (checked before any work); "argon2 derive: " + fault.
Result<Key> derive_key(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                       const KdfParams& params);

// 32 bytes from the operating system; stops the process with "OS RNG unavailable" if it fails.
Salt random_bytes();

struct Sealed {
  std::array<std::uint8_t, kNonceBytes> nonce;
  std::vector<std::uint8_t> ciphertext;  // payload length + 16
};

// A fresh random nonce per call. "encryption failed".
Result<Sealed> encrypt(const Key& key, std::span<const std::uint8_t> plaintext);

// "error.vault.corrupted" for a nonce that is not 24 bytes;
// "error.vault.incorrectMasterOrCorrupted" when authentication fails.
Result<SecretBytes> decrypt(const Key& key, std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> sealed);

Envelope build_envelope(const Salt& salt, std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> sealed,
                        const KdfParams& params);

// Stored parameters are kept only when all three reach the defaults.
bool needs_upgrade(const KdfParams& stored);

struct Upgraded {
  Key key;
  Salt salt;
};

// Reseals the plaintext under a new salt and key with `params` and replaces the vault file.
Result<Upgraded> upgrade_envelope(const std::filesystem::path& path, std::span<const std::uint8_t> password,
                                  std::span<const std::uint8_t> plaintext, const KdfParams& params);

}  // namespace kelvo::vault
