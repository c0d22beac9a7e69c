/*
 * Converts bytes to and from base64, builds a scripted fake_web reply out of JSON, and runs a
 * blocking loop that answers one JSON request per connection. The loop reads the head, then as
 * much body as the head declares, hands the parsed JSON to the handler and sends back what it
 * returns. An exception on the way becomes a 400 carrying its text. The handler ends the loop
 * through `quit`, which is looked at only after the answer has been written.
 */
#include "fakes/control_port.hpp"

#include <cctype>
#include <chrono>
#include <cstring>
#include <exception>

namespace fake_control {

using asio::ip::tcp;
using nlohmann::json;

namespace {
constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}  // namespace

std::string to_base64(std::string_view in) {
  std::string out;
  size_t i = 0;
  // Written as i + 2 < size rather than with size - 2, which would wrap round for inputs shorter
  // than two bytes.
  for (; i + 2 < in.size(); i += 3) {
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
    for (int s = 18; s >= 0; s -= 6) out += kB64[(v >> s) & 63];
  }
  if (i < in.size()) {
    // One or two bytes are left, and the missing ones count as zero. "Ma" gives v = 0x4D6100,
    // digits 19, 22 and 4, hence "TWE=".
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
    // strchr also finds the terminating NUL, so a zero byte in the input would pass as digit 64
    // without the !*p test.
    if (c == '=' || !p || !*p) continue;
    // Old bits fall off the top of the unsigned value; only the lowest `bits` are still wanted.
    // Leftover bits at the end are dropped: "TWE=" yields two bytes and leaves two bits.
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
  // The list-of-pairs form can repeat a header name, which an object cannot.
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

void serve_control(tcp::acceptor& acceptor, const Handler& handle, bool strip_query) {
  for (bool quit = false; !quit;) {
    tcp::socket sock(acceptor.get_executor());
    acceptor.accept(sock);
    int code = 200;
    std::string answer;
    try {
      std::string buf;
      // read_until may take in bytes past the blank line, so n marks the end of the head and the
      // rest of buf is the start of the body.
      size_t n = asio::read_until(sock, asio::dynamic_buffer(buf), "\r\n\r\n");
      std::string head = buf.substr(0, n);
      buf.erase(0, n);
      std::string line = head.substr(0, head.find("\r\n"));
      std::string method = line.substr(0, line.find(' '));
      // Takes what lies between the first and the last space: for "POST /x HTTP/1.1" that is 7 - 4
      // - 1 = 2 characters, "/x".
      std::string path = line.substr(method.size() + 1, line.rfind(' ') - method.size() - 1);
      if (strip_query) path = path.substr(0, path.find('?'));
      size_t length = 0;
      std::string lower = head;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // The leading line break keeps a longer header name ending in the same words from matching;
      // 17 is the length of the searched text.
      if (size_t at = lower.find("\r\ncontent-length:"); at != std::string::npos)
        length = std::stoul(lower.substr(at + 17));
      if (buf.size() < length) asio::read(sock, asio::dynamic_buffer(buf), asio::transfer_exactly(length - buf.size()));
      json body = length ? json::parse(buf.substr(0, length)) : json::object();
      answer = text(handle(method, path, body, quit));
    } catch (const std::exception& e) {
      // A failed read, bad JSON or a throwing handler ends this request only, and the loop goes on
      // to the next connection.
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

}  // namespace fake_control
