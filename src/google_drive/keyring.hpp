#pragma once
// The Drive refresh token in the desktop keyring (Secret Service): one item
// with the attributes service "kelvo-gdrive", username "refresh-token" and
// target "default", secret as plain text, in the default collection.
#include "common/result.hpp"
#include "common/secret.hpp"

namespace kelvo::google_drive {

inline constexpr char kKeyringService[] = "kelvo-gdrive";
inline constexpr char kKeyringUser[] = "refresh-token";
inline constexpr char kKeyringTarget[] = "default";

// The token; "error.gdrive.notConnectedReauth" when no item is stored;
// "keyring entry: ", "keyring read: " + cause.
Result<SecretBytes> load_refresh_token();
// Whether the item is stored, its secret neither read nor unlocked: one
// search of the Secret Service, whose answer is kept until the service
// signals a change of its items (from any client) or our own store or delete
// runs. "keyring entry: ", "keyring read: " + cause.
Result<bool> refresh_token_stored();
// Creates or replaces the item. "keyring entry: ", "keyring set: " + cause.
Result<void> store_refresh_token(std::string_view token);
// A missing item counts as deleted. "keyring entry: ", "keyring delete: " + cause.
Result<void> delete_refresh_token();

}  // namespace kelvo::google_drive
