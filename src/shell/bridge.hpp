#pragma once
// The road between the page and the native side: commands in, replies and
// events out. Pure logic; the GTK layer feeds it messages and runs the scripts
// it produces.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <filesystem>

#include "common/json_scan.hpp"
#include "common/result.hpp"
#include "common/secret.hpp"
#include "shell/main_thread.hpp"
#include "shell/state_registry.hpp"

namespace kelvo::shell {

using Json = nlohmann::json;

class Bridge;
class Clipboard;

struct AppInfo {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string package_name;
};

struct AppCore {
  AppInfo info;
  StateRegistry states;
  std::shared_ptr<MainThread> main;
  std::shared_ptr<Bridge> bridge;
  std::shared_ptr<Clipboard> clipboard;
  // Ends the page's web process and loads the page afresh; set by the window
  // layer (none without a window).
  std::function<void()> restart_page;
  // Makes ready, a while later, the page a lock will swap in (none without a window).
  std::function<void()> prepare_page;
};

// A cheap, copyable handle to the running application, usable from any thread.
class AppHandle {
 public:
  AppHandle() = default;
  explicit AppHandle(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

  template <class T>
  std::shared_ptr<T> try_state() const {
    return core_->states.try_get<T>();
  }
  template <class T>
  std::shared_ptr<T> state() const {
    return core_->states.get<T>();
  }

  // Sends a named event to the page's listeners; payload null when none.
  void emit(const std::string& event, Json payload = nullptr) const;
  // The same event once for each payload, in order, handed to the window's
  // thread in one go: one wake-up of it for all of them.
  void emit_all(const std::string& event, const std::vector<Json>& payloads) const;

  // Once the scripts posted so far have run: the page's web process ends,
  // taking every copy its heap held, and the page starts afresh.
  void restart_page() const;
  // Once unlocked: the page for the next lock is loaded ahead.
  void prepare_page() const;

  // The per-application data directory (not created here).
  kelvo::Result<std::filesystem::path> app_data_dir() const;

  std::weak_ptr<AppCore> weak() const { return core_; }
  const AppInfo& info() const { return core_->info; }
  const std::string& version() const { return core_->info.version; }
  MainThread& main_thread() const { return *core_->main; }
  Clipboard& clipboard() const { return *core_->clipboard; }

 private:
  std::shared_ptr<AppCore> core_;
};

// Answers one call exactly once, from any thread. A call dropped without an
// answer is rejected, so no promise in the page waits forever. The answer goes
// only to the page the call came from: once the page has loaded afresh, it is
// dropped (the new page numbers its calls anew).
class Responder {
 public:
  Responder() = default;
  Responder(std::weak_ptr<Bridge> bridge, std::uint64_t id);
  void resolve(Json value = nullptr) const;
  void reject(const std::string& error) const;
  bool answered() const { return state_ && state_->done.load(); }

 private:
  struct State {
    std::weak_ptr<Bridge> bridge;
    std::uint64_t id = 0;
    std::uint64_t page = 0;  // the bridge's page generation when the call came
    std::atomic<bool> done{false};
    ~State();
  };
  std::shared_ptr<State> state_;
};

using Bytes = std::vector<std::uint8_t>;

// Where the page sends a message as a request body instead of a script
// message. WebKit hands a script message over on the window's thread, which
// for a vault of megabytes holds the window far longer than the save itself.
inline constexpr std::string_view kPostedCallPath = "/__ipc";
// The commands that take that road; their bodies may run on any thread.
bool is_posted_command(std::string_view name);

// A reply value that is already JSON text (well-formed, without raw line
// breaks or other control characters outside white space): sent to the page
// as it is, never parsed into a tree on this side. It travels as a binary
// value only the bridge reads, and is wiped with the reply.
Json raw_json(std::initializer_list<std::string_view> parts);
bool is_raw_json(const Json& value);
std::string_view raw_json_text(const Json& value);

// A reply value that is JSON text already escaped for the reply script's
// string literal, built part by part in one buffer that never leaves a copy
// behind when it grows and is wiped with the reply. A large part is escaped
// on several threads, so a body can escape its reply while it checks it.
//
// Its buffer starts with room for the reply script's head, so the bridge hands
// the script to the page in this same buffer (take_reply_script).
class ScriptReply {
 public:
  ScriptReply();
  ScriptReply(ScriptReply&& o) noexcept : bytes_(std::move(o.bytes_)) {}
  ScriptReply& operator=(ScriptReply&& o) noexcept;
  ~ScriptReply();
  // JSON text (as raw_json takes it) onto the end.
  void append(std::string_view json_text, std::size_t room_after = 0);
  Json take();

 private:
  std::vector<std::uint8_t> bytes_;
};
bool is_script_reply(const Json& value);

// A script for the page, in the buffer it was built in; wiped when dropped.
class Script {
 public:
  Script() = default;
  explicit Script(std::string text) : text_(std::move(text)) {}
  // bytes[begin, end) is the script.
  Script(std::vector<std::uint8_t> bytes, std::size_t begin) : bytes_(std::move(bytes)), begin_(begin) {}
  Script(Script&& o) noexcept;
  Script& operator=(Script&& o) noexcept;
  ~Script() { wipe(); }
  std::string_view view() const;
  void wipe();

 private:
  std::string text_;
  std::vector<std::uint8_t> bytes_;
  std::size_t begin_ = 0;
};

// The `args` of a message as the page sent them: the message text in a
// wiping buffer, checked in one pass (well-formed, nested within the bound),
// and where `args` is an object the offsets of each member's value.
class ArgsText {
 public:
  struct Member {
    std::string key;
    std::size_t begin = 0, end = 0;
    kelvo::JsonScan scan;  // what the reading pass found in the value
  };

  ArgsText() = default;  // a message without `args`: an empty object
  ArgsText(std::shared_ptr<const kelvo::SecretBytes> message, std::size_t begin, std::size_t end, bool object,
           std::vector<Member> members)
      : message_(std::move(message)), begin_(begin), end_(end), object_(object), members_(std::move(members)) {}

  bool is_object() const { return object_; }
  // A member's value (the last one when a key repeats).
  const Member* find(std::string_view key) const;
  std::string_view text(const Member& m) const;
  // The whole value's text.
  std::string_view text() const;
  // As a tree, for small arguments; the caller wipes it.
  Json parse() const;

 private:
  std::shared_ptr<const kelvo::SecretBytes> message_;
  std::size_t begin_ = 0, end_ = 0;
  bool object_ = true;
  std::vector<Member> members_;
};

// Nesting a message may have: a payload within the JSON bound, two levels
// down (the message, its `args`).
inline constexpr int kMaxMessageDepth = kelvo::kMaxJsonDepth + 2;

// The JSON the page sent as text (what the bridge hands on), a tree (for
// callers inside the program), or a raw byte payload.
using CallArgs = std::variant<Json, Bytes, ArgsText>;

struct Invoke {
  std::string name;
  CallArgs args;
  AppHandle app;
  std::string window_label;
  Responder reply;
};

// Answers whether it knew the command; for a known one it owns the reply.
using Dispatcher = std::function<bool(Invoke&)>;
using OperationHandler = std::function<void(const Json& args, Responder reply)>;

class Bridge : public std::enable_shared_from_this<Bridge> {
 public:
  using ScriptSink = std::function<void(std::string_view script)>;

  explicit Bridge(std::shared_ptr<MainThread> main) : main_(std::move(main)) {}

  // Held weakly: the application core owns the bridge.
  void set_app(const AppHandle& app) { app_ = app.weak(); }
  void set_dispatcher(Dispatcher d) { dispatcher_ = std::move(d); }
  void add_operation(std::string name, OperationHandler handler);
  // Main thread only: where page scripts go (the web view).
  void set_sink(ScriptSink sink) { sink_ = std::move(sink); }

  // Main thread: one raw message the page posted.
  void receive(const std::string& raw, const std::string& window_label, bool own_origin);
  // A worker: one message that came as the body of a request to our own
  // scheme (kPostedCallPath). Only the commands that may take that road run
  // (kPostedCommands); they run on the calling thread.
  void receive_posted(std::string_view raw, const std::string& window_label, bool own_origin);

  // Main thread, before the page loads afresh: replies to calls of the page
  // loaded so far are dropped from now on.
  void new_page() { page_.fetch_add(1); }
  std::uint64_t page() const { return page_.load(); }

  // Any thread.
  void emit(const std::string& event, const Json& payload);
  void emit_all(const std::string& event, const std::vector<Json>& payloads);
  // Answers call `id` of page generation `page`; dropped when another page is loaded now.
  void send_reply(std::uint64_t id, bool ok, const Json& value, std::uint64_t page);
  // The same; a reply built as a script (ScriptReply) goes in its own buffer, taken out of `value`.
  void send_reply(std::uint64_t id, bool ok, Json&& value, std::uint64_t page);

  bool has_listeners(const std::string& event) const;

 private:
  // `page`: the generation the script is meant for, or none for any page.
  void post_script(Script script, std::optional<std::uint64_t> page = std::nullopt);
  void post_scripts(std::vector<std::string> scripts);
  // On the main thread: one script to the page, then wiped.
  static void deliver(const std::shared_ptr<Bridge>& b, Script& script, std::optional<std::uint64_t> page);
  void receive_on(std::string_view raw, const std::string& window_label, bool own_origin, bool posted);
  void route(const std::string& name, CallArgs args, const std::string& window_label, bool own_origin,
             const Responder& reply);
  void listen(const Json& args, Responder reply);
  void unlisten(const Json& args, Responder reply);

  std::shared_ptr<MainThread> main_;
  std::weak_ptr<AppCore> app_;
  Dispatcher dispatcher_;
  std::map<std::string, OperationHandler, std::less<>> operations_;
  ScriptSink sink_;
  std::atomic<std::uint64_t> page_{0};
  // A call of kLargeMessageBytes or more came since the last reply went out.
  std::atomic<bool> large_call_{false};
  mutable std::mutex listeners_mu_;
  std::multimap<std::string, std::int64_t, std::less<>> listeners_;
};

// Replaces "\\uD800"-style escapes of unpaired UTF-16 surrogates with U+FFFD, in place.
void replace_lone_surrogates(std::string& json);
void replace_lone_surrogates(char* json, std::size_t size);

// The script that answers call `id` with the given JSON text.
std::string reply_script(std::uint64_t id, bool ok, std::string_view json_text);
// The script that answers call `id` with a reply value of any kind, as the
// bridge sends it.
std::string reply_script_for(std::uint64_t id, bool ok, const Json& value);
// The same script; a ScriptReply's is finished in its own buffer, taken out of `value`.
Script take_reply_script(std::uint64_t id, bool ok, Json& value);

// JSON text safe to embed as a script literal.
std::string to_script_literal(const Json& value);

}  // namespace kelvo::shell
