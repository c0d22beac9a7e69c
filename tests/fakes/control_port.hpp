// The plain-HTTP control port the fake programs (fake_web, fake_google) are
// scripted through: one JSON request a connection, JSON answers, failures
// answered 400 {"error": text}. Also the base64 and REPLY readers their
// control requests share.
#pragma once

#include <asio.hpp>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "fakes/fake_web.hpp"

namespace fake_control {

std::string to_base64(std::string_view in);
// Skips anything outside the alphabet, padding included.
std::string from_base64(std::string_view in);

// REPLY keys, all optional: "status" (200), "reason", "headers" ({name: value}
// or [[name, value], ...]), "contentType", "location", "body" (text) or
// "bodyBase64", "stall" ("silent", "drip", "hangup"), "dripMs" (200),
// "delayMs", "close" (false), "contentLength" (true).
fake_web::Reply reply_of(const nlohmann::json& j);

// Compact JSON; invalid UTF-8 replaced rather than thrown on.
std::string text(const nlohmann::json& j);

// One control request: answers the JSON to send back; sets `quit` to stop.
using Handler = std::function<nlohmann::json(const std::string& method, const std::string& path,
                                             const nlohmann::json& body, bool& quit)>;

// Serves requests on `acceptor` one at a time until a handler sets `quit`.
// With `strip_query` the path is cut at its '?'.
void serve_control(asio::ip::tcp::acceptor& acceptor, const Handler& handle, bool strip_query);

}  // namespace fake_control
