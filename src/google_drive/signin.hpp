#pragma once
// Browser sign-in: OAuth authorization code with PKCE (S256) and a one-shot
// loopback listener on 127.0.0.1. The outcome reaches the page only as
// gdrive:auth-complete or gdrive:auth-error.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.hpp"
#include "google_drive/state.hpp"
#include "shell/bridge.hpp"

namespace kelvo::google_drive {

// Dropping the slot's handle (or a newer sign-in replacing it) ends that
// sign-in silently: sockets closed, a transfer aborted, nothing emitted.
struct SigninCancel;

// (verifier, challenge): 43 characters each, URL-safe base64 without padding.
std::pair<std::string, std::string> pkce_pair();
// The S256 challenge of a verifier: URL-safe base64 of its SHA-256.
std::string pkce_challenge(std::string_view verifier);
// 64 lower-case hexadecimal characters.
std::string random_state();
// The fragment shown for an OAuth error code: the code only when it is one of
// the seven standard ones.
std::string error_response_html(std::string_view code);
// The whole HTTP answer carrying `fragment` (status 200, fixed head).
std::string html_answer(std::string_view fragment);

// Binds the listener, replaces any pending sign-in, starts the sign-in task
// and answers the authorization address. "error.gdrive.notConfigured"
// without a client id; "bind local server: ", "local_addr: ",
// "build auth URL: " + cause. `may_write` is asked before the first-connection
// step writes anything.
Result<std::string> gdrive_auth_url(const shell::AppHandle& app, std::shared_ptr<GoogleDriveState> state,
                                    std::function<bool()> may_write);
// Ends the pending sign-in, if any.
void gdrive_auth_cancel(GoogleDriveState& state);

}  // namespace kelvo::google_drive
