#pragma once
// The access token every Drive request needs: the cached one while it is
// fresh, else a new one from the token endpoint with the stored refresh token.
#include <atomic>
#include <chrono>
#include <optional>
#include <string_view>

#include "common/result.hpp"
#include "common/secret.hpp"
#include "google_drive/state.hpp"

namespace kelvo::google_drive {

// A successful token reply. Unknown keys are skipped; a repeated key, a
// missing access_token or a wrong type fails.
struct TokenResponse {
  SecretBytes access_token;
  std::optional<SecretBytes> refresh_token;
  std::optional<std::uint64_t> expires_in;
};
// The failure names only the kind of fault and its position, never the bytes
// of the reply (a token would be echoed).
Result<TokenResponse> parse_token_response(std::string_view body);

// The lifetime rule: expires_in - 300 s (at once below 300, 3300 s without
// one), capped so the instant is always representable.
BootClock::time_point token_expiry(BootClock::time_point now, std::optional<std::uint64_t> expires_in);

// Replaces the cached token (the old bytes wiped).
void cache_access_token(GoogleDriveState& state, std::string_view token, std::optional<std::uint64_t> expires_in);
// Wipes and drops the cached token when it is `used` (a newer one stays).
void drop_cached_token(GoogleDriveState& state, std::span<const std::uint8_t> used);

// "lock poisoned" is never given here (the locks cannot be poisoned);
// "error.gdrive.notConnectedReauth", "token refresh request: ",
// "token parse: ", "error.gdrive.tokenRefreshFailedReauth|status=",
// "error.gdrive.tokenRefreshFailed|status=" + the status.
Result<SecretBytes> get_access_token(GoogleDriveState& state, const std::atomic<bool>* cancel = nullptr);

// Deletes the refresh token and wipes the cached one; reports nothing.
void clear_revoked_credentials(GoogleDriveState& state);

// The answer of a Drive command called with no account connected.
inline constexpr char kNotConnected[] = "error.gdrive.notConnected";

}  // namespace kelvo::google_drive
