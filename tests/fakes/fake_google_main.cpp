// fake_google: the loopback Google of fake_google.hpp as a program, for the
// end-to-end tests, scripted through a plain-HTTP control port on 127.0.0.1.
//
//   fake_google --ca FILE [--client-id ID] [--client-secret S] [--control-port N]
//
// Writes the CA certificate to FILE (KELVO_TEST_CA_FILE), then prints one line
// of JSON on standard output:
//   {"port":P,"control":C,"ca":"FILE","base":"https://127.0.0.1:P",
//    "authUrl":"https://127.0.0.1:P/o/oauth2/v2/auth","tokenUrl":"https://127.0.0.1:P/token",
//    "filesUrl":".../drive/v3/files","uploadUrl":".../upload/drive/v3/files","clientId":ID}
// It runs until POST /quit, SIGTERM, or the process that started it ends.
//
// Control requests (JSON bodies, JSON answers; one request a connection;
// failures answer 400 {"error": text}):
//   POST /seed          {"contentBase64"[, "id"]}        -> {"id"}
//   POST /content       {"id","contentBase64"}           (a new modifiedTime)
//   POST /remove        {"id"}
//   POST /reorder       {"ids":[...]}                    (named first, the rest after)
//   GET  /files         [{"id","modifiedTime","contentBase64"}, ...] in listing order
//   POST /refresh-token -> {"refreshToken"}               (one the token endpoint accepts)
//   POST /access-token  -> {"accessToken"}                (one the Drive calls accept)
//   POST /revoke        every token issued so far stops working
//   POST /expire-access every access token issued so far stops working
//   POST /expires-in    {"seconds": N | null}            (null: left out of token answers)
//   POST /auth-error    {"code"}                         (the next authorization answers ?error=code)
//   POST /fault         {"call":"list|create|update|download|token|auth", "times":1, "apply":false, ...REPLY}
//                       the next `times` requests of the call get REPLY; with "apply" each is
//                       carried out first (an answer lost on its way back)
//   POST /cut-off       {"call", "times":1}  the connection closes halfway through the body
//   POST /faults/clear  forgets faults, cut-offs and authorization errors
//   GET  /counts        {"list","create","update","download","token","auth"}
//   GET  /requests      [{"raw","rawBase64","method","target","path","query","host","sni",
//                         "headers":[[name,value],...],"bodyBase64"}, ...] in arrival order
//   POST /requests/clear
//   GET  /violations    ["...", ...]   (each departure from the expected request, in order)
//   POST /violations/clear
//   POST /quit
// REPLY keys, all optional: "status" (200), "reason", "headers" ({name: value} or
// [[name, value], ...]), "contentType", "location", "body" (text) or "bodyBase64",
// "stall" ("silent": never answer; "drip": body one byte per "dripMs", default 200;
// "hangup": close without answering), "delayMs", "close" (false),
// "contentLength" (true; false with a "Content-Length" header gives a truncated body).
#include <sys/prctl.h>

#include <asio.hpp>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "fakes/control_port.hpp"
#include "fakes/fake_google.hpp"

namespace {

using asio::ip::tcp;
using fake_control::from_base64;
using fake_control::reply_of;
using fake_control::text;
using fake_control::to_base64;
using fake_google::Call;
using nlohmann::json;

constexpr Call kCalls[] = {Call::List, Call::Create, Call::Update, Call::Download, Call::Token, Call::Auth};

Call call_of(const std::string& name) {
  for (Call c : kCalls)
    if (name == fake_google::call_name(c)) return c;
  throw std::invalid_argument("unknown call " + name);
}

// One control request: answers the JSON to send back; sets `quit` for /quit.
json handle(fake_google::FakeGoogle& g, const std::string& method, const std::string& path, const json& body,
            bool& quit) {
  auto post = [&](const char* p) { return method == "POST" && path == p; };
  auto get = [&](const char* p) { return method == "GET" && path == p; };
  if (post("/seed")) {
    std::string content = from_base64(body.value("contentBase64", ""));
    if (body.contains("id")) {
      std::string id = body["id"].get<std::string>();
      g.seed_file_as(id, std::move(content));
      return {{"id", id}};
    }
    return {{"id", g.seed_file(std::move(content))}};
  } else if (post("/content")) {
    g.set_content(body.at("id").get<std::string>(), from_base64(body.at("contentBase64").get<std::string>()));
  } else if (post("/remove")) {
    g.remove_file(body.at("id").get<std::string>());
  } else if (post("/reorder")) {
    g.reorder(body.at("ids").get<std::vector<std::string>>());
  } else if (get("/files")) {
    json out = json::array();
    for (const auto& f : g.files())
      out.push_back({{"id", f.id}, {"modifiedTime", f.modified_time}, {"contentBase64", to_base64(f.content)}});
    return out;
  } else if (post("/refresh-token")) {
    return {{"refreshToken", g.issue_refresh_token()}};
  } else if (post("/access-token")) {
    return {{"accessToken", g.issue_access_token()}};
  } else if (post("/revoke")) {
    g.revoke_all();
  } else if (post("/expire-access")) {
    g.expire_access_tokens();
  } else if (post("/expires-in")) {
    const json& s = body.at("seconds");
    g.set_expires_in(s.is_null() ? std::nullopt : std::optional<int>(s.get<int>()));
  } else if (post("/auth-error")) {
    g.auth_error_next(body.at("code").get<std::string>());
  } else if (post("/fault")) {
    Call call = call_of(body.at("call").get<std::string>());
    if (body.value("apply", false))
      g.fail_after_next(call, reply_of(body), body.value("times", 1));
    else
      g.fail_next(call, reply_of(body), body.value("times", 1));
  } else if (post("/cut-off")) {
    g.cut_off_next(call_of(body.at("call").get<std::string>()), body.value("times", 1));
  } else if (post("/faults/clear")) {
    g.clear_faults();
  } else if (get("/counts")) {
    json out = json::object();
    for (Call c : kCalls) out[fake_google::call_name(c)] = g.count(c);
    return out;
  } else if (get("/requests")) {
    json out = json::array();
    for (const auto& r : g.requests()) {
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
                     {"bodyBase64", to_base64(r.body)}});
    }
    return out;
  } else if (post("/requests/clear")) {
    g.clear_requests();
  } else if (get("/violations")) {
    return g.violations();
  } else if (post("/violations/clear")) {
    g.clear_violations();
  } else if (post("/quit")) {
    quit = true;
  } else {
    throw std::invalid_argument("unknown control request " + method + " " + path);
  }
  return {{"ok", true}};
}

}  // namespace

int main(int argc, char** argv) {
  fake_google::FakeGoogle::Options options;
  unsigned short control_port = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--ca")
      options.ca_file = argv[i + 1];
    else if (a == "--client-id")
      options.client_id = argv[i + 1];
    else if (a == "--client-secret")
      options.client_secret = argv[i + 1];
    else if (a == "--control-port")
      control_port = static_cast<unsigned short>(std::stoi(argv[i + 1]));
    else {
      std::fprintf(stderr, "fake_google: unknown option %s\n", a.c_str());
      return 2;
    }
  }
  if (options.ca_file.empty() || argc % 2 == 0) {
    std::fprintf(stderr, "usage: fake_google --ca FILE [--client-id ID] [--client-secret S] [--control-port N]\n");
    return 2;
  }
  // A runner that dies without stopping us takes us with it.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  try {
    fake_google::FakeGoogle g(options);
    asio::io_context io;
    tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), control_port});
    std::cout << text(json{{"port", g.port()},
                           {"control", acceptor.local_endpoint().port()},
                           {"ca", options.ca_file},
                           {"base", g.base_url()},
                           {"authUrl", g.auth_url()},
                           {"tokenUrl", g.token_url()},
                           {"filesUrl", g.base_url() + "/drive/v3/files"},
                           {"uploadUrl", g.base_url() + "/upload/drive/v3/files"},
                           {"clientId", options.client_id}})
              << std::endl;
    fake_control::serve_control(
        acceptor,
        [&](const auto& method, const auto& path, const auto& body, bool& quit) {
          return handle(g, method, path, body, quit);
        },
        true);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fake_google: %s\n", e.what());
    return 1;
  }
  return 0;
}
