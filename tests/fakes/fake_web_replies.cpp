// The scripted web's requests and replies (fake_web.hpp): a header looked up
// by name, and the shapes of answer a test scripts.
#include <utility>

#include "fakes/fake_web.hpp"
#include "fakes/fake_web_parts.hpp"

namespace fake_web {

using detail::iequals;

// Names match without regard to ASCII case and the scan stops at the first match, so of two
// headers with the same name the earlier one is returned. A header present with an empty value
// gives an empty string, not nullopt.
std::optional<std::string> Request::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return std::nullopt;
}

Reply html(std::string body) { return bytes(std::move(body), "text/html; charset=utf-8"); }

Reply bytes(std::string body, std::string content_type) {
  Reply r;
  r.headers.emplace_back("Content-Type", std::move(content_type));
  r.body = std::move(body);
  return r;
}

Reply redirect(int code, std::string location) {
  Reply r;
  r.status = code;
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

Reply status(int code, std::string body) {
  Reply r;
  r.status = code;
  r.headers.emplace_back("Content-Type", "text/plain");
  r.body = std::move(body);
  return r;
}

// Only the stall mode is set; status, headers and body keep the defaults of Reply.
Reply silent() {
  Reply r;
  r.stall = Stall::silent;
  return r;
}

// Starts from the plain reply of bytes(), so only the stall mode and interval differ.
Reply drip(std::string body, std::chrono::milliseconds every, std::string content_type) {
  Reply r = bytes(std::move(body), std::move(content_type));
  r.stall = Stall::drip;
  r.drip_every = every;
  return r;
}

}  // namespace fake_web
