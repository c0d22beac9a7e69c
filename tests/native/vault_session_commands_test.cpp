// The vault commands of an open session: attached files, and locking.
#include <gtest/gtest.h>

#include "vault_commands_fixture.hpp"

namespace test::vault_cmds {

TEST_F(VaultCommands, AttachedFiles) {
  const fs::path dir = data.root();
  // The limit is 65536 bytes: this file just fits and the next one is a single byte over.
  test::spit(dir / "exact", std::string(65536, 'k'));
  test::spit(dir / "over", std::string(65537, 'k'));
  test::spit(dir / "empty", "");
  // The escape ends at the m, which is no hex digit. The byte 0xFF never occurs in UTF-8, so this
  // name cannot stand in a JSON string as it is.
  test::spit(dir / "n\xFFme", "abc");
  ::mkfifo((dir / "fifo").c_str(), 0600);

  struct Case {
    fs::path path;
    bool ok;
    // The whole reply when ok is true, otherwise the error text.
    Json value;
  } cases[] = {
      {dir / "empty", true, {{"name", "empty"}, {"data", ""}}},
      {dir / "over", false, "error.keyFile.tooLarge"},
      {dir, false, "error.keyFile.notAFile"},
      {dir / "fifo", false, "error.keyFile.notAFile"},  // answers at once instead of waiting for a writer
  };
  for (const auto& c : cases) {
    auto r = call("read_key_file", {{"path", c.path.string()}});
    EXPECT_EQ(r.ok, c.ok) << c.path;
    EXPECT_EQ(r.value, c.value) << c.path;
  }
  // The page cannot send such a path; the module still names the file safely.
  auto odd = kelvo::key_file::read_key_file((dir / "n\xFFme").string());
  ASSERT_TRUE(odd);
  // The unusable name gives way to a fixed one, while the contents still arrive: YWJj is abc in
  // base64.
  EXPECT_EQ(*odd, (Json{{"name", "imported-file"}, {"data", "YWJj"}}));

  // Straight to the module: the harness's reply pattern cannot take a reply this long.
  auto exact = kelvo::key_file::read_key_file((dir / "exact").string());
  ASSERT_TRUE(exact) << exact.error();
  // Base64 turns each 3 bytes into 4 characters and pads the last group: 65536 is 21845 groups and
  // one byte over, so 21846 * 4 = 87384.
  EXPECT_EQ(exact->at("data").get<std::string>().size(), 87384u);
  EXPECT_EQ(exact->at("name"), "exact");
  EXPECT_EQ(fails("read_key_file", {{"path", (dir / "missing").string()}}),
            "Couldn't read key file: No such file or directory");

  // Parentheses make 65537 elements of value 1, one byte over the limit; braces would make a list
  // of two numbers. The refusal leaves no file behind.
  const Json big = Json(std::vector<int>(65537, 1));
  EXPECT_EQ(fails("write_key_file", {{"path", (dir / "big").string()}, {"bytes", big}}), "error.keyFile.tooLarge");
  EXPECT_FALSE(v::entry_exists(dir / "big"));
  // An empty list is no error: it creates an empty file.
  ok("write_key_file", {{"path", (dir / "zero").string()}, {"bytes", Json::array()}});
  EXPECT_EQ(test::slurp(dir / "zero"), "");
  ok("write_key_file", {{"path", (dir / "three").string()}, {"bytes", {0, 255, 7}}});
  // The length is given because the first byte is zero; without it the string would end there and
  // be empty.
  EXPECT_EQ(test::slurp(dir / "three"), std::string("\x00\xFF\x07", 3));
  EXPECT_EQ(test::mode_of(dir / "three"), 0600u);
  // A missing parent folder is reported, not created.
  EXPECT_EQ(fails("write_key_file", {{"path", (dir / "no" / "f").string()}, {"bytes", {1}}}),
            "Couldn't write key file: No such file or directory");
}

TEST_F(VaultCommands, PdfBytes) {
  const fs::path pdf = data.root() / "kelvo-vault.pdf";
  // The numbers are the ASCII codes of %PDF. Four bytes are no complete document, yet they are
  // written as given.
  ok("export_pdf_write", {{"path", pdf.string()}, {"bytes", {37, 80, 68, 70}}});
  EXPECT_EQ(test::slurp(pdf), "%PDF");
  EXPECT_EQ(test::mode_of(pdf), 0600u);
  EXPECT_EQ(fails("export_pdf_write", {{"path", (data.root() / "missing" / "x.pdf").string()}, {"bytes", {1}}}),
            "Couldn't write PDF: No such file or directory");
}

TEST_F(VaultCommands, PoisonedSessionRefusesEveryLockingCommand) {
  create("correct horse", payload("a"));
  try {
    // The guard has to be named so that it still holds the lock at the throw. Its destruction
    // while the exception unwinds is what poisons the session.
    auto g = session->lock();
    throw std::runtime_error("a holder ends abnormally");
  } catch (const std::runtime_error&) {
  }
  const std::string vault = test::slurp(file());
  // Where a command takes the current password it gets the right one, so a wrong password cannot
  // be the reason for a refusal.
  struct Case {
    const char* cmd;
    Json args;
  } cases[] = {
      {"vault_unlock", {{"password", "correct horse"}}},
      {"vault_save", {{"data", kEmpty}}},
      {"vault_lock", Json::object()},
      {"vault_change_password", {{"current", "correct horse"}, {"next", "12345678"}, {"data", kEmpty}}},
      {"vault_delete", Json::object()},
      {"vault_adopt_imported", {{"sourcePath", file().string()}, {"password", "correct horse"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(fails(c.cmd, c.args), "session lock poisoned") << c.cmd;
  EXPECT_EQ(session->current_key_copy().error(), "session lock poisoned");
  EXPECT_EQ(test::slurp(file()), vault);
  // The refused adoption has left no copy beside the vault.
  EXPECT_FALSE(v::entry_exists(file(".candidate")));
  ::unlink(file().c_str());
  // The vault file is removed first, so that an existing vault cannot be what stops the creation.
  EXPECT_EQ(fails("vault_create", {{"password", "12345678"}, {"data", kEmpty}}), "session lock poisoned");
  EXPECT_FALSE(v::entry_exists(file()));
}

TEST_F(VaultCommands, LockRestartsThePageOnlyAfterItsReplyWent) {
  create();
  std::vector<std::string> seen;
  // Replies and restarts go into one list, so their positions show the order. The 60 characters
  // kept are enough for the 56 of the prefix compared below.
  h.bridge().set_sink([&](std::string_view script) { seen.emplace_back(script.substr(0, 60)); });
  h.core()->restart_page = [&] { seen.push_back("restart"); };

  h.send({{"id", 7}, {"cmd", "vault_unlock"}, {"args", {{"password", "correct horse"}}}});
  h.main().drain();
  ASSERT_EQ(seen.size(), 1u) << "an unlock restarts nothing";
  h.send({{"id", 8}, {"cmd", "vault_lock"}, {"args", Json::object()}});
  h.main().drain();
  // The unlock's reply, the lock's reply and the restart, in that order.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].rfind("window.__KELVO_IPC__&&window.__KELVO_IPC__.reply(8,true,", 0), 0u) << seen[1];
  EXPECT_EQ(seen[2], "restart");
  EXPECT_FALSE(unlocked());
}

// A lock that locks but answers an error (changes it could not keep) leaves the
// page ending its session all the same: its heap goes too, after the reply.
TEST_F(VaultCommands, LockRestartsThePageAfterAnErrorReplyToo) {
  create();
  struct Case {
    // False only for the last case, which relies on the case before it having left the vault
    // locked. Its payload is well formed, so only the missing key is refused.
    bool open_first;
    Json unsaved;
    const char* error;
  };
  const Case cases[] = {
      {true, {{"entries", 1}, {"settings", Json::object()}}, "error.vault.invalidPayload"},
      {true, Json::array(), "error.vault.invalidPayload"},
      {false, payload("b"), "vault is locked"},
  };
  std::vector<std::string> seen;
  // Scripts are kept whole here, because the error reply is compared in full.
  h.bridge().set_sink([&](std::string_view script) { seen.emplace_back(script); });
  h.core()->restart_page = [&] { seen.push_back("restart"); };
  for (const auto& c : cases) {
    if (c.open_first) {
      h.send({{"id", 7}, {"cmd", "vault_unlock"}, {"args", {{"password", "correct horse"}}}});
      h.main().drain();
      ASSERT_TRUE(unlocked());
    }
    // Drops the reply to the unlock, so the two entries expected below belong to the lock alone.
    seen.clear();
    h.send({{"id", 8}, {"cmd", "vault_lock"}, {"args", {{"unsaved", c.unsaved}}}});
    h.main().drain();
    ASSERT_EQ(seen.size(), 2u) << c.error;
    // Encoded twice: the inner dump makes the error a JSON text with its quotes, the outer one
    // makes that text a string literal with those quotes escaped, which JSON.parse in the page
    // undoes.
    EXPECT_EQ(seen[0], "window.__KELVO_IPC__&&window.__KELVO_IPC__.reply(8,false,JSON.parse(" +
                           Json(Json(c.error).dump()).dump() + "));");
    EXPECT_EQ(seen[1], "restart") << c.error;
    // The error concerns only the unsaved changes; the key is gone in each case.
    EXPECT_FALSE(unlocked());
  }
}

}  // namespace test::vault_cmds
