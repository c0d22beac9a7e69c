#include "vault/commands.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "google_drive/local_state.hpp"
#include "common/codec.hpp"
#include "common/user_files.hpp"
#include "vault/crypto.hpp"
#include "vault/files.hpp"
#include "vault/transfer.hpp"

namespace kelvo::vault {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMinPasswordBytes = 8;

// Every save's plaintext passes through one buffer that stays allocated and is
// wiped after each use: fresh pages for megabytes of text cost more here than
// sealing them.
class PlaintextScratch {
 public:
  PlaintextScratch() : buf_(buffer()) { buf_.reset(); }
  ~PlaintextScratch() { buf_.reset(); }
  SecretBytes& get() { return buf_; }

 private:
  static SecretBytes& buffer() {
    static thread_local SecretBytes b;
    return b;
  }
  SecretBytes& buf_;
};

// Serialises the payload and seals it into an envelope.
Result<Envelope> seal_payload(const nlohmann::json& data, const Key& key, const Salt& salt, const KdfParams& params) {
  PlaintextScratch json;
  if (auto r = write_json(data, json.get()); !r) return err("serialize data: " + r.error());
  auto sealed = encrypt(key, json.get().span());
  if (!sealed) return err(sealed.error());
  return build_envelope(salt, sealed->nonce, sealed->ciphertext, params);
}

}  // namespace

Reply vault_exists(const shell::AppHandle& app) {
  auto path = vault_path(app);
  if (!path) return err(path.error());
  return nlohmann::json(entry_exists(*path));
}

Reply vault_create(const shell::AppHandle& app, VaultSession& session, const std::string& password,
                   nlohmann::json& data) {
  auto path = vault_path(app);
  if (!path) return err(path.error());
  if (entry_exists(*path)) return err("error.vault.alreadyExists");
  if (password.size() < kMinPasswordBytes) return err("error.vault.passwordTooShort");
  if (auto r = validate_payload_shape(data); !r) return err(r.error());

  const Salt salt = random_bytes();
  auto key = derive_key(as_bytes(password), salt, kDefaultKdf);
  if (!key) return err(key.error());
  auto env = seal_payload(data, *key, salt, kDefaultKdf);
  if (!env) return err(env.error());

  auto g = session.lock();
  if (!g) return err(g.error());
  if (auto w = write_envelope(*path, *env); !w) return err(w.error());
  // A record left from an earlier vault would send this new vault over the
  // linked Drive copy at the first upload. Removed only once the vault is in
  // place, so a failed write keeps the link; when it cannot be removed the new
  // vault goes again (nothing was there before it).
  if (auto r = google_drive::delete_sync_record(app); !r) {
    ::unlink(path->c_str());
    fsync_parent(*path);
    return err(r.error());
  }
  g->install(*key, salt, kDefaultKdf);
  return std::move(data);
}

Reply vault_unlock(const shell::AppHandle& app, VaultSession& session, const std::string& password, bool may_rewrite) {
  auto path = vault_path(app);
  if (!path) return err(path.error());
  auto opened = read_current_envelope(*path);
  if (!opened) return err(opened.error());
  const Envelope& env = opened->env;
  const Salt& salt = opened->salt;
  auto sealed = env.nonce_and_ciphertext();
  if (!sealed) return err(sealed.error());
  auto key = derive_key(as_bytes(password), salt, env.kdf_params);
  if (!key) return err(key.error());
  auto plain = decrypt(*key, sealed->nonce.span(), sealed->ciphertext.span());
  if (!plain) return err(plain.error());
  auto payload = parse_json(plain->view());
  if (!payload) return err("decode plaintext: " + payload.error());
  JsonWiper wipe_on_failure(*payload);

  auto g = session.lock();
  if (!g) return err(g.error());
  bool upgraded = false;
  if (may_rewrite && needs_upgrade(env.kdf_params)) {
    auto up = upgrade_envelope(*path, as_bytes(password), plain->span(), kDefaultKdf);
    if (up) {
      g->install(up->key, up->salt, kDefaultKdf);
      upgraded = true;
    } else {
      std::fprintf(stderr, "vault: KDF upgrade failed, keeping current session — %s\n", up.error().c_str());
      std::fflush(stderr);
    }
  }
  if (!upgraded) g->install(*key, salt, env.kdf_params);
  g->release();
  plain->clear();

  nlohmann::json reply = nlohmann::json::object();
  reply["payload"] = std::move(*payload);
  reply["kdfUpgraded"] = upgraded;
  return reply;
}

Reply vault_save(const shell::AppHandle& app, VaultSession& session, const nlohmann::json& data) {
  if (auto r = validate_payload_shape(data); !r) return err(r.error());
  auto path = vault_path(app);
  if (!path) return err(path.error());
  auto g = session.lock();
  if (!g) return err(g.error());
  if (!g->unlocked()) return err("vault is locked");
  const UnlockedSession& s = g->session();
  auto env = seal_payload(data, s.key, s.salt, s.params);
  if (!env) return err(env.error());
  if (auto w = write_envelope(*path, *env); !w) return err(w.error());
  return nlohmann::json(nullptr);
}

Reply vault_lock(VaultSession& session) {
  auto g = session.lock();
  if (!g) return err(g.error());
  g->clear();
  return nlohmann::json(nullptr);
}

Reply vault_change_password(const shell::AppHandle& app, VaultSession& session, const std::string& current,
                            const std::string& next, const nlohmann::json& data) {
  auto path = vault_path(app);
  if (!path) return err(path.error());
  if (next.size() < kMinPasswordBytes) return err("error.vault.passwordTooShort");
  // A malformed payload must never become the vault.
  if (auto r = validate_payload_shape(data); !r) return err(r.error());

  auto g = session.lock();
  if (!g) return err(g.error());
  if (!g->unlocked()) return err("vault is locked");
  {
    const UnlockedSession& s = g->session();
    auto check = derive_key(as_bytes(current), s.salt, s.params);
    if (!check) return err(check.error());
    if (!check->equals(s.key)) return err("error.vault.incorrectCurrentPassword");
  }
  const Salt salt = random_bytes();
  auto key = derive_key(as_bytes(next), salt, kDefaultKdf);
  if (!key) return err(key.error());
  auto env = seal_payload(data, *key, salt, kDefaultKdf);
  if (!env) return err(env.error());
  if (auto w = write_envelope(*path, *env); !w) return err(w.error());
  // The backup is sealed under the old password, which may be known.
  ::unlink(bak_path(*path).c_str());
  fsync_parent(*path);
  g->install(*key, salt, kDefaultKdf);
  return nlohmann::json(nullptr);
}

Reply vault_delete(const shell::AppHandle& app, VaultSession& session) {
  auto path = vault_path(app);
  if (!path) return err(path.error());
  {
    // Under the lock, so a Drive download finishing now cannot leave a vault behind.
    auto g = session.lock();
    if (!g) return err(g.error());
    if (auto r = delete_vault_files(*path); !r) return err(r.error());
    g->clear();
  }
  return nlohmann::json(nullptr);
}

Reply vault_export_encrypted(const shell::AppHandle& app, const std::string& dest_path) {
  auto path = vault_path(app);
  if (!path) return err(path.error());
  if (!entry_exists(*path)) return err("error.vault.missing");
  // Copying a file onto itself would empty it.
  for (const fs::path& own : {*path, tmp_path(*path), bak_path(*path), candidate_path(*path)}) {
    if (same_file(dest_path, own)) return err("copy: the destination is the vault file or one of its siblings");
  }
  auto bytes = read_whole_file(*path);
  if (!bytes) return err("copy: " + bytes.error());
  // Flushed with its directory before the answer says the copy exists.
  if (auto r = user_files::write_user_file(dest_path, as_bytes(*bytes)); !r) return err("copy: " + r.error());
  return nlohmann::json(nullptr);
}

Reply vault_try_import(const std::string& source_path, const std::string& password) {
  auto env = read_envelope(source_path);
  if (!env) return err(env.error());
  auto opened = open_with_password(*env, password);
  if (!opened) return err(opened.error());
  return std::move(opened->payload);
}

Reply vault_adopt_imported(const shell::AppHandle& app, VaultSession& session, const std::string& source_path,
                           const std::string& password) {
  if (!entry_exists(source_path)) return err("error.vault.missing");
  auto path = vault_path(app);
  if (!path) return err(path.error());
  const fs::path candidate = candidate_path(*path);
  if (same_file(source_path, candidate)) return err("copy: the source is the vault's incoming candidate file");

  Reply payload = [&]() -> Reply {
    // The candidate is written under the lock, like every sibling of the vault.
    auto g = session.lock();
    if (!g) return err(g.error());
    auto bytes = user_files::read_user_file(source_path, user_files::kMaxFileBytes);
    if (!bytes) return err("copy: " + bytes.error());
    if (auto r = write_fresh_file(candidate, as_bytes(*bytes)); !r) return err("copy: " + r.error());
    return take_candidate_vault(app, *g, candidate, password);
  }();
  return payload;
}

}  // namespace kelvo::vault
