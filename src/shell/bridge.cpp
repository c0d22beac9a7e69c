#include "shell/bridge.hpp"

#include <string.h>

#include <cstdio>

#include "shell/paths.hpp"
#include "shell/permissions.hpp"
#include "common/secret.hpp"

namespace shell {

void stop(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

void AppHandle::emit(const std::string& event, Json payload) const { core_->bridge->emit(event, payload); }

kelvo::Result<std::filesystem::path> AppHandle::app_data_dir() const { return shell::app_data_dir(core_->info.identifier); }

Responder::Responder(std::weak_ptr<Bridge> bridge, std::uint64_t id) : state_(std::make_shared<State>()) {
  state_->bridge = std::move(bridge);
  state_->id = id;
}

void Responder::resolve(Json value) const {
  if (state_ && !state_->done.exchange(true)) {
    if (auto b = state_->bridge.lock()) b->send_reply(state_->id, true, value);
  }
  // Replies carry decrypted vault contents: no text is freed uncleared.
  kelvo::wipe_json(value);
}

void Responder::reject(const std::string& error) const {
  if (!state_ || state_->done.exchange(true)) return;
  if (auto b = state_->bridge.lock()) b->send_reply(state_->id, false, error);
}

Responder::State::~State() {
  if (done.exchange(true)) return;
  if (auto b = bridge.lock()) b->send_reply(id, false, "command ended without a reply");
}

std::string to_script_literal(const Json& value) {
  // Invalid UTF-8 inside a text must not abort the reply.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void Bridge::add_operation(std::string name, OperationHandler handler) { operations_[std::move(name)] = std::move(handler); }

void Bridge::post_script(std::string script) {
  auto self = weak_from_this();
  main_->post([self, script = std::move(script)]() mutable {
    if (auto b = self.lock(); b && b->sink_) b->sink_(script);
    // Replies carry decrypted vault contents: leave no copy in freed memory.
    if (!script.empty()) explicit_bzero(script.data(), script.size());
  });
}

void Bridge::send_reply(std::uint64_t id, bool ok, const Json& value) {
  if (id == 0) return;  // fire-and-forget messages (the link-click script) get no reply
  std::string literal = to_script_literal(value);
  const std::string head = "window.__KELVO_IPC__&&window.__KELVO_IPC__.reply(" + std::to_string(id) + "," +
                           (ok ? "true" : "false") + ",JSON.parse(\"";
  // The value travels as JSON text inside a string literal: the web view
  // parses a large vault far faster with JSON.parse than as script. JSON text
  // holds no raw control characters, so only quotes and backslashes need a
  // second escape. Built in place so no unwiped temporary holds the reply.
  std::size_t extra = 0;
  for (const char c : literal) extra += (c == '"' || c == '\\') ? 1 : 0;
  std::string script;
  script.reserve(head.size() + literal.size() + extra + 4);
  script.append(head);
  std::size_t run = 0;
  for (std::size_t i = 0; i < literal.size(); ++i) {
    const char c = literal[i];
    if (c != '"' && c != '\\') continue;
    script.append(literal, run, i - run).push_back('\\');
    run = i;
  }
  script.append(literal, run, std::string::npos).append("\"));");
  explicit_bzero(literal.data(), literal.size());
  post_script(std::move(script));
}

bool Bridge::has_listeners(const std::string& event) const {
  std::lock_guard lock(listeners_mu_);
  return listeners_.find(event) != listeners_.end();
}

void Bridge::emit(const std::string& event, const Json& payload) {
  if (!has_listeners(event)) return;
  post_script("window.__KELVO_IPC__&&window.__KELVO_IPC__.event(" + to_script_literal(event) + "," +
              to_script_literal(payload) + ");");
}

void Bridge::listen(const Json& args, Responder reply) {
  if (!args.is_object() || !args.contains("event") || !args["event"].is_string() || !args.contains("handler") ||
      !args["handler"].is_number_integer()) {
    return reply.reject("listen needs an event name and a handler id");
  }
  auto event = args["event"].get<std::string>();
  auto handler = args["handler"].get<std::int64_t>();
  {
    std::lock_guard lock(listeners_mu_);
    listeners_.emplace(event, handler);
  }
  reply.resolve(handler);
}

void Bridge::unlisten(const Json& args, Responder reply) {
  if (!args.is_object() || !args.contains("event") || !args["event"].is_string() || !args.contains("eventId") ||
      !args["eventId"].is_number_integer()) {
    return reply.reject("unlisten needs an event name and an event id");
  }
  auto event = args["event"].get<std::string>();
  auto id = args["eventId"].get<std::int64_t>();
  {
    std::lock_guard lock(listeners_mu_);
    auto [lo, hi] = listeners_.equal_range(event);
    for (auto it = lo; it != hi; ++it) {
      if (it->second == id) {
        listeners_.erase(it);
        break;
      }
    }
  }
  reply.resolve();
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a "\uXXXX" escape starting at i, or -1.
int escape_unit(const std::string& s, std::size_t i) {
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  int v = 0;
  for (std::size_t k = i + 2; k < i + 6; ++k) {
    int h = hex_value(s[k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

}  // namespace

void replace_lone_surrogates(std::string& json) {
  static constexpr char kReplacement[] = "\\ufffd";
  for (std::size_t i = 0; i + 1 < json.size(); ++i) {
    if (json[i] != '\\') continue;
    const int unit = escape_unit(json, i);
    if (unit < 0) {
      ++i;  // skip the escaped character, so "\\\\ud800" stays text
      continue;
    }
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    if (high) {
      const int next = escape_unit(json, i + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        i += 11;  // a valid pair
        continue;
      }
    }
    if (high || low) json.replace(i, 6, kReplacement, 6);
    i += 5;
  }
}

void Bridge::receive(const std::string& raw_message, const std::string& window_label, bool own_origin) {
  // A lone surrogate in any page text would make the whole message unreadable
  // (and, inside a vault payload, every later save fail).
  std::string raw = raw_message;
  replace_lone_surrogates(raw);
  Json msg = Json::parse(raw, nullptr, false);
  if (!raw.empty()) explicit_bzero(raw.data(), raw.size());
  if (msg.is_discarded() || !msg.is_object() || !msg.contains("cmd") || !msg["cmd"].is_string()) {
    std::fprintf(stderr, "ipc: ignored a malformed message\n");
    return;
  }
  std::uint64_t id = 0;
  if (auto it = msg.find("id"); it != msg.end() && it->is_number_unsigned()) id = it->get<std::uint64_t>();
  Responder reply(weak_from_this(), id);
  auto name = msg["cmd"].get<std::string>();

  if (auto refusal = check_request(name, window_label, own_origin)) return reply.reject(*refusal);

  auto core = app_.lock();
  if (!core) return reply.reject("the application is shutting down");
  Invoke call{name, Json::object(), AppHandle(core), window_label, reply};
  if (auto b = msg.find("bytes"); b != msg.end()) {
    Bytes bytes;
    if (!b->is_array()) return reply.reject("invalid IPC message: bytes must be an array");
    bytes.reserve(b->size());
    for (const auto& v : *b) {
      if (!v.is_number_unsigned() || v.get<std::uint64_t>() > 255) {
        return reply.reject("invalid IPC message: bytes must be integers from 0 to 255");
      }
      bytes.push_back(static_cast<std::uint8_t>(v.get<std::uint64_t>()));
    }
    call.args = std::move(bytes);
  } else if (auto a = msg.find("args"); a != msg.end()) {
    call.args = std::move(*a);
  }

  if (is_shell_operation(name)) {
    const Json empty = Json::object();
    const Json& args = std::holds_alternative<Json>(call.args) ? std::get<Json>(call.args) : empty;
    if (name == "shell:event|listen") return listen(args, reply);
    if (name == "shell:event|unlisten") return unlisten(args, reply);
    if (name == "shell:event|emit") {
      if (!args.is_object() || !args.contains("event") || !args["event"].is_string()) {
        return reply.reject("emit needs an event name");
      }
      emit(args["event"].get<std::string>(), args.value("payload", Json()));
      return reply.resolve();
    }
    if (auto op = operations_.find(name); op != operations_.end()) return op->second(args, reply);
    return reply.reject("Command " + name + " not found");
  }

  if (!dispatcher_ || !dispatcher_(call)) reply.reject("Command " + name + " not found");
}

}  // namespace shell
