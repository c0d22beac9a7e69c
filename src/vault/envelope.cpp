/*
 * Reads the vault's JSON text into structs, checks it and writes it back, without deriving keys or
 * decrypting. Opening a vault goes from the file's text through a UTF-8 check and a parse to the
 * version and the salt, and each step runs only if the one before it succeeded. One field walk
 * serves both the copying parser and the in-place validator, so the two accept the same set of
 * keys. Inside the walk faults travel as exceptions; the functions that start it turn them into a
 * Result or an empty optional.
 */
#include "vault/envelope.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/base64.hpp"
#include "common/json_read.hpp"
#include "common/json_scan.hpp"
#include "common/json_write.hpp"
#include "common/user_files.hpp"
#include "common/utf8.hpp"
#include "vault/files.hpp"

namespace kelvo::vault {
namespace {

using detail::JsonReader;
using detail::Number;
using detail::read_object;
using detail::read_text;

// Only a whole number from 0 to 4294967295 gets through. 1.5 is reported as an invalid type, -1
// and 4294967296 as invalid values. Each r.fail leaves by throwing, so nothing is returned after
// it.
std::uint32_t read_u32(JsonReader& r) {
  r.skip_ws();
  const int c = r.peek();
  if (c == '-' || (c >= '0' && c <= '9')) {
    const Number n = r.read_number();
    if (n.kind == Number::Unsigned && n.u <= 0xFFFFFFFFu) return static_cast<std::uint32_t>(n.u);
    if (n.kind == Number::Float) r.fail("invalid type: " + detail::describe_number(n) + ", expected u32");
    r.fail("invalid value: " + detail::describe_number(n) + ", expected u32");
  }
  r.fail("invalid type: " + r.describe_and_skip(1) + ", expected u32");
}

// The three flags are needed because KdfParams starts with usable defaults: without them a file
// lacking tCost would silently be read as 2 passes, and a key derived from the wrong parameters
// would not open it.
KdfParams read_params(JsonReader& r) {
  KdfParams p;
  bool m = false, t = false, l = false;
  auto once = [&](bool& seen, const char* name) {
    if (seen) r.fail(std::string("duplicate field `") + name + "`");
    seen = true;
  };
  read_object(r, "struct KdfParams", 1, [&](std::string_view key) {
    if (key == "mCost") {
      once(m, "mCost");
      p.m_cost = read_u32(r);
    } else if (key == "tCost") {
      once(t, "tCost");
      p.t_cost = read_u32(r);
    } else if (key == "pCost") {
      once(l, "pCost");
      p.p_cost = read_u32(r);
    } else {
      // False marks the key as unknown and its value as unread, leaving read_object to skip it. A
      // branch that has consumed the value must reach the true below.
      return false;
    }
    return true;
  });
  if (!m) r.fail("missing field `mCost`");
  if (!t) r.fail("missing field `tCost`");
  if (!l) r.fail("missing field `pCost`");
  return p;
}

}  // namespace

std::string unsupported_version(std::uint32_t version) {
  return "error.vault.unsupportedVersion|version=" + std::to_string(version);
}

// The length is compared before the copy because Salt has a fixed size: a shorter decoded value
// would make memcpy read past its end.
Result<Salt> Envelope::salt_bytes() const {
  auto b = base64_decode(salt);
  if (!b) return err("salt b64: " + b.error());
  if (b->size() != kSaltBytes) return err("error.vault.corrupted");
  Salt s;
  std::memcpy(s.data(), b->data(), kSaltBytes);
  return s;
}

// Lengths are left to the user of the bytes: decrypt itself refuses a nonce of the wrong size and
// sealed bytes shorter than the tag.
Result<SealedBytes> Envelope::nonce_and_ciphertext() const {
  auto n = base64_decode(nonce);
  if (!n) return err("nonce b64: " + n.error());
  auto c = base64_decode(ciphertext);
  if (!c) return err("ciphertext b64: " + c.error());
  return SealedBytes{std::move(n).value(), std::move(c).value()};
}

Result<std::string> serialize_envelope(const Envelope& e) {
  std::string out;
  // 200 covers the braces, key names, numbers and the usual kdf and cipher names, so a large
  // ciphertext is appended without regrowing the string.
  out.reserve(200 + e.salt.size() + e.nonce.size() + e.ciphertext.size());
  const auto& p = e.kdf_params;
  auto text = [&](const char* key, const std::string& v) -> Result<void> {
    out += key;
    if (auto r = append_json_string(out, v); !r) return err("serialize envelope: " + r.error());
    return {};
  };
  out += "{\"version\":" + std::to_string(e.version);
  if (auto r = text(",\"kdf\":", e.kdf); !r) return err(r.error());
  if (auto r = text(",\"cipher\":", e.cipher); !r) return err(r.error());
  out += ",\"kdfParams\":{\"mCost\":" + std::to_string(p.m_cost) + ",\"tCost\":" + std::to_string(p.t_cost) +
         ",\"pCost\":" + std::to_string(p.p_cost) + "}";
  if (auto r = text(",\"salt\":", e.salt); !r) return err(r.error());
  if (auto r = text(",\"nonce\":", e.nonce); !r) return err(r.error());
  if (auto r = text(",\"ciphertext\":", e.ciphertext); !r) return err(r.error());
  out += '}';
  return out;
}

// Writes the JSON by hand, so any change to the keys or their order in serialize_envelope must be
// made here too. The parameters and salt have to stay ahead of the nonce, or peek_key_inputs would
// give up before reaching them.
std::string serialize_sealed(const Salt& salt, std::span<const std::uint8_t> nonce,
                             std::span<const std::uint8_t> sealed, const KdfParams& p) {
  // Padded base64 length, four characters for each started group of three bytes: a 32-byte salt
  // gives 34 / 3 * 4 = 44, a 24-byte nonce 26 / 3 * 4 = 32.
  auto b64 = [](std::size_t n) { return (n + 2) / 3 * 4; };
  std::string out;
  out.reserve(240 + b64(salt.size()) + b64(nonce.size()) + b64(sealed.size()));
  out += "{\"version\":1,\"kdf\":\"argon2id\",\"cipher\":\"xchacha20poly1305\",\"kdfParams\":{\"mCost\":";
  out += std::to_string(p.m_cost) + ",\"tCost\":" + std::to_string(p.t_cost) + ",\"pCost\":" + std::to_string(p.p_cost);
  out += "},\"salt\":\"";
  base64_append(out, salt);
  out += "\",\"nonce\":\"";
  base64_append(out, nonce);
  out += "\",\"ciphertext\":\"";
  base64_append(out, sealed);
  out += "\"}";
  return out;
}

namespace {

// A text field given in place: the envelope's sealed fields are base64, which
// never needs an escape. One with an escape is not read this way.
struct NotInPlace {};

// The returned view points into the parsed text and is valid only while that text lives. With
// "QUJD" next, quotes included, close is 5: the view takes the 4 characters from index 1 and the
// reader moves on 6, past the closing quote. If the first quote found is itself escaped, the
// backslash before it lies in the searched part, so the string is turned away rather than cut
// short.
std::string_view read_in_place(JsonReader& r) {
  r.skip_ws();
  if (r.peek() != '"') throw NotInPlace{};
  const std::string_view rest = r.rest();
  const std::size_t close = rest.find('"', 1);
  if (close == std::string_view::npos || rest.substr(1, close - 1).find('\\') != std::string_view::npos)
    throw NotInPlace{};
  r.skip_to(r.offset() + close + 1);
  return rest.substr(1, close - 1);
}

// The envelope with its salt, nonce and sealed bytes left in the file's text.
struct EnvelopeInPlace {
  std::uint32_t version = 1;
  std::string kdf, cipher;
  KdfParams kdf_params;
  std::string_view salt, nonce, ciphertext;
};

// The one walk over the envelope's fields: `text` reads salt, nonce and ciphertext.
template <class E, class Text>
void read_envelope_fields(std::string_view bytes, E& e, Text text) {
  JsonReader r(bytes);
  // These values index both kNames and seen, so the enum and the name table must keep the same
  // order.
  enum { Version, Kdf, Cipher, Params, SaltF, NonceF, Ciphertext, Count };
  static constexpr const char* kNames[Count] = {"version", "kdf", "cipher", "kdfParams", "salt", "nonce", "ciphertext"};
  bool seen[Count] = {};
  read_object(r, "struct Envelope", 0, [&](std::string_view key) {
    int f = -1;
    for (int i = 0; i < Count; ++i) {
      if (key == kNames[i]) f = i;
    }
    if (f < 0) return false;
    // Tested before the value is read, so a second occurrence can never overwrite the first.
    if (seen[f]) r.fail(std::string("duplicate field `") + kNames[f] + "`");
    seen[f] = true;
    switch (f) {
      case Version: e.version = read_u32(r); break;
      case Kdf: e.kdf = read_text(r); break;
      case Cipher: e.cipher = read_text(r); break;
      case Params: e.kdf_params = read_params(r); break;
      case SaltF: e.salt = text(r); break;
      case NonceF: e.nonce = text(r); break;
      case Ciphertext: e.ciphertext = text(r); break;
    }
    return true;
  });
  // Runs in table order, so when several keys are absent the first in kNames is the one reported.
  for (int i = 0; i < Count; ++i) {
    if (!seen[i]) r.fail(std::string("missing field `") + kNames[i] + "`");
  }
  // Anything after the closing brace other than the end of the text is a fault, such as a second
  // object appended to the first.
  r.expect_end();
}

// Works on both Envelope and EnvelopeInPlace, as only the field names matter. The order decides
// which fault is reported: the version comes first, so a file of another version is named as such
// even if its salt is malformed too.
template <class E>
Result<void> check_fields(const E& env) {
  if (env.version != 1) return err(unsupported_version(env.version));
  // Checked, not decoded: nothing here needs the bytes.
  auto salt = base64_decoded_size(env.salt);
  if (!salt) return err("salt b64: " + salt.error());
  auto nonce = base64_decoded_size(env.nonce);
  if (!nonce) return err("nonce b64: " + nonce.error());
  if (*salt != kSaltBytes || *nonce != kNonceBytes) return err("error.vault.corrupted");
  auto sealed = base64_decoded_size(env.ciphertext);
  if (!sealed) return err("ciphertext b64: " + sealed.error());
  // Exactly 16 bytes pass: that is a tag over an empty payload.
  if (*sealed < kTagBytes) return err("error.vault.corrupted");
  return {};
}

}  // namespace

Result<Envelope> parse_envelope(std::string_view bytes) {
  Envelope e;
  try {
    // read_text gives owned strings with escapes resolved, so the envelope may outlive the bytes
    // it came from.
    read_envelope_fields(bytes, e, [](JsonReader& r) { return read_text(r); });
  } catch (const detail::JsonFault& f) {
    return err("parse envelope: " + f.text);
  }
  return e;
}

namespace {

// Text that began as a vault file: nothing at all, cut short, or holding the
// envelope's own fields.
bool damaged_vault(std::string_view text, const std::string& parse_error) {
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return true;
  // Depends on the wording of the JSON reader's message. If that changed, a file cut off before
  // its kdfParams key would be reported as not a vault instead of damaged.
  if (parse_error.find("EOF while parsing") != std::string::npos) return true;
  return text.find("\"ciphertext\"") != std::string_view::npos || text.find("\"kdfParams\"") != std::string_view::npos;
}

}  // namespace

Result<std::string> read_vault_text(const std::filesystem::path& path) {
  // The fault code separates the two cases that have a page key of their own; other failures keep
  // the system's cause after "read: ".
  user_files::Fault fault = user_files::Fault::None;
  auto text = user_files::read_user_file(path, user_files::kMaxFileBytes, &fault);
  if (!text) {
    if (fault == user_files::Fault::NotAFile) return err(kVaultNotAFile);
    if (fault == user_files::Fault::TooLarge) return err(kVaultTooLarge);
    return err("read: " + text.error());
  }
  return text;
}

namespace {

Result<Envelope> envelope_of_text(std::string_view text) {
  // Comes before the parse, so text that is not UTF-8 counts as no vault even when it contains the
  // envelope's key names.
  if (!valid_utf8(text)) return err(kNotAVault);
  auto env = parse_envelope(text);
  if (!env) return err(damaged_vault(text, env.error()) ? kVaultDamaged : kNotAVault);
  return env;
}

}  // namespace

// The version is not judged here: an envelope with version 2 is returned like any other, while
// read_current_envelope refuses it.
Result<Envelope> read_envelope(const std::filesystem::path& path) {
  auto text = read_vault_text(path);
  if (!text) return err(text.error());
  return envelope_of_text(*text);
}

Result<OpenedEnvelope> open_current_text(std::string_view text) {
  auto env = envelope_of_text(text);
  if (!env) return err(env.error());
  if (env->version != 1) return err(unsupported_version(env->version));
  auto salt = env->salt_bytes();
  if (!salt) return err(salt.error());
  // The salt was decoded into its own array, so moving the envelope out does not disturb it.
  return OpenedEnvelope{std::move(env).value(), std::move(salt).value()};
}

Result<OpenedEnvelope> read_current_envelope(const std::filesystem::path& path) {
  auto text = read_vault_text(path);
  if (!text) return err(text.error());
  return open_current_text(*text);
}

std::optional<KeyInputs> peek_key_inputs(std::string_view text) {
  // Thrown to leave read_members early from inside its callback. It is no failure: control goes on
  // to the test of what was found.
  struct Enough {};
  std::optional<KdfParams> params;
  std::optional<std::string> salt;
  try {
    JsonReader r(text);
    r.skip_ws();
    if (r.peek() != '{') return std::nullopt;
    r.bump();
    detail::read_members(r, [&](std::string_view key, std::size_t) {
      // The first value is kept and a repeated key falls through to skip_value. A nonce or
      // ciphertext met before both are found ends the search with nothing, even if the salt
      // follows later. The version is skipped unchecked.
      if (key == "kdfParams" && !params) {
        params = read_params(r);
      } else if (key == "salt" && !salt) {
        salt = read_text(r);
      } else if (key == "nonce" || key == "ciphertext") {
        throw Enough{};  // the sealed bytes are not worth reading past here
      } else {
        r.skip_value(1);
      }
      if (params && salt) throw Enough{};
    });
  } catch (const Enough&) {
  } catch (const detail::JsonFault&) {
    return std::nullopt;
  }
  if (!params || !salt) return std::nullopt;
  auto b = base64_decode(*salt);
  if (!b || b->size() != kSaltBytes) return std::nullopt;
  KeyInputs out{{}, *params};
  std::memcpy(out.salt.data(), b->data(), kSaltBytes);
  return out;
}

Result<CurrentVault> open_current_vault(const shell::AppHandle& app) {
  auto path = vault_path(app);
  if (!path) return err(path.error());
  auto opened = read_current_envelope(*path);
  if (!opened) return err(opened.error());
  return CurrentVault{std::move(path).value(), std::move(opened).value()};
}

// Serialising finishes before the disk is touched, so a failure there leaves the existing vault
// file as it was.
Result<void> write_envelope(const std::filesystem::path& path, const Envelope& env) {
  auto bytes = serialize_envelope(env);
  if (!bytes) return err(bytes.error());
  return write_vault_file_atomic(path, *bytes);
}

Result<void> validate_envelope_bytes(std::string_view bytes) {
  // A file that passes is checked where it lies, with no copy of its
  // megabytes; any other is read again as a copy, for the exact fault.
  try {
    EnvelopeInPlace in_place;
    read_envelope_fields(bytes, in_place, read_in_place);
    // A failed check is not returned from here but falls through to the second reading. So does an
    // escaped field: base64 holding a slash written as \/ is valid JSON, and the copying parser
    // resolves it and may still accept the file.
    if (check_fields(in_place)) return {};
  } catch (const detail::JsonFault&) {
  } catch (const NotInPlace&) {
  }
  auto env = parse_envelope(bytes);
  if (!env) return err(env.error());
  return check_fields(*env);
}

}  // namespace kelvo::vault
