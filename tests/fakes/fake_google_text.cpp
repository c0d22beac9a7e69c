// The loopback Google's wire text (fake_google_parts.hpp): the multipart
// framing, form encoding, the PKCE digest, JSON answers and Drive's times.
#include <openssl/evp.h>

#include <ctime>
#include <stdexcept>

#include "fakes/fake_google_parts.hpp"

namespace fake_google::detail {

// Ends on the blank line that closes the second part's headers, so the file's bytes follow
// directly and multipart_tail comes after them.
std::string multipart_head() {
  std::string b(kBoundary);
  return "--" + b + "\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n" + std::string(kMetadata) + "\r\n--" +
         b + "\r\nContent-Type: application/octet-stream\r\n\r\n";
}

// The leading CRLF belongs to the delimiter, not to the content, so content without a final
// newline still ends exactly where it should.
std::string multipart_tail() { return "\r\n--" + std::string(kBoundary) + "--\r\n"; }

// Returns -1 for anything but a hex digit, which percent_decode uses to tell a real escape from a
// stray "%".
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// As an HTML form writes it: letters, digits and "*-._" stay, a blank is "+".
std::string form_encode(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that a byte of 0x80 or more gives table indexes from 0 to 15 below. Each byte is
  // escaped by itself: "/" is 0x2F and becomes "%2F".
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Percent escapes decoded once; `plus` also turns "+" into a blank (forms).
std::string percent_decode(std::string_view s, bool plus) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // Needs two characters after the "%". A cut-off or malformed escape is copied as it stands:
    // "%4" stays "%4", while "%41" becomes "A".
    if (s[i] == '%' && i + 2 < s.size()) {
      int h = hex_value(s[i + 1]), l = hex_value(s[i + 2]);
      if (h >= 0 && l >= 0) {
        out += static_cast<char>(h * 16 + l);
        // With the loop's own step this passes the whole escape, so decoded text is not decoded
        // again: "%2541" gives "%41".
        i += 2;
        continue;
      }
    }
    out += plus && s[i] == '+' ? ' ' : s[i];
  }
  return out;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Splits at "&" and the first "=" before decoding, so an escaped separator stays inside its value:
// "a=b%26c&d" gives ("a", "b&c") and ("d", ""). Order and repeated keys are kept; empty text gives
// no pairs.
Pairs form_pairs(std::string_view text) {
  Pairs out;
  if (text.empty()) return out;
  size_t pos = 0;
  for (;;) {
    size_t amp = text.find('&', pos);
    std::string_view pair = text.substr(pos, amp == std::string_view::npos ? std::string_view::npos : amp - pos);
    size_t eq = pair.find('=');
    out.emplace_back(percent_decode(pair.substr(0, eq), true),
                     eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1), true));
    if (amp == std::string_view::npos) break;
    pos = amp + 1;
  }
  return out;
}

// Writes form_encode's spelling with "=" after every key, so text that went through form_pairs
// comes back in one uniform form: "a=%2f&b" becomes "a=%2F&b=".
std::string form_text(const Pairs& pairs) {
  std::string out;
  for (const auto& [k, v] : pairs) {
    if (!out.empty()) out += '&';
    out += form_encode(k) + "=" + form_encode(v);
  }
  return out;
}

// Keeps the order and any repeats, so one string comparison covers which keys came and in what
// order; kAuthKeys is written in this form.
std::string keys_of(const Pairs& pairs) {
  std::string out;
  for (const auto& [k, v] : pairs) out += (out.empty() ? "" : ",") + k;
  return out;
}

// The first match wins. Null means the key is absent, unlike a pointer to an empty value. The
// pointer leads into `pairs` and is valid only while that vector lives unchanged.
const std::string* value_of(const Pairs& pairs, std::string_view key) {
  for (const auto& [k, v] : pairs)
    if (k == key) return &v;
  return nullptr;
}

// Base64 with "-" and "_" as the last two letters and no "=" padding. Three bytes make four
// letters; one left over makes two, two make three. The single byte 0xFF gives "_w".
std::string base64url(const unsigned char* data, size_t n) {
  static constexpr char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  size_t i = 0;
  for (; i + 2 < n; i += 3) {
    unsigned v = data[i] << 16 | data[i + 1] << 8 | data[i + 2];
    for (int s = 18; s >= 0; s -= 6) out += k[(v >> s) & 63];
  }
  if (i + 1 == n) {
    unsigned v = data[i] << 16;
    out += k[(v >> 18) & 63];
    out += k[(v >> 12) & 63];
  } else if (i + 2 == n) {
    unsigned v = data[i] << 16 | data[i + 1] << 8;
    out += k[(v >> 18) & 63];
    out += k[(v >> 12) & 63];
    out += k[(v >> 6) & 63];
  }
  return out;
}

// The PKCE S256 challenge of a verifier. The digest has 32 bytes, so the text has 43 letters: 40
// from ten full groups and 3 from the last two bytes.
std::string s256(std::string_view verifier) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_Digest(verifier.data(), verifier.size(), digest, &n, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("fake_google: sha256");
  return base64url(digest, n);
}

// With `letters_digits` false only the characters in `allowed_extra` pass. Empty text passes too,
// so a caller that needs a value must check the length itself.
bool all_of_set(std::string_view s, std::string_view allowed_extra, bool letters_digits) {
  for (char c : s) {
    bool ok = letters_digits && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
    if (!ok && allowed_extra.find(c) == std::string_view::npos) return false;
  }
  return true;
}

// Empty text passes here as well, and capital A to F do not.
bool lower_hex(std::string_view s) {
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// The listing as Drive writes it: two-space indented JSON.
Reply json_reply(int status, const ojson& body) {
  // The ordered JSON type keeps keys in the order they were inserted, so the body's text is the
  // same each time.
  Reply r = fake_web::bytes(body.dump(2) + "\n", "application/json; charset=UTF-8");
  r.status = status;
  return r;
}

Reply oauth_error(int status, std::string error, std::string description) {
  return json_reply(status, ojson{{"error", std::move(error)}, {"error_description", std::move(description)}});
}

Reply unauthorized() {
  ojson body{{"error",
              {{"code", 401},
               {"message", "Request had invalid authentication credentials."},
               {"errors", ojson::array({{{"message", "Invalid Credentials"},
                                         {"domain", "global"},
                                         {"reason", "authError"},
                                         {"location", "Authorization"},
                                         {"locationType", "header"}}})},
               {"status", "UNAUTHENTICATED"}}}};
  Reply r = json_reply(401, body);
  r.headers.emplace_back("WWW-Authenticate", "Bearer realm=\"https://accounts.google.com/\", error=\"invalid_token\"");
  return r;
}

// The time text of `ms` milliseconds after the epoch, as Drive writes it.
std::string rfc3339(std::int64_t ms) {
  // Whole seconds go through gmtime_r and the remainder is printed as three digits: 61005 gives 61
  // seconds and a text ending in "01:01.005Z".
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
  return buf;
}

// Impl starts its clock 1001 ms before this, so the first next_time gives exactly this moment,
// ending in "10:00:00.123Z", and the second ends in "10:00:01.124Z". Seconds and milliseconds both
// move.
std::int64_t first_time_ms() {
  std::tm tm{};
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = 11;
  tm.tm_mday = 16;
  tm.tm_hour = 10;
  // timegm reads the fields as UTC, so the machine's time zone does not shift the result.
  return static_cast<std::int64_t>(timegm(&tm)) * 1000 + 123;
}

}  // namespace fake_google::detail
