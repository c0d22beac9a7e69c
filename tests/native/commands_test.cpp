// The command table: names, argument decoding, states, sync/async split.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <set>

#include "harness.hpp"
#include "lib/commands.hpp"
#include "lib/states.hpp"
#include "vault_helpers.hpp"

using kelvo::commands::Kind;
using shell::Json;

namespace {

struct CommandsTest : ::testing::Test {
  test::TempDataDir data;  // built bodies touch the data directory
  test::Harness h;
  void SetUp() override {
    h.bridge().set_dispatcher(kelvo::dispatch);
    h.manage<kelvo::GlobeHash>();
    h.manage<kelvo::FaviconCacheLock>();
    h.manage<kelvo::ClearState>();
    h.manage<kelvo::AutoLockState>();
    h.manage<kelvo::VaultSession>();
    h.manage<kelvo::GoogleDriveState>();
  }
};

}  // namespace

TEST(CommandTable, HoldsFiftySixUniqueNamesSplitThirtyTwoSync) {
  const auto& t = kelvo::commands::table();
  std::set<std::string_view> names;
  int sync = 0;
  for (const auto& c : t) {
    names.insert(c.name);
    sync += c.kind == Kind::Sync;
    EXPECT_TRUE(c.name.size() >= 7 && c.name.size() <= 33) << c.name;
  }
  EXPECT_EQ(t.size(), 56u);
  EXPECT_EQ(names.size(), 56u);
  EXPECT_EQ(sync, 32);
}

// The commands still waiting for their modules; this list shrinks as they land.
TEST(CommandTable, BodiesNotBuiltYet) {
  const std::vector<std::string_view> expected{
      "sync_config_get", "sync_config_clear", "gdrive_auth_cancel",
      "favicon_cache_load", "favicon_cache_set", "favicon_cache_retain", "favicon_cache_clear", "gdrive_auth_url",
      "gdrive_disconnect", "gdrive_sync_status", "gdrive_manual_sync", "gdrive_upload_vault", "gdrive_download_vault",
      "gdrive_reload_vault", "gdrive_take_drive_vault", "gdrive_preview_drive_vault", "gdrive_preview_remote_vault",
      "gdrive_commit_merge_first_connect", "gdrive_replace_drive_vault", "gdrive_recreate_remote_vault",
      "gdrive_acknowledge_remote_change", "fetch_favicon", "check_passwords_breached", "check_app_update",
      "schedule_clipboard_clear", "cancel_clipboard_clear", "auto_lock_arm", "auto_lock_cancel"};
  EXPECT_EQ(kelvo::commands::unbuilt(kelvo::commands::table()), expected);
}

TEST_F(CommandsTest, NamesMatchExactly) {
  EXPECT_EQ(h.call("host_os").value, "linux");
  for (std::string name : {"Host_os", "HOST_OS", "host_os ", " host_os", "host_o", "host", "",
                           "gdrive_commit_merge_first_connectX", "plugin:host_os", "vault_unlocks"}) {
    auto r = h.call(name);
    EXPECT_FALSE(r.ok) << name;
    EXPECT_EQ(r.value, "Command " + name + " not found");
  }
}

TEST_F(CommandsTest, ArgumentDecoding) {
  struct Case {
    const char* cmd;
    Json args;
    std::string error;  // empty: the arguments are accepted
  } cases[] = {
      {"auto_lock_arm", {{"afterSecs", -1}},
       "invalid args `afterSecs` for command `auto_lock_arm`: invalid value: integer `-1`, expected u64"},
      {"auto_lock_arm", {{"afterSecs", 2.5}},
       "invalid args `afterSecs` for command `auto_lock_arm`: invalid type: floating point `2.5`, expected u64"},
      {"auto_lock_arm", {{"afterSecs", "5"}},
       "invalid args `afterSecs` for command `auto_lock_arm`: invalid type: string \"5\", expected u64"},
      {"auto_lock_arm", {{"afterSecs", 0}}, ""},
      {"auto_lock_arm", {{"afterSecs", 18446744073709551615ull}}, ""},
      {"write_key_file", {{"path", "/tmp/x"}, {"bytes", {1, 256}}},
       "invalid args `bytes` for command `write_key_file`: invalid value: integer `256`, expected u8"},
      {"write_key_file", {{"path", "/tmp/x"}, {"bytes", {1, -1}}},
       "invalid args `bytes` for command `write_key_file`: invalid value: integer `-1`, expected u8"},
      {"write_key_file", {{"path", "/tmp/x"}, {"bytes", "AAE="}},
       "invalid args `bytes` for command `write_key_file`: invalid type: string \"AAE=\", expected a sequence"},
      {"write_key_file", {{"path", "/tmp/x"}, {"bytes", {{"0", 1}}}},
       "invalid args `bytes` for command `write_key_file`: invalid type: map, expected a sequence"},
      {"write_key_file", {{"path", (data.root() / "x").string()}, {"bytes", Json::array()}}, ""},
      {"write_key_file", {{"bytes", Json::array()}},
       "invalid args `path` for command `write_key_file`: command write_key_file missing required key path"},
      {"vault_save", Json::object(),
       "invalid args `data` for command `vault_save`: command vault_save missing required key data"},
      {"vault_save", Json::array(),
       "invalid args `data` for command `vault_save`: command vault_save missing required key data"},
      {"vault_save", {{"data", nullptr}}, ""},
      {"vault_unlock", {{"password", "x"}, {"extra", 1}}, ""},
      {"vault_unlock", {{"Password", "x"}},
       "invalid args `password` for command `vault_unlock`: command vault_unlock missing required key password"},
      {"vault_unlock", {{"password", nullptr}},
       "invalid args `password` for command `vault_unlock`: invalid type: null, expected a string"},
      {"vault_change_password", {{"data", Json::object()}},
       "invalid args `current` for command `vault_change_password`: command vault_change_password missing required key "
       "current"},
      {"favicon_cache_retain", {{"domains", Json::array()}}, ""},
      {"favicon_cache_retain", {{"domains", {"a.com", 1}}},
       "invalid args `domains` for command `favicon_cache_retain`: invalid type: integer `1`, expected a string"},
      {"key_file_seed_for_dialog", Json::object(),
       "invalid args `fileName` for command `key_file_seed_for_dialog`: command key_file_seed_for_dialog missing "
       "required key fileName"},
      {"support_send_message", {{"email", "a"}, {"subject", "b"}, {"message", "c"}, {"date", "d"}, {"appVersion", "e"}},
       "invalid args `osDetails` for command `support_send_message`: command support_send_message missing required key "
       "osDetails"},
  };
  for (const auto& c : cases) {
    auto r = h.call(c.cmd, c.args);
    if (c.error.empty()) {
      // Accepted arguments reach the body; unbuilt bodies say so.
      EXPECT_FALSE(r.value.is_string() && r.value.get<std::string>().rfind("invalid args", 0) == 0)
          << c.cmd << " " << c.args.dump();
    } else {
      EXPECT_FALSE(r.ok) << c.cmd;
      EXPECT_EQ(r.value, c.error) << c.cmd << " " << c.args.dump();
    }
  }
}

TEST_F(CommandsTest, BytePayloadIsRefusedWhereArgumentsAreNamed) {
  EXPECT_EQ(h.call_bytes("write_key_file", {1, 2}).value,
            "invalid args `path` for command `write_key_file`: command write_key_file expected a value for key path but "
            "the IPC call used a bytes payload");
  EXPECT_EQ(h.call_bytes("host_os", {1, 2}).value, "linux");  // nothing to decode
}

TEST_F(CommandsTest, FixedAnswersAfterDecoding) {
  struct Case {
    const char* cmd;
    Json args;
    bool ok;
    Json value;
  } cases[] = {
      {"host_os", {{"anything", {1, 2}}}, true, "linux"},
      {"biometric_available", {}, true, false},
      {"biometric_enrolled", {}, true, false},
      {"biometric_enroll", {{"x", 1}}, false, "error.biometric.unsupported"},
      {"biometric_unlock_vault", {}, false, "error.biometric.unsupported"},
      {"biometric_disable", {}, true, nullptr},
      {"key_file_seed_for_dialog", {{"fileName", "a"}, {"bytes", {1}}}, false, "key_file_seed_for_dialog is iOS-only"},
      {"export_pdf_seed_for_dialog", {{"fileName", "a"}, {"bytes", {1}}}, false,
       "export_pdf_seed_for_dialog is iOS-only"},
      {"key_file_clear_seed", {{"fileName", "a"}}, true, nullptr},
      {"export_pdf_clear_seed", {{"fileName", "a"}}, true, nullptr},
      {"support_contact_email", {}, true, ""},
      {"gdrive_authenticate", {}, false, "error.gdrive.notConfigured"},
      {"write_sensitive_clipboard", {{"value", "s"}}, false, "error.clipboard.unsupported"},
      {"support_send_message",
       {{"email", "a"}, {"subject", "b"}, {"message", "c"}, {"date", "d"}, {"appVersion", "e"}, {"osDetails", "f"}},
       false, "error.support.notConfigured"},
      {"vault_exists", {}, true, false},
      {"gdrive_sync_status", {}, false, "command gdrive_sync_status is not built yet"},
  };
  for (const auto& c : cases) {
    auto r = h.call(c.cmd, c.args.is_null() ? Json::object() : c.args);
    EXPECT_EQ(r.ok, c.ok) << c.cmd;
    EXPECT_EQ(r.value, c.value) << c.cmd;
  }
}

TEST(CommandStates, UnregisteredStateIsNamedByItsParameter) {
  test::Harness h;
  h.bridge().set_dispatcher(kelvo::dispatch);
  EXPECT_EQ(h.call("instance_lock_acquired").value,
            "state not managed for field `state` on command `instance_lock_acquired`. You must call `.manage()` before "
            "using this command");
  h.manage<kelvo::VaultSession>();
  EXPECT_EQ(h.call("gdrive_manual_sync").value,
            "state not managed for field `driveState` on command `gdrive_manual_sync`. You must call `.manage()` before "
            "using this command");
}

TEST(CommandThreads, SyncBodiesRunInsideTheDispatcherAsyncOnesOnTheRuntime) {
  test::Harness h;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::thread::id sync_thread, async_thread;
  std::atomic<int> async_running{0};
  std::vector<kelvo::commands::Command> table;
  table.push_back({"sync_cmd", Kind::Sync, {}, {}, [&](kelvo::commands::Call&) -> kelvo::commands::Reply {
                     sync_thread = std::this_thread::get_id();
                     return Json(1);
                   }, {}});
  table.push_back({"async_cmd", Kind::Async, {{"n", kelvo::commands::ArgType::U64}}, {}, {},
                   [&](std::shared_ptr<kelvo::commands::Call> c, kelvo::commands::Done done) {
                     async_thread = std::this_thread::get_id();
                     ++async_running;
                     released.wait();
                     done(Json(c->args.u64(0)));
                   }});
  h.bridge().set_dispatcher([&](shell::Invoke& call) { return kelvo::commands::dispatch_with(table, call); });

  // Two overlapping calls of one async command, then a sync one that is not held up by them.
  h.send({{"id", 1}, {"cmd", "async_cmd"}, {"args", {{"n", 7}}}});
  h.send({{"id", 2}, {"cmd", "async_cmd"}, {"args", {{"n", 8}}}});
  auto r = h.call("sync_cmd");
  EXPECT_EQ(r.value, 1);
  EXPECT_EQ(sync_thread, std::this_thread::get_id());
  while (async_running.load() < 2) std::this_thread::yield();
  EXPECT_NE(async_thread, std::this_thread::get_id());

  // An argument error of an async command is answered from its task.
  h.send({{"id", 3}, {"cmd", "async_cmd"}, {"args", Json::object()}});
  EXPECT_EQ(h.wait_reply(3).value, "invalid args `n` for command `async_cmd`: command async_cmd missing required key n");

  release.set_value();
  EXPECT_EQ(h.wait_reply(1).value, 7);
  EXPECT_EQ(h.wait_reply(2).value, 8);
}
