// fake_web: the scripted HTTPS web of fake_web.hpp as a program, for the
// end-to-end tests, scripted through a plain-HTTP control port on 127.0.0.1.
//
//   fake_web --ca FILE [--control-port N]
//
// Writes the CA certificate to FILE (give it to the program as
// KELVO_TEST_CA_FILE), then prints one line of JSON on standard output:
//   {"port":P,"trapPort":T,"v6Trap":true,"control":C,"ca":"FILE"}
// P is the HTTPS port on 127.0.0.1 (every name: point it there with
// KELVO_TEST_RESOLVE "name:P:127.0.0.1" and KELVO_TEST_ALLOW "127.0.0.1:P");
// T is the port of the traps on 127.0.0.2 and [::1]. It runs until POST /quit,
// SIGTERM, or the process that started it ends.
//
// Control requests (JSON bodies, JSON answers; one request a connection):
//   POST /route    {"host":"site.test"|"*","target":"/path[?query]", ...REPLY}
//   POST /range    {"prefix":"ABCDE","body":"SUFFIX:COUNT\r\n..."} or {"prefix":..., ...REPLY}
//   POST /padding  {"honour":true|false}   ("Add-Padding: true" adds zero-count lines)
//   POST /version  {"body":"0.2.0\n"} or REPLY
//   POST /favicon  {"domain":"site.test"|"*", ...REPLY}   (the /s2/favicons service)
//   POST /reset    forget every script and the request log
//   GET  /requests [{"raw","rawBase64","method","target","path","query","host","sni",
//                    "headers":[[name,value],...],"body"}, ...] in arrival order
//   POST /requests/clear
//   GET  /stats    {"connects","trapConnects","maxInFlight","requests"}
//   POST /quit
// REPLY keys, all optional: "status" (200), "reason", "headers" ({name: value} or
// [[name, value], ...]), "contentType", "location", "body" (text) or "bodyBase64",
// "stall" ("silent": never answer; "drip": body one byte per "dripMs", default 200;
// "hangup": close without answering),
// "delayMs", "close" (false), "contentLength" (true).
#include <sys/prctl.h>

#include <csignal>
#include <cstring>

#include <asio.hpp>
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "fakes/control_port.hpp"
#include "fakes/fake_web.hpp"

namespace {

using asio::ip::tcp;
using fake_control::from_base64;
using fake_control::reply_of;
using fake_control::text;
using fake_control::to_base64;
using nlohmann::json;

// One control request: answers the JSON to send back; sets `quit` for /quit.
json handle(fake_web::FakeWeb& web, const std::string& method, const std::string& path, const json& body, bool& quit) {
  if (method == "POST" && path == "/route") {
    web.route(body.at("host").get<std::string>(), body.at("target").get<std::string>(), reply_of(body));
  } else if (method == "POST" && path == "/range") {
    std::string prefix = body.at("prefix").get<std::string>();
    bool plain = body.size() == 2 && body.contains("body");
    if (plain)
      web.range(prefix, body["body"].get<std::string>());
    else
      web.range_reply(prefix, reply_of(body));
  } else if (method == "POST" && path == "/padding") {
    web.honour_padding(body.at("honour").get<bool>());
  } else if (method == "POST" && path == "/version") {
    if (body.size() == 1 && body.contains("body"))
      web.version(body["body"].get<std::string>());
    else
      web.version_reply(reply_of(body));
  } else if (method == "POST" && path == "/favicon") {
    web.favicon_service(body.at("domain").get<std::string>(), reply_of(body));
  } else if (method == "POST" && path == "/reset") {
    web.reset();
  } else if (method == "GET" && path == "/requests") {
    json out = json::array();
    for (const auto& r : web.requests()) {
      json headers = json::array();
      for (const auto& [k, v] : r.headers) headers.push_back({k, v});
      out.push_back({{"raw", r.raw},
                     {"rawBase64", to_base64(r.raw)},
                     {"method", r.method},
                     {"target", r.target},
                     {"path", r.path},
                     {"query", r.query},
                     {"host", r.host},
                     {"sni", r.sni},
                     {"headers", headers},
                     {"body", r.body}});
    }
    return out;
  } else if (method == "POST" && path == "/requests/clear") {
    web.clear_requests();
  } else if (method == "GET" && path == "/stats") {
    return {{"connects", web.connects()},
            {"trapConnects", web.trap_connects()},
            {"maxInFlight", web.max_in_flight()},
            {"requests", web.requests().size()}};
  } else if (method == "POST" && path == "/quit") {
    quit = true;
  } else {
    throw std::invalid_argument("unknown control request " + method + " " + path);
  }
  return {{"ok", true}};
}

}  // namespace

int main(int argc, char** argv) {
  std::string ca;
  unsigned short control_port = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--ca")
      ca = argv[i + 1];
    else if (a == "--control-port")
      control_port = static_cast<unsigned short>(std::stoi(argv[i + 1]));
    else {
      std::fprintf(stderr, "fake_web: unknown option %s\n", a.c_str());
      return 2;
    }
  }
  if (ca.empty()) {
    std::fprintf(stderr, "usage: fake_web --ca FILE [--control-port N]\n");
    return 2;
  }
  // A runner that dies without stopping us takes us with it.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  try {
    fake_web::FakeWeb web({ca});
    asio::io_context io;
    tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), control_port});
    std::cout << text(json{{"port", web.port()},
                           {"trapPort", web.trap_port()},
                           {"v6Trap", web.has_v6_trap()},
                           {"control", acceptor.local_endpoint().port()},
                           {"ca", ca}})
              << std::endl;
    fake_control::serve_control(
        acceptor,
        [&](const auto& method, const auto& path, const auto& body, bool& quit) {
          return handle(web, method, path, body, quit);
        },
        false);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fake_web: %s\n", e.what());
    return 1;
  }
  return 0;
}
