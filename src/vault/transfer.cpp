/*
 * Opens envelopes with a password or a ready key, and replaces the local vault with one opened or
 * sealed that way. Both replacing paths prove the password by decrypting before they touch the
 * vault file, and install the new session only once the file is in place. take_candidate_vault
 * works under a lock its caller already holds; commit_merge_with_drive_credentials takes the lock
 * itself, so its caller must not hold it.
 */
#include "vault/transfer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/json_write.hpp"
#include "common/secret.hpp"
#include "vault/crypto.hpp"
#include "vault/files.hpp"

namespace kelvo::vault {

Result<Opened> open_with_password(const Envelope& env, std::string_view password) {
  if (env.version != 1) return err(unsupported_version(env.version));
  auto salt = env.salt_bytes();
  if (!salt) return err(salt.error());
  auto key = derive_key(as_bytes(password), *salt, env.kdf_params);
  if (!key) return err(key.error());
  // This is the password check: derive_key is given nothing to compare its result with.
  auto payload = decrypt_envelope_value(env, *key);
  if (!payload) return err(payload.error());
  return Opened{*key, *salt, env.kdf_params, std::move(payload).value()};
}

Result<nlohmann::json> decrypt_envelope_bytes(std::string_view bytes, std::string_view password) {
  auto env = parse_envelope(bytes);
  if (!env) return err(env.error());
  auto opened = open_with_password(*env, password);
  if (!opened) return err(opened.error());
  return std::move(opened->payload);
}

Result<nlohmann::json> decrypt_envelope_bytes_with_key(std::string_view bytes, const Key& key) {
  auto env = parse_envelope(bytes);
  if (!env) return err(env.error());
  if (env->version != 1) return err(unsupported_version(env->version));
  return decrypt_envelope_value(*env, key);
}

Result<nlohmann::json> take_candidate_vault(const shell::AppHandle& app, VaultSession::Guard& held,
                                            const std::filesystem::path& candidate, std::string_view password) {
  auto verified = [&]() -> Result<Opened> {
    auto env = read_envelope(candidate);
    if (!env) return err(env.error());
    return open_with_password(*env, password);
  }();
  if (!verified) {
    ::unlink(candidate.c_str());
    return err(verified.error());
  }
  Opened& opened = *verified;
  JsonWiper wiper_on_failure(opened.payload);  // disarmed below by moving the payload out

  auto path = vault_path(app);
  if (!path) return err(path.error());
  // O_NOFOLLOW makes the open fail on a symbolic link at the candidate's name, and O_NONBLOCK
  // keeps a FIFO there from hanging it.
  const int fd = ::open(candidate.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return err(std::string("reopen candidate: ") + std::strerror(errno));
  (void)::fsync(fd);
  ::close(fd);

  const auto bak = bak_path(*path);
  const bool rotated = entry_exists(*path);
  // With no vault yet there is nothing to rotate, and nothing to put back if the second rename
  // fails.
  if (rotated) {
    if (auto r = refuse_folder(bak, "rotate to bak: "); !r) return err(r.error());
    // Until the candidate is renamed, the old vault exists only under the backup's name, where the
    // start-up repair looks for it.
    if (::rename(path->c_str(), bak.c_str()) != 0) return err(write_failure("rotate to bak: ", errno));
  }
  if (::rename(candidate.c_str(), path->c_str()) != 0) {
    // Saved first, because the rename that puts the backup back can change errno.
    const int e = errno;
    if (rotated) ::rename(bak.c_str(), path->c_str());
    return err(write_failure("rename: ", e));
  }
  fsync_parent(*path);
  held.install(opened.key, opened.salt, opened.params);
  return std::move(opened.payload);
}

Result<nlohmann::json> commit_merge_with_drive_credentials(const shell::AppHandle& app, VaultSession& session,
                                                           std::string_view drive_bytes, std::string_view password,
                                                           const nlohmann::json& merged) {
  if (auto r = validate_payload_shape(merged); !r) return err(r.error());
  auto env = parse_envelope(drive_bytes);
  if (!env) return err(env.error());
  auto opened = open_with_password(*env, password);  // proves the password
  if (!opened) return err(opened.error());
  wipe_json(opened->payload);
  opened->payload = nullptr;

  SecretBytes json;
  if (auto r = write_json(merged, json); !r) return err("serialize: " + r.error());
  auto sealed = encrypt(opened->key, json.span());
  json.clear();
  if (!sealed) return err(sealed.error());
  // The Drive copy's salt and parameters go in beside the key derived from them, so the Drive
  // password opens the result.
  const std::string bytes = serialize_sealed(opened->salt, sealed->nonce, sealed->ciphertext, opened->params);
  auto path = vault_path(app);
  if (!path) return err(path.error());

  // Derivation and sealing are done by now; the lock spans just the write and the install, which
  // keeps file and session in step.
  auto g = session.lock();
  if (!g) return err(g.error());
  if (auto w = write_vault_file_atomic(*path, bytes); !w) return err(w.error());
  g->install(opened->key, opened->salt, opened->params);
  return merged;
}

}  // namespace kelvo::vault
