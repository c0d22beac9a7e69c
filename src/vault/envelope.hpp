#pragma once
// The vault file: one compact JSON object (the envelope) carrying everything
// needed to open the vault except the master password.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "shell/bridge.hpp"
#include "vault/secret.hpp"

namespace kelvo::vault {

struct KdfParams {
  std::uint32_t m_cost = 19456;  // KiB
  std::uint32_t t_cost = 2;      // passes
  std::uint32_t p_cost = 1;      // lanes
  bool operator==(const KdfParams&) const = default;
};

// Every new salt is paired with these.
#ifdef KELVO_FUZZ_BUILD
// The fuzz build derives cheaply, so each input gets past the derivation quickly.
inline constexpr KdfParams kDefaultKdf{8, 1, 1};
#else
inline constexpr KdfParams kDefaultKdf{19456, 2, 1};
#endif

struct SealedBytes {
  SecretBytes nonce;
  SecretBytes ciphertext;  // payload followed by the 16-byte tag
};

// Byte fields stay as their base64 text, exactly as read or to be written.
struct Envelope {
  std::uint32_t version = 1;
  std::string kdf = "argon2id";
  std::string cipher = "xchacha20poly1305";
  KdfParams kdf_params;
  std::string salt;
  std::string nonce;
  std::string ciphertext;

  bool operator==(const Envelope&) const = default;

  // "salt b64: " + cause; "error.vault.corrupted" unless 32 bytes.
  Result<Salt> salt_bytes() const;
  // "nonce b64: " / "ciphertext b64: " + cause; no length checks.
  Result<SealedBytes> nonce_and_ciphertext() const;
};

// "error.vault.unsupportedVersion|version=" + the version.
std::string unsupported_version(std::uint32_t version);

// Compact, keys in the fixed order. "serialize envelope: " + cause.
Result<std::string> serialize_envelope(const Envelope& env);

// The same text as serialize_envelope of build_envelope's envelope for these
// bytes (version 1, the program's kdf and cipher), encoded straight into it.
std::string serialize_sealed(const Salt& salt, std::span<const std::uint8_t> nonce,
                             std::span<const std::uint8_t> sealed, const KdfParams& params);

// Exactly one object; the seven keys required once each, others skipped.
// "parse envelope: " + cause. The version is not checked here.
Result<Envelope> parse_envelope(std::string_view bytes);

// The page's keys for a file that cannot be read as a vault.
inline constexpr char kVaultNotAFile[] = "error.vault.notAFile";      // a folder, link, pipe, device
inline constexpr char kVaultTooLarge[] = "error.vault.fileTooLarge";  // beyond user_files::kMaxFileBytes
inline constexpr char kVaultDamaged[] = "error.vault.corrupted";      // empty, cut short, broken fields
inline constexpr char kNotAVault[] = "error.vault.notAVaultFile";     // any other content

// The failures above, or "read: " + the system's cause (a missing file, no
// permission). Never blocks on a pipe or a device.
Result<Envelope> read_envelope(const std::filesystem::path& path);

// The envelope of a version this program reads, with its salt decoded:
// read_envelope's failures, the unsupported-version text, or the salt's.
struct OpenedEnvelope {
  Envelope env;
  Salt salt;
};
Result<OpenedEnvelope> read_current_envelope(const std::filesystem::path& path);

// read_current_envelope in its two steps, so other work can start between
// them: the file's text (read_envelope's failures of reading), then that text
// opened (the rest of them).
Result<std::string> read_vault_text(const std::filesystem::path& path);
Result<OpenedEnvelope> open_current_text(std::string_view text);

// The salt and parameters as a vault file's text gives them, read only as far
// as they stand (ahead of the sealed bytes in every file this program
// writes). Trusted for nothing: what is derived from them counts only when
// open_current_text finds the same.
struct KeyInputs {
  Salt salt;
  KdfParams params;
};
std::optional<KeyInputs> peek_key_inputs(std::string_view text);

// The app's vault file, where it is and opened as above; vault_path's
// failures too.
struct CurrentVault {
  std::filesystem::path path;
  OpenedEnvelope opened;
};
Result<CurrentVault> open_current_vault(const shell::AppHandle& app);

// Serialises and replaces the file atomically (write_vault_file_atomic).
Result<void> write_envelope(const std::filesystem::path& path, const Envelope& env);

// Structure only, for bytes about to replace the vault file: no derivation.
Result<void> validate_envelope_bytes(std::string_view bytes);

}  // namespace kelvo::vault
