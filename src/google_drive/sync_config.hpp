#pragma once
// The sync record sync_config.json: which Drive file the local vault is linked
// to and the state of the last exchange. Every write and every
// read-change-write of the record takes one lock of this process, held only
// for the file calls, never across a network wait.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "shell/bridge.hpp"
#include "vault/files.hpp"

namespace kelvo::google_drive::sync_config {

struct SyncConfig {
  std::string provider = "google_drive";
  std::optional<std::string> file_id;                  // "fileId"
  std::optional<std::int64_t> last_sync_ms;            // "lastSyncMs"
  std::optional<std::string> remote_modified_time;     // "remoteModifiedTime"
  std::optional<std::int64_t> last_uploaded_mtime_ms;  // "lastUploadedMtimeMs"
  bool operator==(const SyncConfig&) const = default;
};

// The compact text of the record, keys in their fixed order.
std::string serialize(const SyncConfig& record);
// Strict: duplicate keys, fractions, exponents, integers outside int64, a
// wrong type, null provider or trailing text give none.
std::optional<SyncConfig> parse(std::string_view text);
// The record as the page sees it (sync_config_get).
shell::Json to_json(const SyncConfig& record);

// "app_data_dir: ", "create dir: " + cause.
Result<std::filesystem::path> config_path(const shell::AppHandle& app);
// None for every failure.
std::optional<SyncConfig> read_config(const shell::AppHandle& app);
// "serialize: ", "write tmp: ", "fsync tmp: ", "rename: " + cause.
Result<void> write_config(const shell::AppHandle& app, const SyncConfig& record);

// The same write in two phases, for a caller that must put another file in
// place first: the temporary file written and flushed here, renamed into
// place by commit(). The record lock is held until then, on the thread that
// prepared it; dropped uncommitted, the record stays as it was and the
// temporary file goes. The same failure texts.
class PreparedRecord {
 public:
  PreparedRecord(PreparedRecord&&) noexcept = default;
  Result<void> commit();

 private:
  friend Result<PreparedRecord> prepare_config(const shell::AppHandle&, const SyncConfig&, vault::FileOps&);
  PreparedRecord(std::unique_lock<std::mutex> lock, vault::Replacement file);
  std::unique_lock<std::mutex> lock_;  // released after the file is gone or in place
  vault::Replacement file_;
};
Result<PreparedRecord> prepare_config(const shell::AppHandle& app, const SyncConfig& record, vault::FileOps& ops);
// A missing file counts as deleted. "remove: " + cause.
Result<void> delete_config(const shell::AppHandle& app);
// Under the record lock: reads the record, lets `change` edit it, and writes
// it back when `change` answers true. `change` sees none when there is no
// record; leaving none there removes the record. The write's failure text,
// or the one `change` gives.
Result<void> update_config(const shell::AppHandle& app,
                           const std::function<Result<bool>(std::optional<SyncConfig>&)>& change);

// Command bodies: the record or null; null or the deletion's failure text.
shell::Json sync_config_get(const shell::AppHandle& app);
Result<void> sync_config_clear(const shell::AppHandle& app);

}  // namespace kelvo::google_drive::sync_config
