// The loopback Google of fake_google.hpp: one fake_web listener whose handler
// takes every request, checks it strictly and answers from the state here.
#include "fakes/fake_google.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <stdexcept>

namespace fake_google {

namespace {

using fake_web::Reply;
using fake_web::Request;
using ojson = nlohmann::ordered_json;

constexpr std::string_view kBoundary = "kelvo_gdrive_boundary_x7f2k9";
constexpr std::string_view kListQuery =
    "spaces=appDataFolder&fields=files%28id%2CmodifiedTime%29&q=name+%3D+%27vault.kelvo%27";
constexpr std::string_view kCreateQuery = "uploadType=multipart&fields=id%2CmodifiedTime";
constexpr std::string_view kUpdateQuery = "uploadType=media&fields=id%2CmodifiedTime";
constexpr std::string_view kDownloadQuery = "alt=media";
constexpr std::string_view kFilesPath = "/drive/v3/files";
constexpr std::string_view kUploadPath = "/upload/drive/v3/files";
constexpr std::string_view kAuthPath = "/o/oauth2/v2/auth";
constexpr std::string_view kTokenPath = "/token";
constexpr std::string_view kMetadata = R"({"name":"vault.kelvo","parents":["appDataFolder"]})";

std::string multipart_head() {
  std::string b(kBoundary);
  return "--" + b + "\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n" + std::string(kMetadata) + "\r\n--" +
         b + "\r\nContent-Type: application/octet-stream\r\n\r\n";
}

std::string multipart_tail() { return "\r\n--" + std::string(kBoundary) + "--\r\n"; }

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
    if (s[i] == '%' && i + 2 < s.size()) {
      int h = hex_value(s[i + 1]), l = hex_value(s[i + 2]);
      if (h >= 0 && l >= 0) {
        out += static_cast<char>(h * 16 + l);
        i += 2;
        continue;
      }
    }
    out += plus && s[i] == '+' ? ' ' : s[i];
  }
  return out;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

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

std::string form_text(const Pairs& pairs) {
  std::string out;
  for (const auto& [k, v] : pairs) {
    if (!out.empty()) out += '&';
    out += form_encode(k) + "=" + form_encode(v);
  }
  return out;
}

std::string keys_of(const Pairs& pairs) {
  std::string out;
  for (const auto& [k, v] : pairs) out += (out.empty() ? "" : ",") + k;
  return out;
}

const std::string* value_of(const Pairs& pairs, std::string_view key) {
  for (const auto& [k, v] : pairs)
    if (k == key) return &v;
  return nullptr;
}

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

std::string s256(std::string_view verifier) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_Digest(verifier.data(), verifier.size(), digest, &n, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("fake_google: sha256");
  return base64url(digest, n);
}

bool all_of_set(std::string_view s, std::string_view allowed_extra, bool letters_digits = true) {
  for (char c : s) {
    bool ok = letters_digits && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
    if (!ok && allowed_extra.find(c) == std::string_view::npos) return false;
  }
  return true;
}

bool lower_hex(std::string_view s) {
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// The listing as Drive writes it: two-space indented JSON.
Reply json_reply(int status, const ojson& body) {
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
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
  return buf;
}

std::int64_t first_time_ms() {
  std::tm tm{};
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = 11;
  tm.tm_mday = 16;
  tm.tm_hour = 10;
  return static_cast<std::int64_t>(timegm(&tm)) * 1000 + 123;
}

}  // namespace

const char* call_name(Call call) {
  switch (call) {
    case Call::List: return "list";
    case Call::Create: return "create";
    case Call::Update: return "update";
    case Call::Download: return "download";
    case Call::Token: return "token";
    case Call::Auth: return "auth";
  }
  return "?";
}

fake_web::Reply drive_error(int status, std::string reason) {
  std::string message = "The request failed: " + reason + ".";
  return json_reply(
      status, ojson{{"error",
                     {{"code", status},
                      {"message", message},
                      {"errors", ojson::array({{{"domain", status == 403 || status == 429 ? "usageLimits" : "global"},
                                                {"reason", reason},
                                                {"message", message}}})}}}});
}

fake_web::Reply rate_limited() { return drive_error(403, "rateLimitExceeded"); }

fake_web::Reply too_many_requests(std::optional<int> retry_after_seconds) {
  Reply r = drive_error(429, "rateLimitExceeded");
  if (retry_after_seconds) r.headers.emplace_back("Retry-After", std::to_string(*retry_after_seconds));
  return r;
}

fake_web::Reply truncated(std::string body, std::size_t declared) {
  Reply r = fake_web::bytes(std::move(body), "application/octet-stream");
  r.content_length = false;
  r.headers.emplace_back("Content-Length", std::to_string(declared));
  r.close = true;
  return r;
}

fake_web::Reply hang_up() {
  Reply r;
  r.stall = fake_web::Stall::hangup;
  return r;
}

fake_web::Reply stall() { return fake_web::silent(); }

struct FakeGoogle::Impl {
  Options options;
  mutable std::mutex mutex;
  std::vector<File> files;
  std::int64_t last_ms = first_time_ms() - 1001;
  std::uint64_t serial = 0;
  std::mt19937_64 rng{std::random_device{}()};
  std::map<std::string, bool> access;   // token -> still accepted
  std::map<std::string, bool> refresh;  // likewise
  struct Grant {
    std::string challenge, redirect_uri;
    bool used = false;
  };
  std::map<std::string, Grant> codes;
  std::deque<std::string> auth_errors;
  struct Fault {
    Reply reply;
    int left;
    bool apply = false;
  };
  std::map<Call, std::deque<Fault>> faults;
  std::map<Call, int> cut_offs;
  std::map<Call, int> holds;
  std::map<Call, std::size_t> counts;
  std::vector<std::string> violations;
  std::unique_ptr<fake_web::FakeWeb> web;

  std::string next_time() {
    last_ms += 1001;
    return rfc3339(last_ms);
  }

  std::string random_text(size_t n) {
    static constexpr char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string out;
    for (size_t i = 0; i < n; ++i) out += k[rng() % 62];
    return out;
  }

  // Tokens carry "/" and "*", which a form encoder and curl_easy_escape write differently.
  std::string new_refresh() {
    std::string t = "1//0kelvo*rt-" + std::to_string(++serial) + "-" + random_text(24);
    refresh[t] = true;
    return t;
  }
  std::string new_access() {
    std::string t = "ya29.kelvo-at" + std::to_string(++serial) + "." + random_text(32);
    access[t] = true;
    return t;
  }

  std::vector<File>::iterator find(const std::string& id) {
    return std::find_if(files.begin(), files.end(), [&](const File& f) { return f.id == id; });
  }

  void violation(std::string line) { violations.push_back(std::move(line)); }

  // --- the request pipeline -----------------------------------------------------

  static std::optional<Call> classify(const Request& r, std::string& id_segment) {
    std::optional<Call> call;
    if (r.path == kFilesPath) {
      call = Call::List;
    } else if (r.path == kUploadPath) {
      call = Call::Create;
    } else if (r.path.rfind(std::string(kUploadPath) + "/", 0) == 0) {
      call = Call::Update;
      id_segment = r.path.substr(kUploadPath.size() + 1);
    } else if (r.path.rfind(std::string(kFilesPath) + "/", 0) == 0) {
      call = Call::Download;
      id_segment = r.path.substr(kFilesPath.size() + 1);
    } else if (r.path == kAuthPath) {
      call = Call::Auth;
    } else if (r.path == kTokenPath) {
      call = Call::Token;
    }
    return call;
  }

  // Before the body: a request scripted to be cut off goes no further.
  std::optional<Reply> serve_head(const Request& r) {
    std::lock_guard lock(mutex);
    std::string id_segment;
    std::optional<Call> call = classify(r, id_segment);
    if (!call) return std::nullopt;
    auto it = cut_offs.find(*call);
    if (it == cut_offs.end() || it->second <= 0) return std::nullopt;
    --it->second;
    return hang_up();
  }

  // Counted as it joins the log, under the log's lock: a test that sees the
  // count sees the logged request, and the other way round. Both come before
  // the caller gets any answer.
  void logged(const Request& r) {
    std::lock_guard lock(mutex);
    std::string id_segment;
    if (std::optional<Call> call = classify(r, id_segment)) ++counts[*call];
  }

  std::optional<Reply> serve(const Request& r) {
    std::lock_guard lock(mutex);
    std::string id_segment;
    std::optional<Call> call = classify(r, id_segment);
    std::string what = call ? call_name(*call) : r.method + " " + r.path;
    if (auto ua = r.header("user-agent")) violation(what + ": User-Agent header sent (\"" + *ua + "\")");
    if (auto te = r.header("transfer-encoding"))
      violation(what + ": Transfer-Encoding " + *te + " instead of a length");
    if (!call) {
      violation("unexpected request " + r.method + " " + r.target);
      return drive_error(404, "notFound");
    }
    Reply reply = answer(*call, r, id_segment);
    if (auto it = holds.find(*call); it != holds.end() && it->second > 0) {
      --it->second;
      reply.held = true;
    }
    return reply;
  }

  Reply answer(Call call, const Request& r, const std::string& id_segment) {
    std::optional<Reply> refused = check(call, r, id_segment);
    auto& queue = faults[call];
    if (!queue.empty()) {
      Fault fault = queue.front();
      if (--queue.front().left <= 0) queue.pop_front();
      // An answer lost on its way back: the request still takes effect.
      if (fault.apply && !refused) perform(call, r, id_segment);
      return fault.reply;
    }
    if (refused) return *refused;
    return perform(call, r, id_segment);
  }

  void expect_method(const Request& r, const std::string& what, std::string_view method,
                     std::optional<Reply>& refused) {
    if (r.method != method) {
      violation(what + ": method " + r.method + ", expected " + std::string(method));
      if (!refused) refused = drive_error(405, "methodNotAllowed");
    }
  }

  void expect_query(const Request& r, const std::string& what, std::string_view query, std::optional<Reply>& refused) {
    if (r.query != query) {
      violation(what + ": query \"" + r.query + "\", expected \"" + std::string(query) + "\"");
      if (!refused) refused = drive_error(400, "badRequest");
    }
  }

  void expect_type(const Request& r, const std::string& what, std::string_view type, std::optional<Reply>& refused) {
    auto got = r.header("content-type");
    if (got != std::string(type)) {
      violation(what + ": Content-Type \"" + got.value_or("(none)") + "\", expected \"" + std::string(type) + "\"");
      if (!refused) refused = drive_error(400, "badContent");
    }
  }

  // The id must come as one path segment with every reserved byte escaped.
  void expect_segment(const std::string& what, const std::string& segment, std::optional<Reply>& refused) {
    bool ok = !segment.empty();
    for (size_t i = 0; ok && i < segment.size(); ++i) {
      char c = segment[i];
      if (c == '%') {
        ok = i + 2 < segment.size() && hex_value(segment[i + 1]) >= 0 && hex_value(segment[i + 2]) >= 0;
        i += 2;
      } else {
        ok = all_of_set(std::string_view(&c, 1), "-._~");
      }
    }
    if (ok && (segment == "." || segment == "..")) ok = false;
    if (!ok) {
      violation(what + ": file id segment \"" + segment + "\" is not one escaped path segment");
      if (!refused) refused = drive_error(400, "badRequest");
    }
  }

  std::optional<Reply> check_bearer(const Request& r, const std::string& what) {
    auto auth = r.header("authorization");
    if (!auth) {
      violation(what + ": no Authorization header");
      return unauthorized();
    }
    if (auth->rfind("Bearer ", 0) != 0) {
      violation(what + ": Authorization is not \"Bearer <token>\"");
      return unauthorized();
    }
    auto it = access.find(auth->substr(7));
    if (it == access.end() || !it->second) return unauthorized();
    return std::nullopt;
  }

  // Records every departure; answers the refusal a real server would give.
  std::optional<Reply> check(Call call, const Request& r, const std::string& segment) {
    std::string what = call_name(call);
    std::optional<Reply> refused;
    switch (call) {
      case Call::List:
        refused = check_bearer(r, what);
        expect_method(r, what, "GET", refused);
        expect_query(r, what, kListQuery, refused);
        if (!r.body.empty()) violation(what + ": a body was sent");
        break;
      case Call::Create: {
        refused = check_bearer(r, what);
        expect_method(r, what, "POST", refused);
        expect_query(r, what, kCreateQuery, refused);
        expect_type(r, what, "multipart/related; boundary=" + std::string(kBoundary), refused);
        std::string head = multipart_head(), tail = multipart_tail();
        if (r.body.size() < head.size() + tail.size() || r.body.compare(0, head.size(), head) != 0 ||
            r.body.compare(r.body.size() - tail.size(), tail.size(), tail) != 0) {
          violation(what + ": multipart body not framed as expected (" + std::to_string(r.body.size()) + " bytes)");
          if (!refused) refused = drive_error(400, "badContent");
        }
        break;
      }
      case Call::Update:
        refused = check_bearer(r, what);
        expect_method(r, what, "PATCH", refused);
        expect_segment(what, segment, refused);
        expect_query(r, what, kUpdateQuery, refused);
        expect_type(r, what, "application/octet-stream", refused);
        break;
      case Call::Download:
        refused = check_bearer(r, what);
        expect_method(r, what, "GET", refused);
        expect_segment(what, segment, refused);
        expect_query(r, what, kDownloadQuery, refused);
        if (!r.body.empty()) violation(what + ": a body was sent");
        break;
      case Call::Token: check_token(r, what, refused); break;
      case Call::Auth: check_auth(r, what, refused); break;
    }
    return refused;
  }

  void check_client(const Pairs& pairs, const std::string& what, std::optional<Reply>& refused) {
    const std::string* id = value_of(pairs, "client_id");
    if (!id || *id != options.client_id) {
      violation(what + ": client_id " + (id ? "\"" + *id + "\"" : std::string("missing")) + ", expected \"" +
                options.client_id + "\"");
      if (!refused) refused = oauth_error(401, "invalid_client", "The OAuth client was not found.");
    }
    const std::string* secret = value_of(pairs, "client_secret");
    if (options.client_secret.empty() ? secret != nullptr : (!secret || *secret != options.client_secret)) {
      violation(what + (options.client_secret.empty() ? ": client_secret sent though the client has none"
                        : secret                      ? ": client_secret differs"
                                                      : ": client_secret missing"));
      if (!refused) refused = oauth_error(401, "invalid_client", "Unauthorized");
    }
  }

  void check_token(const Request& r, const std::string& what, std::optional<Reply>& refused) {
    if (r.method != "POST") {
      violation(what + ": method " + r.method + ", expected POST");
      refused = oauth_error(405, "invalid_request", "POST only");
    }
    if (!r.query.empty()) violation(what + ": a query was sent");
    if (r.header("authorization")) violation(what + ": an Authorization header was sent");
    expect_type(r, what, "application/x-www-form-urlencoded", refused);
    Pairs pairs = form_pairs(r.body);
    if (form_text(pairs) != r.body) violation(what + ": body is not form-encoded as an HTML form writes it");
    const std::string* grant = value_of(pairs, "grant_type");
    std::vector<std::string> keys;
    if (grant && *grant == "refresh_token") {
      keys = {"grant_type", "refresh_token", "client_id"};
    } else if (grant && *grant == "authorization_code") {
      keys = {"code", "client_id", "redirect_uri", "grant_type", "code_verifier"};
    } else {
      violation(what + ": grant_type " + (grant ? "\"" + *grant + "\"" : std::string("missing")));
      if (!refused) refused = oauth_error(400, "unsupported_grant_type", "Invalid grant_type.");
      return;
    }
    if (!options.client_secret.empty() || value_of(pairs, "client_secret")) keys.push_back("client_secret");
    std::string want;
    for (const auto& k : keys) want += (want.empty() ? "" : ",") + k;
    if (keys_of(pairs) != want) {
      violation(what + ": fields " + keys_of(pairs) + ", expected " + want);
      if (!refused) refused = oauth_error(400, "invalid_request", "Unexpected fields.");
    }
    check_client(pairs, what, refused);
    if (*grant == "authorization_code") {
      const std::string* verifier = value_of(pairs, "code_verifier");
      if (verifier && (verifier->size() != 43 || !all_of_set(*verifier, "-_")))
        violation(what + ": code_verifier is not 43 URL-safe base64 characters");
    }
  }

  static constexpr const char* kAuthKeys =
      "client_id,redirect_uri,response_type,scope,state,code_challenge,"
      "code_challenge_method,access_type,prompt";

  void check_auth(const Request& r, const std::string& what, std::optional<Reply>& refused) {
    if (r.method != "GET") {
      violation(what + ": method " + r.method + ", expected GET");
      refused = fake_web::status(405, "GET only");
    }
    Pairs pairs = form_pairs(r.query);
    if (form_text(pairs) != r.query) violation(what + ": query is not form-encoded as an HTML form writes it");
    if (keys_of(pairs) != kAuthKeys) violation(what + ": query keys " + keys_of(pairs) + ", expected " + kAuthKeys);
    auto expect = [&](const char* key, const std::string& want) {
      const std::string* got = value_of(pairs, key);
      if (!got || *got != want) {
        violation(what + ": " + key + " " + (got ? "\"" + *got + "\"" : std::string("missing")) + ", expected \"" +
                  want + "\"");
        return false;
      }
      return true;
    };
    if (!expect("client_id", options.client_id) && !refused)
      refused = fake_web::html("<h1>Error 401: invalid_client</h1>");
    expect("response_type", "code");
    expect("code_challenge_method", "S256");
    expect("access_type", "offline");
    expect("prompt", "consent");
    if (!options.scope.empty()) expect("scope", options.scope);
    const std::string* redirect = value_of(pairs, "redirect_uri");
    std::string_view prefix = "http://127.0.0.1:";
    if (!redirect || redirect->rfind(prefix, 0) != 0 || redirect->size() == prefix.size() ||
        !all_of_set(std::string_view(*redirect).substr(prefix.size()), "0123456789", false)) {
      violation(what + ": redirect_uri is not \"http://127.0.0.1:<port>\"");
      if (!redirect && !refused) refused = fake_web::html("<h1>Error 400: redirect_uri_mismatch</h1>");
    }
    const std::string* state = value_of(pairs, "state");
    if (!state || state->size() != 64 || !lower_hex(*state))
      violation(what + ": state is not 64 lower-case hex digits");
    const std::string* challenge = value_of(pairs, "code_challenge");
    if (!challenge || challenge->size() != 43 || !all_of_set(*challenge, "-_")) {
      violation(what + ": code_challenge is not 43 URL-safe base64 characters");
      if (!challenge && !refused) refused = fake_web::html("<h1>Error 400: invalid_request</h1>");
    }
    if (refused) refused->status = 400;
  }

  // --- answers ------------------------------------------------------------------

  static ojson file_json(const File& f) { return ojson{{"id", f.id}, {"modifiedTime", f.modified_time}}; }

  Reply perform(Call call, const Request& r, const std::string& segment) {
    switch (call) {
      case Call::List: {
        ojson list = ojson::array();
        for (const File& f : files) list.push_back(file_json(f));
        return json_reply(200, ojson{{"files", list}});
      }
      case Call::Create: {
        size_t framing = multipart_head().size() + multipart_tail().size();
        files.push_back(File{new_id(), next_time(), r.body.substr(multipart_head().size(), r.body.size() - framing)});
        return json_reply(200, file_json(files.back()));
      }
      case Call::Update: {
        auto it = find(percent_decode(segment, false));
        if (it == files.end()) return drive_error(404, "notFound");
        it->content = r.body;
        it->modified_time = next_time();
        return json_reply(200, file_json(*it));
      }
      case Call::Download: {
        auto it = find(percent_decode(segment, false));
        if (it == files.end()) return drive_error(404, "notFound");
        return fake_web::bytes(it->content, "application/octet-stream");
      }
      case Call::Token: return grant(r);
      case Call::Auth: return authorize(r);
    }
    return drive_error(500, "backendError");
  }

  Reply token_reply(const std::string& access_token, const std::string* refresh_token) {
    ojson body{{"access_token", access_token}};
    if (options.expires_in) body["expires_in"] = *options.expires_in;
    if (refresh_token) body["refresh_token"] = *refresh_token;
    body["scope"] = options.scope;
    body["token_type"] = "Bearer";
    return json_reply(200, body);
  }

  Reply grant(const Request& r) {
    Pairs pairs = form_pairs(r.body);
    const std::string* grant_type = value_of(pairs, "grant_type");
    if (*grant_type == "refresh_token") {
      const std::string* token = value_of(pairs, "refresh_token");
      auto it = token ? refresh.find(*token) : refresh.end();
      if (it == refresh.end() || !it->second)
        return oauth_error(400, "invalid_grant", "Token has been expired or revoked.");
      return token_reply(new_access(), nullptr);
    }
    const std::string* code = value_of(pairs, "code");
    auto it = code ? codes.find(*code) : codes.end();
    if (it == codes.end() || it->second.used) return oauth_error(400, "invalid_grant", "Malformed auth code.");
    it->second.used = true;
    const std::string* redirect = value_of(pairs, "redirect_uri");
    if (!redirect || *redirect != it->second.redirect_uri) {
      violation("token: redirect_uri differs from the authorization request's");
      return oauth_error(400, "redirect_uri_mismatch", "Bad Request");
    }
    const std::string* verifier = value_of(pairs, "code_verifier");
    if (!verifier || s256(*verifier) != it->second.challenge) {
      violation("token: code_verifier does not match the code_challenge");
      return oauth_error(400, "invalid_grant", "Invalid code verifier.");
    }
    std::string refresh_token = new_refresh();
    return token_reply(new_access(), &refresh_token);
  }

  Reply authorize(const Request& r) {
    Pairs pairs = form_pairs(r.query);
    const std::string* redirect = value_of(pairs, "redirect_uri");
    const std::string* state = value_of(pairs, "state");
    std::string location = *redirect + (redirect->find('?') == std::string::npos ? "?" : "&");
    if (!auth_errors.empty()) {
      location += "error=" + form_encode(auth_errors.front());
      auth_errors.pop_front();
    } else {
      std::string code = "4/0kelvo-code-" + std::to_string(++serial) + "-" + random_text(24);
      codes[code] = Grant{*value_of(pairs, "code_challenge"), *redirect};
      location += "code=" + form_encode(code);
    }
    if (state) location += "&state=" + form_encode(*state);
    return fake_web::redirect(302, location);
  }

  std::string new_id() {
    for (;;) {
      std::string id = "1kelvo" + std::to_string(++serial) + "-" + random_text(20);
      if (find(id) == files.end()) return id;
    }
  }
};

FakeGoogle::FakeGoogle() : FakeGoogle(Options{}) {}

FakeGoogle::FakeGoogle(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  impl_->web = std::make_unique<fake_web::FakeWeb>(fake_web::FakeWeb::Options{impl_->options.ca_file});
  Impl* impl = impl_.get();
  impl_->web->handler([impl](const Request& r) { return impl->serve(r); });
  impl_->web->early([impl](const Request& r) { return impl->serve_head(r); });
  impl_->web->on_logged([impl](const Request& r) { impl->logged(r); });
}

// The listener goes first: its thread calls into the state below.
FakeGoogle::~FakeGoogle() { impl_->web.reset(); }

std::uint16_t FakeGoogle::port() const { return impl_->web->port(); }
const std::string& FakeGoogle::ca_pem() const { return impl_->web->ca_pem(); }
std::string FakeGoogle::base_url() const { return "https://127.0.0.1:" + std::to_string(port()); }
std::string FakeGoogle::auth_url() const { return base_url() + std::string(kAuthPath); }
std::string FakeGoogle::token_url() const { return base_url() + std::string(kTokenPath); }
const FakeGoogle::Options& FakeGoogle::options() const { return impl_->options; }

std::string FakeGoogle::seed_file(std::string content) {
  std::lock_guard lock(impl_->mutex);
  std::string id = impl_->new_id();
  impl_->files.push_back(File{id, impl_->next_time(), std::move(content)});
  return id;
}

void FakeGoogle::seed_file_as(std::string id, std::string content) {
  std::lock_guard lock(impl_->mutex);
  if (id.empty() || impl_->find(id) != impl_->files.end())
    throw std::invalid_argument("fake_google: file id empty or taken");
  impl_->files.push_back(File{std::move(id), impl_->next_time(), std::move(content)});
}

void FakeGoogle::set_content(const std::string& id, std::string content) {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->find(id);
  if (it == impl_->files.end()) throw std::invalid_argument("fake_google: no file " + id);
  it->content = std::move(content);
  it->modified_time = impl_->next_time();
}

void FakeGoogle::remove_file(const std::string& id) {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->find(id);
  if (it == impl_->files.end()) throw std::invalid_argument("fake_google: no file " + id);
  impl_->files.erase(it);
}

// The named files first, in that order; the others keep theirs after them.
void FakeGoogle::reorder(const std::vector<std::string>& ids) {
  std::lock_guard lock(impl_->mutex);
  std::vector<File> front;
  for (const auto& id : ids) {
    auto it = impl_->find(id);
    if (it == impl_->files.end()) throw std::invalid_argument("fake_google: no file " + id);
    front.push_back(std::move(*it));
    impl_->files.erase(it);
  }
  front.insert(front.end(), std::make_move_iterator(impl_->files.begin()), std::make_move_iterator(impl_->files.end()));
  impl_->files = std::move(front);
}

std::vector<File> FakeGoogle::files() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->files;
}

std::string FakeGoogle::issue_refresh_token() {
  std::lock_guard lock(impl_->mutex);
  return impl_->new_refresh();
}

std::string FakeGoogle::issue_access_token() {
  std::lock_guard lock(impl_->mutex);
  return impl_->new_access();
}

void FakeGoogle::revoke_all() {
  std::lock_guard lock(impl_->mutex);
  for (auto& [t, ok] : impl_->refresh) ok = false;
  for (auto& [t, ok] : impl_->access) ok = false;
}

void FakeGoogle::expire_access_tokens() {
  std::lock_guard lock(impl_->mutex);
  for (auto& [t, ok] : impl_->access) ok = false;
}

void FakeGoogle::set_expires_in(std::optional<int> seconds) {
  std::lock_guard lock(impl_->mutex);
  impl_->options.expires_in = seconds;
}

void FakeGoogle::auth_error_next(std::string code) {
  std::lock_guard lock(impl_->mutex);
  impl_->auth_errors.push_back(std::move(code));
}

void FakeGoogle::fail_next(Call call, fake_web::Reply reply, int times) {
  if (times <= 0) return;
  std::lock_guard lock(impl_->mutex);
  impl_->faults[call].push_back({std::move(reply), times});
}

void FakeGoogle::fail_after_next(Call call, fake_web::Reply reply, int times) {
  if (times <= 0) return;
  std::lock_guard lock(impl_->mutex);
  impl_->faults[call].push_back({std::move(reply), times, true});
}

void FakeGoogle::cut_off_next(Call call, int times) {
  std::lock_guard lock(impl_->mutex);
  impl_->cut_offs[call] += std::max(times, 0);
}

void FakeGoogle::hold_next(Call call, int times) {
  std::lock_guard lock(impl_->mutex);
  impl_->holds[call] += std::max(times, 0);
}

void FakeGoogle::clear_faults() {
  std::lock_guard lock(impl_->mutex);
  impl_->faults.clear();
  impl_->cut_offs.clear();
  impl_->holds.clear();
  impl_->auth_errors.clear();
}

std::size_t FakeGoogle::count(Call call) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->counts.find(call);
  return it == impl_->counts.end() ? 0 : it->second;
}

std::vector<fake_web::Request> FakeGoogle::requests() const { return impl_->web->requests(); }

bool FakeGoogle::wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const {
  return impl_->web->wait_for_requests(n, timeout);
}

void FakeGoogle::clear_requests() { impl_->web->clear_requests(); }
void FakeGoogle::hold_answers() { impl_->web->hold_answers(); }
void FakeGoogle::release_answers() { impl_->web->release_answers(); }
void FakeGoogle::release_logged() { impl_->web->release_logged(); }

std::vector<std::string> FakeGoogle::violations() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->violations;
}

void FakeGoogle::clear_violations() {
  std::lock_guard lock(impl_->mutex);
  impl_->violations.clear();
}

}  // namespace fake_google
