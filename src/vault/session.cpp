/*
 * Guards the program's one unlocked key with a mutex and turns sealed envelopes into parsed JSON.
 * The key is reached through the Guard that lock() hands out, while the envelope helpers need no
 * lock. install_session_with_key joins the two: it decrypts first and locks only to install the
 * key that worked.
 */
#include "vault/session.hpp"

#include "common/json_read.hpp"
#include "common/secret.hpp"
#include "vault/crypto.hpp"
#include "vault/files.hpp"

namespace kelvo::vault {

void VaultSession::Guard::install(const vault::Key& key, const vault::Salt& salt, const vault::KdfParams& params) {
  // The old key is wiped before the new one is copied in, so `key` must not refer to the session's
  // own key.
  clear();
  owner_->held_.reset();
  owner_->session_.emplace(UnlockedSession{key, salt, params});
  if (owner_->opened_) owner_->opened_();
}

void VaultSession::Guard::clear() {
  if (owner_->session_) vault::wipe(owner_->session_->key.data(), vault::Key::size());
  owner_->session_.reset();
}

Result<VaultSession::Guard> VaultSession::lock() {
  Guard g(*this);
  if (poisoned_) {
    g.release();
    return err("session lock poisoned");
  }
  // The move empties this guard's lock, so its destructor cannot poison the session and only the
  // returned Guard holds the mutex.
  return g;
}

Result<vault::Key> VaultSession::current_key_copy() {
  auto g = lock();
  if (!g) return err(g.error());
  if (!g->unlocked()) return err("vault is locked");
  return g->session().key;
}

Result<void> validate_payload_shape(const nlohmann::json& p) {
  if (!p.is_object()) return err("error.vault.invalidPayload");
  auto e = p.find("entries");
  auto s = p.find("settings");
  if (e == p.end() || !e->is_array() || s == p.end() || !s->is_object()) return err("error.vault.invalidPayload");
  return {};
}

Result<nlohmann::json> decrypt_envelope_value(const Envelope& env, const Key& key) {
  auto sealed = env.nonce_and_ciphertext();
  if (!sealed) return err(sealed.error());
  auto plain = decrypt(key, sealed->nonce.span(), sealed->ciphertext.span());
  if (!plain) return err(plain.error());
  auto value = parse_json(plain->view());
  if (!value) return err("decode plaintext: " + value.error());
  return std::move(value).value();
}

Result<nlohmann::json> install_session_with_key(const shell::AppHandle& app, VaultSession& session, Key key) {
  auto current = open_current_vault(app);
  if (!current) return err(current.error());
  const Envelope& env = current->opened.env;
  auto payload = decrypt_envelope_value(env, key);
  if (!payload) return err(payload.error());
  auto g = session.lock();
  // The payload is already in plain form here, so this exit wipes it.
  if (!g) {
    wipe_json(*payload);
    return err(g.error());
  }
  g->install(key, current->opened.salt, env.kdf_params);
  return std::move(payload).value();
}

}  // namespace kelvo::vault
