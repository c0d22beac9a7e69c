// The vault commands that remove, copy, import and adopt vault files, and
// how they refuse files and paths they cannot take.
#include <gtest/gtest.h>

#include "vault_commands_fixture.hpp"

namespace test::vault_cmds {

TEST_F(VaultCommands, DeleteRemovesTheVaultAndForgetsTheDriveLinkAndIcons) {
  listen("gdrive:disconnected");
  // Without a vault it still forgets the link and the icons.
  test::spit(app_file("sync_config.json"), "{}");
  test::spit(app_file("favicons.json"), "{}");
  test::spit(app_file("favicons.json.tmp"), "{}");
  ok("vault_delete");
  EXPECT_EQ(count_events("gdrive:disconnected"), 1);
  for (const char* f : {"sync_config.json", "favicons.json", "favicons.json.tmp"}) {
    EXPECT_FALSE(v::entry_exists(app_file(f))) << f;
  }

  // The second round has a vault on disk. The save replaces the file made by create, which leaves
  // the earlier one as .bak, and .tmp and .candidate are planted by hand, so each absence checked
  // below is the work of the command and not a file that was never there.
  create();
  ok("vault_save", {{"data", payload("b")}});
  test::spit(file(".tmp"), "t");
  test::spit(file(".candidate"), "c");
  {
    // The lock lives only in this block, so a command that takes token_mu itself does not wait on
    // this thread. The expiry lies an hour ahead, so the token disappears because of the delete
    // and not because it ran out.
    std::lock_guard lock(drive->token_mu);
    drive->token.emplace("access-token", kelvo::google_drive::BootClock::now() + std::chrono::hours(1));
  }
  ok("vault_delete");
  for (const char* s : {"", ".tmp", ".bak"}) EXPECT_FALSE(v::entry_exists(file(s))) << s;
  EXPECT_TRUE(v::entry_exists(file(".candidate")));  // the next start removes it
  EXPECT_FALSE(unlocked());
  EXPECT_FALSE(drive->token.has_value());
  EXPECT_EQ(call("vault_exists").value, false);
  EXPECT_EQ(count_events("gdrive:disconnected"), 1);
}

TEST_F(VaultCommands, DeleteThatCannotRemoveTheVaultTouchesNothingElse) {
  create();
  ok("vault_save", {{"data", payload("b")}});
  listen("gdrive:disconnected");
  test::spit(app_file("favicons.json"), "{}");
  // A non-empty directory in the vault's place cannot be unlinked.
  fs::rename(file(), data.root() / "moved");
  fs::create_directories(file() / "inner");
  // The vault itself has to go first. If the backup or the icons went before it, a failed delete
  // would leave a vault without its .bak, or a session still open on a half-cleared app. Only the
  // prefix is compared, since the text after it comes from the system.
  const std::string error = fails("vault_delete");
  EXPECT_EQ(error.rfind("delete: ", 0), 0u) << error;
  EXPECT_TRUE(v::entry_exists(file(".bak")));
  EXPECT_TRUE(v::entry_exists(app_file("favicons.json")));
  EXPECT_TRUE(unlocked());
  EXPECT_EQ(count_events("gdrive:disconnected"), 0);
}

TEST_F(VaultCommands, ExportCopiesTheFileExactlyAndNeverOntoItself) {
  const fs::path dest = data.root() / "kelvo-vault.kelvo";
  EXPECT_EQ(fails("vault_export_encrypted", {{"destPath", dest.string()}}), "error.vault.missing");
  create("correct horse", payload("a"));
  ok("vault_save", {{"data", payload("b")}});

  test::spit(dest, std::string(100000, 'x'));  // longer than the vault: overwritten, not appended to
  ok("vault_export_encrypted", {{"destPath", dest.string()}});
  EXPECT_EQ(test::slurp(dest), test::slurp(file()));
  ::unlink(dest.c_str());
  // With the destination unlinked the export has to create it, so the mode checked next is the one
  // the command chooses itself. The round before wrote into a file that already existed, whose
  // mode says nothing about that.
  ok("vault_export_encrypted", {{"destPath", dest.string()}});
  EXPECT_EQ(test::mode_of(dest), 0600u);
  EXPECT_EQ(call("vault_try_import", {{"sourcePath", dest.string()}, {"password", "correct horse"}}).value,
            payload("b"));

  // Both files are kept in memory because a copy onto itself can destroy its source: opening the
  // destination with truncation would empty the vault before the first byte is read. The refusal
  // therefore has to come before the destination is opened for writing.
  const std::string vault = test::slurp(file()), bak = test::slurp(file(".bak"));
  // The hard link is a second name for the same file, so comparing paths does not find it; the
  // identity of the file has to be compared. The reply shows that a different check catches it:
  // the vault's own paths give error.userFile.ownFile, the link gives the copy error.
  fs::create_hard_link(file(), data.root() / "hard-link");
  for (const fs::path& own : {file(), file(".bak")}) {
    EXPECT_EQ(fails("vault_export_encrypted", {{"destPath", own.string()}}), "error.userFile.ownFile");
  }
  EXPECT_EQ(fails("vault_export_encrypted", {{"destPath", (data.root() / "hard-link").string()}}),
            "copy: the destination is the vault file or one of its siblings");
  EXPECT_EQ(test::slurp(file()), vault);
  EXPECT_EQ(test::slurp(file(".bak")), bak);
  EXPECT_EQ(fails("vault_export_encrypted", {{"destPath", (data.root() / "no" / "dir").string()}}).rfind("copy: ", 0),
            0u);
}

TEST_F(VaultCommands, TryImportOpensAnotherFileAndChangesNothing) {
  create("correct horse", payload("a"));
  const std::string vault = test::slurp(file());
  // The vault's own file is allowed as a source here, because the command only opens it and hands
  // back the payload. The wrong password below fails on the same file, so the two replies differ
  // by the password alone.
  EXPECT_EQ(call("vault_try_import", {{"sourcePath", file().string()}, {"password", "correct horse"}}).value,
            payload("a"));
  EXPECT_EQ(fails("vault_try_import", {{"sourcePath", file().string()}, {"password", "nope"}}),
            "error.vault.incorrectMasterOrCorrupted");
  test::spit(data.root() / "not-json", "hello");
  EXPECT_EQ(fails("vault_try_import", {{"sourcePath", (data.root() / "not-json").string()}, {"password", "x"}}),
            "error.vault.notAVaultFile");
  EXPECT_EQ(fails("vault_try_import", {{"sourcePath", (data.root() / "missing").string()}, {"password", "x"}})
                .rfind("read: ", 0),
            0u);
  // A device that never ends, a pipe nobody writes and a folder: refused at once, nothing read.
  const fs::path fifo = data.root() / "fifo";
  // Opening a pipe for reading normally blocks until a writer appears, so a command that opened
  // this one in the plain way would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The size cannot tell these apart from a vault: /dev/zero reports a size of 0 yet delivers
  // bytes without end. The kind of the entry has to be checked before reading.
  const struct {
    fs::path source;
    std::string error;
  } special[] = {
      {"/dev/zero", "error.vault.notAFile"},
      {fifo, "error.vault.notAFile"},
      {data.root(), "error.vault.notAFile"},
  };
  for (const auto& c : special) {
    EXPECT_EQ(fails("vault_try_import", {{"sourcePath", c.source.string()}, {"password", "x"}}), c.error) << c.source;
  }
  EXPECT_EQ(test::slurp(file()), vault);
  // A .bak appears when an existing vault is replaced, and create wrote the first one. Finding
  // none here means that no import attempt replaced the file, not even with identical content.
  EXPECT_FALSE(v::entry_exists(file(".bak")));
}

// A vault file that cannot be read says what is wrong with it, in a key the
// page has a text for; the pipe is refused without waiting for a writer.
TEST_F(VaultCommands, UnreadableVaultFilesNameWhatIsWrong) {
  create("correct horse", payload("a"));
  const std::string good = test::slurp(file());
  const fs::path keep = data.root() / "good.kelvo";
  test::spit(keep, good);
  // Each case builds its bad entry at whatever path it is given, so one definition serves both as
  // the local vault and as an import source. What separates corrupted from notAVaultFile is
  // whether the content still looks like a vault: half an envelope, or version with kdfParams set
  // to 7, is a damaged vault, while {"entries":[]} and a PDF never were one. The link to a good
  // vault is refused as well, so links are not followed.
  const struct {
    const char* what;
    std::function<void(const fs::path&)> make;
    std::string error;
  } cases[] = {
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }, "error.vault.notAFile"},
      {"a pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "error.vault.notAFile"},
      {"a link to a vault", [&](const fs::path& p) { fs::create_symlink(keep, p); }, "error.vault.notAFile"},
      {"a link to a device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, "error.vault.notAFile"},
      {"an empty file", [](const fs::path& p) { test::spit(p, ""); }, "error.vault.corrupted"},
      {"a cut-short file", [&](const fs::path& p) { test::spit(p, good.substr(0, good.size() / 2)); },
       "error.vault.corrupted"},
      {"a damaged field", [&](const fs::path& p) { test::spit(p, R"({"version":1,"kdfParams":7})"); },
       "error.vault.corrupted"},
      {"a PDF", [](const fs::path& p) { test::spit(p, "%PDF-1.4\n%\xE2\xE3\n1 0 obj"); }, "error.vault.notAVaultFile"},
      {"other JSON", [](const fs::path& p) { test::spit(p, R"({"entries":[]})"); }, "error.vault.notAVaultFile"},
      {"a huge file",
       [](const fs::path& p) {
         // The file gets its length of 65 MiB, 68157440 bytes, from ftruncate and not from data,
         // so it is cheap to make and takes next to no disk space on file systems with sparse
         // files.
         const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT, 0600);
         ASSERT_EQ(::ftruncate(fd, 65 * 1024 * 1024), 0);
         ::close(fd);
       },
       "error.vault.fileTooLarge"},
  };
  const fs::path source = data.root() / "source.kelvo";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ok("vault_lock");
    // Removing a symbolic link removes the link and not its target, so the good copy in keep
    // outlives the link case. An empty folder and a pipe go the same way, which lets one call
    // clean up after each case.
    fs::remove(file());
    // A failing ASSERT inside make returns from the lambda only, so the loop goes on and the
    // checks below may then fail as a consequence of it.
    c.make(file());
    EXPECT_EQ(fails("vault_unlock", {{"password", "correct horse"}}), c.error);
    c.make(source);
    EXPECT_EQ(fails("vault_try_import", {{"sourcePath", source.string()}, {"password", "correct horse"}}), c.error);
    EXPECT_EQ(fails("vault_adopt_imported", {{"sourcePath", source.string()}, {"password", "correct horse"}}), c.error);
    fs::remove(source);
    fs::remove(file());
    // Putting the good bytes back and unlocking shows that the refusals left nothing behind that
    // blocks a later unlock. It also gives the next round an unlocked session to lock.
    test::spit(file(), good);
    ok("vault_unlock", {{"password", "correct horse"}});
  }
}

// A NUL would end the path where the system reads it: "good.kelvo\0.x" would
// be good.kelvo. Every command taking a path refuses it before its body runs.
TEST_F(VaultCommands, PathsHoldingANulAreRefused) {
  create("correct horse", payload("a"));
  const fs::path good = data.root() / "good.kelvo";
  test::spit(good, test::slurp(file()));
  // The NUL is added as a one-character string because a literal holding it would be cut at that
  // point when appended. What stands before the NUL is chosen for each use: cut shortens to a
  // vault that exists and would open, out to a name that does not exist and would be created.
  const std::string cut = good.string() + std::string(1, '\0') + ".x";
  const std::string out = (data.root() / "out").string() + std::string(1, '\0') + ".pdf";
  const struct {
    const char* cmd;
    const char* key;
    Json args;
  } cases[] = {
      {"vault_export_encrypted", "destPath", {{"destPath", out}}},
      {"vault_try_import", "sourcePath", {{"sourcePath", cut}, {"password", "correct horse"}}},
      {"vault_adopt_imported", "sourcePath", {{"sourcePath", cut}, {"password", "correct horse"}}},
      {"read_key_file", "path", {{"path", cut}}},
      {"write_key_file", "path", {{"path", out}, {"bytes", {1, 2, 3}}}},
      {"export_pdf_write", "path", {{"path", out}, {"bytes", {1, 2, 3}}}},
  };
  const std::string vault = test::slurp(file());
  for (const auto& c : cases) {
    // The other arguments are well formed, so the path is the one thing left to refuse. The
    // message names the argument and the command, which is why each case carries its key. A write
    // through the shortened path would show up as a file called out.
    EXPECT_EQ(fails(c.cmd, c.args), "invalid args `" + std::string(c.key) + "` for command `" + c.cmd +
                                        "`: invalid value: a path with a NUL character");
    EXPECT_FALSE(fs::exists(data.root() / "out")) << c.cmd;
  }
  EXPECT_EQ(test::slurp(file()), vault);
  // The one reader and writer refuse it too.
  namespace uf = kelvo::user_files;
  // These calls go straight to the functions, past the argument check of the commands, so code
  // that reaches them another way meets the same refusal.
  EXPECT_EQ(uf::read_user_file(cut, 1024).error(), uf::kNulInPath);
  const std::uint8_t byte = 1;
  EXPECT_EQ(uf::write_user_file(data_dir(), out, {&byte, 1}).error(), uf::kNulInPath);
  EXPECT_FALSE(fs::exists(data.root() / "out"));
}

TEST_F(VaultCommands, AdoptReplacesTheVaultOrLeavesEverythingAsItWas) {
  // Another device's vault, with weak parameters.
  const fs::path other = data.root() / "other.kelvo";
  // The helper writes to the local vault's place, so the result is moved away afterwards. That
  // leaves no local vault, which is the starting point the first adoption needs.
  write_vault({8, 1, 1}, "other password", payload("other"));
  fs::rename(file(), other);

  // First run: no local vault, no backup made.
  auto first = call("vault_adopt_imported", {{"sourcePath", other.string()}, {"password", "other password"}});
  ASSERT_TRUE(first.ok) << first.value.dump();
  EXPECT_EQ(first.value, payload("other"));
  EXPECT_FALSE(v::entry_exists(file(".bak")));
  EXPECT_FALSE(v::entry_exists(file(".candidate")));
  EXPECT_EQ(test::mode_of(file()), 0600u);
  EXPECT_EQ(envelope(file()).kdf_params, (v::KdfParams{8, 1, 1}));  // installed as they are
  ok("vault_lock");
  // Adoption copies the weak parameters unchanged, and this unlock is what reports the upgrade.
  // The vault and any .bak are then unlinked so that the second half starts from a local vault of
  // its own.
  EXPECT_EQ(call("vault_unlock", {{"password", "other password"}}).value["kdfUpgraded"], true);
  ::unlink(file().c_str());
  ::unlink(file(".bak").c_str());

  create("local password", payload("local"));
  ok("vault_save", {{"data", payload("local2")}});
  listen("gdrive:disconnected");
  test::spit(app_file("favicons.json"), "{}");
  test::spit(app_file("sync_config.json"), "{}");
  const std::string vault = test::slurp(file()), bak = test::slurp(file(".bak"));
  // The key is copied before the refused attempts. Comparing it after each one shows that the
  // session still belongs to the local vault, which comparing the files alone would not reveal.
  const v::Key local_key = session->current_key_copy().value();

  // The sources fail at different stages: the wrong password only after the file was copied to
  // .candidate and tried, the missing file and the device before there is anything to open. The
  // candidate itself is refused as a source because the copy would have the same file at both
  // ends.
  struct Refused {
    fs::path source;
    std::string password;
    std::string error;
  } refused[] = {
      {other, "wrong", "error.vault.incorrectMasterOrCorrupted"},
      {data.root() / "missing", "x", "error.vault.missing"},
      {file(".candidate"), "x", "copy: the source is the vault's incoming candidate file"},
      {"/dev/zero", "x", "error.vault.notAFile"},
  };
  for (const auto& c : refused) {
    // The candidate gets the content of a valid vault, so the refusal is due to its path and not
    // to what it holds. It is written inside the loop because the end of each round unlinks it.
    if (c.source == file(".candidate")) test::spit(c.source, test::slurp(other));
    EXPECT_EQ(fails("vault_adopt_imported", {{"sourcePath", c.source.string()}, {"password", c.password}}), c.error);
    EXPECT_EQ(test::slurp(file()), vault);
    EXPECT_EQ(test::slurp(file(".bak")), bak);
    EXPECT_TRUE(v::entry_exists(app_file("favicons.json")));
    EXPECT_TRUE(v::entry_exists(app_file("sync_config.json")));
    EXPECT_EQ(count_events("gdrive:disconnected"), 0);
    EXPECT_TRUE(session->current_key_copy()->equals(local_key));
    if (c.source != file(".candidate")) {
      EXPECT_FALSE(v::entry_exists(file(".candidate")));  // removed unopened
    }
    ::unlink(file(".candidate").c_str());
  }
  EXPECT_TRUE(v::entry_exists(other));
  const std::string local_now = test::slurp(file());

  auto adopted = call("vault_adopt_imported", {{"sourcePath", other.string()}, {"password", "other password"}});
  ASSERT_TRUE(adopted.ok) << adopted.value.dump();
  EXPECT_EQ(adopted.value, payload("other"));
  // The local vault as it stood just before the adoption becomes the backup, so the data that was
  // replaced can still be recovered. The backup from before that is gone, since there is a single
  // .bak.
  EXPECT_EQ(test::slurp(file(".bak")), local_now);
  EXPECT_EQ(test::slurp(file()), test::slurp(other));
  EXPECT_FALSE(v::entry_exists(file(".candidate")));
  EXPECT_FALSE(v::entry_exists(app_file("favicons.json")));
  EXPECT_FALSE(v::entry_exists(app_file("sync_config.json")));
  EXPECT_EQ(count_events("gdrive:disconnected"), 1);

  // The session now belongs to the adopted file.
  const auto adopted_env = envelope(file());
  // A save encrypts with the key held by the session. Had the session kept the local key, or
  // written the local salt next to the new data, the other password would no longer open the file.
  // The unchanged salt and parameters and the two unlocks below rule that out.
  ok("vault_save", {{"data", payload("after")}});
  EXPECT_EQ(envelope(file()).salt, adopted_env.salt);
  EXPECT_EQ(envelope(file()).kdf_params, adopted_env.kdf_params);
  ok("vault_lock");
  EXPECT_EQ(fails("vault_unlock", {{"password", "local password"}}), "error.vault.incorrectMasterOrCorrupted");
  EXPECT_EQ(call("vault_unlock", {{"password", "other password"}}).value["payload"], payload("after"));
}

}  // namespace test::vault_cmds
