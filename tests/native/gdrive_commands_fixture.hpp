#pragma once
// The fixture of the Drive commands' tests, which drive the commands through
// the dispatcher as the page sends them, against the loopback Google and the
// private test keyring. One suite over several files: one fixture type.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "gdrive_app.hpp"
#include "vault/transfer.hpp"

namespace test::cmds {

struct DriveCommands : DriveFixture {
  // Opens the local vault file with a password, as an unlock would.
  bool opens_with(const std::string& password) { return kelvo::vault::decrypt_envelope_bytes(local(), password).ok(); }
  Json opened(const std::string& password) { return kelvo::vault::decrypt_envelope_bytes(local(), password).value(); }
  void make_tmp_record_unwritable() { fs::create_directories(data.app_dir() / "sync_config.json.tmp"); }
};

}  // namespace test::cmds
