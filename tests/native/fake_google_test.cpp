// The loopback Google the Drive tests stand on, driven with plain libcurl:
// the file calls keep state, both grants hand out tokens that work, the
// sign-in redirect carries a code the verifier must match, and every
// departure from the expected wire form is written down.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cctype>
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "fakes/fake_google.hpp"

// Requests are written with designated initializers naming only what differs.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using C = fake_google::Call;
using fake_google::FakeGoogle;
using nlohmann::json;
using namespace std::chrono_literals;

// The fake compares this query as sent, not as decoded: the keys come in the order spaces, fields,
// q, with spaces written as "+" and the parentheses, comma, "=" and quotes as percent escapes. The
// cases further down with another order, or with %20 for a space, mean the same and are still
// answered 400.
constexpr char kListQuery[] = "spaces=appDataFolder&fields=files%28id%2CmodifiedTime%29&q=name+%3D+%27vault.kelvo%27";
// Written into the multipart body three times and named in the Content-Type header of the create
// call; the two must agree. Its length also enters the 243 bytes of framing that the round-trip
// test expects.
constexpr char kBoundary[] = "kelvo_gdrive_boundary_x7f2k9";

// What came back from one exchange. A transport failure shows in code while status stays 0 if no
// status line arrived, so tests of dropped connections look at code and tests of refusals look at
// status.
struct Answer {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  std::string head;
  std::string location;
  // Throws if the body is not JSON, an empty one included, so tests that may get a bare answer
  // check the status first.
  json parsed() const { return json::parse(body); }
};

// One request to send. What is left at its default is not sent at all, so a test can leave out a
// header or a body as well as write a wrong one.
struct Call_ {
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers;
  // A body that is present makes the request a POST, even when it holds no bytes; nullopt sends
  // none.
  std::optional<std::string> body;
  std::optional<std::string> user_agent;
  // The whole exchange's limit, for a test of a stall; 0: none. Any call is
  // cut once a minute passes without a byte, so a stalled fake ends the test
  // while a slow machine does not (a 16 MiB upload outlasted 10 s at load 60).
  long timeout_ms = 0;
};

// Serves for both the body and the header lines. It appends by length, so NUL bytes survive, and
// it must return the full count, since libcurl takes any other number as a write error and ends
// the transfer.
size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// Performs one exchange on a handle of its own, so no connection, header or option carries over
// from an earlier call. Nothing is asserted here: failures are returned in the answer, because
// several tests expect them.
Answer send(const FakeGoogle& g, const Call_& c) {
  CURL* h = curl_easy_init();
  Answer a;
  curl_blob ca{const_cast<char*>(g.ca_pem().data()), g.ca_pem().size(), CURL_BLOB_COPY};
  // The fake's certificate is the trust root for this handle, passed from memory, so verification
  // stays on and no system store has to know it.
  curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &ca);
  curl_easy_setopt(h, CURLOPT_URL, c.url.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &a.body);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &a.head);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, c.timeout_ms);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 60L);
  // Keeps libcurl from using signals for its time limits; a signal would act on the whole test
  // process, not just this transfer.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // libcurl sends no User-Agent unless told to, which is the form the fake expects; setting one is
  // itself a departure that a test below provokes.
  if (c.user_agent) curl_easy_setopt(h, CURLOPT_USERAGENT, c.user_agent->c_str());
  curl_slist* list = nullptr;
  // Each append copies the line and returns the head of the list. libcurl only borrows the list,
  // so it is freed after the transfer.
  for (const auto& line : c.headers) list = curl_slist_append(list, line.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
  if (c.body) {
    // The size is given outright because a body may hold NUL bytes, and libcurl would otherwise
    // measure it with strlen. POSTFIELDS is not copied either, so the body in c has to outlive the
    // transfer.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(c.body->size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, c.body->data());
  }
  // Replaces only the verb; the body still travels the way POSTFIELDS set it up. A "POST" gets its
  // verb from having a body, so one without a body would go out as a GET.
  if (c.method != "GET" && c.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, c.method.c_str());
  a.code = curl_easy_perform(h);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &a.status);
  char* location = nullptr;
  // Redirects are not followed, so libcurl reports where this one would have led. The string
  // belongs to the handle and is copied before the cleanup below.
  if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) a.location = location;
  curl_slist_free_all(list);
  curl_easy_cleanup(h);
  return a;
}

std::string bearer(const std::string& token) { return "Authorization: Bearer " + token; }

// The create body written out from the wire description, independently of the fake.
std::string multipart(const std::string& content) {
  std::string b = kBoundary;
  // The CR LF ahead of each boundary belongs to the delimiter, not to the part before it, so
  // content comes out byte for byte even if it ends in CR LF or dashes of its own.
  return "--" + b + "\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n" +
         R"({"name":"vault.kelvo","parents":["appDataFolder"]})" + "\r\n--" + b +
         "\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n--" + b + "--\r\n";
}

// Form encoding: letters, digits and "*-._" stay, a space becomes "+", and other bytes become "%"
// with two upper-case hex digits, so "a b/c" gives "a+b%2Fc". Pairs keep the caller's order, which
// the fake checks. Keys are written unescaped and must need no escaping.
std::string form(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [k, v] : pairs) {
    if (!out.empty()) out += '&';
    out += k + "=";
    // Unsigned, because isalnum is undefined for negative values and a negative char would print
    // as more than two hex digits.
    for (unsigned char c : v) {
      if (isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
        out += static_cast<char>(c);
      } else if (c == ' ') {
        out += '+';
      } else {
        // Room for "%", two digits and the closing NUL.
        char buf[4];
        std::snprintf(buf, sizeof buf, "%%%02X", c);
        out += buf;
      }
    }
  }
  return out;
}

std::string query_value(const std::string& url, const std::string& key) {
  size_t q = url.find('?');
  std::string query = q == std::string::npos ? "" : url.substr(q + 1);
  // The bound includes the end, so an empty query or a trailing "&" is looked at as one empty
  // pair; the loop then leaves through the break, when no further "&" is found.
  for (size_t pos = 0; pos <= query.size();) {
    size_t amp = query.find('&', pos);
    std::string pair = query.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
    // Matching the "=" too keeps "code" from matching a longer key such as "code_challenge".
    if (pair.rfind(key + "=", 0) == 0) {
      int n = 0;
      // A length of 0 makes libcurl measure the input itself, and n receives the decoded length. A
      // "+" is left as it is, not turned into a space. The result is libcurl's memory and goes
      // back through curl_free.
      char* raw = curl_easy_unescape(nullptr, pair.c_str() + key.size() + 1, 0, &n);
      std::string out(raw, static_cast<size_t>(n));
      curl_free(raw);
      return out;
    }
    if (amp == std::string::npos) break;
    pos = amp + 1;
  }
  return "<none>";
}

// The S256 challenge of a PKCE verifier: its SHA-256 digest in URL-safe base64 without padding.
// The 32 bytes encode to 44 characters, the last of them "=", which leaves 43.
std::string challenge_of(const std::string& verifier) {
  unsigned char digest[32];
  unsigned int n = 0;
  EVP_Digest(verifier.data(), verifier.size(), digest, &n, EVP_sha256(), nullptr);
  unsigned char b64[64];
  int len = EVP_EncodeBlock(b64, digest, static_cast<int>(n));
  std::string out(reinterpret_cast<char*>(b64), static_cast<size_t>(len));
  // EVP_EncodeBlock writes the standard alphabet; the URL-safe one differs only in these two
  // characters.
  for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
  while (!out.empty() && out.back() == '=') out.pop_back();
  return out;
}

Answer list(const FakeGoogle& g, const std::string& token) {
  return send(g, {.url = g.base_url() + "/drive/v3/files?" + kListQuery, .headers = {bearer(token)}});
}

// Sends the body and the header with the same boundary; the violation cases build this request by
// hand to set the two at odds.
Answer create(const FakeGoogle& g, const std::string& token, const std::string& content) {
  return send(g, {.method = "POST",
                  .url = g.base_url() + "/upload/drive/v3/files?uploadType=multipart&fields=id%2CmodifiedTime",
                  .headers = {bearer(token), std::string("Content-Type: multipart/related; boundary=") + kBoundary},
                  .body = multipart(content)});
}

// The id goes into the path exactly as given, so the caller escapes it. That lets a test send both
// "a%2Fb" and a bare "a/b".
Answer update(const FakeGoogle& g, const std::string& token, const std::string& id_segment,
              const std::string& content) {
  return send(
      g, {.method = "PATCH",
          .url = g.base_url() + "/upload/drive/v3/files/" + id_segment + "?uploadType=media&fields=id%2CmodifiedTime",
          .headers = {bearer(token), "Content-Type: application/octet-stream"},
          .body = content});
}

Answer download(const FakeGoogle& g, const std::string& token, const std::string& id_segment) {
  return send(g, {.url = g.base_url() + "/drive/v3/files/" + id_segment + "?alt=media", .headers = {bearer(token)}});
}

// The field order is part of what the fake checks: grant_type, refresh_token, client_id, then the
// secret if there is one. A secret of nullopt leaves the field out, which is not the same as
// sending it empty. No content type is set, as libcurl's default for a body is already the form
// type.
Answer refresh(const FakeGoogle& g, const std::string& token, std::optional<std::string> secret) {
  std::vector<std::pair<std::string, std::string>> fields = {
      {"grant_type", "refresh_token"}, {"refresh_token", token}, {"client_id", g.options().client_id}};
  if (secret) fields.emplace_back("client_secret", *secret);
  return send(g, {.method = "POST", .url = g.token_url(), .body = form(fields)});
}

TEST(FakeGoogle, FilesRoundTripKeepsContentAndAdvancesModifiedTime) {
  FakeGoogle g;
  std::string token = g.issue_access_token();
  Answer empty = list(g, token);
  ASSERT_EQ(empty.code, CURLE_OK);
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.parsed(), json::parse(R"({"files":[]})"));

  // The explicit length of 16 keeps the NUL in the middle. The content ends in CR LF and two
  // dashes, the way a delimiter begins, so a parser that cuts at the first such sequence would
  // lose bytes.
  std::string first("sealed\0bytes\r\n--", 16);
  // The framing alone is 243 bytes: three boundaries of 28, eight dashes around them, two part
  // headers of 51 and 44 with their line ends, 50 of JSON, and three more CR LF pairs.
  EXPECT_EQ(multipart(first).size(), 243 + first.size());
  Answer made = create(g, token, first);
  ASSERT_EQ(made.status, 200) << made.body;
  std::string id = made.parsed().at("id");
  std::string t1 = made.parsed().at("modifiedTime");
  EXPECT_EQ(t1.size(), std::string("2026-12-16T10:00:00.123Z").size());
  EXPECT_EQ(t1.back(), 'Z');
  ASSERT_EQ(g.files().size(), 1u);
  EXPECT_EQ(g.files()[0].content, first);

  Answer got = download(g, token, id);
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, first);
  EXPECT_NE(got.head.find("Content-Length: " + std::to_string(first.size())), std::string::npos);

  Answer changed = update(g, token, id, "second");
  ASSERT_EQ(changed.status, 200) << changed.body;
  EXPECT_EQ(changed.parsed().at("id"), id);
  std::string t2 = changed.parsed().at("modifiedTime");
  // Compared as text, which orders times correctly because they share one fixed-width form,
  // largest unit first.
  EXPECT_GT(t2, t1);
  EXPECT_EQ(download(g, token, id).body, "second");

  std::string other = g.seed_file("other");
  g.reorder({other, id});
  json files = list(g, token).parsed().at("files");
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].at("id"), other);
  // Equality of the whole object also shows that the listing carries no field beyond the two asked
  // for.
  EXPECT_EQ(files[1], json({{"id", id}, {"modifiedTime", t2}}));
  // The other file was seeded after the update, so its time is later even though it is listed
  // first.
  EXPECT_GT(files[0].at("modifiedTime").get<std::string>(), t2);

  EXPECT_EQ(update(g, token, "missing", "x").status, 404);
  EXPECT_EQ(download(g, token, "missing").status, 404);
  // Requests that end in 404 count too: the updates are "second" and the missing id, the downloads
  // are two of the real id and one of the missing one.
  EXPECT_EQ(g.count(C::List), 2u);
  EXPECT_EQ(g.count(C::Create), 1u);
  EXPECT_EQ(g.count(C::Update), 2u);
  EXPECT_EQ(g.count(C::Download), 3u);
  // The message is built only if the check fails, so indexing the first violation is never reached
  // on an empty list.
  EXPECT_TRUE(g.violations().empty()) << g.violations()[0];
}

TEST(FakeGoogle, IdsAreMatchedAfterOneDecodingOfTheirSegment) {
  FakeGoogle g;
  std::string token = g.issue_access_token();
  // The last id holds a literal "%2F". Decoding its segment twice would give "a/b", which is also
  // seeded and has other content, so the download would return the wrong text.
  struct Case {
    std::string id, segment;
  } cases[] = {{"a/b", "a%2Fb"}, {"..", "%2E%2E"}, {"?x", "%3Fx"}, {"a%2Fb", "a%252Fb"}};
  for (const auto& c : cases) {
    g.seed_file_as(c.id, "content of " + c.id);
    EXPECT_EQ(download(g, token, c.segment).body, "content of " + c.id) << c.id;
    EXPECT_EQ(update(g, token, c.segment, "new " + c.id).status, 200) << c.id;
    EXPECT_EQ(download(g, token, c.segment).body, "new " + c.id) << c.id;
  }
  EXPECT_TRUE(g.violations().empty()) << g.violations()[0];
  // Sent as written, "a/b" is two segments.
  EXPECT_EQ(download(g, token, "a/b").status, 400);
  ASSERT_EQ(g.violations().size(), 1u);
  EXPECT_NE(g.violations()[0].find("one escaped path segment"), std::string::npos);
}

TEST(FakeGoogle, LargeUploadsArriveWhole) {
  FakeGoogle g;
  std::string token = g.issue_access_token();
  std::string big(16 << 20, 'k');
  // A NUL early in 16 MiB shows up any step that treats the body as a C string.
  big[12345] = '\0';
  Answer made = create(g, token, big);
  ASSERT_EQ(made.status, 200);
  std::string id = made.parsed().at("id");
  EXPECT_EQ(g.files().at(0).content, big);
  // Only the last byte changes, so the update is seen to arrive to its very end.
  big.back() = 'z';
  ASSERT_EQ(update(g, token, id, big).status, 200);
  EXPECT_EQ(download(g, token, id).body, big);
  EXPECT_TRUE(g.violations().empty());
}

TEST(FakeGoogle, DeparturesFromTheWireFormAreViolations) {
  // Each case departs in one respect. The request is built by a function because its address,
  // token and id exist only once that case's fake is running; says is a piece of the single
  // violation expected.
  struct Case {
    const char* name;
    std::function<Call_(const FakeGoogle&, const std::string& token, const std::string& id)> make;
    long status;
    const char* says;
  } cases[] = {
      {"list query in another order",
       [](const FakeGoogle& g, const std::string& t, const std::string&) {
         return Call_{.url = g.base_url() +
                             "/drive/v3/files?fields=files%28id%2CmodifiedTime%29&spaces=appDataFolder"
                             "&q=name+%3D+%27vault.kelvo%27",
                      .headers = {bearer(t)}};
       },
       400, "list: query"},
      {"list query escaped as a URL",
       [](const FakeGoogle& g, const std::string& t, const std::string&) {
         return Call_{.url = g.base_url() +
                             "/drive/v3/files?spaces=appDataFolder&fields=files%28id%2CmodifiedTime%29"
                             "&q=name%20%3D%20%27vault.kelvo%27",
                      .headers = {bearer(t)}};
       },
       400, "list: query"},
      {"a user agent",
       [](const FakeGoogle& g, const std::string& t, const std::string&) {
         // Written down yet still answered 200: a violation does not always mean a refusal.
         return Call_{
             .url = g.base_url() + "/drive/v3/files?" + kListQuery, .headers = {bearer(t)}, .user_agent = "curl/7"};
       },
       200, "list: User-Agent"},
      {"no bearer",
       [](const FakeGoogle& g, const std::string&, const std::string& id) {
         return Call_{.url = g.base_url() + "/drive/v3/files/" + id + "?alt=media"};
       },
       401, "download: no Authorization"},
      {"another boundary",
       [](const FakeGoogle& g, const std::string& t, const std::string&) {
         // The body is framed with the usual boundary while the header names another.
         std::string body = multipart("x");
         return Call_{.method = "POST",
                      .url = g.base_url() + "/upload/drive/v3/files?uploadType=multipart&fields=id%2CmodifiedTime",
                      .headers = {bearer(t), "Content-Type: multipart/related; boundary=other"},
                      .body = body};
       },
       400, "create: Content-Type"},
      {"framing without the closing CR LF",
       [](const FakeGoogle& g, const std::string& t, const std::string&) {
         std::string body = multipart("x");
         // Drops the two bytes after the closing boundary; everything before them stays well
         // formed.
         body.resize(body.size() - 2);
         return Call_{.method = "POST",
                      .url = g.base_url() + "/upload/drive/v3/files?uploadType=multipart&fields=id%2CmodifiedTime",
                      .headers = {bearer(t), std::string("Content-Type: multipart/related; boundary=") + kBoundary},
                      .body = body};
       },
       400, "create: multipart body not framed"},
      {"update as PUT",
       [](const FakeGoogle& g, const std::string& t, const std::string& id) {
         return Call_{
             .method = "PUT",
             .url = g.base_url() + "/upload/drive/v3/files/" + id + "?uploadType=media&fields=id%2CmodifiedTime",
             .headers = {bearer(t), "Content-Type: application/octet-stream"},
             .body = "y"};
       },
       405, "update: method PUT"},
      {"update without its content type",
       [](const FakeGoogle& g, const std::string& t, const std::string& id) {
         // With no header given, libcurl labels the body as a form, so the fake sees a wrong type
         // rather than none.
         return Call_{
             .method = "PATCH",
             .url = g.base_url() + "/upload/drive/v3/files/" + id + "?uploadType=media&fields=id%2CmodifiedTime",
             .headers = {bearer(t)},
             .body = "y"};
       },
       400, "update: Content-Type"},
      {"an unknown address",
       [](const FakeGoogle& g, const std::string& t, const std::string&) {
         return Call_{.url = g.base_url() + "/drive/v2/files", .headers = {bearer(t)}};
       },
       404, "unexpected request GET /drive/v2/files"},
  };
  for (const auto& c : cases) {
    // A fresh fake for each case, so the one violation counted below can only come from this
    // request.
    FakeGoogle g;
    std::string token = g.issue_access_token();
    std::string id = g.seed_file("kept");
    Answer a = send(g, c.make(g, token, id));
    EXPECT_EQ(a.status, c.status) << c.name;
    auto v = g.violations();
    ASSERT_EQ(v.size(), 1u) << c.name;
    EXPECT_NE(v[0].find(c.says), std::string::npos) << c.name << ": " << v[0];
    // Whatever the answer was, the seeded file must be untouched.
    EXPECT_EQ(g.files().at(0).content, "kept") << c.name;
  }
}

TEST(FakeGoogle, RefreshGrantWithAndWithoutSecret) {
  struct Case {
    const char* name;
    std::string configured;
    std::optional<std::string> sent;
    long status;
    const char* says;  // empty: no violation
  } cases[] = {
      {"public client, no secret", "", std::nullopt, 200, ""},
      {"secret configured and sent", "s3cret", "s3cret", 200, ""},
      {"secret configured, left out", "s3cret", std::nullopt, 400, "token: fields"},
      {"secret configured, another sent", "s3cret", "other", 401, "client_secret differs"},
      {"no secret configured, one sent", "", "s3cret", 401, "client_secret sent"},
  };
  for (const auto& c : cases) {
    FakeGoogle::Options o;
    o.client_secret = c.configured;
    FakeGoogle g(o);
    // The configured secret and the sent one vary separately: both absent or both equal succeeds,
    // leaving it out is a fault of the fields (400), and a wrong or unexpected one is refused as a
    // client (401).
    Answer a = refresh(g, g.issue_refresh_token(), c.sent);
    EXPECT_EQ(a.status, c.status) << c.name << ": " << a.body;
    auto v = g.violations();
    if (*c.says == '\0') {
      EXPECT_TRUE(v.empty()) << c.name << ": " << v[0];
      json j = a.parsed();
      EXPECT_EQ(j.at("expires_in"), 3600) << c.name;
      // A refresh grant answers with an access token only; the caller goes on using the refresh
      // token it has.
      EXPECT_FALSE(j.contains("refresh_token")) << c.name;
      EXPECT_EQ(list(g, j.at("access_token")).status, 200) << c.name;
    } else {
      ASSERT_FALSE(v.empty()) << c.name;
      EXPECT_NE(v[0].find(c.says), std::string::npos) << c.name << ": " << v[0];
    }
  }

  FakeGoogle g;
  g.set_expires_in(std::nullopt);
  std::string rt = g.issue_refresh_token();
  EXPECT_FALSE(refresh(g, rt, std::nullopt).parsed().contains("expires_in"));
  // Fields out of order, and "/" or "*" written as curl_easy_escape writes them.
  Answer reordered = send(
      g,
      {.method = "POST",
       .url = g.token_url(),
       .body = form({{"refresh_token", rt}, {"grant_type", "refresh_token"}, {"client_id", g.options().client_id}})});
  // Fields in the wrong order are refused, while the differently escaped body below is answered
  // 200 and only noted. Both leave one violation, in the order they were sent.
  EXPECT_EQ(reordered.status, 400);
  char* escaped = curl_easy_escape(nullptr, rt.c_str(), 0);
  Answer url_escaped = send(g, {.method = "POST",
                                .url = g.token_url(),
                                .body = "grant_type=refresh_token&refresh_token=" + std::string(escaped) +
                                        "&client_id=" + g.options().client_id});
  curl_free(escaped);
  EXPECT_EQ(url_escaped.status, 200);
  auto v = g.violations();
  ASSERT_EQ(v.size(), 2u);
  EXPECT_NE(v[0].find("fields refresh_token,grant_type,client_id"), std::string::npos) << v[0];
  EXPECT_NE(v[1].find("not form-encoded"), std::string::npos) << v[1];
  g.clear_violations();
  EXPECT_TRUE(g.violations().empty());
}

TEST(FakeGoogle, SignInRedirectsWithCodeAndStateAndTheExchangeChecksTheVerifier) {
  FakeGoogle g;
  const std::string redirect = "http://127.0.0.1:40123";
  const std::string state(64, 'a');
  // The challenge is derived from the verifier passed in, so the exchange can later present the
  // same one or another.
  auto authorize = [&](const std::string& verifier) {
    return send(g, {.url = g.auth_url() + "?" +
                           form({{"client_id", g.options().client_id},
                                 {"redirect_uri", redirect},
                                 {"response_type", "code"},
                                 {"scope", "https://www.googleapis.com/auth/drive.appdata"},
                                 {"state", state},
                                 {"code_challenge", challenge_of(verifier)},
                                 {"code_challenge_method", "S256"},
                                 {"access_type", "offline"},
                                 {"prompt", "consent"}})});
  };
  // Must repeat the redirect address and client of the sign-in, and sends its fields in its own
  // fixed order, with the verifier last.
  auto exchange = [&](const std::string& code, const std::string& verifier) {
    return send(g, {.method = "POST",
                    .url = g.token_url(),
                    .body = form({{"code", code},
                                  {"client_id", g.options().client_id},
                                  {"redirect_uri", redirect},
                                  {"grant_type", "authorization_code"},
                                  {"code_verifier", verifier}})});
  };
  const std::string verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";

  Answer sent = authorize(verifier);
  ASSERT_EQ(sent.status, 302);
  // Both spellings are accepted, since an address with no path may come back from libcurl with a
  // "/" put in before the query.
  ASSERT_EQ(sent.location.rfind(redirect + "/?code=", 0) == 0 || sent.location.rfind(redirect + "?code=", 0) == 0, true)
      << sent.location;
  EXPECT_EQ(query_value(sent.location, "state"), state);
  std::string code = query_value(sent.location, "code");
  ASSERT_NE(code, "<none>");

  Answer tokens = exchange(code, verifier);
  ASSERT_EQ(tokens.status, 200) << tokens.body;
  json j = tokens.parsed();
  EXPECT_EQ(j.at("expires_in"), 3600);
  EXPECT_EQ(list(g, j.at("access_token")).status, 200);
  EXPECT_EQ(refresh(g, j.at("refresh_token"), std::nullopt).status, 200);
  EXPECT_TRUE(g.violations().empty()) << g.violations()[0];

  // A code works once. Using it again is a refused grant but no violation: the only one counted
  // below comes from the wrong verifier.
  Answer again = exchange(code, verifier);
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(again.parsed().at("error"), "invalid_grant");

  std::string second = query_value(authorize(verifier).location, "code");
  // Swaps the first character and keeps the length and alphabet, so nothing but the match with the
  // challenge can fail.
  Answer wrong = exchange(second, "x" + verifier.substr(1));
  EXPECT_EQ(wrong.status, 400);
  ASSERT_EQ(g.violations().size(), 1u);
  EXPECT_NE(g.violations()[0].find("code_verifier does not match"), std::string::npos);

  // Applies to the next sign-in. The refusal still travels as a redirect with the state, but with
  // an error in place of the code.
  g.auth_error_next("access_denied");
  Answer refused = authorize(verifier);
  EXPECT_EQ(refused.status, 302);
  EXPECT_EQ(query_value(refused.location, "error"), "access_denied");
  EXPECT_EQ(query_value(refused.location, "state"), state);
  EXPECT_EQ(query_value(refused.location, "code"), "<none>");
  EXPECT_EQ(g.count(C::Auth), 3u);
  // The first exchange, the refresh, the repeated code and the wrong verifier.
  EXPECT_EQ(g.count(C::Token), 4u);
}

TEST(FakeGoogle, AuthorizationQueryIsCheckedPairByPair) {
  FakeGoogle g;
  // Four departures at once: code_challenge_method stands before code_challenge, the scope lacks
  // ".appdata", the redirect address ends in "/", and the state is in upper case. Each must be
  // reported by itself, so one finding does not hide the next.
  std::vector<std::pair<std::string, std::string>> pairs = {{"client_id", g.options().client_id},
                                                            {"redirect_uri", "http://127.0.0.1:5/"},
                                                            {"response_type", "code"},
                                                            {"scope", "https://www.googleapis.com/auth/drive"},
                                                            {"state", std::string(64, 'A')},
                                                            {"code_challenge_method", "S256"},
                                                            {"code_challenge", challenge_of("v")},
                                                            {"access_type", "offline"},
                                                            {"prompt", "consent"}};
  Answer a = send(g, {.url = g.auth_url() + "?" + form(pairs)});
  EXPECT_EQ(a.status, 302);
  // Joined into one text so that the checks do not depend on the order in which the violations are
  // listed.
  std::string all;
  for (const auto& line : g.violations()) all += line + "\n";
  EXPECT_NE(all.find("query keys"), std::string::npos) << all;
  EXPECT_NE(all.find("scope"), std::string::npos) << all;
  EXPECT_NE(all.find("redirect_uri is not"), std::string::npos) << all;
  EXPECT_NE(all.find("state is not"), std::string::npos) << all;
  EXPECT_EQ(g.violations().size(), 4u) << all;
}

TEST(FakeGoogle, RevokedAndExpiredTokensAreRefused) {
  FakeGoogle g;
  std::string rt = g.issue_refresh_token();
  std::string at = refresh(g, rt, std::nullopt).parsed().at("access_token");
  ASSERT_EQ(list(g, at).status, 200);

  // Ends the access tokens but leaves the refresh token good, so a new one can be fetched with it.
  g.expire_access_tokens();
  EXPECT_EQ(list(g, at).status, 401);
  std::string fresh = refresh(g, rt, std::nullopt).parsed().at("access_token");
  EXPECT_EQ(list(g, fresh).status, 200);

  // Ends both kinds: the refresh token gets invalid_grant, and an access token that worked a
  // moment ago gets 401. These requests are well formed, so none counts as a violation.
  g.revoke_all();
  Answer refused = refresh(g, rt, std::nullopt);
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.parsed().at("error"), "invalid_grant");
  EXPECT_EQ(list(g, fresh).status, 401);
  EXPECT_EQ(refresh(g, "never-issued", std::nullopt).status, 400);
  EXPECT_TRUE(g.violations().empty()) << g.violations()[0];
}

TEST(FakeGoogle, ScriptedFaultsAnswerTheNextRequestsOfTheirCall) {
  FakeGoogle g;
  std::string token = g.issue_access_token();
  std::string id = g.seed_file("0123456789");

  // Faults for one call queue up in order: two 403 answers, then one 429, and the fourth request
  // gets the real listing. All four are counted.
  g.fail_next(C::List, fake_google::rate_limited(), 2);
  g.fail_next(C::List, fake_google::too_many_requests(7));
  Answer first = list(g, token);
  EXPECT_EQ(first.status, 403);
  EXPECT_EQ(first.parsed()["error"]["errors"][0]["reason"], "rateLimitExceeded");
  EXPECT_EQ(list(g, token).status, 403);
  Answer third = list(g, token);
  EXPECT_EQ(third.status, 429);
  EXPECT_NE(third.head.find("Retry-After: 7"), std::string::npos);
  EXPECT_EQ(list(g, token).status, 200);
  EXPECT_EQ(g.count(C::List), 4u);

  // Five bytes are sent under a promised length of ten, which libcurl reports as a partial file.
  g.fail_next(C::Download, fake_google::truncated("01234", 10));
  EXPECT_EQ(download(g, token, id).code, CURLE_PARTIAL_FILE);
  // The connection closes without a byte of answer, and the update is not applied, as the
  // unchanged content below shows.
  g.fail_next(C::Update, fake_google::hang_up());
  EXPECT_EQ(update(g, token, id, "lost").code, CURLE_GOT_NOTHING);
  EXPECT_EQ(g.files().at(0).content, "0123456789");
  // Cut off mid-upload: nothing lands. Answer lost after landing: it does.
  std::string large(2 << 20, 'u');
  g.cut_off_next(C::Update);
  Answer cut = update(g, token, id, large);
  // Which error libcurl reports depends on how far the upload had got when the connection ended,
  // so any failure will do.
  EXPECT_NE(cut.code, CURLE_OK);
  EXPECT_NE(cut.status, 200);
  EXPECT_EQ(g.files().at(0).content, "0123456789");
  std::string before = g.files().at(0).modified_time;
  // Here the update is carried out and only its answer is lost. The client sees the same error as
  // for the hang-up above, so the error alone cannot tell it whether the file changed.
  g.fail_after_next(C::Update, fake_google::hang_up());
  EXPECT_EQ(update(g, token, id, large).code, CURLE_GOT_NOTHING);
  EXPECT_EQ(g.files().at(0).content, large);
  EXPECT_GT(g.files().at(0).modified_time, before);
  EXPECT_EQ(g.count(C::Update), 3u);
  ASSERT_GE(g.requests().size(), 2u);
  // The request before the last is the upload that was cut off; it is recorded with what had
  // arrived, less than the full 2 MiB.
  EXPECT_LT(g.requests()[g.requests().size() - 2].body.size(), large.size());

  g.fail_next(C::Token, fake_google::stall());
  // A stalled answer never comes, so this call sets its own limit of 300 ms rather than wait out
  // the minute without a byte.
  Call_ slow{.method = "POST", .url = g.token_url(), .body = "grant_type=refresh_token", .timeout_ms = 300};
  EXPECT_EQ(send(g, slow).code, CURLE_OPERATION_TIMEDOUT);

  g.fail_next(C::Create, fake_web::status(500), 5);
  // Drops all five queued failures, so the create that follows gets its real answer.
  g.clear_faults();
  EXPECT_EQ(create(g, token, "x").status, 200);
  EXPECT_EQ(g.count(C::Download), 1u);
  EXPECT_EQ(g.count(C::Token), 1u);
}

}  // namespace
