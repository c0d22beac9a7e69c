// What a file from elsewhere may cost: unknown values are stepped over without
// being built, and the key derivation refuses parameters that would exhaust the
// machine or hold the window for hours.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <string>

#include "common/json_read.hpp"
#include "common/json_scan.hpp"
#include "harness.hpp"
#include "lib/commands.hpp"
#include "lib/states.hpp"
#include "process.hpp"
#include "test_values.hpp"
#include "vault/crypto.hpp"
#include "vault/envelope.hpp"
#include "vault_app.hpp"
#include "vault_helpers.hpp"

// AddressSanitizer's allocation hooks; absent (null) in a build without it.
extern "C" {
__attribute__((weak)) int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, std::size_t),
                                                                    void (*)(const volatile void*));
}

// Its own namespace keeps these directives out of the files compiled with it.
namespace vault_limits_test {

using namespace kelvo;
using namespace kelvo::vault;
using kelvo::shell::Json;

namespace {

// The reader's verdict on `text`, by building or by skipping: the fault text,
// or "end" with the position where the value ended.
std::string verdict(const std::string& text, int depth, bool build) {
  try {
    detail::JsonReader r(text);
    if (build) {
      nlohmann::json j;
      r.read_into(j, depth);
    } else {
      r.skip_value(depth);
    }
    r.fail("end");
  } catch (const detail::JsonFault& f) {
    return f.text;
  }
}

// Allocations made by this thread while a counter is alive.
thread_local bool t_counting = false;
thread_local std::size_t t_count = 0;
thread_local std::size_t t_bytes = 0;

void on_malloc(const volatile void*, std::size_t n) {
  if (!t_counting) return;
  ++t_count;
  t_bytes += n;
}
void on_free(const volatile void*) {}

bool hooks_installed() {
  static const bool ok =
      __sanitizer_install_malloc_and_free_hooks && __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;
  return ok;
}

struct AllocationCounter {
  AllocationCounter() {
    t_count = t_bytes = 0;
    t_counting = true;
  }
  ~AllocationCounter() { t_counting = false; }
  std::size_t count() const { return t_count; }
  std::size_t bytes() const { return t_bytes; }
};

using test::kNonce;
using test::kSalt;
using test::kSealed;

// A well-formed envelope with `extra` (a key and its value) before the known keys.
std::string envelope_with(const std::string& extra) {
  return "{" + extra +
         R"(,"version":1,"kdf":"argon2id","cipher":"xchacha20poly1305","kdfParams":{"mCost":19456,"tCost":2,"pCost":1},"salt":")" +
         kSalt + R"(","nonce":")" + kNonce + R"(","ciphertext":")" + kSealed + R"("})";
}

}  // namespace

TEST(JsonSkip, GivesTheBuildingReadersFaultsAtTheSamePositions) {
  const std::string deep128 = std::string(128, '[') + std::string(128, ']');
  const std::string deep129 = std::string(129, '[') + std::string(129, ']');
  const char* texts[] = {
      "",
      " ",
      "\n\t ",
      "0",
      "-",
      "-0",
      "01",
      "-01",
      "1.",
      "1.5",
      "1.5e",
      "1e+",
      "1E-7",
      "1e400",
      "-1e400",
      "18446744073709551615",
      "18446744073709551616",
      "-9223372036854775808",
      "-9223372036854775809",
      "123456789012345678901234567890",
      "true",
      "tru",
      "trux",
      "nul",
      "n",
      "fals",
      "false  ",
      "x",
      "}",
      "]",
      ",",
      "[",
      "[1",
      "[1,",
      "[1,]",
      "[1 2]",
      "[]",
      "[ ]",
      "[ , ]",
      "[1,2,[3,[4]],{}]",
      "{",
      "{\"a\"",
      "{\"a\":",
      "{\"a\":1",
      "{\"a\":1,}",
      "{\"a\" 1}",
      "{1:2}",
      "{\"a\":1 \"b\":2}",
      "{}",
      "{ }",
      "{\"a\":1,\"a\":2}",
      "{\"a\":[{\"b\":[1,{\"c\":\"d\"}]}],\"e\":null}",
      "[\n1,\n  x]",
      "{\n\"k\":\n\n tru}",
      "\"",
      "\"abc",
      "\"\\",
      "\"\\x\"",
      "\"\\u12\"",
      "\"\\u12G4\"",
      "\"\\uDC00\"",
      "\"\\uD800\"",
      "\"\\uD800\\u0041\"",
      "\"\\uD800\\uDC00\"",
      "\"\\uD800x\"",
      "\"\\uD800\\\"",
      "\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"",
      "\"a\x01\"",
      "\"\xC3\xA9\"",
      "\"\xC3\"",
      "\"\xC3",
      "\"\xE0\x80\x80\"",
      "\"\xED\xA0\x80\"",
      "\"\xF4\x90\x80\x80\"",
      "\"\xFF\"",
      "\"\xF0\x9F\x98\x80\"",
      "\"\x7F\"",
      "[\"a\",\"b\xC0\"]",
      "{\"\\u00e9\":1}",
      "{\"\xC3\":1}",
      "[[[",
      "{\"a\":{\"b\":{",
      "[1]x",
      "  [1]  ",
  };
  for (const char* t : texts) {
    for (int depth : {0, 1}) {
      EXPECT_EQ(verdict(t, depth, false), verdict(t, depth, true)) << "text: " << t << " depth " << depth;
    }
  }
  // The nesting limit, for containers and for a scalar below the last one.
  for (const std::string& t :
       std::initializer_list<std::string>{deep128, deep129, std::string(128, '[') + "1" + std::string(128, ']'),
                                          std::string(64, '[') + "{\"a\":" + std::string(63, '[') + "1" +
                                              std::string(63, ']') + "}" + std::string(64, ']')}) {
    for (int depth : {0, 1, 2}) {
      EXPECT_EQ(verdict(t, depth, false), verdict(t, depth, true)) << "length " << t.size() << " depth " << depth;
    }
  }
  EXPECT_EQ(verdict(deep128, 1, false), "end at line 1 column 256");
  EXPECT_EQ(verdict(deep129, 1, false), "recursion limit exceeded at line 1 column 128");
  EXPECT_EQ(verdict("[1,]", 0, false), "trailing comma at line 1 column 3");
}

TEST(JsonSkip, StartsAtTheGivenPositionAndReportsWhereItStopped) {
  const std::string text = R"({"a": [1, "x", {"b": null}] , "c": 2})";
  const std::size_t end = detail::scan_value(text, 5, 1, 128, nullptr);
  EXPECT_EQ(text.substr(end, 3), " , ");
  try {
    (void)detail::scan_value("[1, 2, ?]", 0, 0, 128, nullptr);
    ADD_FAILURE() << "no fault";
  } catch (const detail::JsonFault& f) {
    EXPECT_EQ(f.text, "expected value at line 1 column 7");
  }
}

TEST(EnvelopeReader, StepsOverHugeUnknownValuesWithoutBuildingThem) {
  if (!hooks_installed()) GTEST_SKIP() << "needs AddressSanitizer's allocation hooks";
  // Twenty megabytes of "0," (ten million numbers), a list of small records, and one long text.
  constexpr std::size_t kSize = 20u << 20;
  std::string zeros(kSize + 1, '0');
  zeros.front() = '[';
  for (std::size_t i = 2; i < kSize; i += 2) zeros[i] = ',';
  zeros.back() = ']';
  std::string objects = "[";
  while (objects.size() < (1u << 20)) objects += R"({"k":["text",-1.5e3,true,null,{}]},)";
  objects += "{}]";
  const std::string text = "\"" + std::string(kSize, 'x') + "\"";
  for (const std::string* value : std::initializer_list<const std::string*>{&zeros, &objects, &text}) {
    const std::string bytes = envelope_with("\"comment\":" + *value);
    AllocationCounter counter;
    auto env = parse_envelope(bytes);
    const std::size_t count = counter.count(), total = counter.bytes();
    ASSERT_TRUE(env) << env.error();
    EXPECT_EQ(env->kdf_params, kDefaultKdf);
    // Building the value would take millions of allocations (or one as large as the text).
    EXPECT_LT(count, 200u);
    EXPECT_LT(total, 64u * 1024) << "allocated while reading a " << bytes.size() << "-byte envelope";
  }
  // A malformed value far inside still fails with its position.
  std::string broken = objects;
  broken[broken.rfind("-1.5e3")] = '?';
  auto bad = parse_envelope(envelope_with("\"comment\":" + broken));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().rfind("parse envelope: expected value at line 1 column ", 0), 0u) << bad.error();
}

TEST(KeyDerivation, BoundsMemoryAndWorkAfterTheOtherChecks) {
  struct Case {
    KdfParams p;
    std::string error;  // empty: allowed
  } cases[] = {
      // What this program writes, and stronger sets a user may keep.
      {{19456, 2, 1}, ""},
      {{65536, 3, 1}, ""},
      {{1048576, 1, 1}, ""},
      {{1048576, 4, 1}, ""},
      {{65536, 64, 4}, ""},
      {{8, 1, 1}, ""},
      // Too much memory, or too much work.
      {{1048577, 1, 1}, "argon2 params: memory cost is too large"},
      {{0xFFFFFFFFu, 1, 1}, "argon2 params: memory cost is too large"},
      {{11000000, 1, 1}, "argon2 params: memory cost is too large"},
      {{1048576, 5, 1}, "argon2 params: work is too large"},
      {{1048576, 64, 1}, "argon2 params: work is too large"},
      {{8, 0xFFFFFFFFu, 1}, "argon2 params: work is too large"},
      {{19456, 216, 1}, "argon2 params: work is too large"},
      {{0xFFFFFFFFu, 0xFFFFFFFFu, 1}, "argon2 params: memory cost is too large"},
      // The checks that came first keep their place.
      {{7, 0xFFFFFFFFu, 1}, "argon2 params: memory cost is too small"},
      {{0xFFFFFFFFu, 0, 1}, "argon2 params: time cost is too small"},
      {{0xFFFFFFFFu, 0xFFFFFFFFu, 0}, "argon2 params: not enough threads"},
      {{0xFFFFFFFFu, 0xFFFFFFFFu, 1u << 24}, "argon2 params: too many threads"},
  };
  for (const auto& c : cases) {
    auto r = check_kdf_params(c.p);
    EXPECT_EQ(r ? std::string() : r.error(), c.error) << c.p.m_cost << "/" << c.p.t_cost << "/" << c.p.p_cost;
    if (!c.error.empty()) {
      // Refused before any work.
      const Salt salt{};
      auto k = derive_key(as_bytes("password"), salt, c.p);
      EXPECT_EQ(k ? std::string() : k.error(), c.error);
    }
  }
  EXPECT_FALSE(needs_upgrade(kDefaultKdf));
  EXPECT_TRUE(check_kdf_params(kDefaultKdf));
}

namespace {

struct VaultLimits : ::testing::Test {
  test::EnvGuard env;  // put back after everything below is gone
  test::TempDataDir data;
  test::Harness h;
  std::shared_ptr<kelvo::vault::VaultSession> session;

  void SetUp() override {
    env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kelvo-test-bus");
    session = test::serve_vault_commands(h).session;
  }

  // A sealed file with these parameters; the key is derived only when `derive`.
  void write(const std::filesystem::path& path, const KdfParams& params, const Json& payload, bool derive = true) {
    std::filesystem::create_directories(path.parent_path());
    const Salt salt = random_bytes();
    Key key{};
    if (derive) key = derive_key(as_bytes("pw"), salt, params).value();
    auto s = encrypt(key, as_bytes(payload.dump())).value();
    ASSERT_TRUE(write_envelope(path, build_envelope(salt, s.nonce, s.ciphertext, params)));
  }
};

}  // namespace

TEST_F(VaultLimits, AVaultAtTheMemoryBoundStillUnlocksAndIsUpgraded) {
  // Sealed once with 1 GiB and one pass under the password "pw", so the test derives only once.
  std::filesystem::create_directories(data.app_dir());
  std::filesystem::copy_file(KELVO_ASSET_FIXTURE_DIR "/../vault-1gib-1pass.kelvo", data.vault());
  ASSERT_EQ(read_envelope(data.vault())->kdf_params, (KdfParams{1048576, 1, 1}));
  auto r = h.call("vault_unlock", {{"password", "pw"}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value["payload"], (Json{{"entries", Json::array()}, {"settings", {{"theme", "dark"}}}}));
  EXPECT_EQ(r.value["kdfUpgraded"], true);
  EXPECT_EQ(read_envelope(data.vault())->kdf_params, kDefaultKdf);
}

TEST_F(VaultLimits, ForeignFilesBeyondTheBoundsAreRefusedWithoutWork) {
  const Json payload = {{"entries", Json::array()}, {"settings", Json::object()}};
  struct Case {
    KdfParams p;
    std::string error;
  } cases[] = {{{11000000, 1, 1}, "argon2 params: memory cost is too large"},
               {{19456, 0xFFFFFFFFu, 1}, "argon2 params: work is too large"}};
  const auto foreign = data.root() / "foreign.kelvo";
  for (const auto& c : cases) {
    write(foreign, c.p, payload, false);
    auto imp = h.call("vault_try_import", {{"sourcePath", foreign.string()}, {"password", "pw"}});
    EXPECT_FALSE(imp.ok);
    EXPECT_EQ(imp.value, c.error);
    write(data.vault(), c.p, payload, false);
    auto un = h.call("vault_unlock", {{"password", "pw"}});
    EXPECT_FALSE(un.ok);
    EXPECT_EQ(un.value, c.error);
  }
}

}  // namespace vault_limits_test
