#include "vault/crypto.hpp"

#include <argon2.h>
#include <sodium.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "common/base64.hpp"
#include "common/pieces.hpp"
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

// Below this a payload is opened in one call on the calling thread.
constexpr std::size_t kParallelOpenBytes = 512 * 1024;
constexpr std::size_t kOpenThreads = 3;

// XChaCha20-Poly1305 (IETF) opened with the tag checked while the keystream is
// applied in pieces, each step on whichever thread comes for it first: the same
// construction libsodium's one-call form runs one step after the other. The
// output is wiped when the tag does not match.
bool open_in_parallel(std::uint8_t* out, std::span<const std::uint8_t> sealed, const std::uint8_t* nonce,
                      const Key& key) {
  const std::size_t n = sealed.size() - kTagBytes;
  const std::uint8_t* c = sealed.data();
  std::uint8_t subkey[crypto_core_hchacha20_OUTPUTBYTES];
  std::uint8_t inner[crypto_aead_chacha20poly1305_ietf_NPUBBYTES] = {};
  crypto_core_hchacha20(subkey, nonce, key.data(), nullptr);
  std::memcpy(inner + 4, nonce + crypto_core_hchacha20_INPUTBYTES, 8);

  bool tag_ok = false;
  const auto check_tag = [&] {
    std::uint8_t block0[64];
    crypto_stream_chacha20_ietf(block0, sizeof block0, inner, subkey);
    crypto_onetimeauth_poly1305_state st;
    crypto_onetimeauth_poly1305_init(&st, block0);
    static const std::uint8_t zeros[16] = {};
    crypto_onetimeauth_poly1305_update(&st, c, n);
    crypto_onetimeauth_poly1305_update(&st, zeros, (0x10 - n) & 0xf);
    std::uint8_t lengths[16] = {};  // no associated data, then the text's length, little-endian
    for (int i = 0; i < 8; ++i) lengths[8 + i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(n) >> (8 * i));
    crypto_onetimeauth_poly1305_update(&st, lengths, sizeof lengths);
    std::uint8_t tag[16];
    crypto_onetimeauth_poly1305_final(&st, tag);
    tag_ok = crypto_verify_16(tag, c + n) == 0;
    sodium_memzero(block0, sizeof block0);
    sodium_memzero(&st, sizeof st);
  };
  // Pieces of whole 64-byte blocks; the keystream for the text starts at block 1.
  const std::size_t blocks = (n + 63) / 64;
  const auto apply = [&](std::size_t k) {
    const std::size_t from = blocks * k / kOpenThreads * 64, to = std::min(n, blocks * (k + 1) / kOpenThreads * 64);
    if (to > from) {
      crypto_stream_chacha20_ietf_xor_ic(out + from, c + from, to - from, inner,
                                         static_cast<std::uint32_t>(1 + from / 64), subkey);
    }
  };
  // The tag first: it is the longest step and cannot be split.
  run_pieces(1 + kOpenThreads, kOpenThreads, [&](std::size_t k) { k == 0 ? check_tag() : apply(k - 1); });
  sodium_memzero(subkey, sizeof subkey);
  if (!tag_ok) sodium_memzero(out, n);
  return tag_ok;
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
  // Written over in full by either way of opening, or wiped when it fails.
  SecretBytes out;
  out.resize_for_overwrite(sealed.size() - kTagBytes);
  // The one-call form's bound on the message.
  if (out.size() >= kParallelOpenBytes && out.size() <= crypto_aead_xchacha20poly1305_ietf_MESSAGEBYTES_MAX) {
    if (!open_in_parallel(out.data(), sealed, nonce.data(), key)) return err("error.vault.incorrectMasterOrCorrupted");
    return out;
  }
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
