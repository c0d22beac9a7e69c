// The loopback Google's answers: those from its state (fake_google_parts.hpp),
// and the scripted ones of fake_google.hpp, shaped as Google sends them.
#include <string>

#include "fakes/fake_google_parts.hpp"

namespace fake_google {

// The names open the violation lines, so tests matching on those lines depend on them. The "?" is
// reached only by a value outside the enum.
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

// The domain follows from the status: 403 and 429 give "usageLimits", others such as 404 give
// "global". The same message appears at the top and in the single entry of "errors".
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
  // Switches off the length fake_web would add, so the declared one stands alone. truncated("abc",
  // 10) promises ten bytes, sends three and closes, leaving the client seven short.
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

// Runs only for requests check() did not refuse, with the lock held. The cases below therefore
// read fields and slice the body without testing them again.
Reply FakeGoogle::Impl::perform(Call call, const Request& r, const std::string& segment) {
  switch (call) {
    case Call::List: {
      ojson list = ojson::array();
      for (const File& f : files) list.push_back(file_json(f));
      return json_reply(200, ojson{{"files", list}});
    }
    case Call::Create: {
      // The content is what remains between the two framing parts: a 240-byte body with 230 bytes
      // of framing holds 10. check() has made sure the body is no shorter than the framing, so the
      // subtraction cannot wrap.
      size_t framing = multipart_head().size() + multipart_tail().size();
      files.push_back(File{new_id(), next_time(), r.body.substr(multipart_head().size(), r.body.size() - framing)});
      return json_reply(200, file_json(files.back()));
    }
    case Call::Update: {
      // The segment is compared in decoded form, so an id with reserved bytes matches however it
      // had to be escaped in the path.
      auto it = find(percent_decode(segment, false));
      if (it == files.end()) return drive_error(404, "notFound");
      // The body is the whole new content, with no multipart framing to strip as in Create.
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

Reply FakeGoogle::Impl::token_reply(const std::string& access_token, const std::string* refresh_token) {
  ojson body{{"access_token", access_token}};
  // Without a configured lifetime the field is left out altogether, which lets a test see how the
  // client copes with its absence.
  if (options.expires_in) body["expires_in"] = *options.expires_in;
  // A null pointer means no refresh token is mentioned. The refresh grant passes null, so its
  // client has to keep the token it already holds.
  if (refresh_token) body["refresh_token"] = *refresh_token;
  body["scope"] = options.scope;
  body["token_type"] = "Bearer";
  return json_reply(200, body);
}

Reply FakeGoogle::Impl::grant(const Request& r) {
  Pairs pairs = form_pairs(r.body);
  const std::string* grant_type = value_of(pairs, "grant_type");
  // Safe to dereference because check_token() refuses a missing or unknown grant_type; what is not
  // "refresh_token" here is "authorization_code".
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
  // Marked before the redirect and verifier are compared, so a failed exchange uses the code up
  // too. A second try with the same code gets "Malformed auth code."
  it->second.used = true;
  const std::string* redirect = value_of(pairs, "redirect_uri");
  if (!redirect || *redirect != it->second.redirect_uri) {
    violation("token: redirect_uri differs from the authorization request's");
    return oauth_error(400, "redirect_uri_mismatch", "Bad Request");
  }
  const std::string* verifier = value_of(pairs, "code_verifier");
  // Hashes the verifier and compares it with the challenge authorize() stored beside this code,
  // which ties both requests to the same client.
  if (!verifier || s256(*verifier) != it->second.challenge) {
    violation("token: code_verifier does not match the code_challenge");
    return oauth_error(400, "invalid_grant", "Invalid code verifier.");
  }
  std::string refresh_token = new_refresh();
  return token_reply(new_access(), &refresh_token);
}

Reply FakeGoogle::Impl::authorize(const Request& r) {
  Pairs pairs = form_pairs(r.query);
  const std::string* redirect = value_of(pairs, "redirect_uri");
  const std::string* state = value_of(pairs, "state");
  std::string location = *redirect + (redirect->find('?') == std::string::npos ? "?" : "&");
  // Each scripted error serves one authorization, and no code is stored for it.
  if (!auth_errors.empty()) {
    location += "error=" + form_encode(auth_errors.front());
    auth_errors.pop_front();
  } else {
    // The running number keeps codes distinct. The challenge and redirect address are saved under
    // the code for grant() to compare.
    std::string code = "4/0kelvo-code-" + std::to_string(++serial) + "-" + random_text(24);
    codes[code] = Grant{*value_of(pairs, "code_challenge"), *redirect};
    location += "code=" + form_encode(code);
  }
  // The state goes back with an error as well as with a code, so the client can match either to
  // its request.
  if (state) location += "&state=" + form_encode(*state);
  return fake_web::redirect(302, location);
}

}  // namespace fake_google
