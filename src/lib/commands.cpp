#include "lib/commands.hpp"

#include <string.h>

#include <cmath>
#include <cstdio>
#include <unordered_map>

#include "auto_lock/auto_lock.hpp"
#include "clipboard_clear/clipboard_clear.hpp"
#include "common/json_read.hpp"
#include "common/json_write.hpp"
#include "breach/check.hpp"
#include "favicon/site_icon.hpp"
#include "favicon_cache/favicon_cache.hpp"
#include "google_drive/drive_vault.hpp"
#include "google_drive/local_state.hpp"
#include "google_drive/signin.hpp"
#include "google_drive/sync_commands.hpp"
#include "google_drive/sync_config.hpp"
#include "key_file/key_file.hpp"
#include "lib/states.hpp"
#include "pdf_export/pdf_export.hpp"
#include "shell/exception_name.hpp"
#include "shell/runtime.hpp"
#include "update_check/check.hpp"
#include "vault/commands.hpp"
#include "vault/secret.hpp"

namespace kelvo::commands {
namespace {

using shell::Json;
constexpr auto Text = ArgType::Text;
constexpr auto Path = ArgType::Path;
constexpr auto Bytes = ArgType::Bytes;
constexpr auto TextList = ArgType::TextList;
constexpr auto U64 = ArgType::U64;
constexpr auto FaviconCacheLock = StateId::FaviconCacheLock;
constexpr auto VaultSession = StateId::VaultSession;
constexpr auto GoogleDriveState = StateId::GoogleDriveState;

// Wiping goes through explicit_bzero so the compiler cannot drop it.
void wipe(std::string& s) {
  if (!s.empty()) explicit_bzero(s.data(), s.size());
}

std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case Json::value_t::string: return "string " + v.dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

std::string invalid_type(const Json& v, std::string_view expected) {
  return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}

Result<std::string> as_text(const Json& v) {
  if (!v.is_string()) return err(invalid_type(v, "a string"));
  return v.get<std::string>();
}

Result<std::uint64_t> as_u64(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) return err("invalid value: integer `" + v.dump() + "`, expected u64");
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // JSON.stringify writes large whole numbers in exponent form; those are still whole.
    if (d >= 0 && d < 18446744073709551616.0 && std::floor(d) == d) return static_cast<std::uint64_t>(d);
  }
  return err(invalid_type(v, "u64"));
}

Result<shell::Bytes> as_bytes(const Json& v) {
  if (!v.is_array()) return err(invalid_type(v, "a sequence"));
  shell::Bytes out;
  out.reserve(v.size());
  for (const auto& e : v) {
    if (e.is_number_unsigned() || e.is_number_integer()) {
      if (e.is_number_integer() && !e.is_number_unsigned()) return err("invalid value: " + describe(e) + ", expected u8");
      auto n = e.get<std::uint64_t>();
      if (n > 255) return err("invalid value: " + describe(e) + ", expected u8");
      out.push_back(static_cast<std::uint8_t>(n));
    } else {
      return err(invalid_type(e, "u8"));
    }
  }
  return out;
}

Result<std::vector<std::string>> as_texts(const Json& v) {
  if (!v.is_array()) return err(invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    if (!e.is_string()) return err(invalid_type(e, "a string"));
    out.push_back(e.get<std::string>());
  }
  return out;
}

Result<ArgValue> decode_one(Json& v, ArgType type) {
  switch (type) {
    case ArgType::Text: {
      auto r = as_text(v);
      if (!r) return err(r.error());
      return ArgValue(std::move(r).value());
    }
    case ArgType::Path: {
      auto r = as_text(v);
      if (!r) return err(r.error());
      if (r->find('\0') != std::string::npos) return err("invalid value: a path with a NUL character");
      return ArgValue(std::move(r).value());
    }
    case ArgType::Bytes: {
      auto r = as_bytes(v);
      if (!r) return err(r.error());
      return ArgValue(std::move(r).value());
    }
    case ArgType::TextList: {
      auto r = as_texts(v);
      if (!r) return err(r.error());
      return ArgValue(std::move(r).value());
    }
    case ArgType::U64: {
      auto r = as_u64(v);
      if (!r) return err(r.error());
      return ArgValue(r.value());
    }
    case ArgType::Json: {
      // A tree from inside the program: the writer's text of it.
      SecretBytes text;
      if (auto r = write_json(v, text); !r) return err("invalid value: " + r.error());
      return ArgValue(JsonText(std::move(text)));
    }
  }
  return err("unknown argument type");
}

// One argument's value as the page sent it; the message was checked when it was read.
Result<ArgValue> decode_text(std::string_view text, const JsonScan& scanned, ArgType type) {
  if (type == ArgType::Json) {
    return ArgValue(JsonText(SecretBytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), scanned));
  }
  // Small values: read as a tree, decoded as one, wiped.
  auto v = parse_json(text);
  if (!v) return err(v.error());
  JsonWiper wipe(*v);
  return decode_one(*v, type);
}

bool registered(const shell::AppHandle& app, StateId id) {
  switch (id) {
    case StateId::GlobeHash: return app.try_state<kelvo::GlobeHash>() != nullptr;
    case StateId::FaviconCacheLock: return app.try_state<kelvo::FaviconCacheLock>() != nullptr;
    case StateId::ClearState: return app.try_state<kelvo::ClearState>() != nullptr;
    case StateId::AutoLockState: return app.try_state<kelvo::AutoLockState>() != nullptr;
    case StateId::VaultSession: return app.try_state<kelvo::VaultSession>() != nullptr;
    case StateId::GoogleDriveState: return app.try_state<kelvo::GoogleDriveState>() != nullptr;
    case StateId::InstanceLockState: return app.try_state<kelvo::InstanceLockState>() != nullptr;
  }
  return false;
}

std::string not_built(std::string_view name) { return "command " + std::string(name) + " is not built yet"; }

// Decodes, checks the states and runs the body; answers through reply.
void run(const Command& cmd, shell::Invoke& call) {
  auto args = decode(cmd, call.args);
  if (auto* j = std::get_if<Json>(&call.args)) kelvo::wipe_json(*j);
  if (!args) return call.reply.reject(args.error());
  for (const auto& s : cmd.states) {
    if (!registered(call.app, s.id)) {
      return call.reply.reject("state not managed for field `" + std::string(s.param) + "` on command `" +
                               std::string(cmd.name) + "`. You must call `.manage()` before using this command");
    }
  }
  Done answer = [reply = call.reply](Reply r) {
    if (r) {
      reply.resolve(std::move(r).value());
    } else {
      reply.reject(r.error());
    }
  };
  auto c = std::make_shared<Call>(cmd.name, call.app, std::move(args).value(), answer);
  if (cmd.kind == Kind::Sync) {
    if (!cmd.sync) return answer(err(not_built(cmd.name)));
    SyncAnswer a = cmd.sync(*c);
    if (auto* r = std::get_if<Reply>(&a)) answer(std::move(*r));
    return;  // Deferred: the body holds the answer
  }
  if (!cmd.async) return answer(err(not_built(cmd.name)));
  cmd.async(std::move(c), std::move(answer));
}

// No exception ends the process: the call is refused and one line names the
// command and the exception's type (never its text, which may quote a secret).
void serve(const Command& cmd, shell::Invoke& call) {
  try {
    run(cmd, call);
  } catch (...) {
    std::fprintf(stderr, "ipc: command %s ended with an exception (%s)\n", std::string(cmd.name).c_str(),
                 shell::current_exception_name().c_str());
    std::fflush(stderr);
    if (auto* j = std::get_if<Json>(&call.args)) kelvo::wipe_json(*j);
    call.reply.reject("command " + std::string(cmd.name) + " failed unexpectedly");
  }
}

Reply fixed(Json v) { return v; }

SyncBody answer(Json v) {
  return [v](Call&) { return fixed(v); };
}
SyncBody fail_sync(std::string text) {
  return [text](Call&) -> Reply { return err(text); };
}
AsyncBody fail_async(std::string text) {
  return [text](std::shared_ptr<Call>, Done done) { done(err(text)); };
}

// A body answered null once it has run on the blocking pool.
AsyncBody blocking(std::function<void(Call&)> body) {
  return [body = std::move(body)](std::shared_ptr<Call> c, Done done) {
    shell::Runtime::get().spawn_blocking([body, c = std::move(c), done = std::move(done)] {
      body(*c);
      done(Json(nullptr));
    });
  };
}

kelvo::VaultSession& session(Call& c) { return *c.app.state<kelvo::VaultSession>(); }

bool holds_instance_lock(const shell::AppHandle& app) {
  auto state = app.try_state<kelvo::InstanceLockState>();
  return state && instance_lock::held(*state);
}

// Only the copy holding the instance lock writes the vault's files: two copies
// would interleave their replacements of the same siblings.
SyncBody writer(SyncBody body) {
  return [body = std::move(body)](Call& c) -> SyncAnswer {
    if (!holds_instance_lock(c.app)) return Reply(err(instance_lock::kNotHeld));
    return body(c);
  };
}

// Drive bodies block on the network and the keyring: each runs on the
// blocking pool and its outcome is the answer. A writer's body runs only in
// the copy holding the instance lock; elsewhere it is refused before it
// touches the network, the record or the vault.
Reply as_reply(Result<void> r) {
  if (!r) return err(r.error());
  return Json(nullptr);
}
Reply as_reply(Result<bool> r) {
  if (!r) return err(r.error());
  return Json(*r);
}
Reply as_reply(Result<Json> r) { return r; }
Reply as_reply(Json v) { return v; }

enum class Effect { Reads, Writes };

template <class Body>
AsyncBody drive_blocking(Effect effect, Body body) {
  return [effect, body = std::move(body)](std::shared_ptr<Call> c, Done done) {
    if (effect == Effect::Writes && !holds_instance_lock(c->app)) return done(err(instance_lock::kNotHeld));
    shell::Runtime::get().spawn_blocking([body, c = std::move(c), done = std::move(done)] {
      Reply r = err("");
      try {
        r = as_reply(body(*c));
      } catch (...) {
        std::fprintf(stderr, "ipc: command %s ended with an exception (%s)\n", std::string(c->command).c_str(),
                     shell::current_exception_name().c_str());
        std::fflush(stderr);
        r = err("command " + std::string(c->command) + " failed unexpectedly");
      }
      done(std::move(r));
    });
  };
}

kelvo::GoogleDriveState& drive_state(Call& c) { return *c.app.state<kelvo::GoogleDriveState>(); }

// The merged vault the page sent, as a tree for the time of the call.
Reply commit_merge(Call& c) {
  auto merged = parse_json(c.args.json(1).view());
  if (!merged) return err("invalid args `mergedPayload` for command `gdrive_commit_merge_first_connect`: " + merged.error());
  JsonWiper wipe_merged(*merged);
  return google_drive::gdrive_commit_merge_first_connect(c.app, drive_state(c), session(c), c.args.text(0), *merged);
}

// After the vault was deleted or replaced: its Drive link and icon cache go
// too. Forgetting the link waits on the keyring over D-Bus (up to its timeout),
// so it runs on the blocking pool, and the page gets the reply once it is done.
favicon_cache::CacheLock cache_lock(Call& c) {
  auto state = c.app.state<kelvo::FaviconCacheLock>();
  return {state->lock, state->poisoned};
}

Reply null_or(Result<void> r) {
  if (!r) return err(r.error());
  return Json(nullptr);
}

// The icon search blocks on lookups and transfers: it runs on the blocking
// pool and answers, a data URL or null, within its own time limit.
void fetch_favicon(std::shared_ptr<Call> c, Done done) {
  auto globe = c->app.state<kelvo::GlobeHash>();
  shell::Runtime::get().spawn_blocking([c = std::move(c), globe, done = std::move(done)] {
    Json answer = nullptr;
    try {
      if (auto url = favicon::fetch_favicon(c->args.text(0), {globe->mu, globe->digest})) answer = std::move(*url);
    } catch (...) {
      // The command never fails: whatever went wrong, there is no icon.
    }
    done(std::move(answer));
  });
}

SyncAnswer forget_old_vault_then(Call& c, Reply reply) {
  if (!reply) return reply;
  shell::Runtime::get().spawn_blocking([app = c.app, done = c.defer(), reply = std::move(reply)]() mutable {
    try {
      google_drive::clear_local_state(app);
      favicon_cache::delete_cache_file(app);
    } catch (...) {
      std::fprintf(stderr, "ipc: forgetting the old vault's links ended with an exception (%s)\n",
                   shell::current_exception_name().c_str());
      std::fflush(stderr);
    }
    done(std::move(reply));
  });
  return Deferred{};
}

// The page's heap held the vault's contents: once the reply is out, its web
// process ends with everything in it and the page loads afresh (the login
// screen, as at start). After an error too: the lock closed the session all
// the same, and the page ends its own whatever the answer.
SyncAnswer restart_page_after(Call& c, Reply reply) {
  c.defer()(std::move(reply));
  c.app.restart_page();
  return Deferred{};
}

std::vector<Command> build_table() {
  const StateSpec vault{"state", VaultSession};
  const StateSpec drive{"state", GoogleDriveState};
  const StateSpec drive2{"driveState", GoogleDriveState};
  const StateSpec vault2{"vaultState", VaultSession};
  return {
      {"host_os", Kind::Sync, {}, {}, answer("linux"), {}},
      {"instance_lock_acquired", Kind::Sync, {}, {{"state", StateId::InstanceLockState}},
       [](Call& c) -> Reply {
         auto held = instance_lock::instance_lock_answer(c.app, *c.app.state<kelvo::InstanceLockState>());
         if (!held) return err(held.error());
         return Json(*held);
       },
       {}},
      {"vault_exists", Kind::Sync, {}, {}, [](Call& c) { return vault::vault_exists(c.app); }, {}},
      {"vault_create", Kind::Sync, {{"password", Text}, {"data", ArgType::Json}}, {vault},
       writer([](Call& c) { return vault::vault_create(c.app, session(c), c.args.text(0), c.args.json(1), google_drive::delete_sync_record); }), {}},
      // A copy without the instance lock still opens the vault, but leaves
      // weak key-derivation parameters for the copy that holds it to upgrade.
      {"vault_unlock", Kind::Sync, {{"password", Text}}, {vault},
       [](Call& c) { return vault::vault_unlock(c.app, session(c), c.args.text(0), holds_instance_lock(c.app)); }, {}},
      {"vault_save", Kind::Sync, {{"data", ArgType::Json}}, {vault},
       writer([](Call& c) { return vault::vault_save(c.app, session(c), c.args.json(0)); }), {}},
      // `unsaved`: changes the page could not write, kept sealed until the next unlock.
      {"vault_lock", Kind::Sync, {{"unsaved", ArgType::Json, true}}, {vault},
       [](Call& c) {
         return restart_page_after(
             c, c.args.has(0) ? vault::vault_lock(c.app, session(c), c.args.json(0)) : vault::vault_lock(session(c)));
       },
       {}},
      {"vault_change_password", Kind::Sync, {{"current", Text}, {"next", Text}, {"data", ArgType::Json}}, {vault},
       writer([](Call& c) {
         return vault::vault_change_password(c.app, session(c), c.args.text(0), c.args.text(1), c.args.json(2));
       }),
       {}},
      {"vault_delete", Kind::Sync, {}, {vault},
       writer([](Call& c) { return forget_old_vault_then(c, vault::vault_delete(c.app, session(c))); }), {}},
      {"vault_export_encrypted", Kind::Sync, {{"destPath", Path}}, {},
       [](Call& c) { return vault::vault_export_encrypted(c.app, c.args.text(0)); }, {}},
      {"vault_try_import", Kind::Sync, {{"sourcePath", Path}, {"password", Text}}, {},
       [](Call& c) { return vault::vault_try_import(c.args.text(0), c.args.text(1)); }, {}},
      {"vault_adopt_imported", Kind::Sync, {{"sourcePath", Path}, {"password", Text}}, {vault},
       writer([](Call& c) {
         return forget_old_vault_then(c, vault::vault_adopt_imported(c.app, session(c), c.args.text(0), c.args.text(1)));
       }),
       {}},
      {"read_key_file", Kind::Sync, {{"path", Path}}, {}, [](Call& c) { return key_file::read_key_file(c.args.text(0)); },
       {}},
      {"write_key_file", Kind::Sync, {{"path", Path}, {"bytes", Bytes}}, {},
       [](Call& c) { return key_file::write_key_file(c.app, c.args.text(0), c.args.bytes(1)); }, {}},
      {"key_file_seed_for_dialog", Kind::Sync, {{"fileName", Text}, {"bytes", Bytes}}, {},
       [](Call& c) { return key_file::key_file_seed_for_dialog(c.args.text(0), c.args.bytes(1)); }, {}},
      {"key_file_clear_seed", Kind::Sync, {{"fileName", Text}}, {}, answer(nullptr), {}},
      {"export_pdf_write", Kind::Sync, {{"path", Path}, {"bytes", Bytes}}, {},
       [](Call& c) { return pdf_export::export_pdf_write(c.app, c.args.text(0), c.args.bytes(1)); }, {}},
      {"export_pdf_seed_for_dialog", Kind::Sync, {{"fileName", Text}, {"bytes", Bytes}}, {},
       [](Call& c) { return pdf_export::export_pdf_seed_for_dialog(c.args.text(0), c.args.bytes(1)); }, {}},
      {"export_pdf_clear_seed", Kind::Sync, {{"fileName", Text}}, {}, answer(nullptr), {}},
      {"biometric_available", Kind::Sync, {}, {}, answer(false), {}},
      {"biometric_enrolled", Kind::Sync, {}, {}, answer(false), {}},
      {"biometric_enroll", Kind::Sync, {}, {vault}, fail_sync("error.biometric.unsupported"), {}},
      {"biometric_disable", Kind::Sync, {}, {}, answer(nullptr), {}},
      {"biometric_unlock_vault", Kind::Sync, {}, {vault}, fail_sync("error.biometric.unsupported"), {}},
      {"sync_config_get", Kind::Sync, {}, {}, [](Call& c) -> Reply { return sync_config::sync_config_get(c.app); }, {}},
      {"sync_config_clear", Kind::Sync, {}, {}, writer([](Call& c) { return null_or(sync_config::sync_config_clear(c.app)); }), {}},
      {"gdrive_auth_cancel", Kind::Sync, {}, {drive},
       [](Call& c) -> Reply {
         google_drive::gdrive_auth_cancel(*c.app.state<kelvo::GoogleDriveState>());
         return Json(nullptr);
       },
       {}},
      {"favicon_cache_load", Kind::Sync, {}, {},
       [](Call& c) -> Reply {
         auto map = favicon_cache::cache_load(c.app);
         if (!map) return err(map.error());
         return Json(*map);
       },
       {}},
      {"favicon_cache_set", Kind::Sync, {{"domain", Text}, {"dataUrl", Text}}, {{"state", FaviconCacheLock}},
       [](Call& c) { return null_or(favicon_cache::cache_set(c.app, cache_lock(c), c.args.text(0), c.args.text(1))); },
       {}},
      {"favicon_cache_retain", Kind::Sync, {{"domains", TextList}}, {{"state", FaviconCacheLock}},
       [](Call& c) { return null_or(favicon_cache::cache_retain(c.app, cache_lock(c), c.args.texts(0))); }, {}},
      {"favicon_cache_clear", Kind::Sync, {}, {{"state", FaviconCacheLock}},
       [](Call& c) { return null_or(favicon_cache::cache_clear(c.app, cache_lock(c))); }, {}},
      {"support_contact_email", Kind::Sync, {}, {}, answer(""), {}},

      // The first-connection step after the sign-in writes only in the copy
      // holding the instance lock, asked when it comes to it.
      {"gdrive_auth_url", Kind::Async, {}, {drive}, {},
       [](std::shared_ptr<Call> c, Done done) {
         auto may_write = [app = c->app] { return holds_instance_lock(app); };
         auto address = google_drive::gdrive_auth_url(c->app, c->app.state<kelvo::GoogleDriveState>(), may_write);
         if (!address) return done(err(address.error()));
         done(Json(std::move(address).value()));
       }},
      {"gdrive_authenticate", Kind::Async, {}, {drive}, {}, fail_async("error.gdrive.notConfigured")},
      {"gdrive_disconnect", Kind::Async, {}, {drive}, {},
       drive_blocking(Effect::Writes, [](Call& c) { return google_drive::gdrive_disconnect(c.app, drive_state(c)); })},
      {"gdrive_sync_status", Kind::Async, {}, {drive}, {},
       drive_blocking(Effect::Reads, [](Call& c) { return google_drive::gdrive_sync_status(c.app, drive_state(c)); })},
      {"gdrive_manual_sync", Kind::Async, {}, {drive2, vault2}, {},
       drive_blocking(Effect::Writes,
                      [](Call& c) { return google_drive::gdrive_manual_sync(c.app, drive_state(c), session(c)); })},
      {"gdrive_upload_vault", Kind::Async, {}, {drive}, {},
       drive_blocking(Effect::Writes, [](Call& c) { return google_drive::gdrive_upload_vault(c.app, drive_state(c)); })},
      {"gdrive_download_vault", Kind::Async, {}, {drive}, {},
       drive_blocking(Effect::Writes, [](Call& c) { return google_drive::gdrive_download_vault(c.app, drive_state(c)); })},
      {"gdrive_reload_vault", Kind::Async, {}, {drive2, vault2}, {},
       drive_blocking(Effect::Writes,
                      [](Call& c) { return google_drive::gdrive_reload_vault(c.app, drive_state(c), session(c)); })},
      {"gdrive_take_drive_vault", Kind::Async, {{"password", Text}}, {drive2, vault2}, {},
       drive_blocking(Effect::Writes,
                      [](Call& c) {
                        return google_drive::gdrive_take_drive_vault(c.app, drive_state(c), session(c), c.args.text(0));
                      })},
      {"gdrive_preview_drive_vault", Kind::Async, {{"password", Text}}, {drive}, {},
       drive_blocking(Effect::Reads,
                      [](Call& c) { return google_drive::gdrive_preview_drive_vault(drive_state(c), c.args.text(0)); })},
      {"gdrive_preview_remote_vault", Kind::Async, {}, {drive2, vault2}, {},
       drive_blocking(Effect::Reads,
                      [](Call& c) { return google_drive::gdrive_preview_remote_vault(c.app, drive_state(c), session(c)); })},
      {"gdrive_commit_merge_first_connect", Kind::Async, {{"password", Text}, {"mergedPayload", ArgType::Json}},
       {drive2, vault2}, {}, drive_blocking(Effect::Writes, commit_merge)},
      {"gdrive_replace_drive_vault", Kind::Async, {}, {drive}, {},
       drive_blocking(Effect::Writes,
                      [](Call& c) { return google_drive::gdrive_replace_drive_vault(c.app, drive_state(c)); })},
      {"gdrive_recreate_remote_vault", Kind::Async, {}, {drive}, {},
       drive_blocking(Effect::Writes,
                      [](Call& c) { return google_drive::gdrive_recreate_remote_vault(c.app, drive_state(c)); })},
      {"gdrive_acknowledge_remote_change", Kind::Async, {}, {drive}, {},
       drive_blocking(Effect::Writes,
                      [](Call& c) { return google_drive::gdrive_acknowledge_remote_change(c.app, drive_state(c)); })},
      {"fetch_favicon", Kind::Async, {{"domain", Text}}, {{"state", StateId::GlobeHash}}, {}, fetch_favicon},
      {"check_passwords_breached", Kind::Async, {{"passwords", TextList}}, {}, {},
       [](std::shared_ptr<Call> c, Done done) {
         shell::Runtime::get().spawn_blocking([c = std::move(c), done = std::move(done)] {
           auto counts = breach::check_passwords_breached(c->args.texts(0), [&](std::uint64_t d, std::uint64_t t) {
             c->app.emit("breach:progress", Json{{"done", d}, {"total", t}});
           });
           if (!counts) return done(err(counts.error()));
           Json out = Json::array();
           for (const auto& n : *counts) out.push_back(n ? Json(*n) : Json(nullptr));
           done(std::move(out));
         });
       }},
      {"check_app_update", Kind::Async, {{"locale", Text}}, {}, {},
       [](std::shared_ptr<Call> c, Done done) {
         shell::Runtime::get().spawn_blocking([c = std::move(c), done = std::move(done)] {
           auto update = update_check::check_repo_update(c->args.text(0), c->app.version(), net_env());
           if (!update) return done(err(update.error()));
           if (!*update) return done(Json(nullptr));
           done(Json{{"latestVersion", (*update)->latest_version}, {"storeUrl", (*update)->store_url}});
         });
       }},
      // Both wait for the clipboard at times, which waits for the main
      // thread: they run on the blocking pool. With `afterSecs` 0 the reply
      // follows the clear itself.
      {"schedule_clipboard_clear", Kind::Async, {{"value", Text}, {"afterSecs", U64}}, {{"state", StateId::ClearState}},
       {}, blocking([](Call& c) {
         clipboard_clear::schedule_clipboard_clear(c.app, c.app.state<kelvo::ClearState>(), c.args.text(0), c.args.u64(1));
       })},
      {"cancel_clipboard_clear", Kind::Async, {}, {{"state", StateId::ClearState}}, {},
       blocking([](Call& c) { clipboard_clear::cancel_clipboard_clear(*c.app.state<kelvo::ClearState>()); })},
      {"write_sensitive_clipboard", Kind::Async, {{"value", Text}}, {}, {}, fail_async("error.clipboard.unsupported")},
      {"auto_lock_arm", Kind::Async, {{"afterSecs", U64}}, {{"state", StateId::AutoLockState}}, {},
       [](std::shared_ptr<Call> c, Done done) {
         auto_lock::auto_lock_arm(c->app, c->app.state<kelvo::AutoLockState>(), c->args.u64(0));
         done(Json(nullptr));
       }},
      {"auto_lock_cancel", Kind::Async, {}, {{"state", StateId::AutoLockState}}, {},
       [](std::shared_ptr<Call> c, Done done) {
         auto_lock::auto_lock_cancel(*c->app.state<kelvo::AutoLockState>());
         done(Json(nullptr));
       }},
      {"support_send_message", Kind::Async,
       {{"email", Text}, {"subject", Text}, {"message", Text}, {"date", Text}, {"appVersion", Text}, {"osDetails", Text}},
       {}, {}, fail_async("error.support.notConfigured")},
  };
}

}  // namespace

Args::~Args() {
  for (auto& v : values_) {
    if (auto* s = std::get_if<std::string>(&v)) wipe(*s);
    if (auto* b = std::get_if<shell::Bytes>(&v); b && !b->empty()) explicit_bzero(b->data(), b->size());
    if (auto* l = std::get_if<std::vector<std::string>>(&v)) {
      for (auto& s : *l) wipe(s);
    }
  }
}

const std::vector<Command>& table() {
  static const std::vector<Command> t = build_table();
  return t;
}

const Command* find(const std::vector<Command>& table, std::string_view name) {
  for (const auto& c : table) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

namespace {
bool has_member(const shell::CallArgs& raw, std::string_view key) {
  if (const auto* t = std::get_if<shell::ArgsText>(&raw)) return t->is_object() && t->find(key) != nullptr;
  if (const auto* j = std::get_if<Json>(&raw)) return j->is_object() && j->find(key) != j->end();
  return false;
}
}  // namespace

Result<Args> decode(const Command& cmd, shell::CallArgs& raw) {
  Args out;
  for (const auto& a : cmd.args) {
    auto frame = [&](const std::string& e) {
      return err("invalid args `" + std::string(a.key) + "` for command `" + std::string(cmd.name) + "`: " + e);
    };
    auto missing = [&] { return frame("command " + std::string(cmd.name) + " missing required key " + std::string(a.key)); };
    // Only a member named by the key gives an optional argument a value.
    if (a.optional && !has_member(raw, a.key)) {
      out.push(std::monostate{});
      continue;
    }
    if (std::holds_alternative<shell::Bytes>(raw)) {
      return frame("command " + std::string(cmd.name) + " expected a value for key " + std::string(a.key) +
                   " but the IPC call used a bytes payload");
    }
    Result<ArgValue> v = err("");
    if (auto* t = std::get_if<shell::ArgsText>(&raw)) {
      const auto* m = t->is_object() ? t->find(a.key) : nullptr;
      if (!m) return missing();
      v = decode_text(t->text(*m), m->scan, a.type);
    } else {
      Json& obj = std::get<Json>(raw);
      auto it = obj.is_object() ? obj.find(a.key) : obj.end();
      if (!obj.is_object() || it == obj.end()) return missing();
      v = decode_one(*it, a.type);
    }
    if (!v) return frame(v.error());
    out.push(std::move(v).value());
  }
  return out;
}

bool dispatch_with(const std::vector<Command>& table, shell::Invoke& call) {
  const Command* cmd = find(table, call.name);
  if (!cmd) return false;
  if (cmd->kind == Kind::Sync) {
    serve(*cmd, call);
  } else {
    // The whole message moves into the task; argument errors are answered from there.
    shell::Runtime::get().spawn([cmd, call = std::move(call)]() mutable { serve(*cmd, call); });
  }
  return true;
}

std::vector<std::string_view> unbuilt(const std::vector<Command>& table) {
  std::vector<std::string_view> out;
  for (const auto& c : table) {
    if ((c.kind == Kind::Sync && !c.sync) || (c.kind == Kind::Async && !c.async)) out.push_back(c.name);
  }
  return out;
}

}  // namespace kelvo::commands

namespace kelvo {
bool dispatch(shell::Invoke& call) { return commands::dispatch_with(commands::table(), call); }
}  // namespace kelvo
