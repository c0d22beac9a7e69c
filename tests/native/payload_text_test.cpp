// The payload as text: the one-pass scan, the nesting bound shared by the
// reader, the writer and the bridge, the canonical fast path of a save, and
// the unlock reply composed without a tree.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "common/json_read.hpp"
#include "common/json_scan.hpp"
#include "common/json_write.hpp"
#include "common/secret.hpp"
#include "harness.hpp"
#include "lib/commands.hpp"
#include "lib/states.hpp"
#include "process.hpp"
#include "vault/commands.hpp"
#include "vault/crypto.hpp"
#include "vault/envelope.hpp"
#include "vault/files.hpp"
#include "vault/transfer.hpp"
#include "vault_app.hpp"
#include "vault_helpers.hpp"

using kelvo::shell::Json;
namespace v = kelvo::vault;

namespace {

// A value whose deepest part sits `level` levels below the top: arrays
// around a number.
std::string nested(int level) { return std::string(level, '[') + "7" + std::string(level, ']'); }

// The deep value sits one level inside the payload object, so nested(127) puts its number 128
// levels below the top and nested(128) puts it at 129. The three keys are in sorted order with no
// white space, which makes the text canonical and lets a test compare a stored plaintext with it
// byte for byte.
std::string payload_with(const std::string& deep) { return R"({"deep":)" + deep + R"(,"entries":[],"settings":{}})"; }

// Prints the text back through a tree. A failure comes back as marked words that are no JSON text,
// so a comparison with the input turns out false and the message names the cause.
std::string written(std::string_view text) {
  auto tree = kelvo::parse_json(text);
  if (!tree) return "unreadable: " + tree.error();
  kelvo::SecretBytes out;
  if (auto r = kelvo::write_json(*tree, out); !r) return "unwritable: " + r.error();
  // Copied out because the view points into a buffer that goes when this function returns.
  return std::string(out.view());
}

}  // namespace

// The writer is the judge here, so the list carries no expected flags. For example, `1e3` is read
// as a floating-point thousand and printed `1000.0`, so it is not canonical, while `1000.0` comes
// back unchanged and is.
TEST(JsonScan, CanonicalExactlyWhenTheWriterWouldPrintTheSameText) {
  // The grouping below is only for the reader's eye: the loop works out the expected answer for
  // each text, so a new one may be added at any place in the list.
  const char* cases[] = {
      R"({"entries":[],"settings":{}})",
      R"({"a":1,"b":[true,false,null],"c":"x"})",
      R"([1,-2,3.5,1000.0,-0.0])",
      R"("t\u00e9\n\"\\/")",
      "\"\xC3\xA9\xF0\x9F\x98\x80\"",
      R"("\u0001\u001f\b\f\n\r\t")",
      R"({"":0,"a":0,"b":0})",
      // not canonical: white space, key order, repeated keys, escapes the writer does not use, number forms
      R"( {"a":1})",
      R"({"a": 1})",
      "{\"a\":1}\n",
      R"({"b":1,"a":2})",
      R"({"a":1,"a":2})",
      R"("\/")",
      R"("\u0041")",
      R"("\u001F")",
      R"("\u0008")",
      R"("\ud83d\ude00")",
      R"(1e3)",
      R"(1E3)",
      R"(-0)",
      R"(1.50)",
      R"(1e-7)",
      R"(18446744073709551616)",
      R"(0.1)",
      R"(100.0)",
      R"(1e21)",
      R"({"b":{"y":1,"x":2},"a":0})",
  };
  for (const char* text : cases) {
    auto scan = kelvo::scan_json(text);
    // Must end the test on failure, since the next line reads the scan's value.
    ASSERT_TRUE(scan) << text << ": " << scan.error();
    EXPECT_EQ(scan->canonical, written(text) == text) << text << " -> " << written(text);
  }
}

// The messages are compared as text, not merely as failures, so code may change from the tree
// reader to the scan without the page seeing another error.
TEST(JsonScan, RefusesWhatTheReaderRefusesWithTheSameText) {
  // The lone surrogates are refused here, though a save through the bridge keeps the same escape
  // as U+FFFD. That replacement is therefore not the scan's work, and the scan must not begin to
  // accept them.
  const char* bad[] = {"",      "{",         "[1,]",  "{\"a\":1,}", "{} {}",       "nul",          "\"\\x\"",
                       "1.",    "-",         "{1:2}", "\"\xFF\"",   "\"\\ud800\"", "\"\\udc00x\"", "\"a\nb\"",
                       "[1 2]", "{\"a\" 1}", "01",    "1e999"};
  for (const char* text : bad) {
    auto scan = kelvo::scan_json(text);
    auto tree = kelvo::parse_json(text);
    ASSERT_FALSE(scan) << text;
    ASSERT_FALSE(tree) << text;
    EXPECT_EQ(scan.error(), tree.error()) << text;
  }
}

// The shape asks for a top-level object whose last `entries` is a list and whose last `settings`
// is an object. With `"entries":1` followed later by `"entries":[]` the list wins and the shape
// holds; a `settings` repeated as `[]` spoils it. Keys of the same name inside nested values do
// not count. The tree check must agree on each text, or the fast path would accept payloads the
// slow one refuses.
TEST(JsonScan, PayloadShapeFollowsTheLastOfARepeatedKey) {
  struct Case {
    const char* text;
    bool shape;
  } cases[] = {
      {R"({"entries":[],"settings":{}})", true},
      {R"({"settings":{"entries":1},"entries":[{"settings":2}],"x":0})", true},
      {R"({"entries":{},"settings":{}})", false},
      {R"({"entries":[]})", false},
      {R"([{"entries":[],"settings":{}}])", false},
      {R"({"entries":[],"settings":{},"settings":[]})", false},
      {R"({"entries":1,"settings":{},"entries":[]})", true},
  };
  for (const auto& c : cases) {
    auto scan = kelvo::scan_json(c.text);
    ASSERT_TRUE(scan) << c.text;
    EXPECT_EQ(scan->payload_shape, c.shape) << c.text;
    auto tree = kelvo::parse_json(c.text);
    EXPECT_EQ(v::validate_payload_shape(*tree).ok(), c.shape) << c.text;
  }
}

namespace {

// A payload large enough to be scanned in parts. Its entries hold lists of
// objects that begin with `inner`, which may be the entries' own first key.
std::string long_payload(const std::string& inner) {
  std::string s = R"({"entries":[)";
  for (int i = 0; i < 12000; ++i) {
    if (i) s += ',';
    // Each entry holds two traps for a search for the next entry. The first field's value is a
    // string that reads much like an entry's start, and the second field follows a real `},{`.
    // When `inner` is `category`, that place reads `},{"category":"b"`, the same as a true
    // boundary up to the value.
    s += R"({"category":"c)" + std::to_string(i % 7) + R"(","fields":[{")" + inner +
         R"(":"a","value":"},{\"category\":"},{")" + inner + R"(":"b","value":)" + std::to_string(i) +
         R"(}],"name":"entry )" + std::to_string(i) + R"(","notes":")" + "\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80" +
         R"( plain words to fill the line out a little"})";
  }
  // Keys stand after the list as well, so a scan that splits the list must still go on to find
  // `settings` before it can answer on the shape.
  s += R"(],"notes":[],"settings":{"theme":"system"}})";
  return s;
}

// The outcome of a scan in a form that compares whole. On failure both flags are left false, so
// what a scan had found before it stopped does not enter the comparison.
struct Seen {
  bool ok = false;
  bool canonical = false, shape = false;
  std::string error;
  bool operator==(const Seen&) const = default;
};

// Used by the test library to print both sides when two outcomes differ.
std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << (s.ok ? "ok" : "fails: " + s.error) << " canonical " << s.canonical << " shape " << s.shape;
}

Seen scanned(const std::string& text) {
  auto r = kelvo::scan_json(text);
  if (!r) return {false, false, false, r.error()};
  return {true, r->canonical, r->payload_shape, ""};
}

// The same text through one scan from the start on this thread.
Seen scanned_in_one_pass(const std::string& text) {
  kelvo::JsonScan found;
  // This inner scan reports a fault by throwing, where scan_json returns it, so the catch brings
  // both ways into the same form.
  try {
    // The scan ends after one value; an end short of the text's size means something follows it,
    // which fails the text as a whole.
    const std::size_t end = kelvo::detail::scan_value(text, 0, 0, kelvo::kMaxJsonDepth, &found);
    if (end != text.size()) return {false, false, false, "trailing"};
  } catch (const kelvo::detail::JsonFault& f) {
    return {false, false, false, f.text};
  }
  return {true, found.canonical, found.payload_shape, ""};
}

}  // namespace

TEST(JsonScan, ALongListScannedInPartsSaysWhatOnePassSays) {
  const std::string distinct = long_payload("label");
  // Guards the premise of the test: if the entries above were made shorter, the text might no
  // longer be cut into parts and the comparisons would show nothing.
  ASSERT_GT(distinct.size(), 2u * 1024 * 1024);
  kelvo::JsonScan found;
  // Called directly, because scan_json gives the same answer whichever way it goes and would not
  // show whether this text can be scanned in parts.
  EXPECT_TRUE(kelvo::detail::scan_in_parts(distinct, kelvo::kMaxJsonDepth, &found));
  EXPECT_TRUE(found.canonical && found.payload_shape);
  // The second base has inner objects that begin with the same key as the entries, so a cut chosen
  // by that key alone can fall inside an entry.
  for (const std::string& base : {distinct, long_payload("category")}) {
    // Each change is made at the first `at` after a share of the text.
    struct Change {
      const char* what;
      // In the changes made at `},{"category":"c` the last letter matters: inner objects have the
      // values `a` and `b`, so the search finds a true entry boundary in both bases.
      std::string at, with;
    } changes[] = {
        {"none", "", ""},
        {"white space", R"(,"name")", R"(, "name")"},
        {"an invalid escape", R"(plain words)", R"(pl\x words)"},
        {"a raw control character", R"(plain words)", "pl\x01 words"},
        {"keys out of order", R"("name":"entry)", R"("amen":"entry)"},
        {"the list closed early", R"(},{"category":"c)", R"(}],"more":[{"category":"c)"},
        {"entries given again", R"(},{"category":"c)", R"(}],"entries":7,"x":[{"category":"c)"},
        {"an object key where a value goes", R"(},{"category":"c)", R"(},{"category":"c":1}},{"category":"c)"},
        {"cut short", R"(},{"category":"c)", ""},
        {"nested deeper", R"("value":)", R"("value":[[[[[[)"},
        {"a lone surrogate", R"(plain words)", R"(\ud800 words)"},
        {"a needless escape", R"(plain words)", R"(\u0070lain words)"},
    };
    for (const auto& c : changes) {
      // Spreads the change from near the start to near the end, so it falls in different parts,
      // with sound text before and after it.
      for (const double share : {0.02, 0.3, 0.55, 0.97}) {
        std::string text = base;
        if (!c.at.empty()) {
          const std::size_t at = text.find(c.at, static_cast<std::size_t>(share * static_cast<double>(text.size())));
          ASSERT_NE(at, std::string::npos) << c.what;
          if (std::string(c.what) == "cut short") {
            // Keeps the three characters `},{`, so the text stops just after an entry was opened.
            text.resize(at + 3);
          } else {
            text.replace(at, c.at.size(), c.with);
          }
        } else if (share > 0.1) {
          // The unchanged text is the same for each share, so it is scanned at 0.02 and skipped at
          // the other three.
          continue;
        }
        const Seen want = scanned_in_one_pass(text);
        EXPECT_EQ(scanned(text), want) << c.what << " at " << share;
        // Only the unchanged text goes on from here. It must succeed outright, since two equal
        // failures would also satisfy the comparison above.
        if (!c.at.empty() || share > 0.1) continue;
        EXPECT_TRUE(want.ok && want.canonical && want.shape) << want;
      }
    }
  }
}

// The bound is inclusive: 128 levels pass and 129 do not, in all three. If the writer allowed more
// than the reader, a payload could be saved that could not be opened again.
TEST(JsonDepth, ReaderScanAndWriterShareOneBound) {
  for (int level : {1, 127, 128, 129, 1000}) {
    const std::string text = nested(level);
    const bool within = level <= kelvo::kMaxJsonDepth;
    auto tree = kelvo::parse_json(text);
    EXPECT_EQ(tree.ok(), within) << level;
    EXPECT_EQ(kelvo::scan_json(text).ok(), within) << level;
    // A tree built in memory past the bound is refused by the writer.
    Json deep = 7;
    // Moves the tree into its new parent. A copy would walk the levels built so far on every
    // round.
    for (int i = 0; i < level; ++i) deep = Json::array({std::move(deep)});
    kelvo::SecretBytes out;
    auto w = kelvo::write_json(deep, out);
    EXPECT_EQ(w.ok(), within) << level;
    if (within) {
      EXPECT_EQ(out.view(), text);
    } else {
      // The number is written out in the message, so a change of kMaxJsonDepth needs this text and
      // the list of levels above changed with it.
      EXPECT_EQ(w.error(), "nested deeper than 128 levels");
    }
  }
}

// At 200000 levels a function that called itself once per level could run out of stack, so the
// walk down to the string is a loop too.
TEST(JsonDepth, WipingAVeryDeepTreeNeedsNoRecursion) {
  Json deep = "secret";
  for (int i = 0; i < 200000; ++i) deep = Json::array({std::move(deep)});
  kelvo::wipe_json(deep);
  const Json* p = &deep;
  while (p->is_array()) p = &p->at(0);
  // The wiped string keeps its length: six zero bytes for the six letters of `secret`. The count
  // is given because a plain literal would end at its first zero.
  EXPECT_EQ(*p, std::string(6, '\0'));
}

namespace {

struct PayloadText : ::testing::Test {
  test::EnvGuard env;  // put back after everything below is gone
  test::TempDataDir data;
  test::Harness h;
  std::shared_ptr<kelvo::vault::VaultSession> session;
  // Raised before use, so the first message here has id 1001, well apart from the ids 7 and 8 that
  // a test below writes out itself.
  std::uint64_t next_id = 1000;

  void SetUp() override {
    // No bus answers at this path, so nothing started here reaches the desktop session of the
    // machine running the tests. It is set before the commands are served, so they start with it
    // in place.
    env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kelvo-test-bus");
    session = test::serve_vault_commands(h).session;
  }

  // A command whose `data` is sent exactly as given, the way the page writes it.
  test::Reply send_data(const std::string& cmd, const std::string& extra, const std::string& data_text) {
    const auto id = ++next_id;
    // The data is spliced in as raw text, since dumping a tree would sort its keys and drop its
    // white space. `extra` holds the arguments before it and must end with its own comma, as
    // `"password":"correct horse",` does.
    h.bridge().receive(R"({"id":)" + std::to_string(id) + R"(,"cmd":")" + cmd + R"(","args":{)" + extra + R"("data":)" +
                           data_text + "}}",
                       "main", true);
    return h.wait_reply(id);
  }
  test::Reply save(const std::string& data_text) { return send_data("vault_save", "", data_text); }
  // The password must stay the one that unlock_text sends.
  void create(const std::string& data_text = R"({"entries":[],"settings":{}})") {
    auto r = send_data("vault_create", R"("password":"correct horse",)", data_text);
    ASSERT_TRUE(r.ok) << r.value.dump();
  }
  // The sealed plaintext of the vault file, byte for byte.
  std::string plaintext() {
    // Within this method `env` is the file's envelope and hides the fixture's guard of the same
    // name. The key comes from the session, so this works only while the vault is unlocked; a test
    // reads the plaintext before it locks.
    auto env = v::read_envelope(data.vault()).value();
    auto sealed = env.nonce_and_ciphertext().value();
    auto key = session->current_key_copy().value();
    auto plain = v::decrypt(key, sealed.nonce.span(), sealed.ciphertext.span()).value();
    return std::string(plain.view());
  }
  // The unlock reply's text exactly as it reaches JSON.parse in the page.
  std::string unlock_text() {
    const auto id = ++next_id;
    h.bridge().receive(
        R"({"id":)" + std::to_string(id) + R"(,"cmd":"vault_unlock","args":{"password":"correct horse"}})", "main",
        true);
    for (const auto& s : h.flush()) {
      const std::string head =
          "window.__KELVO_IPC__&&window.__KELVO_IPC__.reply(" + std::to_string(id) + ",true,JSON.parse(";
      // Cutting the head and the closing `));`, three characters, leaves a quoted string literal;
      // parsing that gives the text the page's JSON.parse receives. A refused unlock has `false`
      // in its head, is not matched here and ends as "no reply".
      if (s.rfind(head, 0) == 0)
        return Json::parse(s.substr(head.size(), s.size() - head.size() - 3)).get<std::string>();
    }
    return "no reply";
  }
};

}  // namespace

TEST_F(PayloadText, EverySaveTheVaultAcceptsUnlocksAgain) {
  create();
  // About 70 KB of entries, with `id` before `n` so that the text is canonical and must be stored
  // unchanged.
  std::string big = R"({"entries":[)";
  for (int i = 0; i < 3000; ++i)
    big += (i ? "," : "") + std::string(R"({"id":")") + std::to_string(i) + R"(","n":[1,2]})";
  big += R"(],"settings":{}})";
  struct Case {
    std::string data;
    bool accepted;
  } cases[] = {
      {payload_with(nested(1)), true},    {payload_with(nested(127)), true},  // its deepest value 128 levels down
      {payload_with(nested(128)), false}, {payload_with(nested(200000)), false}, {big, true},
  };
  for (const auto& c : cases) {
    // Taken before each save, so a refused one can be shown to leave the sealed file exactly as it
    // was.
    const std::string before = test::slurp(data.vault());
    auto r = save(c.data);
    ASSERT_EQ(r.ok, c.accepted) << c.data.size() << ": " << r.value.dump().substr(0, 200);
    if (!c.accepted) {
      EXPECT_NE(r.value.get<std::string>().find("recursion limit exceeded"), std::string::npos) << r.value.dump();
      EXPECT_EQ(test::slurp(data.vault()), before);  // nothing written
      continue;
    }
    EXPECT_EQ(plaintext(), c.data);
    // The unlock on the next line also opens the session again, which the following round's save
    // needs.
    ASSERT_TRUE(h.call("vault_lock").ok);
    EXPECT_EQ(unlock_text(), R"({"payload":)" + c.data + R"(,"kdfUpgraded":false})");
  }
}

// A canonical text may be sealed as it came, while any other must go through a tree. Among the
// pairs, `1.50` becomes `1.5`, `1e3` becomes `1000.0`, `-0` becomes `0`, a repeated `k` keeps its
// last value 2, and a lone surrogate becomes U+FFFD.
TEST_F(PayloadText, TextAndTreeWaysInWriteTheSameBytes) {
  create();
  // Each pair: the page's canonical text and another text of the same value.
  struct Case {
    std::string canonical, other;
  } cases[] = {
      {R"({"entries":[],"settings":{}})", R"( { "settings" : { } , "entries" : [ ] } )"},
      {R"({"entries":[{"a":1,"b":"x"}],"settings":{"theme":"dark"}})",
       R"({"settings":{"theme":"dark"},"entries":[{"b":"x","a":1}]})"},
      {"{\"entries\":[\"\xC3\xA9\\n\\u0001\xF0\x9F\x98\x80\"],\"settings\":{}}",
       R"({"entries":["\u00e9\n\u0001\ud83d\ude00"],"settings":{}})"},
      {R"({"entries":[1.5,1000.0,0,-3],"settings":{}})", R"({"entries":[1.50,1e3,-0,-3],"settings":{}})"},
      {R"({"entries":[],"settings":{"k":2}})", R"({"entries":[],"settings":{"k":1,"k":2}})"},
      {"{\"entries\":[\"\xEF\xBF\xBD\"],\"settings\":{}}", R"({"entries":["\ud800"],"settings":{}})"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(save(c.canonical).ok) << c.canonical;
    // Read before the next save replaces the file.
    const std::string fast = plaintext();
    ASSERT_TRUE(save(c.other).ok) << c.other;
    EXPECT_EQ(plaintext(), fast) << c.other;
    EXPECT_EQ(fast, c.canonical);
    // And a tree from inside the program.
    ASSERT_TRUE(v::vault_save(h.app(), *session, Json::parse(c.canonical)));
    EXPECT_EQ(plaintext(), fast);
  }
}

// A text that arrives unchecked is checked while it is sealed: what is kept,
// and which failure answers first, is as when the check came before.
TEST_F(PayloadText, UncheckedTextIsSavedAsACheckedOneIs) {
  auto text = [](const std::string& t) {
    return kelvo::JsonText(kelvo::SecretBytes(reinterpret_cast<const std::uint8_t*>(t.data()), t.size()));
  };
  const std::string canonical = R"({"entries":[{"a":1,"b":"x"}],"settings":{"theme":"dark"}})";
  // With no vault open, a sound payload is answered as locked, but one without `entries` is
  // answered as invalid: the payload's failure comes ahead of the lock's.
  EXPECT_EQ(v::vault_save(h.app(), *session, text(canonical)).error(), "vault is locked");
  EXPECT_EQ(v::vault_save(h.app(), *session, text(R"({"settings":{}})")).error(), "error.vault.invalidPayload");
  create();
  ASSERT_TRUE(v::vault_save(h.app(), *session, text(canonical)));
  EXPECT_EQ(plaintext(), canonical);
  ASSERT_TRUE(v::vault_save(h.app(), *session, text(R"({"settings":{"theme":"dark"}, "entries":[{"b":"x","a":1}]})")));
  EXPECT_EQ(plaintext(), canonical);
  // A wrong type, a text cut short and a syntax error. As the check runs alongside the sealing,
  // the file may be replaced only once the whole text has passed.
  for (const char* bad : {R"({"entries":[],"settings":[]})", R"({"entries":[],"settings":{})", "[1,]"}) {
    EXPECT_FALSE(v::vault_save(h.app(), *session, text(bad))) << bad;
    EXPECT_EQ(plaintext(), canonical) << bad;
  }
  EXPECT_EQ(v::vault_save(h.app(), *session, text(R"({"entries":{},"settings":{}})")).error(),
            "error.vault.invalidPayload");
}

TEST_F(PayloadText, DepthIsBoundedOnEveryWayIn) {
  // Create and change of password refuse a payload past the bound too.
  const std::string deep = payload_with(nested(128));
  auto r = send_data("vault_create", R"("password":"correct horse",)", deep);
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(std::filesystem::exists(data.vault()));
  create();
  r = send_data("vault_change_password", R"("current":"correct horse","next":"another one",)", deep);
  EXPECT_FALSE(r.ok);
  // Trees from inside the program: the writer's bound.
  Json tree = {{"entries", Json::array()}, {"settings", Json::object()}, {"deep", 7}};
  // Wraps the 7 in 128 arrays; with the object around them it lies 129 levels down, one past the
  // bound.
  for (int i = 0; i < 128; ++i) tree["deep"] = Json::array({tree["deep"]});
  // No text is read on this way in, so the refusal comes from the writer, in its own words and not
  // as the reader's "recursion limit exceeded".
  EXPECT_EQ(v::vault_save(h.app(), *session, tree).error(), "serialize data: nested deeper than 128 levels");
  EXPECT_EQ(v::vault_change_password(h.app(), *session, "correct horse", "another one", tree).error(),
            "serialize data: nested deeper than 128 levels");
}

TEST_F(PayloadText, MergeCommitRefusesAPayloadTooDeepToOpen) {
  const v::Salt salt = v::random_bytes();
  // These go into the envelope with the salt. The key must be derived from the same pair, or the
  // commit could not open these bytes and would fail before it came to the depth.
  const v::KdfParams params{8, 1, 1};
  auto key = v::derive_key(v::as_bytes(std::string("drive password")), salt, params).value();
  auto s = v::encrypt(key, v::as_bytes(std::string(R"({"entries":[],"settings":{}})"))).value();
  const std::string bytes = v::serialize_envelope(v::build_envelope(salt, s.nonce, s.ciphertext, params)).value();
  Json merged = {{"entries", Json::array()}, {"settings", Json::object()}, {"deep", 7}};
  for (int i = 0; i < 200; ++i) merged["deep"] = Json::array({merged["deep"]});
  auto r = v::commit_merge_with_drive_credentials(h.app(), *session, bytes, "drive password", merged);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "serialize: nested deeper than 128 levels");
  // This test never creates a vault, so a file here could only have come from the refused commit.
  EXPECT_FALSE(std::filesystem::exists(data.vault()));
}

TEST_F(PayloadText, UnlockAnswersSortedCompactTextAndRefusesAnUnreadablePlaintext) {
  create();
  const auto salt = v::random_bytes();
  // Seals any text directly, past the checks a save makes. The password matches the one the
  // unlocks below send.
  auto write_plain = [&](const std::string& plain) {
    auto key = v::derive_key(v::as_bytes(std::string("correct horse")), salt, v::kDefaultKdf).value();
    auto s = v::encrypt(key, v::as_bytes(plain)).value();
    ASSERT_TRUE(v::write_envelope(data.vault(), v::build_envelope(salt, s.nonce, s.ciphertext, v::kDefaultKdf)));
  };
  // A file written elsewhere: white space, keys out of order.
  write_plain("{ \"settings\": {\"b\":1, \"a\":2},\n \"entries\": [\"\\u2028\"] }");
  // The plaintext is tidied on the way out: `entries` before `settings`, `a` before `b`, no white
  // space, and the escape turned into the three bytes of the character itself.
  EXPECT_EQ(unlock_text(),
            "{\"payload\":{\"entries\":[\"\xE2\x80\xA8\"],\"settings\":{\"a\":2,\"b\":1}},"
            "\"kdfUpgraded\":false}");
  // This payload has no `settings` either, but the depth stops the reading first, so that is the
  // failure answered.
  write_plain(R"({"entries":[)" + nested(200) + "]}");
  auto r = h.call("vault_unlock", {{"password", "correct horse"}});
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.value.get<std::string>().rfind("decode plaintext: recursion limit exceeded", 0), 0u) << r.value.dump();
}

TEST_F(PayloadText, DeepOrBrokenMessagesNeverEndTheProgram) {
  // Too deep to read: answered when the call is known, ignored otherwise.
  h.bridge().receive(R"({"id":7,"cmd":"vault_save","args":{"data":)" + nested(200000) + "}}", "main", true);
  auto r = h.wait_reply(7);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value.get<std::string>().rfind("invalid IPC message: recursion limit exceeded", 0), 0u);
  h.bridge().receive(nested(200000), "main", true);
  // Here the id stands after the deep value, so reading has stopped before it is met and there is
  // no known call to answer. In the message with id 7 it stood in front.
  h.bridge().receive(R"({"args":)" + nested(200000) + R"(,"id":8,"cmd":"x"})", "main", true);
  EXPECT_TRUE(h.flush().empty());
  // A body that throws is answered, not fatal, and its text (which may quote
  // the message) is neither answered nor logged.
  h.bridge().set_dispatcher([](kelvo::shell::Invoke&) -> bool { throw std::runtime_error("boom correct horse"); });
  testing::internal::CaptureStderr();
  r = h.call("anything");
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, "internal error");
  EXPECT_NE(log.find("ipc: anything ended with an exception (std::runtime_error)"), std::string::npos) << log;
  EXPECT_EQ(log.find("correct horse"), std::string::npos) << log;
}
