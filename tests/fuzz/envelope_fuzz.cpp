// The envelope reader over arbitrary bytes: it answers a text or an envelope,
// agrees with the structural check, and what it reads writes back to itself.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "vault/crypto.hpp"
#include "vault/envelope.hpp"

using namespace kelvo::vault;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto env = parse_envelope(bytes);
  auto valid = validate_envelope_bytes(bytes);
  if (!env) {
    FUZZ_CHECK(env.error().rfind("parse envelope: ", 0) == 0, "%s", env.error().c_str());
    FUZZ_CHECK(!valid && valid.error() == env.error(), "%s", valid ? "valid" : valid.error().c_str());
    return 0;
  }
  // What was read writes back compactly and reads back equal, byte for byte on a second round.
  auto text = serialize_envelope(*env);
  FUZZ_CHECK(text.ok(), "%s", text.error().c_str());
  auto again = parse_envelope(*text);
  FUZZ_CHECK(again.ok() && *again == *env, "%s", text->c_str());
  FUZZ_CHECK(serialize_envelope(*again).value() == *text, "%s", text->c_str());

  auto salt = env->salt_bytes();
  auto parts = env->nonce_and_ciphertext();
  if (valid) FUZZ_CHECK(env->version == 1 && salt.ok() && parts.ok(), "valid but not openable");

  // The parameter checks always answer at once; derive only what is cheap.
  const auto& p = env->kdf_params;
  auto checked = check_kdf_params(p);
  if (!checked) FUZZ_CHECK(checked.error().rfind("argon2 params: ", 0) == 0, "%s", checked.error().c_str());
  if (checked && salt && parts && std::uint64_t{p.m_cost} * p.t_cost <= 256 && p.p_cost <= 4) {
    auto key = derive_key(as_bytes("password"), *salt, p);
    FUZZ_CHECK(key.ok(), "%s", key.error().c_str());
    auto plain = decrypt(*key, parts->nonce.span(), parts->ciphertext.span());
    FUZZ_CHECK(!plain || parts->nonce.size() == kNonceBytes, "opened with a short nonce");
  }
  return 0;
}
