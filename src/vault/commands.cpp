#include "vault/commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <future>

#include "common/json_read.hpp"
#include "common/json_scan.hpp"
#include "common/json_write.hpp"
#include "common/secret.hpp"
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

// A payload on its way in, and the plaintext that seals it: the page's text
// itself when one pass finds it canonical, otherwise the writer's form of
// its tree. Found once, at the step where the shape rule applies.
class PayloadIn {
 public:
  explicit PayloadIn(const nlohmann::json& tree) : tree_(&tree) {}
  explicit PayloadIn(const JsonText& text) : text_(&text) {}

  // The shape rule, then the plaintext ("serialize data: " on failure).
  Result<void> prepare() {
    if (tree_) {
      if (auto r = validate_payload_shape(*tree_); !r) return r;
      if (auto r = write_json(*tree_, scratch_.get()); !r) return err("serialize data: " + r.error());
      plain_ = scratch_.get().span();
      return {};
    }
    auto scan = text_->scan();
    if (!scan) return err("serialize data: " + scan.error());
    if (!scan->payload_shape) return err("error.vault.invalidPayload");
    if (scan->canonical) {
      plain_ = text_->span();
      return {};
    }
    auto tree = parse_json(text_->view());
    if (!tree) return err("serialize data: " + tree.error());
    JsonWiper wipe(*tree);
    if (auto r = write_json(*tree, scratch_.get()); !r) return err("serialize data: " + r.error());
    plain_ = scratch_.get().span();
    return {};
  }
  // A text that still has to be checked, as it came.
  const JsonText* unchecked_text() const { return text_ && !text_->scanned() ? text_ : nullptr; }
  std::span<const std::uint8_t> plaintext() const { return plain_; }
  std::string_view plaintext_text() const { return {reinterpret_cast<const char*>(plain_.data()), plain_.size()}; }

 private:
  const nlohmann::json* tree_ = nullptr;
  const JsonText* text_ = nullptr;
  PlaintextScratch scratch_;
  std::span<const std::uint8_t> plain_;
};

// The vault file's text for a payload.
Result<std::string> seal_payload(std::span<const std::uint8_t> json, const Key& key, const Salt& salt,
                                 const KdfParams& params) {
  auto sealed = encrypt(key, json);
  if (!sealed) return err(sealed.error());
  return serialize_sealed(salt, sealed->nonce, sealed->ciphertext, params);
}

Result<void> create(const shell::AppHandle& app, VaultSession& session, const std::string& password, PayloadIn& data,
                    const ForgetSyncRecord& forget_sync_record) {
  auto path = vault_path(app);
  if (!path) return err(path.error());
  if (entry_exists(*path)) return err("error.vault.alreadyExists");
  if (password.size() < kMinPasswordBytes) return err("error.vault.passwordTooShort");
  if (auto r = data.prepare(); !r) return r;

  const Salt salt = random_bytes();
  auto key = derive_key(as_bytes(password), salt, kDefaultKdf);
  if (!key) return err(key.error());
  auto env = seal_payload(data.plaintext(), *key, salt, kDefaultKdf);
  if (!env) return err(env.error());

  auto g = session.lock();
  if (!g) return err(g.error());
  if (auto w = write_vault_file_atomic(*path, *env); !w) return err(w.error());
  // A record left from an earlier vault would send this new vault over the
  // linked Drive copy at the first upload. Removed only once the vault is in
  // place, so a failed write keeps the link; when it cannot be removed the new
  // vault goes again (nothing was there before it).
  if (auto r = forget_sync_record(app); !r) {
    ::unlink(path->c_str());
    fsync_parent(*path);
    return err(r.error());
  }
  g->install(*key, salt, kDefaultKdf);
  return {};
}

// A text not checked yet is checked on another thread while this one seals it
// as it came; the seal is kept when the text is the plaintext after all,
// which it is for every payload the page sends. The answers come in the order
// of the steps one after the other.
Result<void> save_checking_meanwhile(const shell::AppHandle& app, VaultSession& session, PayloadIn& data,
                                     const JsonText& text) {
  auto checking = std::async(std::launch::async, [&data] { return data.prepare(); });
  auto path = vault_path(app);
  auto g = session.lock();
  Result<std::string> env = err(std::string());
  if (path && g && g->unlocked()) {
    const UnlockedSession& s = g->session();
    env = seal_payload(text.span(), s.key, s.salt, s.params);
  }
  if (auto r = checking.get(); !r) return r;
  if (!path) return err(path.error());
  if (!g) return err(g.error());
  if (!g->unlocked()) return err("vault is locked");
  if (data.plaintext().data() != text.span().data()) {
    const UnlockedSession& s = g->session();
    env = seal_payload(data.plaintext(), s.key, s.salt, s.params);
  }
  if (!env) return err(env.error());
  if (auto w = write_vault_file_atomic(*path, *env); !w) return err(w.error());
  return {};
}

Result<void> save(const shell::AppHandle& app, VaultSession& session, PayloadIn& data) {
  if (const JsonText* text = data.unchecked_text()) return save_checking_meanwhile(app, session, data, *text);
  if (auto r = data.prepare(); !r) return r;
  auto path = vault_path(app);
  if (!path) return err(path.error());
  auto g = session.lock();
  if (!g) return err(g.error());
  if (!g->unlocked()) return err("vault is locked");
  const UnlockedSession& s = g->session();
  auto env = seal_payload(data.plaintext(), s.key, s.salt, s.params);
  if (!env) return err(env.error());
  if (auto w = write_vault_file_atomic(*path, *env); !w) return err(w.error());
  return {};
}

Result<void> change_password(const shell::AppHandle& app, VaultSession& session, const std::string& current,
                             const std::string& next, PayloadIn& data) {
  auto path = vault_path(app);
  if (!path) return err(path.error());
  if (next.size() < kMinPasswordBytes) return err("error.vault.passwordTooShort");
  // A malformed payload must never become the vault.
  if (auto r = data.prepare(); !r) return r;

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
  auto env = seal_payload(data.plaintext(), *key, salt, kDefaultKdf);
  if (!env) return err(env.error());
  if (auto w = write_vault_file_atomic(*path, *env); !w) return err(w.error());
  // The backup is sealed under the old password, which may be known.
  ::unlink(bak_path(*path).c_str());
  fsync_parent(*path);
  g->install(*key, salt, kDefaultKdf);
  return {};
}

}  // namespace

Reply vault_exists(const shell::AppHandle& app) {
  auto path = vault_path(app);
  if (!path) return err(path.error());
  return nlohmann::json(entry_exists(*path));
}

Reply vault_create(const shell::AppHandle& app, VaultSession& session, const std::string& password,
                   nlohmann::json& data, const ForgetSyncRecord& forget_sync_record) {
  PayloadIn in(data);
  if (auto r = create(app, session, password, in, forget_sync_record); !r) return err(r.error());
  return std::move(data);
}

Reply vault_create(const shell::AppHandle& app, VaultSession& session, const std::string& password,
                   const JsonText& data, const ForgetSyncRecord& forget_sync_record) {
  PayloadIn in(data);
  if (auto r = create(app, session, password, in, forget_sync_record); !r) return err(r.error());
  return shell::raw_json({in.plaintext_text()});
}

namespace {

// A derivation of a file's own cost, or not much more, starts from what the
// head of the file says before the whole file is checked; a costlier one
// waits for the checks, so a damaged file never holds the window for it.
bool worth_starting_early(const KdfParams& p) {
  const std::uint64_t work = std::uint64_t{p.m_cost} * p.t_cost;
  return work <= 4ull * kDefaultKdf.m_cost * kDefaultKdf.t_cost && p.p_cost <= 4;
}

// The first bytes of a plain file, where our writer puts the key's inputs:
// reading megabytes of sealed text first would hold the derivation back. The
// whole file is read and checked afterwards; empty when it cannot be read.
std::string read_head(const fs::path& path) {
  constexpr std::size_t kHeadBytes = 4096;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string head;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    head.resize(kHeadBytes);
    ssize_t got = 0;
    do got = ::pread(fd, head.data(), head.size(), 0);
    while (got < 0 && errno == EINTR);
    head.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  }
  ::close(fd);
  return head;
}

// The whole file as an unlock reads and checks it, each step's outcome kept.
struct CheckedFile {
  Result<std::string> text = err(std::string());
  Result<OpenedEnvelope> opened = err(std::string());
  Result<SealedBytes> sealed = err(std::string());
};

}  // namespace

Reply vault_unlock(const shell::AppHandle& app, VaultSession& session, const std::string& password, bool may_rewrite) {
  auto path = vault_path(app);
  if (!path) return err(path.error());
  // The derivation is most of an unlock: it runs from the file's head on this
  // thread while a helper reads and checks the whole file and decodes its
  // sealed bytes, which takes less. So the key is followed at once by what
  // needs it, with no wake-up of a waiting thread in between.
  auto read_and_check = [&path] {
    CheckedFile f;
    f.text = read_vault_text(*path);
    if (!f.text) return f;
    f.opened = open_current_text(*f.text);
    if (f.opened) f.sealed = f.opened->env.nonce_and_ciphertext();
    return f;
  };
  Result<Key> key = err(std::string());
  bool derived = false;
  CheckedFile file;
  const auto head = peek_key_inputs(read_head(*path));
  if (head && worth_starting_early(head->params)) {
    auto reading = std::async(std::launch::async, read_and_check);
    key = derive_key(as_bytes(password), head->salt, head->params);
    derived = true;
    file = reading.get();
  } else {
    file = read_and_check();
  }
  if (!file.text) return err(file.text.error());
  if (!file.opened) return err(file.opened.error());
  const Envelope& env = file.opened->env;
  const Salt& salt = file.opened->salt;
  // It counts only when the checked file says what its head said.
  if (derived && !(head->salt == salt && head->params == env.kdf_params)) derived = false;
  if (!file.sealed) return err(file.sealed.error());
  const SealedBytes* sealed = &file.sealed.value();
  if (!derived) key = derive_key(as_bytes(password), salt, env.kdf_params);
  if (!key) return err(key.error());
  auto plain = decrypt(*key, sealed->nonce.span(), sealed->ciphertext.span());
  if (!plain) return err(plain.error());
  // One pass instead of a tree: the reply is the plaintext itself when our
  // writer made it, which is every file this program wrote. It is escaped for
  // the page's reply script on other threads while this one checks it.
  auto escaping = std::async(std::launch::async, [&plain] {
    shell::ScriptReply out;
    out.append("{\"payload\":");
    out.append(plain->view(), 64);
    return out;
  });
  auto scan = scan_json(plain->view());
  shell::ScriptReply reply = escaping.get();
  if (!scan) return err("decode plaintext: " + scan.error());
  if (!scan->canonical) {
    // A file written elsewhere: the page still gets compact text with sorted keys.
    auto tree = parse_json(plain->view());
    if (!tree) return err("decode plaintext: " + tree.error());
    JsonWiper wipe(*tree);
    PlaintextScratch rewritten;
    if (auto r = write_json(*tree, rewritten.get()); !r) return err("decode plaintext: " + r.error());
    reply = shell::ScriptReply();
    reply.append("{\"payload\":");
    reply.append(rewritten.get().view(), 64);
  }

  auto g = session.lock();
  if (!g) return err(g.error());
  // Taken now, whatever follows: this unlock either gives them back or they
  // belonged to another file.
  SecretBytes unsaved;
  if (auto held = g->take_held(); held && held->salt == salt && held->params == env.kdf_params &&
                                  (held->file_nonce.empty() || held->file_nonce == env.nonce)) {
    // The file's salt and parameters with the right password give the key they were sealed under.
    if (auto opened_held = decrypt(*key, held->nonce, held->sealed)) unsaved = std::move(opened_held).value();
  }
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
  // The keys in the order the page reads them: payload first, kdfUpgraded last.
  if (!unsaved.empty()) {
    reply.append(",\"unsaved\":");
    reply.append(unsaved.view());
  }
  reply.append(upgraded ? ",\"kdfUpgraded\":true}" : ",\"kdfUpgraded\":false}");
  return reply.take();
}

Reply vault_save(const shell::AppHandle& app, VaultSession& session, const nlohmann::json& data) {
  PayloadIn in(data);
  if (auto r = save(app, session, in); !r) return err(r.error());
  return nlohmann::json(nullptr);
}

Reply vault_save(const shell::AppHandle& app, VaultSession& session, const JsonText& data) {
  PayloadIn in(data);
  if (auto r = save(app, session, in); !r) return err(r.error());
  return nlohmann::json(nullptr);
}

Reply vault_lock(VaultSession& session) {
  auto g = session.lock();
  if (!g) return err(g.error());
  g->clear();
  return nlohmann::json(nullptr);
}

Reply vault_lock(const shell::AppHandle& app, VaultSession& session, const JsonText& unsaved) {
  PayloadIn in(unsaved);
  auto prepared = in.prepare();
  auto path = vault_path(app);
  auto g = session.lock();
  if (!g) return err(g.error());
  if (!g->unlocked()) return err("vault is locked");
  if (!prepared) {
    g->clear();
    return err(prepared.error());
  }
  const UnlockedSession& s = g->session();
  auto sealed = encrypt(s.key, in.plaintext());
  if (!sealed) {
    g->clear();
    return err(sealed.error());
  }
  HeldChanges held{s.salt, s.params, {}, sealed->nonce, std::move(sealed->ciphertext)};
  // The file as it is now: any later replacement of it (another vault, a
  // pulled copy) changes its nonce, and the changes no longer belong to it.
  if (path) {
    if (auto opened = read_current_envelope(*path);
        opened && opened->salt == s.salt && opened->env.kdf_params == s.params) {
      held.file_nonce = opened->env.nonce;
    }
  }
  g->clear();
  g->hold(std::move(held));
  return nlohmann::json(nullptr);
}

Reply vault_change_password(const shell::AppHandle& app, VaultSession& session, const std::string& current,
                            const std::string& next, const nlohmann::json& data) {
  PayloadIn in(data);
  if (auto r = change_password(app, session, current, next, in); !r) return err(r.error());
  return nlohmann::json(nullptr);
}

Reply vault_change_password(const shell::AppHandle& app, VaultSession& session, const std::string& current,
                            const std::string& next, const JsonText& data) {
  PayloadIn in(data);
  if (auto r = change_password(app, session, current, next, in); !r) return err(r.error());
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
    g->take_held();
  }
  return nlohmann::json(nullptr);
}

Reply vault_export_encrypted(const shell::AppHandle& app, const std::string& dest_path) {
  auto path = vault_path(app);
  if (!path) return err(path.error());
  if (!entry_exists(*path)) return err("error.vault.missing");
  // Copying a file onto itself would empty it; over the lock file it would
  // let a second copy in.
  if (user_files::is_own_file(dest_path, path->parent_path())) return err(user_files::kOwnFile);
  for (const fs::path& own : {*path, tmp_path(*path), bak_path(*path), candidate_path(*path)}) {
    if (same_file(dest_path, own)) return err("copy: the destination is the vault file or one of its siblings");
  }
  auto bytes = read_whole_file(*path);
  if (!bytes) return err("copy: " + bytes.error());
  // Flushed with its directory before the answer says the copy exists.
  user_files::Fault fault = user_files::Fault::None;
  auto written = user_files::write_user_file(path->parent_path(), dest_path, as_bytes(*bytes), &fault);
  if (fault == user_files::Fault::OwnFile) return err(written.error());
  if (!written) return err("copy: " + written.error());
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
    // Never adopted when this program could not open it again.
    user_files::Fault fault = user_files::Fault::None;
    auto bytes = user_files::read_user_file(source_path, kMaxVaultFileBytes, &fault);
    if (fault == user_files::Fault::NotAFile) return err(kVaultNotAFile);
    if (fault == user_files::Fault::TooLarge) return err(kVaultTooLarge);
    if (!bytes) return err("copy: " + bytes.error());
    if (auto r = write_fresh_file(candidate, as_bytes(*bytes)); !r) return err("copy: " + r.error());
    return take_candidate_vault(app, *g, candidate, password);
  }();
  return payload;
}

}  // namespace kelvo::vault
