#pragma once
// The Drive v3 file calls in the application-data space: list, create,
// update, download, and the modification time of the first listed file.
// Blocking; each call builds its own client.
#include <atomic>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "common/secret.hpp"
#include "google_drive/state.hpp"

namespace kelvo::google_drive {

inline constexpr char kDriveFileName[] = "vault.kelvo";
inline constexpr char kBoundary[] = "kelvo_gdrive_boundary_x7f2k9";
inline constexpr std::size_t kMaxDownloadBytes = 16 * 1024 * 1024;

// Whether the caller's cancel flag, if it gave one, is set.
inline bool cancelled(const std::atomic<bool>* cancel) { return cancel && cancel->load(); }

struct DriveFile {
  std::string id;
  std::optional<std::string> modified_time;
  bool operator==(const DriveFile&) const = default;
};

// Strict readers of Drive's answers: unknown keys skipped; a missing
// required key, a wrong type or a repeated key fails.
Result<std::vector<DriveFile>> parse_file_list(std::string_view body);
Result<DriveFile> parse_drive_file(std::string_view body);

// The create call's body: 243 bytes of framing around the vault bytes.
SecretBytes build_multipart(std::string_view metadata, std::span<const std::uint8_t> content);
// "<label> (<status> <phrase>)" on standard error.
void log_http_failure(std::string_view label, long status);

// Every call takes the access token it may replace: a 401 drops the cached
// token, gets a new one and retries once; a second 401 clears the stored
// credentials and fails with "error.gdrive.authRevoked". List, download and
// update also retry 429, 5xx and a rate-limit 403 (three attempts in all,
// Retry-After honoured, back-off capped); create retries only 429.
// `cancel`, once set, aborts the transfer under way and any further attempt:
// the call then fails with its transport label + "cancelled".
Result<std::vector<DriveFile>> list_vault_files(GoogleDriveState& state, SecretBytes& token,
                                                const std::atomic<bool>* cancel = nullptr);
Result<DriveFile> create_vault_file(GoogleDriveState& state, SecretBytes& token, std::span<const std::uint8_t> bytes,
                                    const std::atomic<bool>* cancel = nullptr);
Result<DriveFile> update_vault_file(GoogleDriveState& state, SecretBytes& token, std::string_view file_id,
                                    std::span<const std::uint8_t> bytes, const std::atomic<bool>* cancel = nullptr);
// At most kMaxDownloadBytes, else "error.gdrive.responseTooLarge".
Result<SecretBytes> download_file(GoogleDriveState& state, SecretBytes& token, std::string_view file_id,
                                  const std::atomic<bool>* cancel = nullptr);
// The modifiedTime of the first listed file; none when none is listed or it has none.
Result<std::optional<std::string>> fetch_remote_modified_time(GoogleDriveState& state, SecretBytes& token);

}  // namespace kelvo::google_drive
