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
#include <string>
#include <variant>
#include <vector>

#include <filesystem>

#include "common/result.hpp"
#include "shell/main_thread.hpp"
#include "shell/state_registry.hpp"

namespace shell {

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
// answer is rejected, so no promise in the page waits forever.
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
    std::atomic<bool> done{false};
    ~State();
  };
  std::shared_ptr<State> state_;
};

using Bytes = std::vector<std::uint8_t>;

struct Invoke {
  std::string name;
  std::variant<Json, Bytes> args;  // the JSON the page sent, or a raw byte payload
  AppHandle app;
  std::string window_label;
  Responder reply;
};

// Answers whether it knew the command; for a known one it owns the reply.
using Dispatcher = std::function<bool(Invoke&)>;
using OperationHandler = std::function<void(const Json& args, Responder reply)>;

class Bridge : public std::enable_shared_from_this<Bridge> {
 public:
  using ScriptSink = std::function<void(const std::string& script)>;

  explicit Bridge(std::shared_ptr<MainThread> main) : main_(std::move(main)) {}

  // Held weakly: the application core owns the bridge.
  void set_app(const AppHandle& app) { app_ = app.weak(); }
  void set_dispatcher(Dispatcher d) { dispatcher_ = std::move(d); }
  void add_operation(std::string name, OperationHandler handler);
  // Main thread only: where page scripts go (the web view).
  void set_sink(ScriptSink sink) { sink_ = std::move(sink); }

  // Main thread: one raw message the page posted.
  void receive(const std::string& raw, const std::string& window_label, bool own_origin);

  // Any thread.
  void emit(const std::string& event, const Json& payload);
  void send_reply(std::uint64_t id, bool ok, const Json& value);

  bool has_listeners(const std::string& event) const;

 private:
  void post_script(std::string script);
  void listen(const Json& args, Responder reply);
  void unlisten(const Json& args, Responder reply);

  std::shared_ptr<MainThread> main_;
  std::weak_ptr<AppCore> app_;
  Dispatcher dispatcher_;
  std::map<std::string, OperationHandler, std::less<>> operations_;
  ScriptSink sink_;
  mutable std::mutex listeners_mu_;
  std::multimap<std::string, std::int64_t, std::less<>> listeners_;
};

// Replaces "\\uD800"-style escapes of unpaired UTF-16 surrogates with U+FFFD, in place.
void replace_lone_surrogates(std::string& json);

// JSON text safe to embed as a script literal.
std::string to_script_literal(const Json& value);

}  // namespace shell
