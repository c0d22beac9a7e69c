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

#include "fakes/fake_web.hpp"

namespace {

using nlohmann::json;
using asio::ip::tcp;

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string to_base64(std::string_view in) {
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
    for (int s = 18; s >= 0; s -= 6) out += kB64[(v >> s) & 63];
  }
  if (i < in.size()) {
    unsigned v = (unsigned char)in[i] << 16 | (i + 1 < in.size() ? (unsigned char)in[i + 1] << 8 : 0);
    out += kB64[(v >> 18) & 63];
    out += kB64[(v >> 12) & 63];
    out += i + 1 < in.size() ? kB64[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string from_base64(std::string_view in) {
  std::string out;
  unsigned v = 0;
  int bits = 0;
  for (char c : in) {
    const char* p = std::strchr(kB64, c);
    if (c == '=' || !p || !*p) continue;
    v = v << 6 | static_cast<unsigned>(p - kB64);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((v >> bits) & 255);
    }
  }
  return out;
}

fake_web::Reply reply_of(const json& j) {
  fake_web::Reply r;
  r.status = j.value("status", 200);
  r.reason = j.value("reason", "");
  if (auto h = j.find("headers"); h != j.end()) {
    if (h->is_object())
      for (auto& [k, v] : h->items()) r.headers.emplace_back(k, v.get<std::string>());
    else
      for (auto& pair : *h) r.headers.emplace_back(pair.at(0).get<std::string>(), pair.at(1).get<std::string>());
  }
  if (j.contains("contentType")) r.headers.emplace_back("Content-Type", j["contentType"].get<std::string>());
  if (j.contains("location")) r.headers.emplace_back("Location", j["location"].get<std::string>());
  if (j.contains("bodyBase64"))
    r.body = from_base64(j["bodyBase64"].get<std::string>());
  else
    r.body = j.value("body", "");
  std::string stall = j.value("stall", "");
  if (stall == "silent") r.stall = fake_web::Stall::silent;
  if (stall == "drip") r.stall = fake_web::Stall::drip;
  if (stall == "hangup") r.stall = fake_web::Stall::hangup;
  r.drip_every = std::chrono::milliseconds(j.value("dripMs", 200));
  r.delay = std::chrono::milliseconds(j.value("delayMs", 0));
  r.close = j.value("close", false);
  r.content_length = j.value("contentLength", true);
  return r;
}

std::string text(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// One control request: answers the JSON to send back; sets `quit` for /quit.
json handle(fake_web::FakeWeb& web, const std::string& method, const std::string& path, const json& body,
            bool& quit) {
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
      out.push_back({{"raw", r.raw}, {"rawBase64", to_base64(r.raw)}, {"method", r.method}, {"target", r.target},
                     {"path", r.path}, {"query", r.query}, {"host", r.host}, {"sni", r.sni},
                     {"headers", headers}, {"body", r.body}});
    }
    return out;
  } else if (method == "POST" && path == "/requests/clear") {
    web.clear_requests();
  } else if (method == "GET" && path == "/stats") {
    return {{"connects", web.connects()}, {"trapConnects", web.trap_connects()},
            {"maxInFlight", web.max_in_flight()}, {"requests", web.requests().size()}};
  } else if (method == "POST" && path == "/quit") {
    quit = true;
  } else {
    throw std::invalid_argument("unknown control request " + method + " " + path);
  }
  return {{"ok", true}};
}

void serve_control(fake_web::FakeWeb& web, tcp::acceptor& acceptor) {
  for (bool quit = false; !quit;) {
    tcp::socket sock(acceptor.get_executor());
    acceptor.accept(sock);
    int code = 200;
    std::string answer;
    try {
      std::string buf;
      size_t n = asio::read_until(sock, asio::dynamic_buffer(buf), "\r\n\r\n");
      std::string head = buf.substr(0, n);
      buf.erase(0, n);
      std::string line = head.substr(0, head.find("\r\n"));
      std::string method = line.substr(0, line.find(' '));
      std::string path = line.substr(method.size() + 1, line.rfind(' ') - method.size() - 1);
      size_t length = 0;
      std::string lower = head;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (size_t at = lower.find("\r\ncontent-length:"); at != std::string::npos)
        length = std::stoul(lower.substr(at + 17));
      if (buf.size() < length) asio::read(sock, asio::dynamic_buffer(buf), asio::transfer_exactly(length - buf.size()));
      json body = length ? json::parse(buf.substr(0, length)) : json::object();
      answer = text(handle(web, method, path, body, quit));
    } catch (const std::exception& e) {
      code = 400;
      answer = text(json{{"error", e.what()}});
    }
    std::string out = "HTTP/1.1 " + std::to_string(code) + (code == 200 ? " OK" : " Bad Request") +
                      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(answer.size()) +
                      "\r\nConnection: close\r\n\r\n" + answer;
    asio::error_code ignored;
    asio::write(sock, asio::buffer(out), ignored);
    sock.shutdown(tcp::socket::shutdown_both, ignored);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string ca;
  unsigned short control_port = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--ca") ca = argv[i + 1];
    else if (a == "--control-port") control_port = static_cast<unsigned short>(std::stoi(argv[i + 1]));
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
    serve_control(web, acceptor);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fake_web: %s\n", e.what());
    return 1;
  }
  return 0;
}
