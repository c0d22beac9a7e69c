#pragma once
// Drives the command table from a text of commands, through the bridge as the
// page sends them, inside a private data directory.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "../native/harness.hpp"
#include "../native/vault_helpers.hpp"
#include "common/json_read.hpp"
#include "lib/commands.hpp"
#include "lib/states.hpp"

namespace fuzz {

namespace fs = std::filesystem;
using kelvo::shell::Json;

// One process-wide data directory, and the working directory set to it, so
// nothing a command writes lands anywhere else.
class World {
 public:
  World() {
    // Never reach a real keyring.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kelvo-fuzz-bus", 1);
    fs::create_directories(data_.app_dir());
    fs::create_directories(files());
    if (::chdir(files().c_str()) != 0) std::abort();
  }
  const test::TempDataDir& data() const { return data_; }
  fs::path files() const { return data_.root() / "files"; }

  // Every file of the last run goes; the vault file goes back to `vault` (none when empty).
  void reset(const std::string& vault) {
    std::error_code ec;
    for (const auto& dir : {data_.app_dir(), files()}) {
      for (const auto& e : fs::directory_iterator(dir, ec)) {
        if (e.path().filename() == "vault.kelvo.lock") continue;
        fs::remove_all(e.path(), ec);
      }
    }
    if (!vault.empty()) test::spit(data_.vault(), vault);
  }

  // A page-given path becomes a plain file name inside files().
  fs::path confine(std::string_view given) const {
    std::string name;
    for (char c : given) {
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
          c == '.') {
        name += c;
      }
      if (name.size() >= 40) break;
    }
    while (!name.empty() && name.front() == '.') name.erase(0, 1);
    if (name.empty()) name = "file";
    return files() / name;
  }

 private:
  test::TempDataDir data_;
};

struct Outcome {
  bool known = false;
  bool answered = false;
  bool ok = false;
  std::string text;  // the reply's script
};

// A fresh application per run, with the states the synchronous commands use.
class App {
 public:
  App() {
    h_.bridge().set_dispatcher(kelvo::lib::dispatch);
    h_.manage<kelvo::vault::VaultSession>();
    h_.manage<kelvo::google_drive::GoogleDriveState>();
    h_.manage<kelvo::lib::FaviconCacheLock>();
    h_.manage<kelvo::ClearState>();
    h_.manage<kelvo::AutoLockState>();
    h_.manage<kelvo::lib::GlobeHash>();
  }
  void manage_lock(std::shared_ptr<kelvo::instance_lock::InstanceLockState> lock) {
    h_.core()->states.manage(std::move(lock));
  }
  kelvo::shell::AppHandle app() { return h_.app(); }

  // The way the page sends it: one message text through the bridge, so its
  // reader and the argument decoding are on the road too.
  Outcome call(const std::string& name, std::variant<Json, kelvo::shell::Bytes> args) {
    const std::uint64_t id = ++next_id_;
    Json msg = {{"id", id}, {"cmd", name}};
    if (auto* j = std::get_if<Json>(&args)) {
      msg["args"] = std::move(*j);
    } else {
      msg["bytes"] = std::get<kelvo::shell::Bytes>(args);
    }
    Outcome out;
    out.known = kelvo::lib::find(kelvo::lib::table(), name) != nullptr;
    h_.bridge().receive(msg.dump(-1, ' ', false, Json::error_handler_t::replace), "main", true);
    if (!out.known) return out;
    // vault_delete and adoption answer from the blocking pool once their
    // clean-up is done, so the reply may come a little later.
    const std::string tag = "reply(" + std::to_string(id) + ",";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!out.answered && std::chrono::steady_clock::now() < deadline) {
      for (auto& s : h_.flush()) {
        if (auto at = s.find(tag); at != std::string::npos) {
          out.answered = true;
          out.ok = s.compare(at + tag.size(), 4, "true") == 0;
          out.text = std::move(s);
        }
      }
      if (!out.answered) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return out;
  }

 private:
  test::Harness h_;
  std::uint64_t next_id_ = 0;
};

// Path arguments point into the private folder whatever the input says.
inline void confine_paths(const World& w, Json& args) {
  if (!args.is_object()) return;
  for (const char* key : {"path", "destPath", "sourcePath"}) {
    auto it = args.find(key);
    if (it != args.end() && it->is_string()) *it = w.confine(it->get<std::string>()).string();
  }
}

// Only the synchronous commands: the asynchronous ones reach the network or
// start timers, and answer from the runtime after the run has ended.
inline bool runnable(const std::string& name) {
  const auto* cmd = kelvo::lib::find(kelvo::lib::table(), name);
  return !cmd || cmd->kind == kelvo::lib::Kind::Sync;
}

// One line: a command name, a blank, then its JSON arguments; "=" before a JSON
// array of numbers sends them as a byte payload instead.
inline bool parse_line(std::string_view line, std::string& name, std::variant<Json, kelvo::shell::Bytes>& args) {
  const auto blank = line.find(' ');
  name = std::string(line.substr(0, blank));
  std::string_view rest = blank == std::string_view::npos ? std::string_view("{}") : line.substr(blank + 1);
  const bool bytes = !rest.empty() && rest.front() == '=';
  if (bytes) rest.remove_prefix(1);
  auto value = kelvo::parse_json(rest);
  if (!value) return false;
  if (bytes) {
    if (!value->is_array()) return false;
    kelvo::shell::Bytes b;
    for (const auto& v : *value) {
      if (!v.is_number_unsigned() || v.get<std::uint64_t>() > 255) return false;
      b.push_back(static_cast<std::uint8_t>(v.get<std::uint64_t>()));
    }
    args = std::move(b);
  } else {
    args = std::move(*value);
  }
  return true;
}

}  // namespace fuzz
