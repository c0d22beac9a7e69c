// The loopback Google's checks (fake_google_parts.hpp): every request as
// Google's client library would send it, each departure kept as a violation
// and answered with the refusal a real server would give.
#include "fakes/fake_google_parts.hpp"

namespace fake_google {

// The expect_ helpers share one rule: a departure is recorded each time, but `refused` is set only
// while it is empty. The first failure decides the answer and later ones still show up as
// violations.
void FakeGoogle::Impl::expect_method(const Request& r, const std::string& what, std::string_view method,
                                     std::optional<Reply>& refused) {
  if (r.method != method) {
    violation(what + ": method " + r.method + ", expected " + std::string(method));
    if (!refused) refused = drive_error(405, "methodNotAllowed");
  }
}

void FakeGoogle::Impl::expect_query(const Request& r, const std::string& what, std::string_view query,
                                    std::optional<Reply>& refused) {
  // Compared as plain text, so the order of the parameters and their escaping count as well as
  // their values.
  if (r.query != query) {
    violation(what + ": query \"" + r.query + "\", expected \"" + std::string(query) + "\"");
    if (!refused) refused = drive_error(400, "badRequest");
  }
}

void FakeGoogle::Impl::expect_type(const Request& r, const std::string& what, std::string_view type,
                                   std::optional<Reply>& refused) {
  auto got = r.header("content-type");
  // A missing header is an empty optional, which equals no string, so it fails here too and is
  // reported as "(none)".
  if (got != std::string(type)) {
    violation(what + ": Content-Type \"" + got.value_or("(none)") + "\", expected \"" + std::string(type) + "\"");
    if (!refused) refused = drive_error(400, "badContent");
  }
}

// The id must come as one path segment with every reserved byte escaped.
void FakeGoogle::Impl::expect_segment(const std::string& what, const std::string& segment,
                                      std::optional<Reply>& refused) {
  // "a%2Fb" passes. "a/b" fails at the slash, and "a%2" fails because two hex digits must follow
  // the percent sign. An empty segment fails without entering the loop.
  bool ok = !segment.empty();
  for (size_t i = 0; ok && i < segment.size(); ++i) {
    char c = segment[i];
    if (c == '%') {
      ok = i + 2 < segment.size() && hex_value(segment[i + 1]) >= 0 && hex_value(segment[i + 2]) >= 0;
      // Steps over the two hex digits; the loop's own increment steps past the percent sign.
      i += 2;
    } else {
      ok = all_of_set(std::string_view(&c, 1), "-._~");
    }
  }
  // Dots are allowed characters, so these two pass the loop, but as path segments they mean "here"
  // and "up" and name no file.
  if (ok && (segment == "." || segment == "..")) ok = false;
  if (!ok) {
    violation(what + ": file id segment \"" + segment + "\" is not one escaped path segment");
    if (!refused) refused = drive_error(400, "badRequest");
  }
}

std::optional<Reply> FakeGoogle::Impl::check_bearer(const Request& r, const std::string& what) {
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
  // No violation is recorded for an unknown or expired token. The request is well formed, and
  // tests expire tokens on purpose to see the client renew them.
  if (it == access.end() || !it->second) return unauthorized();
  return std::nullopt;
}

// Records every departure; answers the refusal a real server would give.
std::optional<Reply> FakeGoogle::Impl::check(Call call, const Request& r, const std::string& segment) {
  std::string what = call_name(call);
  // For the Drive calls the bearer is checked first, so its refusal wins. A List request with a
  // dead token and a wrong query is answered as unauthorized, while the query is still recorded.
  std::optional<Reply> refused;
  switch (call) {
    case Call::List:
      refused = check_bearer(r, what);
      expect_method(r, what, "GET", refused);
      expect_query(r, what, kListQuery, refused);
      // Recorded without a refusal: the request can still be answered, and the test finds the
      // departure in violations().
      if (!r.body.empty()) violation(what + ": a body was sent");
      break;
    case Call::Create: {
      refused = check_bearer(r, what);
      expect_method(r, what, "POST", refused);
      expect_query(r, what, kCreateQuery, refused);
      expect_type(r, what, "multipart/related; boundary=" + std::string(kBoundary), refused);
      std::string head = multipart_head(), tail = multipart_tail();
      // The size test has to come first. It keeps the tail offset from wrapping below zero and
      // stops head and tail from overlapping in a short body, and perform() depends on the same
      // bound when it cuts out the content.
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

void FakeGoogle::Impl::check_client(const Pairs& pairs, const std::string& what, std::optional<Reply>& refused) {
  const std::string* id = value_of(pairs, "client_id");
  if (!id || *id != options.client_id) {
    violation(what + ": client_id " + (id ? "\"" + *id + "\"" : std::string("missing")) + ", expected \"" +
              options.client_id + "\"");
    if (!refused) refused = oauth_error(401, "invalid_client", "The OAuth client was not found.");
  }
  const std::string* secret = value_of(pairs, "client_secret");
  // With no secret configured, sending the field at all is wrong, even with an empty value. With
  // one configured it must be present and equal.
  if (options.client_secret.empty() ? secret != nullptr : (!secret || *secret != options.client_secret)) {
    violation(what + (options.client_secret.empty() ? ": client_secret sent though the client has none"
                      : secret                      ? ": client_secret differs"
                                                    : ": client_secret missing"));
    if (!refused) refused = oauth_error(401, "invalid_client", "Unauthorized");
  }
}

void FakeGoogle::Impl::check_token(const Request& r, const std::string& what, std::optional<Reply>& refused) {
  if (r.method != "POST") {
    violation(what + ": method " + r.method + ", expected POST");
    // Assigned without a test because check() passes in an empty `refused` for this call. The
    // remaining checks still run and leave this answer in place.
    refused = oauth_error(405, "invalid_request", "POST only");
  }
  if (!r.query.empty()) violation(what + ": a query was sent");
  if (r.header("authorization")) violation(what + ": an Authorization header was sent");
  expect_type(r, what, "application/x-www-form-urlencoded", refused);
  Pairs pairs = form_pairs(r.body);
  // Encoding the parsed pairs again must give back the same bytes, which catches escapes that
  // decode properly but are written differently.
  if (form_text(pairs) != r.body) violation(what + ": body is not form-encoded as an HTML form writes it");
  const std::string* grant = value_of(pairs, "grant_type");
  std::vector<std::string> keys;
  if (grant && *grant == "refresh_token") {
    // The order of these lists matters, since they are compared as joined text below.
    keys = {"grant_type", "refresh_token", "client_id"};
  } else if (grant && *grant == "authorization_code") {
    keys = {"code", "client_id", "redirect_uri", "grant_type", "code_verifier"};
  } else {
    violation(what + ": grant_type " + (grant ? "\"" + *grant + "\"" : std::string("missing")));
    if (!refused) refused = oauth_error(400, "unsupported_grant_type", "Invalid grant_type.");
    // Without a known grant there is no field list to compare with. Leaving here also guarantees
    // that `grant` is set where it is dereferenced further down.
    return;
  }
  // A secret that was sent is added to the expected fields even if the client has none, so
  // check_client() reports it once and it does not show up as a field mismatch too. It is expected
  // last.
  if (!options.client_secret.empty() || value_of(pairs, "client_secret")) keys.push_back("client_secret");
  std::string want;
  for (const auto& k : keys) want += (want.empty() ? "" : ",") + k;
  // One comparison covers missing, extra, repeated and misplaced fields.
  if (keys_of(pairs) != want) {
    violation(what + ": fields " + keys_of(pairs) + ", expected " + want);
    if (!refused) refused = oauth_error(400, "invalid_request", "Unexpected fields.");
  }
  check_client(pairs, what, refused);
  if (*grant == "authorization_code") {
    const std::string* verifier = value_of(pairs, "code_verifier");
    // 32 bytes in unpadded base64 take 43 characters. A departure is only recorded here; whether
    // the verifier fits the challenge is decided in grant().
    if (verifier && (verifier->size() != 43 || !all_of_set(*verifier, "-_")))
      violation(what + ": code_verifier is not 43 URL-safe base64 characters");
  }
}

void FakeGoogle::Impl::check_auth(const Request& r, const std::string& what, std::optional<Reply>& refused) {
  if (r.method != "GET") {
    violation(what + ": method " + r.method + ", expected GET");
    refused = fake_web::status(405, "GET only");
  }
  Pairs pairs = form_pairs(r.query);
  if (form_text(pairs) != r.query) violation(what + ": query is not form-encoded as an HTML form writes it");
  if (keys_of(pairs) != kAuthKeys) violation(what + ": query keys " + keys_of(pairs) + ", expected " + kAuthKeys);
  // Records a mismatch and leaves refusing to the caller. Only the client_id result is used for
  // that; the other keys are noted and the authorization goes on.
  auto expect = [&](const char* key, const std::string& want) {
    const std::string* got = value_of(pairs, key);
    if (!got || *got != want) {
      violation(what + ": " + key + " " + (got ? "\"" + *got + "\"" : std::string("missing")) + ", expected \"" + want +
                "\"");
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
    // An odd address is only recorded, but a missing one must be refused, because authorize()
    // dereferences it. The same holds for code_challenge below.
    if (!redirect && !refused) refused = fake_web::html("<h1>Error 400: redirect_uri_mismatch</h1>");
  }
  const std::string* state = value_of(pairs, "state");
  // 64 hex digits stand for 32 bytes. A wrong or missing state is recorded only, and authorize()
  // copes with its absence.
  if (!state || state->size() != 64 || !lower_hex(*state)) violation(what + ": state is not 64 lower-case hex digits");
  const std::string* challenge = value_of(pairs, "code_challenge");
  if (!challenge || challenge->size() != 43 || !all_of_set(*challenge, "-_")) {
    violation(what + ": code_challenge is not 43 URL-safe base64 characters");
    if (!challenge && !refused) refused = fake_web::html("<h1>Error 400: invalid_request</h1>");
  }
  // Gives every refusal from this check the status 400, whatever the page was built with.
  if (refused) refused->status = 400;
}

}  // namespace fake_google
