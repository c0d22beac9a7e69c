#include "shell/bridge.hpp"

#include <cstdio>

#include "shell/paths.hpp"
#include "shell/permissions.hpp"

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
  if (!state_ || state_->done.exchange(true)) return;
  if (auto b = state_->bridge.lock()) b->send_reply(state_->id, true, value);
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
  main_->post([self, script = std::move(script)] {
    if (auto b = self.lock(); b && b->sink_) b->sink_(script);
  });
}

void Bridge::send_reply(std::uint64_t id, bool ok, const Json& value) {
  if (id == 0) return;  // fire-and-forget messages (the link-click script) get no reply
  post_script("window.__KELVO_IPC__&&window.__KELVO_IPC__.reply(" + std::to_string(id) + "," +
              (ok ? "true" : "false") + "," + to_script_literal(value) + ");");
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

void Bridge::receive(const std::string& raw, const std::string& window_label, bool own_origin) {
  // Dispatch moves the arguments on; decoding wipes the texts it copied.
  Json msg = Json::parse(raw, nullptr, false);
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
