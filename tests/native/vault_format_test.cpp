// The vault file's envelope, its byte fields, key derivation and sealing.
#include <gtest/gtest.h>

#include <sodium.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/base64.hpp"
#include "common/json_read.hpp"
#include "common/json_write.hpp"
#include "common/secret.hpp"
#include "common/utf8.hpp"
#include "test_values.hpp"
#include "vault/crypto.hpp"
#include "vault/envelope.hpp"
#include "vault/files.hpp"
#include "vault/session.hpp"
#include "vault_helpers.hpp"

// Its own namespace keeps these directives out of the files compiled with it.
namespace vault_format_test {

using namespace kelvo;
using namespace kelvo::vault;

namespace {

using test::kNonce;
using test::kSalt;
using test::kSealed;

// Joins raw text, so a case may pass a version that is no valid number, such as "-1", "01" or a
// quoted "1", and it lands in the JSON as given. The key order is the one the writer uses. Several
// cases cut a fixed count off the front: substr(1) drops the opening brace and substr(13) drops
// {"version":1, as a whole. Changing the text before "kdf" therefore means changing those counts
// too.
std::string envelope_text(const std::string& version = "1", const std::string& salt = kSalt,
                          const std::string& nonce = kNonce, const std::string& sealed = kSealed,
                          const std::string& params = R"({"mCost":19456,"tCost":2,"pCost":1})") {
  return R"({"version":)" + version + R"(,"kdf":"argon2id","cipher":"xchacha20poly1305","kdfParams":)" + params +
         R"(,"salt":")" + salt + R"(","nonce":")" + nonce + R"(","ciphertext":")" + sealed + R"("})";
}

// Base64 of n bytes of value 7. The text's length alone does not show a wrong byte count: 31, 32
// and 33 bytes all give 44 characters, so the salt cases at 31 and 33 are told apart by their
// decoded size.
std::string b64_of(std::size_t n) { return base64_encode(std::vector<std::uint8_t>(n, 7)); }

// Derives with 8 KiB, one pass and one lane, the smallest cost the parameter cases accept, to keep
// the sealing tests quick. The key depends on the salt, so a test that derives again must pass the
// same one. A failed derivation is not handled here, as value() is taken straight away.
Key weak_key(const std::string& password, const Salt& salt) {
  auto k = derive_key(as_bytes(password), salt, {8, 1, 1});
  return k.value();
}

}  // namespace

// Takes one envelope through the text writer, the file writer and the file reader, and compares
// both the fields and the bytes at each end.
TEST(Envelope, WritesCompactFixedOrderAndReadsBackByteForByte) {
  test::TempDataDir dir;
  const Salt salt = random_bytes();
  const Key key = weak_key("pw", salt);
  auto sealed = encrypt(key, as_bytes(R"({"entries":[],"settings":{}})"));
  ASSERT_TRUE(sealed);
  // The envelope records the default cost although the key came from the weak one. That does no
  // harm here because nothing is opened again; a test that derives its key from the stored
  // parameters would need the two to match.
  const Envelope env = build_envelope(salt, sealed->nonce, sealed->ciphertext, kDefaultKdf);

  auto text = serialize_envelope(env);
  ASSERT_TRUE(text);
  // rfind with position 0 can match at the start and nowhere else, so a result of 0 means the text
  // begins with this prefix. The same idiom checks error prefixes further down.
  EXPECT_EQ(text->rfind(R"({"version":1,"kdf":"argon2id","cipher":"xchacha20poly1305",)"
                        R"("kdfParams":{"mCost":19456,"tCost":2,"pCost":1},"salt":")" +
                            env.salt + R"(","nonce":")" + env.nonce + R"(","ciphertext":")",
                        0),
            0u);
  EXPECT_EQ(text->back(), '}');
  // 32 salt bytes make 11 groups of four characters, the last one padded: 44. The 24 nonce bytes
  // divide evenly into 8 groups: 32 characters without padding.
  EXPECT_EQ(env.salt.size(), 44u);
  EXPECT_EQ(env.nonce.size(), 32u);
  // 220 bytes of envelope around the sealed payload's base64 with the defaults.
  EXPECT_EQ(text->size(), 220u + env.ciphertext.size());

  std::filesystem::create_directories(dir.app_dir());
  ASSERT_TRUE(write_envelope(dir.vault(), env));
  EXPECT_EQ(test::slurp(dir.vault()), *text);
  auto back = read_envelope(dir.vault());
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, env);
  // Writing the envelope that was read gives the same bytes, so reading loses nothing that the
  // writer puts out.
  EXPECT_EQ(serialize_envelope(*back).value(), *text);
}

TEST(Envelope, ReadsAnyKeyOrderWhiteSpaceAndSkipsUnknownKeys) {
  // The sealed text comes first and the version last, the reverse of the writer's order, and the
  // unknown "comment" and "x" keys hold a nested object and a string that the reader has to step
  // over.
  const std::string text = " \r\n\t{ \"ciphertext\" : \"" + kSealed +
                           "\",\n \"comment\": {\"a\": [1, 2.5, null, true]},\n" + " \"nonce\":\"" + kNonce +
                           "\", \"salt\":\"" + kSalt +
                           "\", \"kdfParams\": { \"pCost\": 4, \"x\": \"y\", \"tCost\": 3, \"mCost\": 65536 },\n"
                           " \"cipher\": \"\", \"kdf\": \"scrypt\", \"version\": 1 }\n";
  auto env = parse_envelope(text);
  ASSERT_TRUE(env) << env.error();
  EXPECT_EQ(env->version, 1u);
  EXPECT_EQ(env->kdf, "scrypt");  // kept as read, never compared
  EXPECT_EQ(env->cipher, "");
  // The text lists pCost 4, tCost 3, mCost 65536. The expected order here is memory, time, lanes,
  // so this fails if values are taken by position instead of by key.
  EXPECT_EQ(env->kdf_params, (KdfParams{65536, 3, 4}));
  EXPECT_EQ(env->ciphertext, kSealed);
}

// Two ways lead to the same text: serialize_sealed takes the raw bytes directly, while the other
// path first builds an Envelope of base64 strings. A change to the key order, the number format or
// the encoding has to be made in both.
TEST(Envelope, SealedBytesAreWrittenAsTheEnvelopeWriterWrites) {
  const Salt salt = random_bytes();
  // Sealed lengths ending on each base64 remainder, empty included.
  for (std::size_t n : {0u, 16u, 17u, 18u, 3001u}) {
    std::vector<std::uint8_t> sealed(n);
    // The multiplier spreads the values, so a byte that is dropped, repeated or moved to a
    // neighbouring place shows up in the text.
    for (std::size_t i = 0; i < n; ++i) sealed[i] = static_cast<std::uint8_t>(i * 37 + 11);
    // Three bytes of 0xFB encode as "+/v7", so the nonce text holds both symbols outside letters
    // and digits. Both writers must leave the slash unescaped.
    std::vector<std::uint8_t> nonce(kNonceBytes, 0xFB);
    // Besides the default, this covers the shortest numbers and the largest 32-bit value,
    // 4294967295, whose ten digits need the most room.
    for (const KdfParams& p : {kDefaultKdf, KdfParams{8, 1, 1}, KdfParams{4294967295u, 7, 255}}) {
      EXPECT_EQ(serialize_sealed(salt, nonce, sealed, p),
                serialize_envelope(build_envelope(salt, nonce, sealed, p)).value())
          << n;
    }
  }
}

// Covers strings that cannot be taken as one plain run of the source text: the reader has to build
// the decoded value and then carry on with the next field.
TEST(Envelope, TextFieldsWithEscapesOrNonAsciiAreDecoded) {
  // Base64's "/" may be written escaped by another writer; the text is its decoded form.
  const std::string salt = std::string(42, 'A') + "/=";
  const std::string escaped = std::string(42, 'A') + "\\/=";
  const std::string kdf_text = R"(argon\u0032id \"\u00e9\" é)";
  auto env = parse_envelope(R"({"version":1,"kdf":")" + kdf_text +
                            R"(","cipher":"x","kdfParams":{"mCost":8,"tCost":1,"pCost":1},"salt":")" + escaped +
                            R"(","nonce":")" + kNonce + R"(","ciphertext":")" + kSealed + R"("})");
  ASSERT_TRUE(env) << env.error();
  EXPECT_EQ(env->salt, salt);
  EXPECT_EQ(env->kdf, "argon2id \"\xc3\xa9\" \xc3\xa9");
  EXPECT_EQ(env->ciphertext, kSealed);
  // A text cut short after a plain run is still refused.
  EXPECT_FALSE(parse_envelope(R"({"version":1,"kdf":"argon2id)"));
}

// Each text must fail to parse, and the message must begin with the given text. Where a row gives
// a full message without its line and column, the position may change without breaking the case.
TEST(Envelope, MalformedEnvelopesAreRefusedWithTheirStepText) {
  struct Case {
    std::string text;
    std::string error;  // the full text begins with this
  } cases[] = {
      {"", "parse envelope: EOF while parsing a value at line 1 column 0"},
      {"   ", "parse envelope: EOF"},
      {"[1]", "parse envelope: invalid type: sequence, expected struct Envelope"},
      {"null", "parse envelope: invalid type: null, expected struct Envelope"},
      {"not json", "parse envelope: "},
      {envelope_text() + "{}", "parse envelope: trailing characters"},
      {envelope_text() + " x", "parse envelope: trailing characters"},
      {R"({"version":1,"kdf":"argon2id","cipher":"x","kdfParams":{"mCost":8,"tCost":1,"pCost":1},"salt":")" + kSalt +
           R"(","ciphertext":")" + kSealed + R"("})",
       "parse envelope: missing field `nonce`"},
      {R"({"salt":"x",)" + envelope_text().substr(1), "parse envelope: duplicate field `salt`"},
      {envelope_text("-1"), "parse envelope: invalid value: integer `-1`, expected u32"},
      {envelope_text("1.0"), "parse envelope: invalid type: floating point `1.0`, expected u32"},
      {envelope_text("1e0"), "parse envelope: invalid type: floating point"},
      {envelope_text("\"1\""), "parse envelope: invalid type: string \"1\", expected u32"},
      {envelope_text("4294967296"), "parse envelope: invalid value: integer `4294967296`, expected u32"},
      {envelope_text("01"), "parse envelope: invalid number"},
      {envelope_text("1", "1"), ""},  // placeholder replaced below
      {envelope_text("1", kSalt, kNonce, kSealed, R"({"mCost":8,"tCost":1})"), "parse envelope: missing field `pCost`"},
      {envelope_text("1", kSalt, kNonce, kSealed, R"({"mCost":8,"tCost":1,"pCost":1,"pCost":1})"),
       "parse envelope: duplicate field `pCost`"},
      {envelope_text("1", kSalt, kNonce, kSealed, R"([8,1,1])"),
       "parse envelope: invalid type: sequence, expected struct KdfParams"},
      {envelope_text("1", kSalt, kNonce, kSealed, R"({"mCost":-8,"tCost":1,"pCost":1})"),
       "parse envelope: invalid value: integer `-8`, expected u32"},
      {R"({"Version":1,)" + envelope_text().substr(13), "parse envelope: missing field `version`"},
      {R"({"extra":[1,}, )" + envelope_text().substr(1), "parse envelope: "},
      {R"({"extra":)" + std::string(200, '[') + std::string(200, ']') + "," + envelope_text().substr(1),
       "parse envelope: recursion limit exceeded"},
      {R"({"extra":"\ud800",)" + envelope_text().substr(1), "parse envelope: lone leading surrogate"},
      {envelope_text().substr(0, 40), "parse envelope: EOF while parsing"},
      {"{\"version\":1,\"kdf\":\"a\x01\"}", "parse envelope: control character"},
  };
  // The index counts rows from 0 and points at the row marked as a placeholder. A row added or
  // removed above it shifts the target: the placeholder would then stay in the table, and as the
  // parser does not decode the salt, its text parses and the test stops at ASSERT_FALSE.
  cases[15] = {R"({"version":1,"kdf":7,)" + envelope_text().substr(27),
               "parse envelope: invalid type: integer `7`, expected a string"};
  for (const auto& c : cases) {
    auto env = parse_envelope(c.text);
    // Stops the test at a text that parses, since error() is read on the next line and there would
    // be none.
    ASSERT_FALSE(env) << c.text;
    EXPECT_EQ(env.error().rfind(c.error, 0), 0u) << c.text << "\n -> " << env.error();
  }
}

// Three failures of the file reader that a caller can tell apart: the file cannot be read, its
// bytes are not text, or it is empty.
TEST(Envelope, FileReaderSaysReadForMissingOrNonUtf8Files) {
  test::TempDataDir dir;
  auto missing = read_envelope(dir.root() / "nothing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().rfind("read: ", 0), 0u);
  // 0xE9 opens a three-byte UTF-8 sequence and nothing follows it, so the file as a whole is not
  // UTF-8 although everything before that byte is a well-formed envelope.
  test::spit(dir.root() / "latin1", envelope_text("1", kSalt, kNonce, kSealed) + "\xE9");
  auto bad = read_envelope(dir.root() / "latin1");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "error.vault.notAVaultFile");
  // An empty file gets its own message from the file reader. The parser given an empty text
  // answers with "parse envelope: EOF ..." instead.
  test::spit(dir.root() / "empty", "");
  EXPECT_EQ(read_envelope(dir.root() / "empty").error(), "error.vault.corrupted");
}

// Megabytes are encoded in pieces: the text must be the one a single pass
// makes, whatever the length's remainder.
TEST(Base64, LargeInputsEncodeAsOnePassDoes) {
  // The three lengths leave remainders 2, 0 and 1 when divided by 3, so the text ends with one, no
  // and two padding characters.
  for (std::size_t n : {std::size_t{512 * 1024}, std::size_t{512 * 1024 + 1}, std::size_t{2 * 1024 * 1024 + 2}}) {
    std::vector<std::uint8_t> bytes(n);
    // i * 37 alone repeats every 256 bytes. Adding i / 251 shifts the pattern as it goes, so
    // pieces joined in the wrong order would not pass unnoticed.
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + i / 251);
    std::string expected;
    // The step must stay a multiple of 3. 3000 bytes give exactly 4000 characters with no padding,
    // so the pieces can be joined; any other step would put "=" in the middle of the text.
    for (std::size_t at = 0; at < n; at += 3 * 1000) {
      expected += base64_encode(std::span(bytes).subspan(at, std::min<std::size_t>(3 * 1000, n - at)));
    }
    EXPECT_EQ(base64_encode(bytes), expected) << n;
    auto back = base64_decode(expected);
    ASSERT_TRUE(back);
    // The form of std::equal with both ends also compares the lengths, so a decoded result that is
    // too short or too long fails.
    EXPECT_TRUE(std::equal(back->span().begin(), back->span().end(), bytes.begin(), bytes.end())) << n;
  }
}

// A sealed vault's text is checked in blocks: every byte value, anywhere in
// a long text (in a block, on its edges, in the tail past the last block),
// is judged and described exactly as the decoder judges it.
TEST(Base64, LongTextsAreCheckedAsTheDecoderReadsThem) {
  // 3000 bytes encode to 4000 characters without padding, so each position tried below holds an
  // ordinary symbol before it is replaced.
  std::vector<std::uint8_t> bytes(3 * 1000);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + i / 251);
  const std::string good = base64_encode(bytes);
  ASSERT_EQ(base64_decoded_size(good).value(), bytes.size());
  // 63 and 64 lie on either side of a 64-character boundary, 1001 is well inside the text, and the
  // last three are positions 3930, 3991 and 3999, near and at the end.
  for (std::size_t at : {std::size_t{0}, std::size_t{63}, std::size_t{64}, std::size_t{1001}, good.size() - 70,
                         good.size() - 9, good.size() - 1}) {
    // All 256 values are tried, so the original symbol, other valid symbols, "=" and bytes above
    // 127 each take the place once. No outcome is written down: the decoder's own answer is what
    // the size check has to match, error text included.
    for (int c = 0; c < 256; ++c) {
      std::string text = good;
      text[at] = static_cast<char>(c);
      auto decoded = base64_decode(text);
      auto size = base64_decoded_size(text);
      ASSERT_EQ(size.ok(), decoded.ok()) << at << " " << c;
      if (size) {
        EXPECT_EQ(*size, decoded->size()) << at << " " << c;
      } else {
        EXPECT_EQ(size.error(), decoded.error()) << at << " " << c;
      }
    }
  }
}

TEST(Base64, IsStrictStandardAndPadded) {
  // The last member has two uses: the decoded bytes where ok is true, otherwise the exact error
  // text.
  struct Case {
    std::string text;
    bool ok;
    std::string bytes_or_error;
  } cases[] = {
      {"", true, ""},
      {"Zg==", true, "f"},
      {"Zm8=", true, "fo"},
      {"Zm9v", true, "foo"},
      {"+/+/", true, "\xfb\xff\xbf"},
      {"Zg", false, "Invalid padding"},
      {"Zm8", false, "Invalid padding"},
      {"Zg=", false, "Invalid padding"},
      {"Zg===", false, "Invalid padding"},
      {"Zm9v====", false, "Invalid padding"},
      {"Z", false, "Invalid input length."},
      {"Zh==", false, "Invalid last symbol 104, offset 1."},
      {"Zm9=", false, "Invalid last symbol 57, offset 2."},
      {"Zm 9v", false, "Invalid symbol 32, offset 2."},
      {"Zm9v\n", false, "Invalid symbol 10, offset 4."},
      {"-_-_", false, "Invalid symbol 45, offset 0."},
      {"Zg==Zg==", false, "Invalid symbol 61, offset 2."},
      {"Z=g=", false, "Invalid symbol 61, offset 1."},
      {"Zm9vZm*vZm9v", false, "Invalid symbol 42, offset 6."},
  };
  for (const auto& c : cases) {
    auto r = base64_decode(c.text);
    // The check without decoding agrees with the decoder, case by case.
    auto size = base64_decoded_size(c.text);
    EXPECT_EQ(r.ok(), c.ok) << c.text;
    EXPECT_EQ(size.ok(), c.ok) << c.text;
    if (r) {
      EXPECT_EQ(std::string(r->view()), c.bytes_or_error) << c.text;
      // An accepted text is the one the encoder would write. That is why "Zh==" is refused: the
      // "h" carries a set bit beyond the single byte, and encoding that byte again would give
      // "Zg==".
      EXPECT_EQ(base64_encode(r->span()), c.text);
      if (size) {
        EXPECT_EQ(*size, r->size()) << c.text;
      }
    } else {
      EXPECT_EQ(r.error(), c.bytes_or_error) << c.text;
      // A check that wrongly succeeds has already been reported by the ok comparison above; the
      // guard keeps error() from being read on a success.
      if (!size) {
        EXPECT_EQ(size.error(), c.bytes_or_error) << c.text;
      }
    }
  }
}

// The number of replacements matters as much as their place. A lead byte with valid continuations
// is one unit, so F0 9F 94 cut short gives one replacement, while in ED A0 80 the A0 cannot follow
// ED, and each of the three bytes gives its own.
TEST(LossyUtf8, EachMaximalIllFormedSubpartBecomesOneReplacement) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    const char* name;
    std::string in, out;
  } cases[] = {
      {"empty", "", ""},
      {"ascii and nul", std::string("a\0b", 3), std::string("a\0b", 3)},
      {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x94\x91", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x94\x91"},
      {"stray continuation",
       "a\x80"
       "b",
       "a" + fffd + "b"},
      {"lead bytes never valid", "\xC0\xC1\xF5\xFF", fffd + fffd + fffd + fffd},
      {"overlong two-byte", "\xC0\xAF", fffd + fffd},
      {"overlong three-byte", "\xE0\x80\x80", fffd + fffd + fffd},
      {"surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
      {"last before the surrogates", "\xED\x9F\xBF", "\xED\x9F\xBF"},
      {"overlong four-byte", "\xF0\x8F\xBF\xBF", fffd + fffd + fffd + fffd},
      {"above U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
      {"U+10FFFF", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"cut sequence counts once",
       "a\xF0\x9F\x94"
       "b",
       "a" + fffd + "b"},
      {"cut at the end", "end\xE2\x82", "end" + fffd},
      {"lead then a new lead", "\xE2\xC3\xA9", fffd + "\xC3\xA9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The output starts with text in it, which shows that the function appends and leaves what was
    // there alone.
    std::string out = "x";
    append_lossy_utf8(out, c.in);
    EXPECT_EQ(out, "x" + c.out);
  }
  // Every text of up to two bytes: valid text comes back as it is, and what
  // comes back is always valid.
  for (int a = 0; a < 256; ++a) {
    // -1 stands for no second byte, so the inner loop covers the one-byte text and then the 256
    // two-byte ones.
    for (int b = -1; b < 256; ++b) {
      std::string in(1, static_cast<char>(a));
      if (b >= 0) in.push_back(static_cast<char>(b));
      std::string out;
      append_lossy_utf8(out, in);
      ASSERT_TRUE(valid_utf8(out)) << a << ' ' << b;
      // Holds in both directions: valid text must come back unchanged, and ill-formed text must
      // come back changed.
      ASSERT_EQ(out == in, valid_utf8(in)) << a << ' ' << b;
    }
  }
}

TEST(HexValue, DigitsOfEitherCaseAndNothingElse) {
  const std::string lower = "0123456789abcdef", upper = "0123456789ABCDEF";
  for (int i = 0; i < 256; ++i) {
    // Where char is signed, values from 128 up turn negative here, so hex_value must cope with
    // them as well.
    const char c = static_cast<char>(i);
    // The position in either string is the digit's value: "b" and "B" are both at 11. Decimal
    // digits are found in the lower-case string first and stand at the same place in both.
    const auto at = lower.find(c) != std::string::npos ? lower.find(c) : upper.find(c);
    EXPECT_EQ(hex_value(c), at == std::string::npos ? -1 : static_cast<int>(at)) << i;
  }
}

// The structural check works in a fixed order, which the rows with two faults pin down: a 31-byte
// salt beside a nonce of "A" reports the nonce's base64, because both texts are decoded before
// either length is judged. Key derivation parameters are not part of it, so a pCost of 0 passes.
TEST(Envelope, ByteFieldsAndTheStructuralCheck) {
  struct Case {
    std::string text;
    std::string validate;  // empty: passes
    std::string salt;      // salt_bytes: empty passes
  } cases[] = {
      {envelope_text(), "", ""},
      {envelope_text("2"), "error.vault.unsupportedVersion|version=2", ""},
      {envelope_text("0"), "error.vault.unsupportedVersion|version=0", ""},
      {envelope_text("1", b64_of(31)), "error.vault.corrupted", "error.vault.corrupted"},
      {envelope_text("1", b64_of(33)), "error.vault.corrupted", "error.vault.corrupted"},
      {envelope_text("1", kSalt.substr(0, 43)), "salt b64: Invalid padding", "salt b64: Invalid padding"},
      {envelope_text("1", kSalt, b64_of(23)), "error.vault.corrupted", ""},
      {envelope_text("1", kSalt, b64_of(25)), "error.vault.corrupted", ""},
      {envelope_text("1", b64_of(31), "A"), "nonce b64: Invalid input length.", "error.vault.corrupted"},
      {envelope_text("1", kSalt, kNonce, b64_of(15)), "error.vault.corrupted", ""},
      {envelope_text("1", kSalt, kNonce, "A"), "ciphertext b64: Invalid input length.", ""},
      {envelope_text("1", kSalt, kNonce, kSealed, R"({"mCost":19456,"tCost":2,"pCost":0})"), "", ""},
  };
  for (const auto& c : cases) {
    auto v = validate_envelope_bytes(c.text);
    EXPECT_EQ(v ? std::string() : v.error(), c.validate) << c.text;
    auto env = parse_envelope(c.text);
    ASSERT_TRUE(env) << c.text;
    // salt_bytes looks at the salt alone. An envelope with version 2 or a bad nonce still gives
    // its salt, which is why the two expected columns differ.
    auto s = env->salt_bytes();
    EXPECT_EQ(s ? std::string() : s.error(), c.salt) << c.text;
  }
  EXPECT_EQ(validate_envelope_bytes("{").error().rfind("parse envelope: ", 0), 0u);

  // The check made in place (no copy of the sealed text) says what the check
  // of a decoded copy says, for escaped, damaged and megabyte-long fields.
  const std::string big = b64_of(3 * 1024 * 1024);
  // Replaces one character at a share of the length: 0.1 of the 4194304 characters is position
  // 419430. The share must stay below 1, or the index falls outside the text.
  const auto damaged_at = [&](double share, char c) {
    std::string t = big;
    t[static_cast<std::size_t>(share * static_cast<double>(t.size()))] = c;
    return t;
  };
  std::string escaped = big;
  // Bytes of 7 encode as "BwcH" over and over, which holds no slash, so the first "B" is replaced.
  // Once unescaped the text begins "/wcH", still valid base64 of the same length, but it can no
  // longer be checked as one plain run.
  escaped.replace(escaped.find('/') == std::string::npos ? 0 : escaped.find('/'), 1, "\\/");
  const std::string in_place_cases[] = {
      envelope_text("1", kSalt, kNonce, big),
      envelope_text("1", kSalt, kNonce, escaped),
      envelope_text("1", kSalt, kNonce, damaged_at(0.1, '*')),
      envelope_text("1", kSalt, kNonce, damaged_at(0.9, '*')),
      envelope_text("1", kSalt, kNonce, damaged_at(0.6, '\x01')),
      envelope_text("1", kSalt, kNonce, damaged_at(0.6, '\xC3')),
      envelope_text("1", kSalt, kNonce, big + "="),
      envelope_text("1", kSalt + "\\u0041", kNonce, big),
      envelope_text("1", kSalt, kNonce, "QUJD\\u0044"),
      envelope_text() + R"(,"ciphertext":"")",
      envelope_text().substr(0, 200),
      R"({"ciphertext":")" + kSealed + R"(","ciphertext":")" + kSealed + R"("})",
  };
  for (const auto& text : in_place_cases) {
    auto in_place = validate_envelope_bytes(text);
    std::string copied;
    // This chain spells out the order the in-place check has to follow: parsing, version, the
    // salt's base64, the nonce's base64, both lengths, then the sealed text's base64 and its
    // minimum length. A change to the order in one place needs the same change in the other.
    if (auto env = parse_envelope(text); !env) {
      copied = env.error();
    } else if (env->version != 1) {
      // A label, not the real message. No text in the list parses with another version, so it is
      // not compared; a case that did would need the full unsupportedVersion text here.
      copied = "version";
    } else if (auto salt = base64_decoded_size(env->salt); !salt) {
      copied = "salt b64: " + salt.error();
    } else if (auto nonce = base64_decoded_size(env->nonce); !nonce) {
      copied = "nonce b64: " + nonce.error();
    } else if (*salt != kSaltBytes || *nonce != kNonceBytes) {
      copied = "error.vault.corrupted";
    } else if (auto sealed = base64_decoded_size(env->ciphertext); !sealed) {
      copied = "ciphertext b64: " + sealed.error();
    } else if (*sealed < kTagBytes) {
      copied = "error.vault.corrupted";
    }
    // The text is cut to 300 characters in the message because some of the cases run to megabytes.
    EXPECT_EQ(in_place ? std::string() : in_place.error(), copied) << text.substr(0, 300);
  }

  // A 23-byte nonce passes the decoder and is refused when opening, even with the right key.
  const Salt salt = random_bytes();
  const Key key = weak_key("pw", salt);
  auto sealed = encrypt(key, as_bytes("{}"));
  // The nonce and ciphertext belong to this key, so with the nonce left alone the value would
  // open. The refusal below thus comes from the shortened nonce.
  Envelope env = build_envelope(salt, sealed->nonce, sealed->ciphertext, kDefaultKdf);
  env.nonce = b64_of(23);
  auto parts = env.nonce_and_ciphertext();
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->nonce.size(), 23u);
  EXPECT_EQ(decrypt_envelope_value(env, key).error(), "error.vault.corrupted");
}

TEST(KeyDerivation, ParameterChecksInTheirOrder) {
  const Salt salt{};
  // Rows with several faults fix the order of the checks: too little memory, too few passes, no
  // lanes, too many lanes, too much memory. Each lane needs 8 KiB, so 16 KiB is too small for 3
  // lanes (24), while 64 KiB is just enough for 8. The row with 1u << 24 lanes needs 134217728
  // KiB, which its memory value covers, so it gets as far as the lane limit.
  struct Case {
    KdfParams p;
    std::string error;  // empty: derives
  } cases[] = {
      {{8, 1, 1}, ""},
      {{7, 1, 1}, "argon2 params: memory cost is too small"},
      {{16, 1, 3}, "argon2 params: memory cost is too small"},
      {{7, 0, 0}, "argon2 params: memory cost is too small"},
      {{19456, 0, 1}, "argon2 params: time cost is too small"},
      {{19456, 0, 0}, "argon2 params: time cost is too small"},
      {{19456, 2, 0}, "argon2 params: not enough threads"},
      {{0xFFFFFFFFu, 1, 1u << 24}, "argon2 params: too many threads"},
      {{0xFFFFFFFFu, 1, 1}, "argon2 params: memory cost is too large"},
      {{64, 1, 8}, ""},  // several lanes
  };
  for (const auto& c : cases) {
    auto k = derive_key(as_bytes("password"), salt, c.p);
    EXPECT_EQ(k ? std::string() : k.error(), c.error) << c.p.m_cost << "/" << c.p.t_cost << "/" << c.p.p_cost;
  }
  // A salt below the algorithm's minimum is the algorithm's own fault.
  const std::uint8_t short_salt[4] = {};
  EXPECT_EQ(derive_key(as_bytes("password"), short_salt, {8, 1, 1}).error().rfind("argon2 derive: ", 0), 0u);
  // The limit is counted in KiB, hence the factor 1024 before it is compared with half of the
  // machine's physical memory in bytes.
  EXPECT_LE(memory_cost_limit_kib() * 1024, static_cast<std::uint64_t>(::sysconf(_SC_PHYS_PAGES)) *
                                                static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)) / 2);
}

TEST(KeyDerivation, IsArgon2idAndDependsOnEveryInput) {
  // The reference implementation's test vector: argon2id v19, t=2, m=2^16, p=1.
  const std::string salt8 = "somesalt";
  auto ref = derive_key(as_bytes("password"), as_bytes(salt8), {65536, 2, 1});
  ASSERT_TRUE(ref);
  std::string hex;
  // Two hex digits and the terminating zero that snprintf writes.
  char buf[3];
  for (std::size_t i = 0; i < Key::size(); ++i) {
    std::snprintf(buf, sizeof buf, "%02x", ref->data()[i]);
    hex += buf;
  }
  EXPECT_EQ(hex, "09316115d5cf24ed5a15a31a3ba326e5cf32edc24702987c02b6566f61913cf7");

  Salt salt{};
  const KdfParams p{8, 1, 1};
  const Key base = derive_key(as_bytes("p\xC3\xA9"), salt, p).value();  // precomposed é
  EXPECT_TRUE(derive_key(as_bytes("p\xC3\xA9"), salt, p)->equals(base));
  // Both passwords look the same on screen, but their bytes differ and so do the keys. Derivation
  // works on the bytes as given, so any normalising has to happen before the call, and changing it
  // would lock out existing passwords.
  EXPECT_FALSE(derive_key(as_bytes("pe\xCC\x81"), salt, p)->equals(base));  // e + combining accent
  EXPECT_FALSE(derive_key(as_bytes("q\xC3\xA9"), salt, p)->equals(base));
  // Each set is meant to vary one cost. The one with two lanes has to raise the memory too, as two
  // lanes need at least 16 KiB and 8 would be refused.
  for (const KdfParams& q : {KdfParams{9, 1, 1}, KdfParams{8, 2, 1}, KdfParams{16, 1, 2}}) {
    EXPECT_FALSE(derive_key(as_bytes("p\xC3\xA9"), salt, q)->equals(base));
  }
  // Changes the last of the 32 salt bytes, so a derivation that used just the front of the salt
  // would fail here.
  salt[31] = 1;
  EXPECT_FALSE(derive_key(as_bytes("p\xC3\xA9"), salt, p)->equals(base));
  EXPECT_TRUE(derive_key(as_bytes(""), salt, p));  // no length rule at this level
}

TEST(Sealing, FreshNoncesTagAndTamperDetection) {
  const Salt salt = random_bytes();
  const Key key = weak_key("right", salt);
  const std::string payload = R"({"entries":[{"password":"hunter2"}],"settings":{}})";
  auto a = encrypt(key, as_bytes(payload));
  auto b = encrypt(key, as_bytes(payload));
  ASSERT_TRUE(a && b);
  // The same key and payload sealed twice must not share a nonce: under one key, a repeated nonce
  // would repeat the keystream.
  EXPECT_NE(a->nonce, b->nonce);
  EXPECT_NE(a->ciphertext, b->ciphertext);
  EXPECT_EQ(a->ciphertext.size(), payload.size() + 16);
  EXPECT_EQ(decrypt(key, a->nonce, a->ciphertext)->view(), payload);

  // A step of 7 bits is shorter than a byte, so no byte is skipped, and the bit within the byte
  // moves on each time: bit 0 of byte 0, bit 7 of byte 0, bit 6 of byte 1, bit 5 of byte 2. The
  // run reaches into the 16 tag bytes at the end.
  for (std::size_t bit = 0; bit < a->ciphertext.size() * 8; bit += 7) {
    auto flipped = a->ciphertext;
    flipped[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    EXPECT_EQ(decrypt(key, a->nonce, flipped).error(), "error.vault.incorrectMasterOrCorrupted") << bit;
  }
  EXPECT_EQ(decrypt(weak_key("wrong", salt), a->nonce, a->ciphertext).error(),
            "error.vault.incorrectMasterOrCorrupted");
  // A nonce of the wrong length is reported as corruption, since no key could help. A ciphertext
  // shorter than the tag, on the next line, gets the same answer as a wrong password.
  EXPECT_EQ(decrypt(key, std::span(a->nonce).first(23), a->ciphertext).error(), "error.vault.corrupted");
  EXPECT_EQ(decrypt(key, a->nonce, std::span(a->ciphertext).first(15)).error(),
            "error.vault.incorrectMasterOrCorrupted");

  auto empty = encrypt(key, {});
  ASSERT_TRUE(empty);
  // Nothing sealed still leaves the 16-byte tag, so an empty payload is authenticated like any
  // other and opens to an empty result.
  EXPECT_EQ(empty->ciphertext.size(), 16u);
  auto opened = decrypt(key, empty->nonce, empty->ciphertext);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->empty());
}

// Large payloads are opened on several threads: the result must be the
// one-call construction's, whatever the length, and a flipped byte, nonce or
// key must still refuse them.
TEST(Sealing, LargePayloadsOpenAsSmallOnesDo) {
  const Salt salt = random_bytes();
  const Key key = weak_key("right", salt);
  for (std::size_t n : {std::size_t{512 * 1024}, std::size_t{512 * 1024 + 1}, std::size_t{3 * 1024 * 1024 + 37}}) {
    std::vector<std::uint8_t> plain(n);
    for (std::size_t i = 0; i < n; ++i) plain[i] = static_cast<std::uint8_t>(i * 131 + i / 977);
    auto sealed = encrypt(key, plain);
    ASSERT_TRUE(sealed);
    std::vector<std::uint8_t> expected(n);
    unsigned long long len = 0;
    // libsodium's own call gives the reference result, independent of decrypt. Arguments here must
    // match how encrypt seals: no additional data, and the tag at the end of the ciphertext.
    ASSERT_EQ(crypto_aead_xchacha20poly1305_ietf_decrypt(expected.data(), &len, nullptr, sealed->ciphertext.data(),
                                                         sealed->ciphertext.size(), nullptr, 0, sealed->nonce.data(),
                                                         key.data()),
              0);
    auto opened = decrypt(key, sealed->nonce, sealed->ciphertext);
    ASSERT_TRUE(opened) << n;
    ASSERT_TRUE(std::equal(opened->span().begin(), opened->span().end(), plain.begin(), plain.end())) << n;
    ASSERT_EQ(expected, plain);

    // The ciphertext is n + 16 bytes long. The first three places fall in the payload, n is the
    // first byte of the tag and n + 15 its last.
    for (std::size_t at : {std::size_t{0}, n / 3, n - 1, n, n + 15}) {
      auto flipped = sealed->ciphertext;
      flipped[at] ^= 0x20;
      EXPECT_EQ(decrypt(key, sealed->nonce, flipped).error(), "error.vault.incorrectMasterOrCorrupted")
          << n << " " << at;
    }
    auto other_nonce = sealed->nonce;
    // The last nonce byte. XChaCha20 derives its subkey from the first 16 bytes and uses the final
    // 8 in the stream itself, so this checks that the tail of the nonce is not ignored.
    other_nonce[23] ^= 1;
    EXPECT_EQ(decrypt(key, other_nonce, sealed->ciphertext).error(), "error.vault.incorrectMasterOrCorrupted");
    EXPECT_EQ(decrypt(weak_key("wrong", salt), sealed->nonce, sealed->ciphertext).error(),
              "error.vault.incorrectMasterOrCorrupted");
  }
}

// peek_key_inputs gives the salt and the cost from the front of the text, which is enough to
// derive a key before the rest has been read. It succeeds on text cut off before the nonce, so a
// result says nothing about whether the envelope is valid.
TEST(Envelope, HeadGivesTheKeyInputsOnlyWhereTheyStandBeforeTheSealedBytes) {
  const Salt salt = random_bytes();
  const std::uint8_t nonce[24] = {};
  const std::uint8_t sealed[40] = {};
  const KdfParams params{65536, 3, 1};
  const std::string ours = serialize_sealed(salt, nonce, sealed, params);
  auto head = peek_key_inputs(ours);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->salt, salt);
  EXPECT_EQ(head->params, params);
  // Read no further than needed: whatever follows the two is not looked at.
  EXPECT_TRUE(peek_key_inputs(ours.substr(0, ours.find("\"nonce\""))));

  const std::string b64 = base64_encode(salt);
  // In turn: the sealed text stands before the two fields, the salt decodes to 3 bytes instead of
  // 32, two of the three costs are absent, the top level is an array, and the text is empty. Each
  // gives no result.
  for (const std::string& text : {
           std::string("{\"ciphertext\":\"AAAA\",\"salt\":\"") + b64 +
               "\",\"kdfParams\":{\"mCost\":8,\"tCost\":1,\"pCost\":1}}",
           std::string("{\"salt\":\"AAAA\",\"kdfParams\":{\"mCost\":8,\"tCost\":1,\"pCost\":1}}"),
           std::string("{\"salt\":\"") + b64 + "\",\"kdfParams\":{\"mCost\":8}}",
           std::string("[\"salt\"]"),
           std::string(""),
       }) {
    EXPECT_FALSE(peek_key_inputs(text)) << text;
  }
}

// Costs are judged one by one, and a surplus in one does not make up for a shortfall in another:
// 1048576 KiB with a single pass is rewritten, while 65536 KiB with three passes is kept. Stronger
// stored values are thus not lowered to the default.
TEST(Sealing, UpgradeDecisions) {
  struct Case {
    KdfParams stored;
    bool rewrite;
  } cases[] = {
      {{19456, 2, 1}, false}, {{19455, 2, 1}, true}, {{1048576, 1, 1}, true}, {{65536, 1, 4}, true},
      {{65536, 3, 1}, false}, {{19456, 2, 0}, true}, {{19456, 1, 8}, true},   {{1u << 30, 9, 4}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(needs_upgrade(c.stored), c.rewrite)
        << c.stored.m_cost << "/" << c.stored.t_cost << "/" << c.stored.p_cost;
  }
}

TEST(PayloadJson, ReaderAndWriterRoundTripSortedAndCompact) {
  auto v = parse_json(R"( {"b":[1,-2,3.5,1e3,true,null,"t\u00e9\n\"\\\/"],"a":{"z":{},"y":[]},"a2":"\ud83d\ude00"} )");
  ASSERT_TRUE(v) << v.error();
  SecretBytes out;
  ASSERT_TRUE(write_json(*v, out));
  // 1e3 comes back as 1000.0: a number read as floating point keeps a fraction on writing, so
  // reading it again does not turn it into an integer.
  EXPECT_EQ(out.view(),
            "{\"a\":{\"y\":[],\"z\":{}},\"a2\":\"\xF0\x9F\x98\x80\",\"b\":[1,-2,3.5,1000.0,true,null,"
            "\"t\xC3\xA9\\n\\\"\\\\/\"]}");
  EXPECT_EQ(parse_json(R"({"k":1,"k":2})")->at("k"), 2);  // the last one wins
  for (const char* bad : {"", "{", "[1,]", "{\"a\":1,}", "{} {}", "nul", "\"\\x\"", "1.", "-", "{1:2}", "\"\xFF\""}) {
    EXPECT_FALSE(parse_json(bad)) << bad;
  }
  SecretBytes ctl;
  ASSERT_TRUE(write_json(nlohmann::json(std::string("a\x01\x1f", 3)), ctl));
  EXPECT_EQ(ctl.view(), R"("a\u0001\u001f")");
  SecretBytes bad;
  // C3 opens a two-byte sequence that never ends. The writer reports failure for such a string, so
  // the caller has to check the result before using the output.
  EXPECT_FALSE(write_json(nlohmann::json(std::string("\xC3")), bad));
}

}  // namespace vault_format_test
