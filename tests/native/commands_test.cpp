// The command table: names, argument decoding, states, sync/async split.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "harness.hpp"
#include "lib/commands.hpp"
#include "lib/states.hpp"
#include "process.hpp"
#include "shell/runtime.hpp"
#include "test_values.hpp"
#include "vault_helpers.hpp"

using kelvo::lib::Kind;
using kelvo::shell::Json;

namespace {

// `data` is declared before `h`, so the temporary directory exists before the harness is built and
// is destroyed after it. The instance lock state is not among the states registered here; a test
// that opens a vault adds it itself.
struct CommandsTest : ::testing::Test {
  test::TempDataDir data;  // built bodies touch the data directory
  test::Harness h;
  void SetUp() override {
    h.bridge().set_dispatcher(kelvo::lib::dispatch);
    h.manage<kelvo::lib::GlobeHash>();
    h.manage<kelvo::lib::FaviconCacheLock>();
    h.manage<kelvo::ClearState>();
    h.manage<kelvo::AutoLockState>();
    h.manage<kelvo::vault::VaultSession>();
    h.manage<kelvo::google_drive::GoogleDriveState>();
  }
};

}  // namespace

// The three totals are pinned by hand, so adding, removing or changing the kind of a command means
// changing them here too. 32 sync rows out of 56 leave 24 async ones.
TEST(CommandTable, HoldsFiftySixUniqueNamesSplitThirtyTwoSync) {
  const auto& t = kelvo::lib::table();
  std::set<std::string_view> names;
  int sync = 0;
  for (const auto& c : t) {
    names.insert(c.name);
    // The comparison yields a bool, which adds 1 for a sync row and 0 for an async one.
    sync += c.kind == Kind::Sync;
    EXPECT_TRUE(c.name.size() >= 7 && c.name.size() <= 33) << c.name;
  }
  EXPECT_EQ(t.size(), 56u);
  // A set drops repeats, so this count equals the table size only when no two rows share a name.
  EXPECT_EQ(names.size(), 56u);
  EXPECT_EQ(sync, 32);
}

TEST(CommandTable, EveryCommandHasABody) {
  std::vector<std::string_view> without;
  for (const auto& c : kelvo::lib::table()) {
    // A row has a slot for each kind of body, and only the slot matching its kind is tested: a
    // sync row with nothing but an async body is reported. Names are collected rather than
    // asserted one by one, so a failure prints the whole list.
    if (c.kind == Kind::Sync ? !c.sync : !c.async) without.push_back(c.name);
  }
  EXPECT_EQ(without, std::vector<std::string_view>{});
}

TEST_F(CommandsTest, NamesMatchExactly) {
  EXPECT_EQ(h.call("host_os").value, "linux");
  // Near misses of real names: other case, a space on either side, a missing or extra letter, a
  // prefix, and the empty name. Each must come back unchanged in the error text, so lookup may
  // neither trim nor fold case.
  for (std::string name : {"Host_os", "HOST_OS", "host_os ", " host_os", "host_o", "host", "",
                           "gdrive_commit_merge_first_connectX", "plugin:host_os", "vault_unlocks"}) {
    auto r = h.call(name);
    EXPECT_FALSE(r.ok) << name;
    EXPECT_EQ(r.value, "Command " + name + " not found");
  }
}

// Each row is one call with the whole error text it must give, since the page receives that text
// verbatim. The u64 rows take both ends of the range, 0 and 18446744073709551615, and refuse -1,
// 2.5 and "5" without converting them. One problem is reported per call: `vault_change_password`
// given only `data` is answered about `current` alone. Unknown keys are ignored, but `Password`
// does not stand in for `password`.
TEST_F(CommandsTest, ArgumentDecoding) {
  struct Case {
    const char* cmd;
    Json args;
    std::string error;  // empty: the arguments are accepted
  } cases[] = {
      {"auto_lock_arm",
       {{"afterSecs", -1}},
       "invalid args `afterSecs` for command `auto_lock_arm`: invalid value: integer `-1`, expected u64"},
      {"auto_lock_arm",
       {{"afterSecs", 2.5}},
       "invalid args `afterSecs` for command `auto_lock_arm`: invalid type: floating point `2.5`, expected u64"},
      {"auto_lock_arm",
       {{"afterSecs", "5"}},
       "invalid args `afterSecs` for command `auto_lock_arm`: invalid type: string \"5\", expected u64"},
      {"auto_lock_arm", {{"afterSecs", 0}}, ""},
      {"auto_lock_arm", {{"afterSecs", 18446744073709551615ull}}, ""},
      {"write_key_file",
       {{"path", "/tmp/x"}, {"bytes", {1, 256}}},
       "invalid args `bytes` for command `write_key_file`: invalid value: integer `256`, expected u8"},
      {"write_key_file",
       {{"path", "/tmp/x"}, {"bytes", {1, -1}}},
       "invalid args `bytes` for command `write_key_file`: invalid value: integer `-1`, expected u8"},
      {"write_key_file",
       {{"path", "/tmp/x"}, {"bytes", "AAE="}},
       "invalid args `bytes` for command `write_key_file`: invalid type: string \"AAE=\", expected a sequence"},
      {"write_key_file",
       {{"path", "/tmp/x"}, {"bytes", {{"0", 1}}}},
       "invalid args `bytes` for command `write_key_file`: invalid type: map, expected a sequence"},
      {"write_key_file", {{"path", (data.root() / "x").string()}, {"bytes", Json::array()}}, ""},
      {"write_key_file",
       {{"bytes", Json::array()}},
       "invalid args `path` for command `write_key_file`: command write_key_file missing required key path"},
      {"vault_save", Json::object(),
       "invalid args `data` for command `vault_save`: command vault_save missing required key data"},
      {"vault_save", Json::array(),
       "invalid args `data` for command `vault_save`: command vault_save missing required key data"},
      {"vault_save", {{"data", nullptr}}, ""},
      {"vault_unlock", {{"password", "x"}, {"extra", 1}}, ""},
      {"vault_unlock",
       {{"Password", "x"}},
       "invalid args `password` for command `vault_unlock`: command vault_unlock missing required key password"},
      {"vault_unlock",
       {{"password", nullptr}},
       "invalid args `password` for command `vault_unlock`: invalid type: null, expected a string"},
      {"vault_change_password",
       {{"data", Json::object()}},
       "invalid args `current` for command `vault_change_password`: command vault_change_password missing required key "
       "current"},
      {"favicon_cache_retain", {{"domains", Json::array()}}, ""},
      {"favicon_cache_retain",
       {{"domains", {"a.com", 1}}},
       "invalid args `domains` for command `favicon_cache_retain`: invalid type: integer `1`, expected a string"},
      {"key_file_seed_for_dialog", Json::object(),
       "invalid args `fileName` for command `key_file_seed_for_dialog`: command key_file_seed_for_dialog missing "
       "required key fileName"},
      {"support_send_message",
       {{"email", "a"}, {"subject", "b"}, {"message", "c"}, {"date", "d"}, {"appVersion", "e"}},
       "invalid args `osDetails` for command `support_send_message`: command support_send_message missing required key "
       "osDetails"},
  };
  for (const auto& c : cases) {
    auto r = h.call(c.cmd, c.args);
    // Acceptance means only that decoding did not refuse. The body may still fail for reasons of
    // its own, so `r.ok` is left unchecked. The `is_string` test has to come first, because
    // `get<std::string>` throws on any other JSON type.
    if (c.error.empty()) {
      // Accepted arguments reach the body.
      EXPECT_FALSE(r.value.is_string() && r.value.get<std::string>().rfind("invalid args", 0) == 0)
          << c.cmd << " " << c.args.dump();
    } else {
      EXPECT_FALSE(r.ok) << c.cmd;
      EXPECT_EQ(r.value, c.error) << c.cmd << " " << c.args.dump();
    }
  }
}

TEST_F(CommandsTest, BytePayloadIsRefusedWhereArgumentsAreNamed) {
  // A raw byte payload has no keys to look arguments up by, so decoding stops at the first named
  // argument, `path`, with a text that differs from the one for a missing key.
  EXPECT_EQ(
      h.call_bytes("write_key_file", {1, 2}).value,
      "invalid args `path` for command `write_key_file`: command write_key_file expected a value for key path but "
      "the IPC call used a bytes payload");
  EXPECT_EQ(h.call_bytes("host_os", {1, 2}).value, "linux");  // nothing to decode
}

// These commands give a known answer in the test setup once their arguments decode. The value is
// compared as JSON, so `nullptr` means a successful call that returns null, which is distinct from
// `false` and from an empty string.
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
      {"export_pdf_seed_for_dialog",
       {{"fileName", "a"}, {"bytes", {1}}},
       false,
       "export_pdf_seed_for_dialog is iOS-only"},
      {"key_file_clear_seed", {{"fileName", "a"}}, true, nullptr},
      {"export_pdf_clear_seed", {{"fileName", "a"}}, true, nullptr},
      {"support_contact_email", {}, true, ""},
      {"gdrive_authenticate", {}, false, "error.gdrive.notConfigured"},
      {"write_sensitive_clipboard", {{"value", "s"}}, false, "error.clipboard.unsupported"},
      {"support_send_message",
       {{"email", "a"}, {"subject", "b"}, {"message", "c"}, {"date", "d"}, {"appVersion", "e"}, {"osDetails", "f"}},
       false,
       "error.support.notConfigured"},
      {"vault_exists", {}, true, false},
  };
  for (const auto& c : cases) {
    // A row written with `{}` holds a JSON null, not an empty object, so it is replaced here to
    // send the call an argument object without keys.
    auto r = h.call(c.cmd, c.args.is_null() ? Json::object() : c.args);
    EXPECT_EQ(r.ok, c.ok) << c.cmd;
    EXPECT_EQ(r.value, c.value) << c.cmd;
  }
}

// No state is registered at first, unlike in the fixture, so the real table is dispatched against
// an empty registry. The refusal must be an ordinary reply that names the parameter and the
// command.
TEST(CommandStates, UnregisteredStateIsNamedByItsParameter) {
  test::Harness h;
  h.bridge().set_dispatcher(kelvo::lib::dispatch);
  EXPECT_EQ(h.call("instance_lock_acquired").value,
            "state not managed for field `state` on command `instance_lock_acquired`. You must call `.manage()` before "
            "using this command");
  // With the vault session in place the answer names `driveState`, which shows that the field in
  // the text comes from the command's own parameter and is not a fixed word.
  h.manage<kelvo::vault::VaultSession>();
  EXPECT_EQ(
      h.call("gdrive_manual_sync").value,
      "state not managed for field `driveState` on command `gdrive_manual_sync`. You must call `.manage()` before "
      "using this command");
}

// The test runs a private table of two commands in place of the program's own. The async body is
// held on a gate, so whatever is answered before the gate opens was provably not waiting for it.
TEST(CommandThreads, SyncBodiesRunInsideTheDispatcherAsyncOnesOnTheRuntime) {
  test::Harness h;
  std::promise<void> release;
  // A shared future lets both async bodies wait on one signal; a plain future could be waited on
  // through a single owner only.
  auto released = release.get_future().share();
  std::thread::id sync_thread, async_thread;
  std::atomic<int> async_running{0};
  std::vector<kelvo::lib::Command> table;
  // The fifth slot holds the sync body and the sixth the async one. The slot of the other kind
  // stays empty, as the row's kind decides which is run.
  table.push_back({"sync_cmd",
                   Kind::Sync,
                   {},
                   {},
                   [&](kelvo::lib::Call&) -> kelvo::lib::Reply {
                     sync_thread = std::this_thread::get_id();
                     return Json(1);
                   },
                   {}});
  table.push_back({"async_cmd",
                   Kind::Async,
                   {{"n", kelvo::lib::ArgType::U64}},
                   {},
                   {},
                   [&](std::shared_ptr<kelvo::lib::Call> c, kelvo::lib::Done done) {
                     async_thread = std::this_thread::get_id();
                     ++async_running;
                     // Each body parks here after counting itself, so a count of two proves that
                     // both calls are in flight at the same time, on two different threads. A
                     // runtime that ran them one after the other would never reach two.
                     released.wait();
                     done(Json(c->args.u64("n")));
                   }});
  // The table is captured by reference and has to stay alive for as long as calls can arrive.
  h.bridge().set_dispatcher([&](kelvo::shell::Invoke& call) { return kelvo::lib::dispatch_with(table, call); });

  // Two overlapping calls of one async command, then a sync one that is not held up by them.
  h.send({{"id", 1}, {"cmd", "async_cmd"}, {"args", {{"n", 7}}}});
  h.send({{"id", 2}, {"cmd", "async_cmd"}, {"args", {{"n", 8}}}});
  // Both async calls are still held at this point, so getting a reply at all shows that a sync
  // command does not queue behind them.
  auto r = h.call("sync_cmd");
  EXPECT_EQ(r.value, 1);
  // The sync body ran on the very thread that made the call, inside the dispatcher.
  EXPECT_EQ(sync_thread, std::this_thread::get_id());
  while (async_running.load() < 2) std::this_thread::yield();
  EXPECT_NE(async_thread, std::this_thread::get_id());

  // An argument error of an async command is answered from its task.
  h.send({{"id", 3}, {"cmd", "async_cmd"}, {"args", Json::object()}});
  // The gate is still closed here. A body that had been entered would be parked on it, so this
  // reply shows that decoding failed before the body was run.
  EXPECT_EQ(h.wait_reply(3).value,
            "invalid args `n` for command `async_cmd`: command async_cmd missing required key n");

  // One signal frees both bodies. The replies are then matched by id, and 7 and 8 coming back
  // under ids 1 and 2 shows that overlapping calls keep their arguments apart.
  release.set_value();
  EXPECT_EQ(h.wait_reply(1).value, 7);
  EXPECT_EQ(h.wait_reply(2).value, 8);
}

namespace {

using kelvo::lib::Call;
using kelvo::lib::Command;
using kelvo::lib::Deferred;
using kelvo::lib::Done;
using kelvo::lib::SyncAnswer;

// Routes the extra rows first, then the program's own table.
void dispatch_also(test::Harness& h, const std::vector<Command>& extra) {
  // `extra` is held by reference, so the caller's vector must outlive every call made through this
  // dispatcher.
  h.bridge().set_dispatcher([&extra](kelvo::shell::Invoke& call) {
    // `dispatch_with` yields true when it took the call, and `||` then skips the program's table.
    // A name present in both would therefore be answered by the extra row.
    return kelvo::lib::dispatch_with(extra, call) || kelvo::lib::dispatch(call);
  });
}

}  // namespace

// Four bodies end by an exception: a sync one, a failed allocation, an async one, and one that
// throws a plain int. The caller must get the same neutral reply for each, and the log must hold
// exactly one line.
TEST(CommandFailures, AThrowingBodyIsRefusedWithOneLineAndTheProgramGoesOn) {
  test::Harness h;
  std::vector<Command> extra;
  const kelvo::lib::ArgSpec secret{"password", kelvo::lib::ArgType::Text};
  // The argument is put into the exception text on purpose: if the dispatcher passed `what()` on,
  // the password would show up in the reply or in the log, and the exact comparisons below would
  // fail.
  extra.push_back(
      {"throws_sync",
       Kind::Sync,
       {secret},
       {},
       [](Call& c) -> SyncAnswer { throw std::runtime_error("parse failed near " + c.args.text("password")); },
       {}});
  extra.push_back({"throws_alloc", Kind::Sync, {secret}, {}, [](Call&) -> SyncAnswer { throw std::bad_alloc(); }, {}});
  // This body throws without ever calling its `Done`, so the reply has to come from whoever ran
  // the body; otherwise the call would stay unanswered.
  extra.push_back({"throws_async", Kind::Async, {secret}, {}, {}, [](std::shared_ptr<Call> c, Done) {
                     throw std::runtime_error("parse failed near " + c->args.text("password"));
                   }});
  // An int does not derive from `std::exception`, so a handler for that base alone would let it
  // escape from the task.
  extra.push_back({"throws_int", Kind::Async, {secret}, {}, {}, [](std::shared_ptr<Call>, Done) { throw 7; }});
  dispatch_also(h, extra);

  const struct {
    const char* cmd;
    const char* type;
  } cases[] = {{"throws_sync", "std::runtime_error"},
               {"throws_alloc", "std::bad_alloc"},
               {"throws_async", "std::runtime_error"},
               {"throws_int", "int"}};
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    // The capture ends as soon as the reply is in, so for the async rows the log line must be
    // written before the reply is sent.
    auto r = h.call(c.cmd, {{"password", "hunter2-secret"}});
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(r.ok) << c.cmd;
    // The reply carries neither the exception's type nor its text; the type goes to the log alone.
    EXPECT_EQ(r.value, "command " + std::string(c.cmd) + " failed unexpectedly");
    // The exception's own text would carry the password: only its type is named.
    EXPECT_EQ(log, "ipc: command " + std::string(c.cmd) + " ended with an exception (" + c.type + ")\n");
    EXPECT_EQ(h.call("host_os").value, "linux") << "after " << c.cmd;
  }
}

// A holder of the session lock that ends by an exception poisons it; from then
// on every vault operation refuses, also after the throwing call was answered.
TEST(CommandFailures, AThrowingBodyUnderTheSessionLockPoisonsItForGood) {
  // Poisoning lasts as long as the session, so each kind gets a fresh directory, harness and
  // session instead of sharing the first round's.
  for (const Kind kind : {Kind::Sync, Kind::Async}) {
    test::EnvGuard env;
    test::TempDataDir data;
    test::Harness h;
    // The session bus is pointed at a socket path that does not exist, which keeps the test apart
    // from the desktop session it may be run from.
    env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kelvo-test-bus");
    auto session = h.manage<kelvo::vault::VaultSession>();
    h.manage<kelvo::google_drive::GoogleDriveState>();
    h.manage<kelvo::lib::FaviconCacheLock>();
    ASSERT_TRUE(kelvo::instance_lock::install(h.app(), *h.manage<kelvo::instance_lock::InstanceLockState>()));
    // The guard `g` is still alive when the second throw unwinds the stack, and that is what
    // poisons the lock. A refused lock throws `logic_error` instead, so the log line expected
    // below, which names `runtime_error`, also proves that the lock was really taken.
    auto under_lock = [session] {
      auto g = session->lock();
      if (!g) throw std::logic_error("lock refused");
      throw std::runtime_error("a holder ends abnormally");
    };
    std::vector<Command> extra;
    if (kind == Kind::Sync) {
      extra.push_back({"throws_under_lock",
                       Kind::Sync,
                       {},
                       {},
                       [&](Call&) -> SyncAnswer {
                         under_lock();
                         // Never reached, as `under_lock` throws on both of its paths.
                         return Deferred{};
                       },
                       {}});
    } else {
      extra.push_back(
          {"throws_under_lock", Kind::Async, {}, {}, {}, [&](std::shared_ptr<Call>, Done) { under_lock(); }});
    }
    dispatch_also(h, extra);

    // The vault is created while the lock is still sound, so the commands below have a real vault
    // to work on and would have something to change or delete.
    ASSERT_TRUE(h.call("vault_create", {{"password", "correct horse"}, {"data", test::kEmptyPayload}}).ok);
    const std::string vault = test::slurp(data.vault());
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(h.call("throws_under_lock").value, "command throws_under_lock failed unexpectedly");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "ipc: command throws_under_lock ended with an exception (std::runtime_error)\n");

    // Passwords and paths are the right ones wherever they are needed, so that a wrong argument
    // cannot be what refuses the call and the poisoned lock is the one reason left.
    const struct {
      const char* cmd;
      Json args;
    } cases[] = {
        {"vault_unlock", {{"password", "correct horse"}}},
        {"vault_save", {{"data", test::kEmptyPayload}}},
        {"vault_lock", Json::object()},
        {"vault_change_password", {{"current", "correct horse"}, {"next", "12345678"}, {"data", test::kEmptyPayload}}},
        {"vault_delete", Json::object()},
        {"vault_adopt_imported", {{"sourcePath", data.vault().string()}, {"password", "correct horse"}}},
    };
    for (const auto& c : cases) {
      auto r = h.call(c.cmd, c.args);
      EXPECT_FALSE(r.ok) << c.cmd;
      EXPECT_EQ(r.value, "session lock poisoned") << c.cmd;
    }
    // Code that asks the session directly, without going through a command, meets the same
    // refusal.
    EXPECT_EQ(session->current_key_copy().error(), "session lock poisoned");
    // The file is still byte for byte what it was, although a save, a password change and a delete
    // were asked for.
    EXPECT_EQ(test::slurp(data.vault()), vault);
    ::unlink(data.vault().c_str());
    // The vault file was removed just before, so an existing vault cannot be the reason for
    // refusing to create one.
    EXPECT_EQ(h.call("vault_create", {{"password", "12345678"}, {"data", test::kEmptyPayload}}).value,
              "session lock poisoned");
  }
}

namespace {
// True once every I/O thread of the runtime has finished what it ran before:
// each takes one gate task, and every gate waits for all the others.
bool io_threads_passed() {
  auto& rt = kelvo::shell::Runtime::get();
  // `in` counts the gates entered and is read and written under `mu`.
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    std::size_t in = 0;
  };
  // Shared ownership lets a gate that starts or wakes late still find its mutex after this
  // function has given up and returned.
  auto gate = std::make_shared<Gate>();
  const std::size_t n = rt.io_threads();
  for (std::size_t i = 0; i < n; ++i) {
    rt.spawn([gate, n] {
      std::unique_lock lock(gate->mu);
      ++gate->in;
      gate->cv.notify_all();
      // A thread waiting here cannot take a second gate, so n gates need n different threads. With
      // four threads the first three wait at counts 1, 2 and 3, and the fourth brings it to 4 and
      // wakes them all. The time limit keeps a thread from being held for good if one gate never
      // starts.
      gate->cv.wait_for(lock, std::chrono::seconds(10), [&] { return gate->in >= n; });
    });
  }
  std::unique_lock lock(gate->mu);
  // The result is false when the limit passes with a gate still missing, which means that some
  // thread did not get free in time.
  return gate->cv.wait_for(lock, std::chrono::seconds(10), [&] { return gate->in >= n; });
}
}  // namespace

// Work that ends after the dispatcher returned still reads the call's own
// arguments, and the answer waits for it without holding the main thread.
TEST(DeferredAnswers, BodiesFinishingLaterReadLiveArgumentsAndAnswerOnce) {
  test::Harness h;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::vector<std::thread> workers;
  std::atomic<bool> async_body_ran{false};
  const kelvo::lib::ArgSpec text{"text", kelvo::lib::ArgType::Text};
  // Later, on a thread of its own, from an async body.
  auto later_async = [&](std::shared_ptr<Call> c, Done done) {
    // The worker copies the shared pointer, so the call and its arguments live on after the body
    // and the dispatcher have returned.
    workers.emplace_back([c, done, released] {
      released.wait();
      done(Json("async:" + c->args.text("text")));
    });
    // Set after the worker is stored, so once the main thread has seen the flag it can use
    // `workers`.
    async_body_ran = true;
  };
  // Later, on the blocking pool, from a sync body that defers its answer.
  auto later_sync = [&](Call& c) -> SyncAnswer {
    // The task owns no `Call`, just a reference to it and the `done` taken from `defer()`. The
    // call must therefore be kept alive for it until the answer is given, even though the sync
    // body returned long before.
    kelvo::shell::Runtime::get().spawn_blocking([done = c.defer(), &c = c, released] {
      released.wait();
      done(Json("sync:" + c.args.text("text")));
    });
    // Tells the dispatcher that no answer is ready yet, so it must not send one for the body's
    // return.
    return Deferred{};
  };
  // Deferred, then dropped without an answer.
  auto dropped = [](Call& c) -> SyncAnswer {
    // The task does nothing but own `done`. When the task is destroyed, the last chance to answer
    // goes with it, and the caller must be told so rather than left waiting.
    kelvo::shell::Runtime::get().spawn_blocking([done = c.defer()] {});
    return Deferred{};
  };
  std::vector<Command> table;
  table.push_back({"later_async", Kind::Async, {text}, {}, {}, later_async});
  table.push_back({"later_sync", Kind::Sync, {text}, {}, later_sync, {}});
  table.push_back({"dropped", Kind::Sync, {}, {}, dropped, {}});
  table.push_back({"now", Kind::Sync, {}, {}, [](Call&) -> SyncAnswer { return kelvo::lib::Reply(Json(1)); }, {}});
  h.bridge().set_dispatcher([&](kelvo::shell::Invoke& call) { return kelvo::lib::dispatch_with(table, call); });

  const std::string big(4096, 'x');  // on the heap: a freed copy would be caught by the sanitizer
  // The leading letters differ, so a reply built from the other call's arguments would not match.
  h.send({{"id", 1}, {"cmd", "later_async"}, {"args", {{"text", "a" + big}}}});
  h.send({{"id", 2}, {"cmd", "later_sync"}, {"args", {{"text", "s" + big}}}});
  // The main thread is free meanwhile: a later sync call is answered first.
  EXPECT_EQ(h.call("now").value, 1);
  // This answer comes through the blocking pool while `later_sync` is still held there, so the
  // pool must run the two side by side.
  EXPECT_EQ(h.call("dropped").value, "command ended without a reply");
  // The sync body returned within its send; once the async body has run and
  // every I/O thread has moved on, whatever its dispatch sent is in.
  ASSERT_TRUE(test::eventually([&] { return async_body_ran.load(); }));
  ASSERT_TRUE(io_threads_passed());
  // Looks through everything sent so far for a reply to either held call. Without the two waits
  // above, a premature reply could arrive after this look and go unnoticed.
  for (const auto& s : h.flush()) {
    EXPECT_EQ(s.find("reply(1,"), std::string::npos) << "answered before its work ended";
    EXPECT_EQ(s.find("reply(2,"), std::string::npos) << "answered before its work ended";
  }

  release.set_value();
  EXPECT_EQ(h.wait_reply(2).value, "sync:s" + big);
  EXPECT_EQ(h.wait_reply(1).value, "async:a" + big);
  // A `std::thread` that is still joinable when destroyed terminates the program, so the workers
  // are joined before the vector goes away.
  for (auto& w : workers) w.join();
}

// The page for the next lock is loaded ahead only once a vault is open: each
// create or unlock tells the shell, a refused unlock and a lock do not.
TEST_F(CommandsTest, AnOpenedVaultAsksForThePageOfItsLock) {
  ASSERT_TRUE(kelvo::instance_lock::install(h.app(), *h.manage<kelvo::instance_lock::InstanceLockState>()));
  int asked = 0;
  // The hook counts into a local by reference. The count is checked right after each reply, so the
  // hook must have run by the time a command is answered.
  h.app().state<kelvo::vault::VaultSession>()->on_opened([&] { ++asked; });
  ASSERT_TRUE(h.call("vault_create", {{"password", "correct horse"}, {"data", test::kEmptyPayload}}).ok);
  EXPECT_EQ(asked, 1);
  ASSERT_TRUE(h.call("vault_lock").ok);
  EXPECT_FALSE(h.call("vault_unlock", {{"password", "wrong horse"}}).ok);
  // Neither the lock nor the refused password moved the count: it stays at 1 until the right
  // password opens the vault again.
  EXPECT_EQ(asked, 1);
  ASSERT_TRUE(h.call("vault_unlock", {{"password", "correct horse"}}).ok);
  EXPECT_EQ(asked, 2);
}
