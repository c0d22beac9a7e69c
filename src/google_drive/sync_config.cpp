/*
 * Keeps the sync record as one small JSON file: the fields are written by hand in a fixed key
 * order, read back by a strict reader, and put in place through a temporary file. Functions that
 * change the record resolve its path, take the lock from record_mu() and then call a *_locked
 * helper, which relies on that lock being held already. prepare_config stretches the same lock
 * over two calls by handing it to the PreparedRecord it returns. Reads go through read_at, which
 * turns a missing, unreadable or malformed record alike into none.
 */
#include "google_drive/sync_config.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>

#include "common/json_read.hpp"
#include "common/json_scan.hpp"
#include "common/json_write.hpp"
#include "common/secret.hpp"
#include "common/user_files.hpp"
#include "common/utf8.hpp"
#include "shell/paths.hpp"
#include "vault/files.hpp"

namespace kelvo::google_drive::sync_config {
namespace fs = std::filesystem;

namespace {

// Far above any record the program writes; a larger file is not a record.
constexpr std::size_t kMaxRecordBytes = 1024 * 1024;

// Every write goes through the same temporary name, and several callers read,
// change and write back: one lock of this process keeps them from interleaving.
std::mutex& record_mu() {
  // Not recursive: a thread that already holds it, through a PreparedRecord or inside an
  // update_config callback, deadlocks if it calls another function that writes or deletes the
  // record.
  static std::mutex mu;
  return mu;
}

std::string cause(int e) { return std::strerror(e); }

// `ok` is only ever cleared here, so the caller can append every field and test once at the end.
void put_text(std::string& out, const std::optional<std::string>& v, bool& ok) {
  if (!v) {
    out += "null";
    return;
  }
  if (!append_json_string(out, *v)) ok = false;
}

void put_int(std::string& out, const std::optional<std::int64_t>& v) { out += v ? std::to_string(*v) : "null"; }

Result<std::string> serialize_checked(const SyncConfig& r) {
  std::string out;
  bool ok = true;
  out += "{\"provider\":";
  if (!append_json_string(out, r.provider)) ok = false;
  out += ",\"fileId\":";
  put_text(out, r.file_id, ok);
  out += ",\"lastSyncMs\":";
  put_int(out, r.last_sync_ms);
  out += ",\"remoteModifiedTime\":";
  put_text(out, r.remote_modified_time, ok);
  out += ",\"lastUploadedMtimeMs\":";
  put_int(out, r.last_uploaded_mtime_ms);
  out += '}';
  if (!ok) return err("text is not valid UTF-8");
  return out;
}

// --- the strict reader ---------------------------------------------------------

using detail::JsonReader;
using detail::Number;

// Thrown for JSON that parses but does not fit the record, such as a number where text belongs;
// parse() turns it into none.
struct Invalid {};

std::optional<std::string> read_text_or_null(JsonReader& r) {
  r.skip_ws();
  if (r.peek() == 'n') {
    r.skip_value(1);
    return std::nullopt;
  }
  if (r.peek() != '"') throw Invalid{};
  SecretBytes text;
  r.read_string(text);
  return std::string(text.view());
}

std::optional<std::int64_t> read_int_or_null(JsonReader& r) {
  r.skip_ws();
  const int c = r.peek();
  if (c == 'n') {
    r.skip_value(1);
    return std::nullopt;
  }
  if (c != '-' && (c < '0' || c > '9')) throw Invalid{};
  const Number n = r.read_number();
  if (n.kind == Number::Negative) return n.i;
  // 9223372036854775807 still passes, while 9223372036854775808 falls through to the throw instead
  // of wrapping to a negative number in the cast.
  if (n.kind == Number::Unsigned && n.u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(n.u);
  }
  throw Invalid{};  // a fraction, an exponent or beyond the signed 64-bit range
}

std::optional<SyncConfig> parse_record(std::string_view text) {
  if (!valid_utf8(text)) return std::nullopt;
  JsonReader r(text);
  SyncConfig rec;
  bool seen[5] = {};
  // A key's position here is also its index in `seen` and its case in the switch: "lastSyncMs" is
  // found at 2, marks seen[2] and fills last_sync_ms. A new key needs both array sizes, the loop
  // bound and a case changed together.
  static constexpr std::string_view kKeys[5] = {"provider", "fileId", "lastSyncMs", "remoteModifiedTime",
                                                "lastUploadedMtimeMs"};
  r.expect('{', "a value");
  detail::read_members(r, [&](std::string_view key, std::size_t) {
    int which = -1;
    for (int k = 0; k < 5; ++k) {
      if (key == kKeys[k]) which = k;
    }
    if (which < 0) {
      r.skip_value(1);  // unknown keys are skipped, but must be well-formed
      return;
    }
    if (seen[which]) throw Invalid{};
    seen[which] = true;
    switch (which) {
      case 0: {
        // The shared reader lets null through as none, which suits the optional fields, so
        // provider has to refuse it here.
        auto p = read_text_or_null(r);
        if (!p) throw Invalid{};
        rec.provider = std::move(*p);
        break;
      }
      case 1: rec.file_id = read_text_or_null(r); break;
      case 2: rec.last_sync_ms = read_int_or_null(r); break;
      case 3: rec.remote_modified_time = read_text_or_null(r); break;
      case 4: rec.last_uploaded_mtime_ms = read_int_or_null(r); break;
    }
  });
  r.expect_end();
  // Only provider is required; a record holding nothing else parses with the other four fields
  // none. Without this test the member's default value would stand in for the missing key.
  if (!seen[0]) return std::nullopt;
  return rec;
}

// A sibling is created anew, 0600 as everything else kept beside the vault:
// whatever was left at its name goes first (never a folder), and the open
// never follows a link planted there.
Result<vault::Replacement> prepare_locked(const fs::path& path, const SyncConfig& record, vault::FileOps& ops) {
  auto text = serialize_checked(record);
  if (!text) return err("serialize: " + text.error());
  return vault::prepare_plain_file(path, *text, ops);
}

Result<void> write_locked(const fs::path& path, const SyncConfig& record) {
  auto prepared = prepare_locked(path, record, vault::system_file_ops());
  if (!prepared) return err(prepared.error());
  return prepared->commit();
}

Result<void> remove_locked(const fs::path& path) {
  struct stat st {};
  // lstat looks at the name itself, so a symbolic link is found even when its target is gone, and
  // unlink then removes the link and not the target.
  if (::lstat(path.c_str(), &st) != 0) return {};
  if (::unlink(path.c_str()) != 0) return err("remove: " + cause(errno));
  return {};
}

std::optional<SyncConfig> read_at(const fs::path& path) {
  auto text = user_files::read_user_file(path, kMaxRecordBytes);
  if (!text) return std::nullopt;
  return parse(*text);
}

}  // namespace

// A failure comes back as an empty string without its cause; the write path calls
// serialize_checked directly so that it can report one.
std::string serialize(const SyncConfig& record) {
  auto text = serialize_checked(record);
  return text ? std::move(*text) : std::string();
}

std::optional<SyncConfig> parse(std::string_view text) {
  try {
    return parse_record(text);
  } catch (const detail::JsonFault&) {
    return std::nullopt;
  } catch (const Invalid&) {
    return std::nullopt;
  }
}

shell::Json to_json(const SyncConfig& r) {
  shell::Json j = shell::Json::object();
  j["provider"] = r.provider;
  j["fileId"] = r.file_id ? shell::Json(*r.file_id) : shell::Json(nullptr);
  j["lastSyncMs"] = r.last_sync_ms ? shell::Json(*r.last_sync_ms) : shell::Json(nullptr);
  j["remoteModifiedTime"] = r.remote_modified_time ? shell::Json(*r.remote_modified_time) : shell::Json(nullptr);
  j["lastUploadedMtimeMs"] = r.last_uploaded_mtime_ms ? shell::Json(*r.last_uploaded_mtime_ms) : shell::Json(nullptr);
  return j;
}

Result<fs::path> config_path(const shell::AppHandle& app) {
  // 0700 like the vault's own directory: the same folder holds both.
  return shell::private_data_file(app.app_data_dir(), "sync_config.json");
}

// Takes no lock, so the answer can be outdated by the time the caller acts on it. A change that
// depends on the current contents belongs in update_config.
std::optional<SyncConfig> read_config(const shell::AppHandle& app) {
  auto path = config_path(app);
  if (!path) return std::nullopt;
  return read_at(*path);
}

Result<void> write_config(const shell::AppHandle& app, const SyncConfig& record) {
  auto path = config_path(app);
  if (!path) return err(path.error());
  std::lock_guard lock(record_mu());
  return write_locked(*path, record);
}

PreparedRecord::PreparedRecord(std::unique_lock<std::mutex> lock, vault::Replacement file)
    : lock_(std::move(lock)), file_(std::move(file)) {}

Result<void> PreparedRecord::commit() {
  auto done = file_.commit();
  // The lock goes whether or not the commit succeeded. The test matters on a repeated call, since
  // unlocking a unique_lock that owns nothing throws.
  if (lock_) lock_.unlock();
  return done;
}

Result<PreparedRecord> prepare_config(const shell::AppHandle& app, const SyncConfig& record, vault::FileOps& ops) {
  auto path = config_path(app);
  if (!path) return err(path.error());
  // A unique_lock, because ownership moves into the returned object; on the error return below it
  // is released here.
  std::unique_lock lock(record_mu());
  auto prepared = prepare_locked(*path, record, ops);
  if (!prepared) return err(prepared.error());
  return PreparedRecord(std::move(lock), std::move(*prepared));
}

Result<void> delete_config(const shell::AppHandle& app) {
  auto path = config_path(app);
  if (!path) return err(path.error());
  // Without the lock a deletion could fall between the read and the write in update_config, which
  // would then bring the old record back.
  std::lock_guard lock(record_mu());
  return remove_locked(*path);
}

Result<void> update_config(const shell::AppHandle& app,
                           const std::function<Result<bool>(std::optional<SyncConfig>&)>& change) {
  auto path = config_path(app);
  if (!path) return err(path.error());
  std::lock_guard lock(record_mu());
  std::optional<SyncConfig> record = read_at(*path);
  // `change` runs with the lock held, so it has to be short. It also sees none for a record that
  // exists but cannot be parsed: answering true and leaving none deletes that file, while
  // answering false, as gdrive_manual_sync does, leaves it untouched.
  auto changed = change(record);
  if (!changed) return err(changed.error());
  if (!*changed) return {};
  if (!record) return remove_locked(*path);
  return write_locked(*path, *record);
}

shell::Json sync_config_get(const shell::AppHandle& app) {
  auto record = read_config(app);
  return record ? to_json(*record) : shell::Json(nullptr);
}

Result<void> sync_config_clear(const shell::AppHandle& app) { return delete_config(app); }

}  // namespace kelvo::google_drive::sync_config
