// Writes the fuzzers' starting inputs from what the program itself writes: the
// vault files of create, save, change password and export, their payload
// texts, and command scripts that use them. Usage: write_seeds <folder>.
#include <cstdio>
#include <filesystem>
#include <string>

#include "common/json_write.hpp"
#include "common/secret.hpp"
#include "dispatch_adapter.hpp"
#include "instance_lock/instance_lock.hpp"
#include "vault/crypto.hpp"
#include "vault/envelope.hpp"

namespace fs = std::filesystem;
using kelvo::shell::Json;

namespace {

// The content depends on n alone, so repeated runs give the same values. Quotes, a backslash, a
// line break and a non-ASCII letter are included so that the seeds contain escaped text. With n =
// 0 the entries are an empty array, while the other sections stay filled.
Json payload(int n) {
  Json entries = Json::array();
  for (int i = 0; i < n; ++i) {
    entries.push_back({{"category", "work"},
                       {"customFields", {{{"label", "PIN"}, {"value", std::to_string(1000 + i)}}}},
                       {"id", "e" + std::to_string(i)},
                       {"name", "Entry \u00e9 " + std::to_string(i)},
                       {"password", "pw\"\\\n" + std::to_string(i)},
                       {"strength", i % 5},
                       {"updatedAt", 1700000000000 + i},
                       {"url", "https://example.com/" + std::to_string(i)}});
  }
  return {{"categories", {{{"color", "#aabbcc"}, {"id", "work"}, {"name", "Work"}}}},
          {"entries", entries},
          {"notes", {{{"body", "line one\nline two"}, {"id", "n1"}, {"title", "Note"}}}},
          {"settings", {{"autoLockMinutes", 5}, {"theme", "dark"}}}};
}

// Uses the project's own writer, so the seeds have the form its reader meets in practice.
std::string text_of(const Json& j) {
  kelvo::SecretBytes out;
  if (!kelvo::write_json(j, out)) std::abort();
  return std::string(out.view());
}

void put(const fs::path& dir, const std::string& name, const std::string& bytes) {
  fs::create_directories(dir);
  test::spit(dir / name, bytes);
}

// Ends the run at the first failure, because each later step builds on the vault the earlier ones
// left. A command that was never answered counts as failed too, since ok starts as false.
void must(const fuzz::Outcome& o, const char* what) {
  if (!o.ok) {
    std::fprintf(stderr, "write_seeds: %s failed: %s\n", what, o.text.c_str());
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: write_seeds <folder>\n");
    return 2;
  }
  // The path must be made absolute before World is built, because its constructor changes the
  // working directory. A relative folder resolved later would end up inside the temporary data
  // directory.
  const fs::path out = fs::absolute(argv[1]);
  fuzz::World world;
  fuzz::App app;
  auto lock = std::make_shared<kelvo::instance_lock::InstanceLockState>();
  app.manage_lock(lock);
  if (!kelvo::instance_lock::install(app.app(), *lock)) return 1;
  const auto envelopes = out / "envelope", payloads = out / "payload", scripts = out / "dispatch";
  const auto vault = world.data().vault();

  must(app.call("vault_create", Json{{"password", "password1"}, {"data", payload(1)}}), "vault_create");
  // Every command works on the same vault file, so each state has to be copied out before the next
  // command replaces it.
  put(envelopes, "created.kelvo", test::slurp(vault));
  must(app.call("vault_save", Json{{"data", payload(3)}}), "vault_save");
  put(envelopes, "saved.kelvo", test::slurp(vault));
  // From here on the vault opens with "password2" and holds payload(2); the decryption below
  // depends on both.
  must(app.call("vault_change_password", Json{{"current", "password1"}, {"next", "password2"}, {"data", payload(2)}}),
       "vault_change_password");
  put(envelopes, "rekeyed.kelvo", test::slurp(vault));
  // The name has only allowed characters, so confine() keeps it and both calls give the same path.
  must(app.call("vault_export_encrypted", Json{{"destPath", world.confine("copy.kelvo").string()}}), "export");
  put(envelopes, "exported.kelvo", test::slurp(world.confine("copy.kelvo")));
  // The same envelope with the parameters of an ordinary build and of a strong one.
  auto env = kelvo::vault::read_envelope(vault).value();
  // Only the stated parameters change; salt and ciphertext stay those of the vault, so a changed
  // copy is of use for its header, not for opening. The file name carries m_cost alone, so two
  // sets with the same m_cost would overwrite each other. All three exceed the envelope fuzzer's
  // derivation limit: even 19456 * 2 = 38912 is far above 256.
  for (const kelvo::vault::KdfParams& p : {kelvo::vault::KdfParams{19456, 2, 1}, {1048576, 1, 1}, {65536, 3, 4}}) {
    env.kdf_params = p;
    put(envelopes, "params-" + std::to_string(p.m_cost) + ".kelvo", kelvo::vault::serialize_envelope(env).value());
  }

  for (int n : {0, 1, 3}) put(payloads, "payload-" + std::to_string(n) + ".json", text_of(payload(n)));
  // The plaintext exactly as sealed in the vault file.
  {
    // Reads the file afresh, since the parameters of the envelope above were overwritten in the
    // loop. The key needs the salt and parameters the vault was really sealed with.
    const auto opened = kelvo::vault::read_current_envelope(vault).value();
    auto key =
        kelvo::vault::derive_key(kelvo::vault::as_bytes("password2"), opened.salt, opened.env.kdf_params).value();
    auto parts = opened.env.nonce_and_ciphertext().value();
    auto plain = kelvo::vault::decrypt(key, parts.nonce.span(), parts.ciphertext.span()).value();
    put(payloads, "sealed.json", std::string(plain.view()));
  }

  // Scripts run against the vault the fuzzer creates (password "password1").
  const std::string p1 = text_of(payload(1)), p2 = text_of(payload(2));
  // The dispatch fuzzer runs at most eight lines of an input, which the last script uses in full.
  // Each script starts from a restored vault, so none may count on what another left behind.
  // Malformed shapes, an unknown name and a byte payload stand beside valid calls to give mutation
  // a start on the refusal paths too.
  const std::string script[] = {
      "vault_unlock {\"password\":\"password1\"}\nvault_save {\"data\":" + p2 +
          "}\nvault_lock {}\nvault_unlock {\"password\":\"password1\",\"extra\":1}",
      "vault_delete {}\nvault_create {\"password\":\"password2\",\"data\":" + p1 +
          "}\nvault_change_password {\"current\":\"password2\",\"next\":\"password3\",\"data\":" + p2 +
          "}\nvault_unlock {\"password\":\"password3\"}",
      "vault_unlock {\"password\":\"password1\"}\nvault_export_encrypted {\"destPath\":\"copy.kelvo\"}\n"
      "vault_try_import {\"sourcePath\":\"copy.kelvo\",\"password\":\"password1\"}\n"
      "vault_adopt_imported {\"sourcePath\":\"copy.kelvo\",\"password\":\"password1\"}",
      "write_key_file {\"path\":\"key.bin\",\"bytes\":[1,2,3,255]}\nread_key_file {\"path\":\"key.bin\"}\n"
      "export_pdf_write {\"path\":\"out.pdf\",\"bytes\":[37,80,68,70]}\nread_key_file {\"path\":\"missing\"}",
      "vault_exists {}\nhost_os {\"x\":[1,{}]}\nvault_unlock {\"password\":\"password1\"}\nvault_delete {}\n"
      "vault_exists {}\nvault_unlock {\"password\":\"password1\"}",
      "biometric_enroll {}\nkey_file_seed_for_dialog {\"fileName\":\"a\",\"bytes\":[0]}\nvault_unlock =[1,2]\n"
      "Host_os {}\nsync_config_get {}\nfavicon_cache_set {\"domain\":\"a.b\",\"dataUrl\":\"data:\"}\n"
      "vault_save {\"data\":{\"entries\":{}}}\nvault_save []",
  };
  int i = 0;
  // Files are numbered by position, so a script added at the end leaves the existing names
  // unchanged.
  for (const auto& s : script) put(scripts, "script-" + std::to_string(i++) + ".txt", s);
  return 0;
}
