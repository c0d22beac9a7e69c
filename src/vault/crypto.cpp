#include "vault/crypto.hpp"

#include <argon2.h>
#include <sodium.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "common/base64.hpp"
#include "common/secret.hpp"
#include "shell/state_registry.hpp"
#include "vault/files.hpp"

namespace kelvo::vault {
namespace {

void ensure_sodium() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) shell::stop("libsodium could not be initialised");
}

void fill_random(std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    const ssize_t got = ::getrandom(p, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      shell::stop(std::string("OS RNG unavailable: ") + std::strerror(errno));
    }
    p += got;
    n -= static_cast<std::size_t>(got);
  }
}

}  // namespace

std::uint64_t memory_cost_limit_kib() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page <= 0) return 4u * 1024 * 1024;  // 4 GiB when the system will not say
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page) / 1024 / 2;
}

Result<void> check_kdf_params(const KdfParams& p) {
  const std::uint64_t m = p.m_cost, t = p.t_cost, lanes = p.p_cost;
  if (m < 8 || m < 8 * lanes) return err("argon2 params: memory cost is too small");
  if (t == 0) return err("argon2 params: time cost is too small");
  if (lanes == 0) return err("argon2 params: not enough threads");
  if (lanes >= (1u << 24)) return err("argon2 params: too many threads");
  // A file from elsewhere must not be able to exhaust the machine or hold the
  // window for hours: the derivation runs on the calling thread to its end.
  if (m > kMaxMemoryCostKib) return err("argon2 params: memory cost is too large");
  if (m > memory_cost_limit_kib()) return err("argon2 params: memory cost is larger than this machine can give");
  if (m * t > kMaxKdfWork) return err("argon2 params: work is too large");
  return {};
}

Result<Key> derive_key(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt, const KdfParams& p) {
  if (auto ok = check_kdf_params(p); !ok) return err(ok.error());

  Key key;
  argon2_context ctx{};
  ctx.out = key.data();
  ctx.outlen = static_cast<std::uint32_t>(Key::size());
  // libargon2 does not write through pwd/salt; ARGON2_DEFAULT_FLAGS leaves them intact.
  ctx.pwd = const_cast<std::uint8_t*>(password.data());
  ctx.pwdlen = static_cast<std::uint32_t>(password.size());
  ctx.salt = const_cast<std::uint8_t*>(salt.data());
  ctx.saltlen = static_cast<std::uint32_t>(salt.size());
  ctx.t_cost = p.t_cost;
  ctx.m_cost = p.m_cost;
  ctx.lanes = p.p_cost;
  // Threads only change the speed, not the key.
  const std::uint32_t hw = std::max(1u, std::thread::hardware_concurrency());
  ctx.threads = std::min(p.p_cost, hw);
  ctx.version = ARGON2_VERSION_13;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  if (password.size() > 0xFFFFFFFFu || salt.size() > 0xFFFFFFFFu) return err("argon2 derive: input too long");
  const int rc = argon2id_ctx(&ctx);
  if (rc != ARGON2_OK) return err(std::string("argon2 derive: ") + argon2_error_message(rc));
  return key;
}

Salt random_bytes() {
  Salt s;
  fill_random(s.data(), s.size());
  return s;
}

Result<Sealed> encrypt(const Key& key, std::span<const std::uint8_t> plaintext) {
  ensure_sodium();
  Sealed out;
  fill_random(out.nonce.data(), out.nonce.size());
  if (plaintext.size() > crypto_aead_xchacha20poly1305_ietf_MESSAGEBYTES_MAX) return err("encryption failed");
  out.ciphertext.resize(plaintext.size() + kTagBytes);
  unsigned long long len = 0;
  if (crypto_aead_xchacha20poly1305_ietf_encrypt(out.ciphertext.data(), &len, plaintext.data(), plaintext.size(),
                                                 nullptr, 0, nullptr, out.nonce.data(), key.data()) != 0) {
    return err("encryption failed");
  }
  out.ciphertext.resize(static_cast<std::size_t>(len));
  return out;
}

Result<SecretBytes> decrypt(const Key& key, std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> sealed) {
  ensure_sodium();
  if (nonce.size() != kNonceBytes) return err("error.vault.corrupted");
  if (sealed.size() < kTagBytes) return err("error.vault.incorrectMasterOrCorrupted");
  SecretBytes out(sealed.size() - kTagBytes);
  unsigned long long len = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(out.data(), &len, nullptr, sealed.data(), sealed.size(), nullptr, 0,
                                                 nonce.data(), key.data()) != 0) {
    return err("error.vault.incorrectMasterOrCorrupted");
  }
  out.resize(static_cast<std::size_t>(len));
  return out;
}

Envelope build_envelope(const Salt& salt, std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> sealed,
                        const KdfParams& params) {
  Envelope e;
  e.version = 1;
  e.kdf = "argon2id";
  e.cipher = "xchacha20poly1305";
  e.kdf_params = params;
  e.salt = base64_encode(salt);
  e.nonce = base64_encode(nonce);
  e.ciphertext = base64_encode(sealed);
  return e;
}

bool needs_upgrade(const KdfParams& s) {
  return s.m_cost < kDefaultKdf.m_cost || s.t_cost < kDefaultKdf.t_cost || s.p_cost < kDefaultKdf.p_cost;
}

Result<Upgraded> upgrade_envelope(const std::filesystem::path& path, std::span<const std::uint8_t> password,
                                  std::span<const std::uint8_t> plaintext, const KdfParams& params) {
  const Salt salt = random_bytes();
  auto key = derive_key(password, salt, params);
  if (!key) return err(key.error());
  auto sealed = encrypt(*key, plaintext);
  if (!sealed) return err(sealed.error());
  if (auto w = write_vault_file_atomic(path, serialize_sealed(salt, sealed->nonce, sealed->ciphertext, params)); !w) {
    return err(w.error());
  }
  return Upgraded{*key, salt};
}

}  // namespace kelvo::vault
