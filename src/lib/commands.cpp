/*
 * Builds the table of commands the page can call and passes each incoming call to the dispatcher
 * together with that table. A body reads its arguments by the names its row declares, calls into a
 * feature module and turns the result into JSON or an error text. Sync bodies return their reply;
 * async bodies hand it to done, in several cases from a task on the blocking pool. Helpers such as
 * writer and drive_blocking wrap a body while the table is being built, so a row shows which
 * policy applies to it.
 */
#include "lib/commands.hpp"

#include <cstdint>

#include "auto_lock/auto_lock.hpp"
#include "breach/check.hpp"
#include "clipboard_clear/clipboard_clear.hpp"
#include "common/json_read.hpp"
#include "common/secret.hpp"
#include "favicon/site_icon.hpp"
#include "favicon_cache/favicon_cache.hpp"
#include "google_drive/drive_vault.hpp"
#include "google_drive/local_state.hpp"
#include "google_drive/signin.hpp"
#include "google_drive/sync_commands.hpp"
#include "google_drive/sync_config.hpp"
#include "key_file/key_file.hpp"
#include "lib/policies.hpp"
#include "lib/states.hpp"
#include "pdf_export/pdf_export.hpp"
#include "shell/runtime.hpp"
#include "update_check/check.hpp"
#include "vault/commands.hpp"

namespace kelvo::lib {
namespace {

using shell::Json;
// These short names keep the rows readable. ArgType::Json is written out in full because Json
// already means shell::Json here.
constexpr auto Text = ArgType::Text;
constexpr auto Path = ArgType::Path;
constexpr auto Bytes = ArgType::Bytes;
constexpr auto TextList = ArgType::TextList;
constexpr auto U64 = ArgType::U64;

Reply fixed(Json v) { return v; }

// The value is captured when the table is built and copied for each call, so a row such as host_os
// answers the same whatever the state of the program.
SyncBody answer(Json v) {
  return [v](Call&) { return fixed(v); };
}
// The explicit return type turns the error into a Reply. The text is fixed when the table is
// built, as with biometric_enroll, which fails the same way on each call.
SyncBody fail_sync(std::string text) {
  return [text](Call&) -> Reply { return err(text); };
}
// Here done runs before the body returns, on the thread that started it; no task is queued.
AsyncBody fail_async(std::string text) {
  return [text](std::shared_ptr<Call>, Done done) { done(err(text)); };
}

// The state is dereferenced unchecked, so it has to be registered before a command that uses it
// runs, and the app has to keep it alive until the body is finished with the reference.
kelvo::vault::VaultSession& session(Call& c) { return *c.app.state<kelvo::vault::VaultSession>(); }

kelvo::google_drive::GoogleDriveState& drive_state(Call& c) {
  return *c.app.state<kelvo::google_drive::GoogleDriveState>();
}

// The merged vault the page sent, as a tree for the time of the call.
Reply commit_merge(Call& c) {
  // A payload that does not parse ends the command here, before the session or the Drive state is
  // touched.
  auto merged = parse_json(c.args.json("mergedPayload").view());
  if (!merged)
    return err("invalid args `mergedPayload` for command `gdrive_commit_merge_first_connect`: " + merged.error());
  // Declared straight after the parse check, so the guard covers the merge call and goes out of
  // scope only once that call has finished with the tree.
  JsonWiper wipe_merged(*merged);
  return google_drive::gdrive_commit_merge_first_connect(c.app, drive_state(c), session(c), c.args.text("password"),
                                                         *merged);
}

// The commands that change the icon cache (set, retain and clear) each pass this pair on.
// favicon_cache_load does not, which is why its row declares no state.
favicon_cache::CacheLock cache_lock(Call& c) {
  auto state = c.app.state<lib::FaviconCacheLock>();
  return {state->lock, state->poisoned};
}

// A successful void result has no value to send, so the page gets a JSON null; a failure keeps its
// error text unchanged.
Reply null_or(Result<void> r) {
  if (!r) return err(r.error());
  return Json(nullptr);
}

// The icon search blocks on lookups and transfers: it runs on the blocking
// pool and answers, a data URL or null, within its own time limit.
void fetch_favicon(std::shared_ptr<Call> c, Done done) {
  // Looked up while c still points at the call: the next statement moves c into the task, and it
  // must not be used here afterwards.
  auto globe = c->app.state<GlobeHash>();
  shell::Runtime::get().spawn_blocking([c = std::move(c), globe, done = std::move(done)] {
    // Stays null when the search finds nothing and when it throws, so the page cannot tell the two
    // apart.
    Json answer = nullptr;
    try {
      if (auto url = favicon::fetch_favicon(c->args.text("domain"), {globe->mu, globe->digest}))
        answer = std::move(*url);
    } catch (...) {
      // The command never fails: whatever went wrong, there is no icon.
    }
    // One call serves all outcomes. It stands after the try block, so an exception thrown by done
    // itself is not swallowed by the catch.
    done(std::move(answer));
  });
}

// On the blocking pool, like `blocking`; counted from arrival, so once every
// clear begun has finished none is still queued.
AsyncBody clear_command(std::function<void(Call&, const std::shared_ptr<kelvo::ClearState>&)> body) {
  // The row's body is kept here and copied into each task, because one table row serves many calls
  // that may overlap. A body should therefore hold no data belonging to a single call.
  return [body = std::move(body)](std::shared_ptr<Call> c, Done done) {
    auto state = c->app.state<kelvo::ClearState>();
    // Raised before the task is queued. If the task raised it instead, three finished clears and a
    // fourth still waiting in the pool would read as 3 begun and 3 finished.
    ++state->begun;
    shell::Runtime::get().spawn_blocking([body, state, c = std::move(c), done = std::move(done)] {
      body(*c, state);
      // Raised before done, so by the time the page has its reply this clear is already counted as
      // finished.
      ++state->finished;
      done(Json(nullptr));
    });
  };
}

std::vector<Command> build_table() {
  // The same two states appear under two sets of names: a row that needs just one of them calls it
  // "state", while a row that needs both uses "driveState" and "vaultState".
  const StateSpec vault{"state", StateId::VaultSession};
  const StateSpec drive{"state", StateId::GoogleDriveState};
  const StateSpec drive2{"driveState", StateId::GoogleDriveState};
  const StateSpec vault2{"vaultState", StateId::VaultSession};
  // Each row lists name, kind, arguments, states, sync body and async body, in that order. A sync
  // row leaves the last field empty and an async row the one before it, so a body put in the wrong
  // place still compiles.
  return {
      {"host_os", Kind::Sync, {}, {}, answer("linux"), {}},
      {"instance_lock_acquired",
       Kind::Sync,
       {},
       {{"state", StateId::InstanceLockState}},
       [](Call& c) -> Reply {
         // This is more than a query: when the lock is not held, the call tries to take it. A
         // second copy can thus gain the lock later, after the first has ended.
         auto held =
             instance_lock::instance_lock_answer(c.app, *c.app.state<kelvo::instance_lock::InstanceLockState>());
         // Only a failure to mend becomes an error. A lock held by another process is a successful
         // answer of false.
         if (!held) return err(held.error());
         return Json(*held);
       },
       {}},
      {"vault_exists", Kind::Sync, {}, {}, [](Call& c) { return vault::vault_exists(c.app); }, {}},
      {"vault_create",
       Kind::Sync,
       {{"password", Text}, {"data", ArgType::Json}},
       {vault},
       writer([](Call& c) {
         // The Drive module's delete_sync_record is handed over as a function, so vault_create can
         // drop the sync record without this body having to order the two steps.
         return vault::vault_create(c.app, session(c), c.args.text("password"), c.args.json("data"),
                                    google_drive::delete_sync_record);
       }),
       {}},
      // A copy without the instance lock still opens the vault, but leaves
      // weak key-derivation parameters for the copy that holds it to upgrade.
      {"vault_unlock",
       Kind::Sync,
       {{"password", Text}},
       {vault},
       [](Call& c) {
         // Asked at each unlock and not remembered from the start, since an instance_lock_acquired
         // call in between may have taken the lock.
         return vault::vault_unlock(c.app, session(c), c.args.text("password"), holds_instance_lock(c.app));
       },
       {}},
      {"vault_save",
       Kind::Sync,
       {{"data", ArgType::Json}},
       {vault},
       writer([](Call& c) { return vault::vault_save(c.app, session(c), c.args.json("data")); }),
       {}},
      // `unsaved`: changes the page could not write, kept sealed until the next unlock.
      {"vault_lock",
       Kind::Sync,
       {{"unsaved", ArgType::Json, true}},
       {vault},
       [](Call& c) {
         // The argument is optional, so its presence is tested before json reads it, and the
         // answer picks the overload of vault_lock. Both results pass through restart_page_after.
         return restart_page_after(c, c.args.has("unsaved")
                                          ? vault::vault_lock(c.app, session(c), c.args.json("unsaved"))
                                          : vault::vault_lock(session(c)));
       },
       {}},
      {"vault_change_password",
       Kind::Sync,
       {{"current", Text}, {"next", Text}, {"data", ArgType::Json}},
       {vault},
       writer([](Call& c) {
         // Both passwords are read the same way, so swapping them would still compile: the current
         // one goes first, then the next.
         return vault::vault_change_password(c.app, session(c), c.args.text("current"), c.args.text("next"),
                                             c.args.json("data"));
       }),
       {}},
      {"vault_delete",
       Kind::Sync,
       {},
       {vault},
       writer([](Call& c) { return forget_old_vault_then(c, vault::vault_delete(c.app, session(c))); }),
       {}},
      {"vault_export_encrypted",
       Kind::Sync,
       {{"destPath", Path}},
       {},
       [](Call& c) { return vault::vault_export_encrypted(c.app, c.args.text("destPath")); },
       {}},
      {"vault_try_import",
       Kind::Sync,
       {{"sourcePath", Path}, {"password", Text}},
       {},
       [](Call& c) { return vault::vault_try_import(c.args.text("sourcePath"), c.args.text("password")); },
       {}},
      {"vault_adopt_imported",
       Kind::Sync,
       {{"sourcePath", Path}, {"password", Text}},
       {vault},
       writer([](Call& c) {
         // Arguments are evaluated before the call, so the adoption has already run, well or
         // badly, when forget_old_vault_then receives its result. vault_delete is built the same
         // way.
         return forget_old_vault_then(
             c, vault::vault_adopt_imported(c.app, session(c), c.args.text("sourcePath"), c.args.text("password")));
       }),
       {}},
      {"read_key_file",
       Kind::Sync,
       {{"path", Path}},
       {},
       [](Call& c) { return key_file::read_key_file(c.args.text("path")); },
       {}},
      {"write_key_file",
       Kind::Sync,
       {{"path", Path}, {"bytes", Bytes}},
       {},
       [](Call& c) { return key_file::write_key_file(c.app, c.args.text("path"), c.args.bytes("bytes")); },
       {}},
      {"key_file_seed_for_dialog",
       Kind::Sync,
       {{"fileName", Text}, {"bytes", Bytes}},
       {},
       [](Call& c) { return key_file::key_file_seed_for_dialog(c.args.text("fileName"), c.args.bytes("bytes")); },
       {}},
      {"key_file_clear_seed", Kind::Sync, {{"fileName", Text}}, {}, answer(nullptr), {}},
      {"export_pdf_write",
       Kind::Sync,
       {{"path", Path}, {"bytes", Bytes}},
       {},
       [](Call& c) { return pdf_export::export_pdf_write(c.app, c.args.text("path"), c.args.bytes("bytes")); },
       {}},
      {"export_pdf_seed_for_dialog",
       Kind::Sync,
       {{"fileName", Text}, {"bytes", Bytes}},
       {},
       [](Call& c) { return pdf_export::export_pdf_seed_for_dialog(c.args.text("fileName"), c.args.bytes("bytes")); },
       {}},
      {"export_pdf_clear_seed", Kind::Sync, {{"fileName", Text}}, {}, answer(nullptr), {}},
      {"biometric_available", Kind::Sync, {}, {}, answer(false), {}},
      {"biometric_enrolled", Kind::Sync, {}, {}, answer(false), {}},
      {"biometric_enroll", Kind::Sync, {}, {vault}, fail_sync("error.biometric.unsupported"), {}},
      {"biometric_disable", Kind::Sync, {}, {}, answer(nullptr), {}},
      {"biometric_unlock_vault", Kind::Sync, {}, {vault}, fail_sync("error.biometric.unsupported"), {}},
      {"sync_config_get",
       Kind::Sync,
       {},
       {},
       [](Call& c) -> Reply { return google_drive::sync_config::sync_config_get(c.app); },
       {}},
      {"sync_config_clear",
       Kind::Sync,
       {},
       {},
       writer([](Call& c) { return null_or(google_drive::sync_config::sync_config_clear(c.app)); }),
       {}},
      {"gdrive_auth_cancel",
       Kind::Sync,
       {},
       {drive},
       [](Call& c) -> Reply {
         google_drive::gdrive_auth_cancel(*c.app.state<kelvo::google_drive::GoogleDriveState>());
         return Json(nullptr);
       },
       {}},
      {"favicon_cache_load",
       Kind::Sync,
       {},
       {},
       [](Call& c) -> Reply {
         auto map = favicon_cache::cache_load(c.app);
         if (!map) return err(map.error());
         return Json(*map);
       },
       {}},
      {"favicon_cache_set",
       Kind::Sync,
       {{"domain", Text}, {"dataUrl", Text}},
       {{"state", StateId::FaviconCacheLock}},
       [](Call& c) {
         return null_or(favicon_cache::cache_set(c.app, cache_lock(c), c.args.text("domain"), c.args.text("dataUrl")));
       },
       {}},
      {"favicon_cache_retain",
       Kind::Sync,
       {{"domains", TextList}},
       {{"state", StateId::FaviconCacheLock}},
       [](Call& c) { return null_or(favicon_cache::cache_retain(c.app, cache_lock(c), c.args.texts("domains"))); },
       {}},
      {"favicon_cache_clear",
       Kind::Sync,
       {},
       {{"state", StateId::FaviconCacheLock}},
       [](Call& c) { return null_or(favicon_cache::cache_clear(c.app, cache_lock(c))); },
       {}},
      {"support_contact_email", Kind::Sync, {}, {}, answer(""), {}},

      // The first-connection step after the sign-in writes only in the copy
      // holding the instance lock, asked when it comes to it.
      {"gdrive_auth_url",
       Kind::Async,
       {},
       {drive},
       {},
       [](std::shared_ptr<Call> c, Done done) {
         // The check is passed as a function, not as an answer taken now. It copies the app handle
         // instead of capturing c, so it stays usable after this call is over and does not keep
         // the call alive.
         auto may_write = [app = c->app] { return holds_instance_lock(app); };
         auto address =
             google_drive::gdrive_auth_url(c->app, c->app.state<kelvo::google_drive::GoogleDriveState>(), may_write);
         // Returning here matters: without it the code would go on to read a missing address and
         // call done a second time.
         if (!address) return done(err(address.error()));
         done(Json(std::move(address).value()));
       }},
      {"gdrive_authenticate", Kind::Async, {}, {drive}, {}, fail_async("error.gdrive.notConfigured")},
      {"gdrive_disconnect",
       Kind::Async,
       {},
       {drive},
       {},
       drive_blocking(Effect::Writes, [](Call& c) { return google_drive::gdrive_disconnect(c.app, drive_state(c)); })},
      {"gdrive_sync_status",
       Kind::Async,
       {},
       {drive},
       {},
       drive_blocking(Effect::Reads, [](Call& c) { return google_drive::gdrive_sync_status(c.app, drive_state(c)); })},
      {"gdrive_manual_sync",
       Kind::Async,
       {},
       {drive2, vault2},
       {},
       drive_blocking(Effect::Writes,
                      [](Call& c) { return google_drive::gdrive_manual_sync(c.app, drive_state(c), session(c)); })},
      {"gdrive_upload_vault",
       Kind::Async,
       {},
       {drive},
       {},
       drive_blocking(Effect::Writes,
                      [](Call& c) { return google_drive::gdrive_upload_vault(c.app, drive_state(c)); })},
      {"gdrive_download_vault",
       Kind::Async,
       {},
       {drive},
       {},
       drive_blocking(Effect::Writes,
                      [](Call& c) { return google_drive::gdrive_download_vault(c.app, drive_state(c)); })},
      {"gdrive_reload_vault",
       Kind::Async,
       {},
       {drive2, vault2},
       {},
       drive_blocking(Effect::Writes,
                      [](Call& c) { return google_drive::gdrive_reload_vault(c.app, drive_state(c), session(c)); })},
      {"gdrive_take_drive_vault",
       Kind::Async,
       {{"password", Text}},
       {drive2, vault2},
       {},
       drive_blocking(Effect::Writes,
                      [](Call& c) {
                        return google_drive::gdrive_take_drive_vault(c.app, drive_state(c), session(c),
                                                                     c.args.text("password"));
                      })},
      {"gdrive_preview_drive_vault",
       Kind::Async,
       {{"password", Text}},
       {drive},
       {},
       drive_blocking(
           Effect::Reads,
           [](Call& c) { return google_drive::gdrive_preview_drive_vault(drive_state(c), c.args.text("password")); })},
      {"gdrive_preview_remote_vault",
       Kind::Async,
       {},
       {drive2, vault2},
       {},
       drive_blocking(
           Effect::Reads,
           [](Call& c) { return google_drive::gdrive_preview_remote_vault(c.app, drive_state(c), session(c)); })},
      {"gdrive_commit_merge_first_connect",
       Kind::Async,
       {{"password", Text}, {"mergedPayload", ArgType::Json}},
       {drive2, vault2},
       {},
       drive_blocking(Effect::Writes, commit_merge)},
      {"gdrive_replace_drive_vault",
       Kind::Async,
       {},
       {drive},
       {},
       drive_blocking(Effect::Writes,
                      [](Call& c) { return google_drive::gdrive_replace_drive_vault(c.app, drive_state(c)); })},
      {"gdrive_recreate_remote_vault",
       Kind::Async,
       {},
       {drive},
       {},
       drive_blocking(Effect::Writes,
                      [](Call& c) { return google_drive::gdrive_recreate_remote_vault(c.app, drive_state(c)); })},
      {"gdrive_acknowledge_remote_change",
       Kind::Async,
       {},
       {drive},
       {},
       drive_blocking(Effect::Writes,
                      [](Call& c) { return google_drive::gdrive_acknowledge_remote_change(c.app, drive_state(c)); })},
      {"fetch_favicon", Kind::Async, {{"domain", Text}}, {{"state", StateId::GlobeHash}}, {}, fetch_favicon},
      {"check_passwords_breached",
       Kind::Async,
       {{"passwords", TextList}},
       {},
       {},
       [](std::shared_ptr<Call> c, Done done) {
         shell::Runtime::get().spawn_blocking([c = std::move(c), done = std::move(done)] {
           // Every count goes to the page, gathered: a query's answer takes
           // less than a wake-up of the window's thread.
           std::vector<Json> progress;
           breach::CheckOptions options;
           // The callback refers to progress and c in the enclosing task, so it may run only while
           // check_passwords_breached is running, not after it returns.
           options.hand_over = [&] {
             c->app.emit_all("breach:progress", progress);
             // Emptied after each batch, so the next event holds only new counts. Two steps of
             // five gathered together go out once, as done 1 and done 2, each with total 5.
             progress.clear();
           };
           auto counts = breach::check_passwords_breached(
               c->args.texts("passwords"),
               [&](std::uint64_t d, std::uint64_t t) {
                 // This only appends to the batch; nothing reaches the page until hand_over runs.
                 progress.push_back(Json{{"done", d}, {"total", t}});
               },
               options);
           if (!counts) return done(err(counts.error()));
           Json out = Json::array();
           // Missing counts become null instead of being left out, which keeps each entry at its
           // position: 3, none, 0 gives [3, null, 0]. A count of zero is a real answer and stays
           // 0.
           for (const auto& n : *counts) out.push_back(n ? Json(*n) : Json(nullptr));
           done(std::move(out));
         });
       }},
      {"check_app_update",
       Kind::Async,
       {{"locale", Text}},
       {},
       {},
       [](std::shared_ptr<Call> c, Done done) {
         shell::Runtime::get().spawn_blocking([c = std::move(c), done = std::move(done)] {
           // The result has two layers: the outer one tells whether the check worked, the inner
           // one whether there is an update to report. Hence an error, a null or an object with
           // the version and store address.
           auto update = update_check::check_repo_update(c->args.text("locale"), c->app.version(), net_env());
           if (!update) return done(err(update.error()));
           if (!*update) return done(Json(nullptr));
           done(Json{{"latestVersion", (*update)->latest_version}, {"storeUrl", (*update)->store_url}});
         });
       }},
      // Both wait for the clipboard at times, which waits for the main
      // thread: they run on the blocking pool. With `afterSecs` 0 the reply
      // follows the clear itself.
      {"schedule_clipboard_clear",
       Kind::Async,
       {{"value", Text}, {"afterSecs", U64}},
       {{"state", StateId::ClearState}},
       {},
       clear_command([](Call& c, const std::shared_ptr<kelvo::ClearState>& state) {
         // Gets the shared pointer itself, so the state can be kept beyond this call for a delayed
         // clear; cancelling below needs only a reference for the length of the call.
         clipboard_clear::schedule_clipboard_clear(c.app, state, c.args.text("value"), c.args.u64("afterSecs"));
       })},
      {"cancel_clipboard_clear",
       Kind::Async,
       {},
       {{"state", StateId::ClearState}},
       {},
       clear_command([](Call&, const std::shared_ptr<kelvo::ClearState>& state) {
         clipboard_clear::cancel_clipboard_clear(*state);
       })},
#ifdef KELVO_TEST_BUILD
      // Test builds only: the end-to-end tests wait until every clear begun has finished.
      {"clipboard_clear_activity",
       Kind::Sync,
       {},
       {{"state", StateId::ClearState}},
       [](Call& c) -> Reply {
         const auto& state = *c.app.state<kelvo::ClearState>();
         return Json{{"begun", state.begun.load()}, {"finished", state.finished.load()}};
       },
       {}},
#endif
      {"write_sensitive_clipboard", Kind::Async, {{"value", Text}}, {}, {}, fail_async("error.clipboard.unsupported")},
      {"auto_lock_arm",
       Kind::Async,
       {{"afterSecs", U64}},
       {{"state", StateId::AutoLockState}},
       {},
       [](std::shared_ptr<Call> c, Done done) {
         // No pool task is used: arming runs on the thread that started the body, and the null
         // reply follows as soon as it returns.
         auto_lock::auto_lock_arm(c->app, c->app.state<kelvo::AutoLockState>(), c->args.u64("afterSecs"));
         done(Json(nullptr));
       }},
      {"auto_lock_cancel",
       Kind::Async,
       {},
       {{"state", StateId::AutoLockState}},
       {},
       [](std::shared_ptr<Call> c, Done done) {
         auto_lock::auto_lock_cancel(*c->app.state<kelvo::AutoLockState>());
         done(Json(nullptr));
       }},
      {"support_send_message",
       Kind::Async,
       {{"email", Text},
        {"subject", Text},
        {"message", Text},
        {"date", Text},
        {"appVersion", Text},
        {"osDetails", Text}},
       {},
       {},
       fail_async("error.support.notConfigured")},
  };
}

}  // namespace

const std::vector<Command>& table() {
  // Built on the first call and kept until the program ends, so references to it stay valid. The
  // language makes this first initialisation happen once even when threads race for it.
  static const std::vector<Command> t = build_table();
  return t;
}

bool dispatch(shell::Invoke& call) { return dispatch_with(table(), call); }
}  // namespace kelvo::lib
