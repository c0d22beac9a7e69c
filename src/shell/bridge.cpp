#include "shell/bridge.hpp"

#include <string.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <utility>

#include "common/allocator.hpp"
#include "common/json_read.hpp"
#include "common/json_scan.hpp"
#include "common/secret.hpp"
#include "common/utf8.hpp"
#include "shell/exception_name.hpp"
#include "shell/paths.hpp"
#include "shell/permissions.hpp"

namespace kelvo::shell {

void stop(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

void AppHandle::emit(const std::string& event, Json payload) const { core_->bridge->emit(event, payload); }

void AppHandle::emit_all(const std::string& event, const std::vector<Json>& payloads) const {
  core_->bridge->emit_all(event, payloads);
}

void AppHandle::prepare_page() const {
  core_->main->post([core = weak()] {
    if (auto c = core.lock(); c && c->prepare_page) c->prepare_page();
  });
}

void AppHandle::restart_page() const {
  core_->main->post([core = weak()] {
    if (auto c = core.lock(); c && c->restart_page) c->restart_page();
  });
}

kelvo::Result<std::filesystem::path> AppHandle::app_data_dir() const {
  return shell::app_data_dir(core_->info.identifier);
}

const ArgsText::Member* ArgsText::find(std::string_view key) const {
  for (auto it = members_.rbegin(); it != members_.rend(); ++it) {
    if (it->key == key) return &*it;
  }
  return nullptr;
}

std::string_view ArgsText::text(const Member& m) const { return message_->view().substr(m.begin, m.end - m.begin); }

std::string_view ArgsText::text() const {
  if (!message_) return "{}";
  return message_->view().substr(begin_, end_ - begin_);
}

Json ArgsText::parse() const {
  auto v = kelvo::parse_json(text());
  return v ? std::move(v).value() : Json();
}

Responder::Responder(std::weak_ptr<Bridge> bridge, std::uint64_t id) : state_(std::make_shared<State>()) {
  if (auto b = bridge.lock()) state_->page = b->page();
  state_->bridge = std::move(bridge);
  state_->id = id;
}

void Responder::resolve(Json value) const {
  if (state_ && !state_->done.exchange(true)) {
    if (auto b = state_->bridge.lock()) b->send_reply(state_->id, true, std::move(value), state_->page);
  }
  // Replies carry decrypted vault contents: no text is freed uncleared.
  kelvo::wipe_json(value);
}

void Responder::reject(const std::string& error) const {
  if (!state_ || state_->done.exchange(true)) return;
  if (auto b = state_->bridge.lock()) b->send_reply(state_->id, false, error, state_->page);
}

Responder::State::~State() {
  if (done.exchange(true)) return;
  if (auto b = bridge.lock()) b->send_reply(id, false, "command ended without a reply", page);
}

void Bridge::add_operation(std::string name, OperationHandler handler) {
  operations_[std::move(name)] = std::move(handler);
}

namespace {
// A vault's worth of text: calls and replies from this size on are followed by
// handing the freed memory back.
constexpr std::size_t kLargeMessageBytes = 1024 * 1024;
}  // namespace

void Bridge::deliver(const std::shared_ptr<Bridge>& b, Script& script, std::optional<std::uint64_t> page) {
  // The page loads afresh on this thread: checked here, no reply slips past it.
  if (b && b->sink_ && (!page || *page == b->page())) b->sink_(script.view());
  const std::size_t size = script.view().size();
  // Replies carry decrypted vault contents: leave no copy in freed memory.
  script.wipe();
  // A large reply, or the first after a large call, leaves the heaps full of freed blocks.
  if (size >= kLargeMessageBytes || (b && b->large_call_.exchange(false))) {
    kelvo::release_free_memory_later();
  }
}

void Bridge::post_script(Script script, std::optional<std::uint64_t> page) {
  auto self = weak_from_this();
  // Shared, as the posted task must be copyable; wiped with the last holder.
  main_->post(
      [self, page, script = std::make_shared<Script>(std::move(script))] { deliver(self.lock(), *script, page); });
}

void Bridge::post_scripts(std::vector<std::string> scripts) {
  auto self = weak_from_this();
  main_->post([self, scripts = std::move(scripts)]() mutable {
    const auto b = self.lock();
    for (auto& text : scripts) {
      Script script(std::move(text));
      deliver(b, script, std::nullopt);
    }
  });
}

void Bridge::send_reply(std::uint64_t id, bool ok, const Json& value, std::uint64_t page) {
  if (id == 0) return;  // fire-and-forget messages (the link-click script) get no reply
  // The page that asked is gone; its call ids now name the new page's calls.
  if (page != page_.load()) return;
  post_script(Script(reply_script_for(id, ok, value)), page);
}

void Bridge::send_reply(std::uint64_t id, bool ok, Json&& value, std::uint64_t page) {
  if (id == 0 || page != page_.load()) return;
  post_script(take_reply_script(id, ok, value), page);
}

bool Bridge::has_listeners(const std::string& event) const {
  std::lock_guard lock(listeners_mu_);
  return listeners_.find(event) != listeners_.end();
}

namespace {
std::string event_script(const std::string& event_literal, const Json& payload) {
  return "window.__KELVO_IPC__&&window.__KELVO_IPC__.event(" + event_literal + "," + to_script_literal(payload) + ");";
}
}  // namespace

void Bridge::emit(const std::string& event, const Json& payload) {
  if (!has_listeners(event)) return;
  post_script(Script(event_script(to_script_literal(event), payload)));
}

void Bridge::emit_all(const std::string& event, const std::vector<Json>& payloads) {
  if (payloads.empty() || !has_listeners(event)) return;
  const std::string name = to_script_literal(event);
  std::vector<std::string> scripts;
  scripts.reserve(payloads.size());
  for (const auto& p : payloads) scripts.push_back(event_script(name, p));
  post_scripts(std::move(scripts));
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

// The code unit of a "\uXXXX" escape starting at i, or -1.
int escape_unit(std::string_view s, std::size_t i) {
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  int v = 0;
  for (std::size_t k = i + 2; k < i + 6; ++k) {
    int h = kelvo::hex_value(s[k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

}  // namespace

void replace_lone_surrogates(char* data, std::size_t size) {
  static constexpr char kReplacement[] = "\\ufffd";
  const std::string_view json(data, size);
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
    if (high || low) std::memcpy(data + i, kReplacement, 6);
    i += 5;
  }
}

void replace_lone_surrogates(std::string& json) { replace_lone_surrogates(json.data(), json.size()); }

namespace {

using kelvo::detail::JsonFault;
using kelvo::detail::JsonReader;
using kelvo::detail::Number;

struct Message {
  std::uint64_t id = 0;
  std::optional<std::string> cmd;
  std::optional<std::pair<std::size_t, std::size_t>> bytes;
  bool has_args = false;
  std::size_t args_begin = 0, args_end = 0;
  bool args_object = false;
  std::vector<ArgsText::Member> members;
};

bool number_start(int c) { return c == '-' || (c >= '0' && c <= '9'); }

// One pass over the message with the program's own reader: the fields the
// bridge reads, and the offsets of the arguments, which stay text. Throws
// JsonFault; `out` keeps what was read before the fault.
void read_message(std::string_view text, Message& out) {
  JsonReader r(text, kMaxMessageDepth);
  kelvo::SecretBytes key;
  r.skip_ws();
  if (r.peek() != '{') r.fail("a message must be an object");
  r.bump();
  r.skip_ws();
  if (r.peek() == '}') {
    r.bump();
    return r.expect_end();
  }
  // A key given twice would leave it to the reader which value counts (a
  // second cmd would run instead of the first): such a message is refused.
  std::vector<std::string> seen;
  auto once = [&r](std::vector<std::string>& names, std::string_view k) {
    for (const auto& n : names) {
      if (n == k) r.fail("duplicate key `" + n + "`");
    }
    names.emplace_back(k);
  };
  do {
    r.read_key(key);
    r.skip_ws();
    const std::string_view k = key.view();
    once(seen, k);
    if (k == "cmd" && r.peek() == '"') {
      kelvo::SecretBytes v;
      r.read_string(v);
      out.cmd = std::string(v.view());
    } else if (k == "id" && number_start(r.peek())) {
      const Number n = r.read_number();
      out.id = n.kind == Number::Unsigned ? n.u : 0;
    } else if (k == "bytes") {
      const std::size_t b = r.offset();
      r.skip_value(1);
      out.bytes.emplace(b, r.offset());
    } else if (k == "args") {
      out.has_args = true;
      out.members.clear();
      out.args_begin = r.offset();
      out.args_object = r.peek() == '{';
      if (!out.args_object) {
        r.skip_value(1);
      } else {
        r.bump();
        r.skip_ws();
        if (r.peek() == '}') {
          r.bump();
        } else {
          std::vector<std::string> arg_names;
          do {
            r.read_key(key);
            r.skip_ws();
            once(arg_names, key.view());
            ArgsText::Member m{std::string(key.view()), r.offset(), 0, {}};
            // The same pass tells whether a payload is already canonical.
            m.end = kelvo::detail::scan_value(text, m.begin, 2, kMaxMessageDepth, &m.scan);
            r.skip_to(m.end);
            out.members.push_back(std::move(m));
          } while (r.more_members());
        }
      }
      out.args_end = r.offset();
      // A cmd or id given as another type must not leave the earlier value.
    } else {
      if (k == "cmd") out.cmd.reset();
      if (k == "id") out.id = 0;
      r.skip_value(1);
    }
  } while (r.more_members());
  r.expect_end();
}

// The byte payload: an array of integers from 0 to 255, or the page's error text.
kelvo::Result<Bytes> read_bytes(std::string_view text) {
  JsonReader r(text, kMaxMessageDepth);
  r.skip_ws();
  if (r.peek() != '[') return kelvo::err("invalid IPC message: bytes must be an array");
  const kelvo::Error not_bytes{"invalid IPC message: bytes must be integers from 0 to 255"};
  Bytes out;
  r.bump();
  r.skip_ws();
  if (r.peek() == ']') return out;
  for (;;) {
    r.skip_ws();
    if (!number_start(r.peek())) return not_bytes;
    const Number n = r.read_number();
    if (n.kind != Number::Unsigned || n.u > 255) return not_bytes;
    out.push_back(static_cast<std::uint8_t>(n.u));
    r.skip_ws();
    if (r.peek() == ']') return out;
    r.bump();  // a comma: the text was checked when the message was read
  }
}

}  // namespace

bool is_posted_command(std::string_view name) { return name == "vault_save"; }

void Bridge::receive(const std::string& raw_message, const std::string& window_label, bool own_origin) {
  receive_on(raw_message, window_label, own_origin, false);
}

void Bridge::receive_posted(std::string_view raw_message, const std::string& window_label, bool own_origin) {
  receive_on(raw_message, window_label, own_origin, true);
}

void Bridge::receive_on(std::string_view raw_message, const std::string& window_label, bool own_origin, bool posted) {
  // Nothing a message holds may end the program: every failure becomes a
  // rejection or one line on standard error.
  std::optional<Responder> reply;
  std::string name;
  if (raw_message.size() >= kLargeMessageBytes) large_call_.store(true);
  try {
    // The message may carry a master password or the vault: it stays in a wiping buffer.
    auto text = std::make_shared<kelvo::SecretBytes>(reinterpret_cast<const std::uint8_t*>(raw_message.data()),
                                                     raw_message.size());
    // A lone surrogate in any page text would make the whole message unreadable
    // (and, inside a vault payload, every later save fail).
    replace_lone_surrogates(reinterpret_cast<char*>(text->data()), text->size());
    Message msg;
    try {
      read_message(text->view(), msg);
    } catch (const JsonFault& f) {
      // Whatever the page's promise waits for is answered, once its id is known.
      if (msg.id != 0) return Responder(weak_from_this(), msg.id).reject("invalid IPC message: " + f.text);
      std::fprintf(stderr, "ipc: ignored a malformed message\n");
      return;
    }
    if (!msg.cmd) {
      if (msg.id != 0) return Responder(weak_from_this(), msg.id).reject("invalid IPC message: cmd must be a string");
      std::fprintf(stderr, "ipc: ignored a malformed message\n");
      return;
    }
    name = *msg.cmd;
    reply.emplace(weak_from_this(), msg.id);
    if (posted && !is_posted_command(name)) return reply->reject("Command " + name + " cannot be sent as a request");
    CallArgs args;
    if (msg.bytes) {
      auto bytes = read_bytes(text->view().substr(msg.bytes->first, msg.bytes->second - msg.bytes->first));
      if (!bytes) return reply->reject(bytes.error());
      args = std::move(bytes).value();
    } else if (msg.has_args) {
      args = ArgsText(text, msg.args_begin, msg.args_end, msg.args_object, std::move(msg.members));
    } else {
      args = ArgsText();
    }
    route(name, std::move(args), window_label, own_origin, *reply);
  } catch (...) {
    // The type only: an exception's text may quote the message it was reading.
    std::fprintf(stderr, "ipc: %s ended with an exception (%s)\n", name.empty() ? "a message" : name.c_str(),
                 current_exception_name().c_str());
    if (reply) reply->reject("internal error");
  }
}

void Bridge::route(const std::string& name, CallArgs args, const std::string& window_label, bool own_origin,
                   const Responder& reply) {
  if (auto refusal = check_request(name, window_label, own_origin)) return reply.reject(*refusal);

  auto core = app_.lock();
  if (!core) return reply.reject("the application is shutting down");

  if (is_shell_operation(name)) {
    Json parsed = Json::object();
    if (auto* t = std::get_if<ArgsText>(&args)) parsed = t->parse();
    kelvo::JsonWiper wipe(parsed);
    const Json& a = parsed;
    if (name == "shell:event|listen") return listen(a, reply);
    if (name == "shell:event|unlisten") return unlisten(a, reply);
    if (name == "shell:event|emit") {
      if (!a.is_object() || !a.contains("event") || !a["event"].is_string()) {
        return reply.reject("emit needs an event name");
      }
      emit(a["event"].get<std::string>(), a.value("payload", Json()));
      return reply.resolve();
    }
    if (auto op = operations_.find(name); op != operations_.end()) return op->second(a, reply);
    return reply.reject("Command " + name + " not found");
  }

  Invoke call{name, std::move(args), AppHandle(core), window_label, reply};
  if (!dispatcher_ || !dispatcher_(call)) reply.reject("Command " + name + " not found");
}

}  // namespace kelvo::shell
