// Unlock (read, derive, open, check, the reply's script) and save (the
// payload's text out of the message, the canonical check, seal, durable
// replacement) through the real vault commands, for 100, 1,000 and 10,000
// realistic entries (the page's records, as bench/realistic_entries.mjs
// makes them), each next to its floor:
//   unlock floor: a bare Argon2id derivation with the same parameters;
//   save floor:   a bare write + fsync + rename + directory fsync of the same
//                 bytes, plus sealing the same plaintext.
// Goals: unlock within 1.1x its floor at 1,000 entries and 1.3x at 10,000,
// save within 1.5x its floor at 10,000. Medians of several runs; nothing
// fails on the numbers.
//
//   bench_vault [-n RUNS] [--dir DIR]   (DIR: where the vault is written; default a temporary directory)
#include <argon2.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/allocator.hpp"
#include "common/json_scan.hpp"
#include "common/json_write.hpp"
#include "common/secret.hpp"
#include "google_drive/local_state.hpp"
#include "realistic_vault.hpp"
#include "vault/commands.hpp"
#include "vault/crypto.hpp"
#include "vault/files.hpp"

namespace v = kelvo::vault;
using nlohmann::json;

using bench_vault::durable_write;
using bench_vault::interleaved;
using bench_vault::median;
using bench_vault::payload;
using bench_vault::time_ms;

int main(int argc, char** argv) {
  // As the program does at start-up.
  kelvo::tune_allocator();
  int runs = 15;
  std::string dir_arg;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "-n") && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    if (!std::strcmp(argv[i], "--dir") && i + 1 < argc) dir_arg = argv[++i];
  }
  std::filesystem::path root;
  if (dir_arg.empty()) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kelvo-bench-XXXXXX").string();
    root = ::mkdtemp(tmpl.data());
  } else {
    root = dir_arg;
    std::filesystem::create_directories(root);
  }
  ::setenv("XDG_DATA_HOME", root.c_str(), 1);
  auto core = std::make_shared<kelvo::shell::AppCore>();
  core->info.identifier = "com.kelvosecuritymanager.vaultapp";
  const kelvo::shell::AppHandle app(core);
  const std::string password = "correct horse battery staple";

  std::printf("vault benchmark: %d runs each, medians in ms, Argon2id %u KiB / %u / %u, files in %s\n\n", runs,
              v::kDefaultKdf.m_cost, v::kDefaultKdf.t_cost, v::kDefaultKdf.p_cost, root.c_str());
  std::printf("%8s %10s | %8s %8s %7s | %8s %8s %8s %8s %7s\n", "entries", "file KiB", "unlock", "derive", "ratio",
              "save", "write", "seal", "floor", "ratio");

  double unlock_ratio_1k = 0, unlock_ratio_10k = 0, save_ratio_10k = 0;
  for (int entries : {100, 1000, 10000}) {
    kelvo::vault::VaultSession session;
    const auto vault = v::vault_path(app).value();
    for (const char* s : {"", ".bak", ".tmp"}) std::filesystem::remove(vault.string() + s);
    const json data = payload(entries);
    json sent = data;  // the command replies with (moves out) what it was sent
    // The page's text of the payload, as the bridge copies it out of a message.
    const std::string text = data.dump();
    if (auto r = v::vault_create(app, session, password, sent, kelvo::google_drive::delete_sync_record); !r) {
      std::fprintf(stderr, "create: %s\n", r.error().c_str());
      return 1;
    }
    const std::string file = v::read_whole_file(vault).value();

    const auto env = v::parse_envelope(file).value();
    const v::Salt salt = env.salt_bytes().value();
    const auto floor_path = root / "floor.kelvo";
    v::SecretBytes plain;
    (void)kelvo::write_json(data, plain);
    const v::Key key = session.current_key_copy().value();
    const auto t = interleaved(
        runs, {
                  // Unlock against one bare derivation with the file's own salt and parameters.
                  [&] {
                    auto r = v::vault_unlock(app, session, password);
                    if (!r) std::fprintf(stderr, "unlock: %s\n", r.error().c_str()), std::exit(1);
                    // The script as the bridge hands it to the page.
                    kelvo::shell::Script script = kelvo::shell::take_reply_script(1, true, *r);
                    script.wipe();
                    kelvo::wipe_json(*r);
                  },
                  [&] {
                    std::uint8_t out[32];
                    argon2id_hash_raw(env.kdf_params.t_cost, env.kdf_params.m_cost, env.kdf_params.p_cost,
                                      password.data(), password.size(), salt.data(), salt.size(), out, sizeof out);
                  },
                  // Save against a bare durable write of the same bytes plus sealing the same plaintext.
                  [&] {
                    const kelvo::JsonText arg(
                        kelvo::SecretBytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
                    auto r = v::vault_save(app, session, arg);
                    if (!r) std::fprintf(stderr, "save: %s\n", r.error().c_str()), std::exit(1);
                  },
                  [&] { durable_write(floor_path, file); },
                  [&] { (void)v::encrypt(key, plain.span()); },
              });
    const double unlock = t[0], derive = t[1], save = t[2], write = t[3], seal = t[4];

    const double unlock_ratio = unlock / derive;
    const double save_ratio = save / (write + seal);
    if (entries == 1000) unlock_ratio_1k = unlock_ratio;
    if (entries == 10000) unlock_ratio_10k = unlock_ratio;
    if (entries == 10000) save_ratio_10k = save_ratio;
    std::printf("%8d %10.0f | %8.2f %8.2f %6.2fx | %8.2f %8.2f %8.2f %8.2f %6.2fx\n", entries, file.size() / 1024.0,
                unlock, derive, unlock_ratio, save, write, seal, write + seal, save_ratio);
  }
  std::printf("\nunlock at 1,000 entries: %.2fx the derivation (goal 1.1x) %s\n", unlock_ratio_1k,
              unlock_ratio_1k <= 1.1 ? "ok" : "ABOVE GOAL");
  std::printf("unlock at 10,000 entries: %.2fx the derivation (goal 1.3x) %s\n", unlock_ratio_10k,
              unlock_ratio_10k <= 1.3 ? "ok" : "ABOVE GOAL");
  std::printf("save at 10,000 entries: %.2fx the durable write plus sealing (goal 1.5x) %s\n", save_ratio_10k,
              save_ratio_10k <= 1.5 ? "ok" : "ABOVE GOAL");
  if (dir_arg.empty()) std::filesystem::remove_all(root);
  return 0;
}
