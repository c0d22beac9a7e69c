// What the pieces of the loopback Google (fake_google.hpp) share inside the
// fake: the wire's fixed texts and its text helpers, and the state behind one
// FakeGoogle with its request pipeline, its checks and its answers.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fakes/fake_google.hpp"

namespace fake_google {

namespace detail {

using fake_web::Reply;
using fake_web::Request;
using ojson = nlohmann::ordered_json;

inline constexpr std::string_view kBoundary = "kelvo_gdrive_boundary_x7f2k9";
inline constexpr std::string_view kListQuery =
    "spaces=appDataFolder&fields=files%28id%2CmodifiedTime%29&q=name+%3D+%27vault.kelvo%27";
inline constexpr std::string_view kCreateQuery = "uploadType=multipart&fields=id%2CmodifiedTime";
inline constexpr std::string_view kUpdateQuery = "uploadType=media&fields=id%2CmodifiedTime";
inline constexpr std::string_view kDownloadQuery = "alt=media";
inline constexpr std::string_view kFilesPath = "/drive/v3/files";
inline constexpr std::string_view kUploadPath = "/upload/drive/v3/files";
inline constexpr std::string_view kAuthPath = "/o/oauth2/v2/auth";
inline constexpr std::string_view kTokenPath = "/token";
inline constexpr std::string_view kMetadata = R"({"name":"vault.kelvo","parents":["appDataFolder"]})";

std::string multipart_head();
std::string multipart_tail();
int hex_value(char c);
// As an HTML form writes it: letters, digits and "*-._" stay, a blank is "+".
std::string form_encode(std::string_view s);
// Percent escapes decoded once; `plus` also turns "+" into a blank (forms).
std::string percent_decode(std::string_view s, bool plus);

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs form_pairs(std::string_view text);
std::string form_text(const Pairs& pairs);
std::string keys_of(const Pairs& pairs);
const std::string* value_of(const Pairs& pairs, std::string_view key);
std::string base64url(const unsigned char* data, size_t n);
std::string s256(std::string_view verifier);
bool all_of_set(std::string_view s, std::string_view allowed_extra, bool letters_digits = true);
bool lower_hex(std::string_view s);
// The listing as Drive writes it: two-space indented JSON.
Reply json_reply(int status, const ojson& body);
Reply oauth_error(int status, std::string error, std::string description);
Reply unauthorized();
// The time text of `ms` milliseconds after the epoch, as Drive writes it.
std::string rfc3339(std::int64_t ms);
std::int64_t first_time_ms();

}  // namespace detail

// Each piece of the fake reads these unqualified; no test includes this header.
using namespace detail;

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

  std::string new_id() {
    for (;;) {
      std::string id = "1kelvo" + std::to_string(++serial) + "-" + random_text(20);
      if (find(id) == files.end()) return id;
    }
  }

  // The request pipeline (fake_google.cpp).
  static std::optional<Call> classify(const Request& r, std::string& id_segment);
  std::optional<Reply> serve_head(const Request& r);
  void logged(const Request& r);
  std::optional<Reply> serve(const Request& r);
  Reply answer(Call call, const Request& r, const std::string& id_segment);

  // Each request checked as Google's client library sends it (fake_google_checks.cpp).
  void expect_method(const Request& r, const std::string& what, std::string_view method, std::optional<Reply>& refused);
  void expect_query(const Request& r, const std::string& what, std::string_view query, std::optional<Reply>& refused);
  void expect_type(const Request& r, const std::string& what, std::string_view type, std::optional<Reply>& refused);
  void expect_segment(const std::string& what, const std::string& segment, std::optional<Reply>& refused);
  std::optional<Reply> check_bearer(const Request& r, const std::string& what);
  std::optional<Reply> check(Call call, const Request& r, const std::string& segment);
  void check_client(const Pairs& pairs, const std::string& what, std::optional<Reply>& refused);
  void check_token(const Request& r, const std::string& what, std::optional<Reply>& refused);
  static constexpr const char* kAuthKeys =
      "client_id,redirect_uri,response_type,scope,state,code_challenge,"
      "code_challenge_method,access_type,prompt";
  void check_auth(const Request& r, const std::string& what, std::optional<Reply>& refused);

  // The answers from the state here (fake_google_answers.cpp).
  static ojson file_json(const File& f) { return ojson{{"id", f.id}, {"modifiedTime", f.modified_time}}; }
  Reply perform(Call call, const Request& r, const std::string& segment);
  Reply token_reply(const std::string& access_token, const std::string* refresh_token);
  Reply grant(const Request& r);
  Reply authorize(const Request& r);
};

}  // namespace fake_google
