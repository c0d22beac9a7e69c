// The shell's pure pieces: permissions, URL scope, navigation, state registry,
// the bridge's routing and ordering, message-dialog buttons, data directory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "harness.hpp"
#include "process.hpp"
#include "shell/bridge.hpp"
#include "shell/dialogs.hpp"
#include "shell/paths.hpp"
#include "shell/permissions.hpp"
#include "shell/state_registry.hpp"

using kelvo::shell::Json;

namespace {

using FakeMainThread = test::FakeMainThread;

// A bridge with no window. What it sends to the page is queued on the fake main thread and reaches
// `scripts` only when flush drains that queue, while `receive` calls the dispatcher at once on the
// caller's thread.
struct BridgeFixture : ::testing::Test {
  std::shared_ptr<FakeMainThread> main = std::make_shared<FakeMainThread>();
  std::shared_ptr<kelvo::shell::Bridge> bridge = std::make_shared<kelvo::shell::Bridge>(main);
  std::vector<std::string> scripts;
  std::shared_ptr<kelvo::shell::AppCore> core = std::make_shared<kelvo::shell::AppCore>();

  void SetUp() override {
    // The core is filled before a handle to it is given out, since events emitted through the
    // handle travel by this bridge and this thread.
    core->main = main;
    core->bridge = bridge;
    bridge->set_app(kelvo::shell::AppHandle(core));
    bridge->set_sink([this](std::string_view s) { scripts.emplace_back(s); });
  }
  // `own` says whether the page is one of the program's. The message is dumped from a tree, so it
  // cannot carry a repeated key or broken text; tests of those call `receive` with raw text.
  void send(const Json& msg, bool own = true, const std::string& label = "main") {
    bridge->receive(msg.dump(), label, own);
  }
  std::vector<std::string> flush() {
    main->drain();
    // Cleared after the move, because a moved-from vector is not promised to be empty and the next
    // flush must start from nothing.
    auto out = std::move(scripts);
    scripts.clear();
    return out;
  }
  // The value is dumped twice: `{"a":1}` first as JSON text, then as the string literal
  // `"{\"a\":1}"`. The dump leaves U+2028 as it is, where the bridge escapes it, so a test with
  // that character writes out its script by hand.
  static std::string reply(int id, bool ok, const Json& v) {
    // The value as JSON text in a string literal, handed to JSON.parse.
    return "window.__KELVO_IPC__&&window.__KELVO_IPC__.reply(" + std::to_string(id) + "," + (ok ? "true" : "false") +
           ",JSON.parse(" + Json(v.dump()).dump() + "));";
  }
};

}  // namespace

// An empty result means allowed; otherwise it is the text the page gets. For the program's own
// commands the window's label makes no difference, but a foreign page is refused.
TEST(Permissions, ProgramCommandsSkipTheTableOnlyForOwnPages) {
  EXPECT_EQ(kelvo::shell::check_request("host_os", "main", true), std::nullopt);
  EXPECT_EQ(kelvo::shell::check_request("vault_unlock", "other", true), std::nullopt);
  EXPECT_EQ(kelvo::shell::check_request("host_os", "main", false), "Command host_os not allowed by ACL");
}

// Three things must hold together: the operation is granted, the window is the one granted it, and
// the page is the program's own. `shell:app|version` fails for the window `other` and for a
// foreign page, and `shell:app|versions` shows that a granted name does not cover longer ones.
TEST(Permissions, ShellOperationsNeedAGrantForTheWindow) {
  struct Case {
    const char* op;
    const char* window;
    bool own;
    bool allowed;
  } cases[] = {
      {"shell:app|version", "main", true, true},           {"shell:event|listen", "main", true, true},
      {"shell:event|unlisten", "main", true, true},        {"shell:dialog|open", "main", true, true},
      {"shell:dialog|save", "main", true, true},           {"shell:dialog|message", "main", true, true},
      {"shell:opener|open_url", "main", true, true},       {"shell:app|version", "other", true, false},
      {"shell:app|version", "main", false, false},         {"shell:clipboard|read_text", "main", true, false},
      {"shell:clipboard|write_text", "main", true, false}, {"shell:fs|read_file", "main", true, false},
      {"shell:app|versions", "main", true, false},
  };
  for (const auto& c : cases) {
    auto r = kelvo::shell::check_request(c.op, c.window, c.own);
    if (c.allowed) {
      EXPECT_EQ(r, std::nullopt) << c.op;
    } else {
      EXPECT_EQ(r, std::string("Command ") + c.op + " not allowed by ACL") << c.op << " " << c.window;
    }
  }
}

TEST(Permissions, OpenerScopeAllowsOnlyWebMailAndPhone) {
  for (auto ok : {"https://example.com/a?b#c", "http://x", "mailto:a@b.c", "tel:+46123", "https://"}) {
    EXPECT_TRUE(kelvo::shell::url_allowed(ok)) << ok;
  }
  for (auto bad : {"file:///etc/passwd", "javascript:alert(1)", "kelvo://localhost/", "ftp://x", "HTTPS://x",
                   " https://x", "httpx://y", "", "mailto"}) {
    EXPECT_FALSE(kelvo::shell::url_allowed(bad)) << bad;
  }
}

// The pattern must cover the whole text. `a*c` fails on `abcd` because the `d` is left over, a
// star may stand for nothing, and a pattern without a star matches only its equal.
TEST(Permissions, WildcardMatching) {
  EXPECT_TRUE(kelvo::shell::wildcard_match("*", ""));
  EXPECT_TRUE(kelvo::shell::wildcard_match("a*c", "abbbc"));
  EXPECT_TRUE(kelvo::shell::wildcard_match("a*b*c", "aXbYc"));
  EXPECT_FALSE(kelvo::shell::wildcard_match("a*c", "abcd"));
  EXPECT_FALSE(kelvo::shell::wildcard_match("main", "mainx"));
}

TEST(Permissions, NavigationStaysOnOwnScheme) {
  for (auto ok : {"kelvo://localhost/index.html", "kelvo://localhost", "kelvo://localhost/?x", "kelvo://localhost#y"}) {
    EXPECT_TRUE(kelvo::shell::navigation_allowed(ok)) << ok;
  }
  for (auto bad : {"https://example.com/", "file:///home/u/vault.kelvo", "about:blank", "kelvo://localhost.evil/",
                   "kelvo://other/", "data:text/html,x", "javascript:1"}) {
    EXPECT_FALSE(kelvo::shell::navigation_allowed(bad)) << bad;
  }
}

// Carries a number so the test can tell that the value it gets back is the one it handed over.
struct Alpha {
  int v = 0;
};
namespace kelvo_test {
// Kept in a named namespace because the death tests expect the qualified type name in the message.
struct Beta {};
}  // namespace kelvo_test

TEST(StateRegistry, OneValuePerTypeAndLookups) {
  kelvo::shell::StateRegistry reg;
  EXPECT_EQ(reg.try_get<Alpha>(), nullptr);
  reg.manage(std::make_shared<Alpha>(Alpha{7}));
  reg.manage(std::make_shared<kelvo_test::Beta>());
  EXPECT_EQ(reg.get<Alpha>()->v, 7);
  // Both lookups must return the very same object, not a copy, or parts of the program would each
  // change a state of their own.
  EXPECT_EQ(reg.get<Alpha>().get(), reg.try_get<Alpha>().get());
}

// Asking for a missing state with `get` ends the program, where `try_get` returns null. Each
// statement runs in a child process and builds its own registry, so nothing carries over. The
// expected text is a pattern, hence the escaped parentheses in the second.
TEST(StateRegistryDeathTest, DuplicateAndMissingStop) {
  EXPECT_DEATH(
      {
        kelvo::shell::StateRegistry reg;
        reg.manage(std::make_shared<kelvo_test::Beta>());
        reg.manage(std::make_shared<kelvo_test::Beta>());
      },
      "state for type 'kelvo_test::Beta' is already being managed");
  EXPECT_DEATH(
      {
        kelvo::shell::StateRegistry reg;
        (void)reg.get<kelvo_test::Beta>();
      },
      "state\\(\\) called before manage\\(\\) for kelvo_test::Beta");
}

// No dispatcher is set. The name passes the permission check, as it comes from an own page, and
// the page must still get an answer or its promise would wait for good.
TEST_F(BridgeFixture, UnknownProgramCommandIsNotFound) {
  send({{"id", 1}, {"cmd", "Host_os"}, {"args", Json::object()}});
  EXPECT_EQ(flush(), std::vector<std::string>{reply(1, false, "Command Host_os not found")});
}

TEST_F(BridgeFixture, DispatcherGetsNameArgsAndWindow) {
  std::string seen_label;
  Json seen_args;
  bridge->set_dispatcher([&](kelvo::shell::Invoke& call) {
    if (call.name != "echo") return false;
    seen_label = call.window_label;
    // The arguments reach the dispatcher as text and are parsed only when a command asks for them.
    seen_args = std::get<kelvo::shell::ArgsText>(call.args).parse();
    call.reply.resolve(seen_args);
    return true;
  });
  send({{"id", 4}, {"cmd", "echo"}, {"args", {{"a", "ü\u2028\n"}}}});
  // Checked before any flush: the dispatcher has already run inside `receive`, and only the reply
  // waits in the queue.
  EXPECT_EQ(seen_label, "main");
  EXPECT_EQ(seen_args, (Json{{"a", "ü\u2028\n"}}));
  // The line separator is escaped for the script string; JSON.parse gets it back.
  EXPECT_EQ(flush(), std::vector<std::string>{"window.__KELVO_IPC__&&window.__KELVO_IPC__.reply(4,true,JSON.parse("
                                              "\"{\\\"a\\\":\\\"ü\\u2028\\\\n\\\"}\"));"});
}

// A reply escaped ahead, in parts and on several threads, must make the same
// script as the text escaped at the end: also where the pieces it is cut
// into fall inside a multi-byte character or next to a line separator.
TEST(ScriptReply, EscapedAheadInPartsGivesTheSameScript) {
  // The bytes E2 80 A7 differ from the two line separators only in the last place, and E2 82 AC
  // shares only the first byte, so both must come through unescaped. The raw control characters
  // are here for the escaping alone; the result need not be valid JSON.
  const std::string units[] = {"\"k\":",           "\\n",          "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x82\xAC",
                               "\xC3\xBC",         "\n",           "\t",           "\r",           "a",
                               "\xF0\x9F\x98\x80", "\xE2\x80\xA7", "\\\""};
  // From a few bytes to just over 2 MiB, so that both a text kept whole and one cut into pieces
  // are compared.
  for (std::size_t target : {std::size_t{10}, std::size_t{700 * 1024}, std::size_t{2 * 1024 * 1024 + 5}}) {
    std::string big;
    // Steps through the 13 units by sevens, and `i / 13` shifts the start by one after each round:
    // the first round begins at unit 0, the next at unit 1. The order repeats only after 169
    // units, so the pieces are cut at varied places.
    for (std::size_t i = 0; big.size() < target; ++i) big += units[(i * 7 + i / 13) % std::size(units)];
    const std::string whole = "{\"payload\":" + big + ",\"kdfUpgraded\":false}";
    kelvo::shell::ScriptReply reply;
    reply.append("{\"payload\":");
    reply.append(big);  // no room left: the tail makes it grow
    reply.append(",\"kdfUpgraded\":false}");
    const Json value = reply.take();
    EXPECT_TRUE(kelvo::shell::is_script_reply(value));
    EXPECT_EQ(kelvo::shell::reply_script_for(9, true, value), kelvo::shell::reply_script(9, true, whole)) << target;
    // The same text given as raw JSON, not escaped ahead, has to end as the same script.
    EXPECT_EQ(kelvo::shell::reply_script_for(9, true, kelvo::shell::raw_json({whole})),
              kelvo::shell::reply_script(9, true, whole));
  }
}

// A reply built as a script is finished in its own buffer, for any call id
// and either outcome, as the script the bridge would otherwise copy out; with
// no room left for the tail it is copied after all.
TEST(ScriptReply, FinishedInItsOwnBufferAsTheCopyWouldBe) {
  const std::string text = "{\"payload\":{\"k\":\"a\\\"\xE2\x80\xA8\"},\"kdfUpgraded\":false}";
  // The id's length decides how much goes in front of the text already escaped: one digit, nine
  // digits, and the twenty of the largest 64-bit number.
  for (std::uint64_t id : {std::uint64_t{1}, std::uint64_t{987654321}, std::numeric_limits<std::uint64_t>::max()}) {
    for (bool ok : {true, false}) {
      // With 0 there is no space for the script's closing part; with 64 there is enough to finish
      // in place.
      for (std::size_t room : {std::size_t{0}, std::size_t{64}}) {
        kelvo::shell::ScriptReply reply;
        reply.append(text, room);
        Json value = reply.take();
        const std::string want = kelvo::shell::reply_script(id, ok, text);
        // Must come before the take below, which empties the value when it can use its buffer.
        // This call leaves the value as it was.
        EXPECT_EQ(kelvo::shell::reply_script_for(id, ok, value), want);
        const kelvo::shell::Script script = kelvo::shell::take_reply_script(id, ok, value);
        EXPECT_EQ(script.view(), want) << id << ok << room;
        EXPECT_EQ(value.get_binary().empty(), room > 0) << "taken out of the reply only when it had room";
      }
    }
  }
  // A value that is no prepared script goes through the same function and is simply written out as
  // usual.
  Json plain = Json{{"a", 1}};
  EXPECT_EQ(kelvo::shell::take_reply_script(4, true, plain).view(), kelvo::shell::reply_script_for(4, true, plain));
}

// The escaping, whichever way it reads the text, says what a byte at a time
// would: every byte that changes at every place in and across the blocks it
// reads at once, a line separator's bytes split over two blocks, and texts
// short and long enough to be cut into pieces.
TEST(ScriptReply, EscapesEveryByteWhereverItFalls) {
  // The slow reference that the fast escaping is held to. Near the end of the text `substr`
  // returns fewer than three bytes, so a separator cut short matches nothing and is copied as it
  // stands.
  const auto by_hand = [](std::string_view t) {
    std::string out;
    for (std::size_t i = 0; i < t.size(); ++i) {
      const char c = t[i];
      if (c == '"' || c == '\\') {
        out += '\\';
        out += c;
      } else if (c == '\n') {
        out += "\\n";
      } else if (c == '\r') {
        out += "\\r";
      } else if (c == '\t') {
        out += "\\t";
      } else if (t.substr(i, 3) == "\xE2\x80\xA8" || t.substr(i, 3) == "\xE2\x80\xA9") {
        out += t[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
        // Two here and one from the loop step over the separator's three bytes.
        i += 2;
      } else {
        out += c;
      }
    }
    return out;
  };
  // The last two units hold bytes above ASCII that must not be changed; the others each have an
  // escape.
  const std::string units[] = {"\"",           "\\",           "\n",           "\r",      "\t",
                               "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x82\xAC", "\xC3\xBC"};
  std::vector<std::string> texts;
  for (const auto& u : units) {
    // Places 0 to 69 reach past 64, so a unit starts at, ends at or straddles the edge of a 16-,
    // 32- or 64-byte block.
    for (std::size_t at = 0; at < 70; ++at) {
      // The unit ends the text, has one byte after it, or lies in a text of 40 or 80 bytes.
      // Lengths that cannot hold it are passed over: a three-byte unit at 39 needs 42, so 40 is
      // left out.
      for (std::size_t len : {at + u.size(), at + u.size() + 1, std::size_t{40}, std::size_t{80}}) {
        if (len < at + u.size()) continue;
        std::string t(len, 'x');
        t.replace(at, u.size(), u);
        texts.push_back(t);
      }
    }
  }
  std::string dense, sparse;
  // One text with an escape every few bytes, the gaps running from 0 to 18 letters, and below it
  // one with long plain runs and a separator only at every 997th step.
  for (std::size_t i = 0; dense.size() < 600 * 1024; ++i) {
    dense += units[(i * 5 + i / 7) % std::size(units)];
    dense += std::string(i % 19, 'a');
  }
  for (std::size_t i = 0; sparse.size() < 600 * 1024; ++i) sparse += (i % 997 == 0 ? "\xE2\x80\xA8" : "b");
  texts.push_back(dense);
  texts.push_back(sparse);
  const std::string head = "window.__KELVO_IPC__&&window.__KELVO_IPC__.reply(3,true,JSON.parse(\"";
  for (const auto& t : texts) {
    const std::string want = head + by_hand(t) + "\"));";
    // Checks the escaping done at the end in one go, then the same text escaped as it is appended.
    ASSERT_EQ(kelvo::shell::reply_script(3, true, t), want) << t.size();
    kelvo::shell::ScriptReply reply;
    reply.append(t);
    ASSERT_EQ(kelvo::shell::reply_script_for(3, true, reply.take()), want) << t.size();
  }
}

// A message that came as a request body runs on the thread that read it,
// and only for the commands that may take that road; the rest is refused
// without reaching the dispatcher.
TEST_F(BridgeFixture, PostedMessagesRunOnlyTheCommandsMeantForThatRoad) {
  // Written on the worker and read here without a lock, which is sound only because the join comes
  // between.
  std::vector<std::string> ran;
  std::thread::id ran_on;
  bridge->set_dispatcher([&](kelvo::shell::Invoke& call) {
    ran.push_back(call.name);
    ran_on = std::this_thread::get_id();
    call.reply.resolve();
    return true;
  });
  std::thread worker([&] {
    bridge->receive_posted(R"({"id":5,"cmd":"vault_save","args":{"data":{"entries":[],"settings":{}}}})", "main", true);
    bridge->receive_posted(R"({"id":6,"cmd":"vault_delete","args":{}})", "main", true);
    bridge->receive_posted(R"({"id":7,"cmd":"vault_save","args":{"data":)", "main", true);
  });
  // Taken before the join; afterwards the thread object no longer names a thread, and its id would
  // match nothing.
  const auto worker_id = worker.get_id();
  worker.join();
  EXPECT_EQ(ran, std::vector<std::string>{"vault_save"});
  EXPECT_EQ(ran_on, worker_id);
  // The commands ran on the worker, but their answers still wait in the main thread's queue, in
  // the order sent. The third message is cut short, yet its id could be read, so it is answered
  // with a failure.
  const auto out = flush();
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], reply(5, true, nullptr));
  EXPECT_EQ(out[1], reply(6, false, "Command vault_delete cannot be sent as a request"));
  EXPECT_NE(out[2].find("reply(7,false,"), std::string::npos) << out[2];
  // A page of another origin is refused on this road too.
  bridge->receive_posted(R"({"id":8,"cmd":"vault_save","args":{"data":{}}})", "main", false);
  // The count is still the one from `vault_save` above, so the foreign page's message never
  // reached the dispatcher.
  EXPECT_EQ(ran.size(), 1u);
}

TEST_F(BridgeFixture, BytePayloadReachesTheDispatcherAsBytes) {
  kelvo::shell::Bytes got;
  bridge->set_dispatcher([&](kelvo::shell::Invoke& call) {
    // A message with `bytes` in place of `args` arrives as the other alternative of the variant;
    // asking for the wrong one would throw.
    got = std::get<kelvo::shell::Bytes>(call.args);
    call.reply.resolve();
    return true;
  });
  send({{"id", 2}, {"cmd", "write"}, {"bytes", {0, 7, 255}}});
  EXPECT_EQ(got, (kelvo::shell::Bytes{0, 7, 255}));
  // One past the largest byte value. It has to be refused, since narrowing it would quietly store
  // 0.
  send({{"id", 3}, {"cmd", "write"}, {"bytes", {256}}});
  // Nothing was flushed after the first call, so its reply is in front and the refusal is second.
  auto out = flush();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1], reply(3, false, "invalid IPC message: bytes must be integers from 0 to 255"));
}

TEST_F(BridgeFixture, RemotePagesAreRefusedBeforeDispatch) {
  bool ran = false;
  // The assignment both records the run and returns true, which claims the command.
  bridge->set_dispatcher([&](kelvo::shell::Invoke&) { return ran = true; });
  send({{"id", 9}, {"cmd", "host_os"}}, /*own=*/false);
  EXPECT_FALSE(ran);
  EXPECT_EQ(flush(), std::vector<std::string>{reply(9, false, "Command host_os not allowed by ACL")});
}

// The number given as `handler` when listening comes back as `eventId` to stop; the page chooses
// it, and no other id is handed out.
TEST_F(BridgeFixture, EventsOnlyReachListenersAndUnlistenStopsThem) {
  kelvo::shell::AppHandle app(core);
  app.emit("vault:auto-lock");  // nobody listens yet
  EXPECT_TRUE(flush().empty());

  send({{"id", 1}, {"cmd", "shell:event|listen"}, {"args", {{"event", "vault:auto-lock"}, {"handler", 5}}}});
  // Takes away the reply to the listen call, so that the next flush holds events only.
  flush();
  app.emit("vault:auto-lock");
  app.emit("breach:progress", {{"done", 1}, {"total", 2}});
  EXPECT_EQ(flush(),
            std::vector<std::string>{"window.__KELVO_IPC__&&window.__KELVO_IPC__.event(\"vault:auto-lock\",null);"});

  send({{"id", 2}, {"cmd", "shell:event|unlisten"}, {"args", {{"event", "vault:auto-lock"}, {"eventId", 5}}}});
  flush();
  app.emit("vault:auto-lock");
  EXPECT_TRUE(flush().empty());
}

// Events gathered on a worker reach the page as the same scripts, in the same
// order, as when emitted one by one, with one hand-over to the window's
// thread; without a listener nothing is handed over at all.
TEST_F(BridgeFixture, EventsEmittedTogetherArriveAsOneByOneInOneHandOver) {
  kelvo::shell::AppHandle app(core);
  std::size_t posts = 0;
  // Counts the hand-overs to the window's thread. The hook refers to a local of this test, while
  // the fixture's thread object outlives it, so it is taken off again at the end.
  main->on_post = [&] { ++posts; };
  const std::vector<Json> payloads{{{"done", 0}, {"total", 2}}, {{"done", 1}, {"total", 2}}, nullptr};
  app.emit_all("breach:progress", payloads);
  EXPECT_EQ(posts, 0u);
  EXPECT_TRUE(flush().empty());

  send({{"id", 1}, {"cmd", "shell:event|listen"}, {"args", {{"event", "breach:progress"}, {"handler", 3}}}});
  flush();
  // The listen call's own reply was a hand-over too and must not be counted.
  posts = 0;
  for (const auto& p : payloads) app.emit("breach:progress", p);
  const auto one_by_one = flush();
  ASSERT_EQ(one_by_one.size(), 3u);
  EXPECT_EQ(posts, 3u);
  posts = 0;
  app.emit_all("breach:progress", payloads);
  EXPECT_EQ(posts, 1u);
  EXPECT_EQ(flush(), one_by_one);
  // An empty list hands over nothing even with a listener, so the count stays at 1.
  app.emit_all("breach:progress", {});
  EXPECT_EQ(posts, 1u);
  main->on_post = nullptr;
}

TEST_F(BridgeFixture, EventEmittedBeforeAReplyArrivesFirstEvenFromAnotherThread) {
  send({{"id", 1}, {"cmd", "shell:event|listen"}, {"args", {{"event", "gdrive:uploaded"}, {"handler", 1}}}});
  flush();
  bridge->set_dispatcher([&](kelvo::shell::Invoke& call) {
    // The thread gets its own copies of the handle and the responder. It is joined within the
    // dispatcher, so both posts are queued before `receive` returns, and their order in the queue
    // is the order the page sees.
    std::thread([app = call.app, reply = call.reply] {
      app.emit("gdrive:uploaded");
      reply.resolve(true);
    }).join();
    return true;
  });
  send({{"id", 7}, {"cmd", "gdrive_upload_vault"}});
  auto out = flush();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_NE(out[0].find(".event(\"gdrive:uploaded\""), std::string::npos);
  EXPECT_EQ(out[1], reply(7, true, true));
}

// The first answer settles a call and later ones do nothing. A call whose last responder goes
// without an answer is rejected by that, so a command that forgets to reply cannot leave the page
// waiting.
TEST_F(BridgeFixture, ACallDroppedWithoutAnswerIsRejectedAndAnsweredOnce) {
  bridge->set_dispatcher([](kelvo::shell::Invoke& call) {
    call.reply.resolve(1);
    call.reply.reject("late");  // ignored
    return true;
  });
  send({{"id", 1}, {"cmd", "twice"}});
  bridge->set_dispatcher([](kelvo::shell::Invoke&) { return true; });  // keeps no reply
  send({{"id", 2}, {"cmd", "forgotten"}});
  EXPECT_EQ(flush(), (std::vector<std::string>{reply(1, true, 1), reply(2, false, "command ended without a reply")}));
}

// Calls still running when the page loads afresh (a lock, a crashed web
// process) answer nothing: the new page numbers its calls from 1 again, and
// an old answer would settle one of its calls.
TEST_F(BridgeFixture, RepliesToAPageLoadedOverAreDropped) {
  // Copies kept here hold the calls open after the dispatcher has returned; without them each
  // would be rejected at once as ended without a reply.
  std::vector<kelvo::shell::Responder> held;
  bridge->set_dispatcher([&](kelvo::shell::Invoke& call) {
    if (call.name == "now") {
      call.reply.resolve("new page");
    } else {
      held.push_back(call.reply);
    }
    return true;
  });
  send({{"id", 1}, {"cmd", "slow"}});
  send({{"id", 2}, {"cmd", "slow"}});
  send({{"id", 3}, {"cmd", "slow"}});
  send({{"id", 4}, {"cmd", "slow"}});
  ASSERT_EQ(held.size(), 4u);
  held[0].resolve("answered in time");
  EXPECT_EQ(flush(), std::vector<std::string>{reply(1, true, "answered in time")});
  // Answered before the page went, but not yet run when it did.
  held[1].resolve("posted before the load");

  // From here replies to the old page are dropped, both those still to come and the one for call
  // 2, which is already in the queue.
  bridge->new_page();
  send({{"id", 1}, {"cmd", "now"}});
  // This becomes the fifth responder held. Once the first four are erased it is `held[0]`, the one
  // answered further down.
  send({{"id", 2}, {"cmd", "slow"}});
  held[2].resolve("old icon");
  held[2].reject("late");
  // Raw JSON takes another way to a script than a plain value does, so it is tried as well.
  held[3].resolve(kelvo::shell::raw_json({"{\"old\":true}"}));
  held.erase(held.begin(), held.begin() + 4);  // the old calls' responders go without a word
  EXPECT_EQ(flush(), (std::vector<std::string>{reply(1, true, "new page")}));

  // The new page's own calls still answer, and a second load drops them too.
  held[0].resolve(2);
  EXPECT_EQ(flush(), (std::vector<std::string>{reply(2, true, 2)}));
  send({{"id", 3}, {"cmd", "slow"}});
  bridge->new_page();
  // The call is still open when its responder goes. The rejection this would normally send belongs
  // to the page that was replaced, so it must be dropped too.
  held.clear();
  EXPECT_TRUE(flush().empty());
}

// None of these yields an id, so there is no promise to settle and nothing to send, even for the
// repeated `cmd`.
TEST_F(BridgeFixture, MalformedMessagesAreIgnored) {
  for (auto raw : {"", "not json", "[]", "{\"cmd\":5}", "{\"cmd\":\"a\",\"cmd\":\"b\"}"}) {
    bridge->receive(raw, "main", true);
  }
  EXPECT_TRUE(flush().empty());
}

// A message with an id has a promise waiting on the page: it is answered,
// and a key given twice never decides which command runs.
TEST_F(BridgeFixture, MessagesWithAnIdButNoUsableCommandAreAnswered) {
  std::vector<std::string> ran;
  bridge->set_dispatcher([&](kelvo::shell::Invoke& call) {
    ran.push_back(call.name);
    call.reply.resolve(nullptr);
    return true;
  });
  // `error` is looked for anywhere in the reply. The last case gives only the prefix, because the
  // rest is the JSON reader's own wording.
  const struct {
    const char* raw;
    std::string error;
  } cases[] = {
      {R"({"id":1})", "invalid IPC message: cmd must be a string"},
      {R"({"id":2,"cmd":5})", "invalid IPC message: cmd must be a string"},
      {R"({"id":3,"cmd":null,"args":{}})", "invalid IPC message: cmd must be a string"},
      {R"({"id":4,"cmd":"host_os","cmd":"vault_delete"})", "invalid IPC message: duplicate key `cmd`"},
      {R"({"id":5,"args":{},"cmd":"host_os","args":{"x":1}})", "invalid IPC message: duplicate key `args`"},
      {R"({"id":6,"id":7,"cmd":"host_os"})", "invalid IPC message: duplicate key `id`"},
      {R"({"id":8,"cmd":"read_key_file","args":{"path":"/a","path":"/b"}})",
       "invalid IPC message: duplicate key `path`"},
      {R"({"id":9,"cmd":"host_os","args":[1,})", "invalid IPC message: "},
  };
  for (const auto& c : cases) {
    bridge->receive(c.raw, "main", true);
    const auto out = flush();
    ASSERT_EQ(out.size(), 1u) << c.raw;
    // Skips the six characters `{"id":` and reads the digits after them, so each raw text must
    // begin that way. With `"id":6,"id":7` the answer is expected under the first, 6.
    const int id = std::stoi(std::string(c.raw).substr(6));
    EXPECT_EQ(out[0].rfind("window.__KELVO_IPC__&&window.__KELVO_IPC__.reply(" + std::to_string(id) + ",false,", 0), 0u)
        << c.raw << "\n"
        << out[0];
    EXPECT_NE(out[0].find(c.error), std::string::npos) << c.raw << "\n" << out[0];
  }
  // Not even the first of two commands ran: a message naming `host_os` and then `vault_delete`
  // does neither.
  EXPECT_TRUE(ran.empty());
  // The same key at different depths is no duplicate.
  bridge->receive(R"({"id":10,"cmd":"host_os","args":{"cmd":"x","id":2}})", "main", true);
  EXPECT_EQ(flush(), (std::vector<std::string>{reply(10, true, nullptr)}));
  EXPECT_EQ(ran, (std::vector<std::string>{"host_os"}));
}

// The labels come out as yes, no, cancel, although the object keeps its keys sorted as cancel, no,
// yes, so the order is not that of the keys. Dismissing the dialog gives the last label in each
// case here, and `null` stands for a single Ok.
TEST(MessageButtons, PresetsAndCustomLabels) {
  struct Case {
    Json in;
    std::vector<std::string> labels;
    std::string on_close;
  } cases[] = {
      {nullptr, {"Ok"}, "Ok"},
      {"Ok", {"Ok"}, "Ok"},
      {"OkCancel", {"Ok", "Cancel"}, "Cancel"},
      {"YesNo", {"Yes", "No"}, "No"},
      {"YesNoCancel", {"Yes", "No", "Cancel"}, "Cancel"},
      {{{"ok", "Discard"}, {"cancel", "Keep editing"}}, {"Discard", "Keep editing"}, "Keep editing"},
      {{{"yes", "Save"}, {"no", "Don't"}, {"cancel", "Back"}}, {"Save", "Don't", "Back"}, "Back"},
      {{{"ok", "Got it"}}, {"Got it"}, "Got it"},
  };
  for (const auto& c : cases) {
    auto set = kelvo::shell::parse_buttons(c.in);
    EXPECT_EQ(set.labels, c.labels) << c.in.dump();
    EXPECT_EQ(set.on_close, c.on_close) << c.in.dump();
    // Return presses the button that dismissing answers, never one that confirms.
    EXPECT_EQ(set.labels.at(kelvo::shell::safe_button(set)), c.on_close) << c.in.dump();
  }
  // Two buttons of one label: the later, the one dismissing stands for.
  EXPECT_EQ(kelvo::shell::safe_button(kelvo::shell::parse_buttons(Json{{"ok", "Go"}, {"cancel", "Go"}})), 1u);
}

TEST(DataDirectory, FollowsXdgDataHomeAndIsPrivate) {
  // The process id keeps test runs going on at the same time apart; what an earlier process of the
  // same number left is removed first.
  auto tmp = std::filesystem::temp_directory_path() / ("kelvo-paths-" + std::to_string(::getpid()));
  std::filesystem::remove_all(tmp);
  // Restores both variables when the test ends, also when an ASSERT leaves it early.
  test::EnvGuard env;
  env.set("XDG_DATA_HOME", tmp.string());
  auto dir = kelvo::shell::app_data_dir("com.kelvosecuritymanager.vaultapp");
  ASSERT_TRUE(dir.ok());
  EXPECT_EQ(*dir, tmp / "com.kelvosecuritymanager.vaultapp");

  ASSERT_TRUE(kelvo::shell::create_private_dir(*dir / "deeper").ok());
  ASSERT_TRUE(kelvo::shell::create_private_dir(*dir / "deeper").ok());  // existing is fine
  struct stat st {};
  ASSERT_EQ(::stat(dir->c_str(), &st), 0);
  // The mode is read from the parent of `deeper`, so folders made on the way are private too, not
  // just the last one. The mask drops the bits that tell the file type.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  std::filesystem::create_directories(tmp / "file-parent");
  std::ofstream(tmp / "file-parent" / "f") << "x";
  // The path leads through a plain file, so no folder can be made there.
  EXPECT_FALSE(kelvo::shell::create_private_dir(tmp / "file-parent" / "f" / "sub").ok());
  EXPECT_FALSE(kelvo::shell::create_private_dir(tmp / "file-parent" / "f").ok());  // a file where it should be

  // A file the program keeps: its folder made private first, and either failure named.
  auto kept = kelvo::shell::private_data_file(*dir / "kept", "store.json");
  ASSERT_TRUE(kept.ok()) << kept.error();
  EXPECT_EQ(*kept, *dir / "kept" / "store.json");
  ASSERT_EQ(::stat((*dir / "kept").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  auto blocked = kelvo::shell::private_data_file(tmp / "file-parent" / "f", "store.json");
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().rfind("create dir: ", 0), 0u) << blocked.error();
  // The folder is passed as a result, so a failure to find it comes through with its own prefix,
  // and callers need not check it first.
  auto homeless = kelvo::shell::private_data_file(kelvo::err("no home"), "store.json");
  ASSERT_FALSE(homeless.ok());
  EXPECT_EQ(homeless.error(), "app_data_dir: no home");

  // An empty value counts as not set, so the path falls back to `.local/share` under the home
  // folder.
  env.set("XDG_DATA_HOME", "");
  env.set("HOME", "/home/someone");
  EXPECT_EQ(kelvo::shell::app_data_dir("id").value(), std::filesystem::path("/home/someone/.local/share/id"));
  std::filesystem::remove_all(tmp);
}

TEST(LoneSurrogates, AreReplacedSoTheMessageStillParses) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {R"({"a":"x\ud800y"})", R"({"a":"x\ufffdy"})"},
      {R"({"a":"\udc00"})", R"({"a":"\ufffd"})"},
      {R"({"a":"\ud83d\ude00"})", R"({"a":"\ud83d\ude00"})"},  // a real pair stays
      {R"({"a":"\ud83d\ud83d\ude00"})", R"({"a":"\ufffd\ud83d\ude00"})"},
      {R"({"a":"\\ud800"})", R"({"a":"\\ud800"})"},  // an escaped backslash, then text
      {R"({"a":"\u0041\n"})", R"({"a":"\u0041\n"})"},
      {R"({"a":"end\ud800"})", R"({"a":"end\ufffd"})"},
  };
  for (auto& c : cases) {
    std::string s = c.in;
    kelvo::shell::replace_lone_surrogates(s);
    EXPECT_EQ(s, c.out) << c.in;
    // Parsed with exceptions turned off, so a text that is still broken shows as a discarded value
    // and the case is named in the failure.
    EXPECT_FALSE(Json::parse(s, nullptr, false).is_discarded()) << s;
  }
}

TEST_F(BridgeFixture, PayloadWithALoneSurrogateReachesTheDispatcher) {
  Json seen;
  bridge->set_dispatcher([&](kelvo::shell::Invoke& call) {
    seen = std::get<kelvo::shell::ArgsText>(call.args).parse();
    call.reply.resolve();
    return true;
  });
  bridge->receive(R"({"id":1,"cmd":"vault_save","args":{"data":{"notes":"half \ud83d"}}})", "main", true);
  // The half pair at the end of the string arrives as U+FFFD, here as its three UTF-8 bytes.
  // Unreplaced, it would have made the parse in the dispatcher fail and the whole save with it.
  EXPECT_EQ(seen["data"]["notes"], "half \xEF\xBF\xBD");
}
