#pragma once
// Opening vault files other than the local one, and swapping one into place.
// Used by the import commands and by the Drive tasks.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string_view>

#include "common/result.hpp"
#include "shell/bridge.hpp"
#include "vault/envelope.hpp"
#include "vault/secret.hpp"
#include "vault/session.hpp"

namespace kelvo::vault {

struct Opened {
  Key key;
  Salt salt;
  KdfParams params;
  nlohmann::json payload;
};

// Version, salt, derivation with the envelope's own salt and parameters, opening.
Result<Opened> open_with_password(const Envelope& env, std::string_view password);

// Nothing written, no session touched.
Result<nlohmann::json> decrypt_envelope_bytes(std::string_view bytes, std::string_view password);
Result<nlohmann::json> decrypt_envelope_bytes_with_key(std::string_view bytes, const Key& key);

// Makes vault.kelvo.candidate the local vault and opens the session with it.
// The caller took the session lock before writing the candidate and holds it
// throughout (`held`), so no two writers of the candidate overlap. A candidate
// that does not open is removed; after that, a failure leaves it for the next
// start. "reopen candidate: ", "rotate to bak: ", "rename: " + cause.
Result<nlohmann::json> take_candidate_vault(const shell::AppHandle& app, VaultSession::Guard& held,
                                            const std::filesystem::path& candidate, std::string_view password);

// Replaces the local vault with `merged` sealed under the Drive copy's salt
// and parameters, and opens the session with the Drive password.
// "error.vault.invalidPayload", "serialize: ", "serialize envelope: " + cause.
Result<nlohmann::json> commit_merge_with_drive_credentials(const shell::AppHandle& app, VaultSession& session,
                                                           std::string_view drive_bytes, std::string_view password,
                                                           const nlohmann::json& merged);

}  // namespace kelvo::vault
