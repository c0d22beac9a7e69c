#pragma once
// The vault commands the page sends. Password and payload arguments belong to
// the caller, which wipes them.
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "common/json_scan.hpp"
#include "common/result.hpp"
#include "shell/bridge.hpp"
#include "vault/session.hpp"

namespace kelvo::vault {

using Reply = Result<nlohmann::json>;

// A payload comes as the page sent it (text, sealed as it is when it is
// already the writer's canonical form) or as a tree from inside the program.
// Either way it is refused when nested deeper than kMaxJsonDepth, so every
// file written opens again.

Reply vault_exists(const shell::AppHandle& app);
// Removes what links this device to an earlier vault's remote copy (its sync
// record); the caller knows where that lives. A missing record counts as removed.
using ForgetSyncRecord = std::function<Result<void>(const shell::AppHandle&)>;
// Replies with the payload: the tree as given, or the text's canonical form as
// raw JSON. The sync record goes once the new file is in place; when it cannot
// be removed, the new file goes again.
Reply vault_create(const shell::AppHandle& app, VaultSession& session, const std::string& password,
                   nlohmann::json& data, const ForgetSyncRecord& forget_sync_record);
Reply vault_create(const shell::AppHandle& app, VaultSession& session, const std::string& password,
                   const JsonText& data, const ForgetSyncRecord& forget_sync_record);
// {"payload", "kdfUpgraded"} as raw JSON text: the plaintext is never built
// into a tree. Without may_rewrite weak parameters are kept (no upgrade
// rewrite, kdfUpgraded false). Changes held at lock for this same file come
// back once, between the two: {"payload", "unsaved", "kdfUpgraded"}; every
// successful unlock lets go of them.
Reply vault_unlock(const shell::AppHandle& app, VaultSession& session, const std::string& password,
                   bool may_rewrite = true);
Reply vault_save(const shell::AppHandle& app, VaultSession& session, const nlohmann::json& data);
Reply vault_save(const shell::AppHandle& app, VaultSession& session, const JsonText& data);
Reply vault_lock(VaultSession& session);
// Locks all the same, keeping `unsaved` (changes the page could not write)
// sealed in memory under the ending session's key. "vault is locked" when no
// session is there to seal them (nothing kept, nothing changed); a payload
// refused by the shape rule is not kept, and the vault still locks.
Reply vault_lock(const shell::AppHandle& app, VaultSession& session, const JsonText& unsaved);
Reply vault_change_password(const shell::AppHandle& app, VaultSession& session, const std::string& current,
                            const std::string& next, const nlohmann::json& data);
Reply vault_change_password(const shell::AppHandle& app, VaultSession& session, const std::string& current,
                            const std::string& next, const JsonText& data);
// On success of this and of vault_adopt_imported the caller forgets the old
// vault's Drive link (google_drive::clear_local_state) and icon cache
// (favicon_cache::delete_cache_file), holding no lock.
Reply vault_delete(const shell::AppHandle& app, VaultSession& session);

Reply vault_export_encrypted(const shell::AppHandle& app, const std::string& dest_path);
Reply vault_try_import(const std::string& source_path, const std::string& password);
Reply vault_adopt_imported(const shell::AppHandle& app, VaultSession& session, const std::string& source_path,
                           const std::string& password);

}  // namespace kelvo::vault
