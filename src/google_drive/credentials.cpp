/*
 * Supplies the bearer token for Drive calls. get_access_token hands out a copy of the cached token
 * while it is fresh; otherwise it posts the stored refresh token to the token endpoint, parses the
 * reply and caches the new token before returning it. token_mu guards state.token and is not held
 * during the network exchange. A 400 or 401 also deletes the stored refresh token, while other
 * refusals keep it for a later try.
 */
#include "google_drive/credentials.hpp"

#include <sodium.h>

#include <cstdio>
#include <limits>
#include <mutex>

#include "common/http_status.hpp"
#include "common/json_read.hpp"
#include "common/json_scan.hpp"
#include "common/secret.hpp"
#include "google_drive/http.hpp"
#include "google_drive/keyring.hpp"

namespace kelvo::google_drive {
namespace {

using detail::JsonReader;
using detail::Number;

constexpr std::uint64_t kMargin = 300;    // seconds before Google's expiry
// What a one-hour expires_in leaves after the margin: 3600 - 300.
constexpr std::uint64_t kDefault = 3300;  // without an expires_in

// Callers get bytes of their own, since another thread may reset the cached token as soon as the
// lock is released.
SecretBytes copy_of(const SecretBytes& s) { return SecretBytes(s.data(), s.size()); }

// The reader's faults name only their kind and position. Nothing here ever
// quotes the reply: it holds tokens.
TokenResponse read_token_response(std::string_view body) {
  JsonReader r(body);
  r.skip_ws();
  if (r.peek() != '{') r.fail("expected struct TokenResponse");
  r.bump();
  TokenResponse out;
  bool seen_access = false, seen_refresh = false, seen_expires = false;
  detail::read_members(r, [&](std::string_view key, std::size_t key_at) {
    auto once = [&](bool& seen, const char* name) {
      if (seen) {
        // Moves the reader back to the repeated key, so the fault reports the key's position and
        // not that of its value.
        r.skip_to(key_at);
        r.fail(std::string("duplicate field `") + name + "`");
      }
      seen = true;
    };
    r.skip_ws();
    if (key == "access_token") {
      once(seen_access, "access_token");
      if (r.peek() != '"') r.fail("expected string");
      r.read_string(out.access_token);
    } else if (key == "refresh_token") {
      once(seen_refresh, "refresh_token");
      // A null counts as absent, yet the key is marked seen, so a second one still fails.
      if (r.peek() == 'n') {
        r.skip_value(1);
      } else {
        if (r.peek() != '"') r.fail("expected string");
        SecretBytes text;
        r.read_string(text);
        out.refresh_token = std::move(text);
      }
    } else if (key == "expires_in") {
      once(seen_expires, "expires_in");
      if (r.peek() == 'n') {
        r.skip_value(1);
      } else {
        const int c = r.peek();
        // Remembered so that -1 or 3599.5, which are known to be wrong only after reading, are
        // reported at their first character.
        const std::size_t at = r.offset();
        if (c != '-' && (c < '0' || c > '9')) r.fail("expected a non-negative integer");
        const Number n = r.read_number();
        if (n.kind != Number::Unsigned) {
          r.skip_to(at);
          r.fail("expected a non-negative integer");
        }
        out.expires_in = n.u;
      }
    } else {
      r.skip_value(1);
    }
  });
  if (!seen_access) r.fail("missing field `access_token`");
  r.expect_end();
  return out;
}

void log_refusal(long status) {
  std::fprintf(stderr, "token refresh failed (%s)\n", http_status_text(status).c_str());
  std::fflush(stderr);
}

void forget_cached(GoogleDriveState& state) {
  std::lock_guard lock(state.token_mu);
  state.token.reset();  // CachedToken wipes its text
}

}  // namespace

Result<TokenResponse> parse_token_response(std::string_view body) {
  try {
    return read_token_response(body);
  } catch (const detail::JsonFault& f) {
    return err(f.text);
  }
}

BootClock::time_point token_expiry(BootClock::time_point now, std::optional<std::uint64_t> expires_in) {
  std::uint64_t lifetime = kDefault;
  // Compared before subtracting, as the unsigned difference would wrap: 3599 gives 3299, and 120
  // gives 0, a token that is stale at once.
  if (expires_in) lifetime = *expires_in < kMargin ? 0 : *expires_in - kMargin;
  // Capped at what the clock can still represent after `now`.
  const auto room = BootClock::time_point::max() - now;
  // Rounded down to whole seconds, so adding at most this many to `now` cannot overflow the clock.
  const auto room_secs = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(room).count());
  if (lifetime > room_secs) lifetime = room_secs;
  return now + std::chrono::duration_cast<BootClock::duration>(
                   std::chrono::seconds(static_cast<std::chrono::seconds::rep>(lifetime)));
}

void cache_access_token(GoogleDriveState& state, std::string_view token, std::optional<std::uint64_t> expires_in) {
  const auto expires = token_expiry(state.now(), expires_in);
  std::lock_guard lock(state.token_mu);
  // The old text is wiped before the new one is copied in, so `token` must not point into the
  // cached token.
  state.token.reset();
  state.token.emplace(token, expires);
}

void drop_cached_token(GoogleDriveState& state, std::span<const std::uint8_t> used) {
  std::lock_guard lock(state.token_mu);
  if (!state.token) return;
  const SecretBytes& held = state.token->access_token;
  // sodium_memcmp takes one length for both sides, so the sizes must match first. Its time does
  // not depend on where the bytes differ.
  if (held.size() != used.size()) return;
  if (held.size() && sodium_memcmp(held.data(), used.data(), held.size()) != 0) return;
  state.token.reset();
}

Result<SecretBytes> get_access_token(GoogleDriveState& state, const std::atomic<bool>* cancel) {
  {
    // The block ends the lock before any network work. A token exactly at its expiry already
    // counts as stale.
    std::lock_guard lock(state.token_mu);
    if (state.token && state.now() < state.token->expires_at) return copy_of(state.token->access_token);
  }

  auto refresh = load_refresh_token();
  if (!refresh) return err(refresh.error());

  const GoogleConfig& config = state.config;
  SecretBytes body;
  body.append(std::string_view("grant_type=refresh_token&refresh_token="));
  // Escaped because a "+", "&" or "=" inside the token would change the meaning of the form.
  form_escape(body, refresh->view());
  body.append(std::string_view("&client_id="));
  form_escape(body, config.client_id);
  // A client without a secret sends none at all, as in the code exchange.
  if (!config.client_secret.empty()) {
    body.append(std::string_view("&client_secret="));
    form_escape(body, config.client_secret);
  }
  refresh->clear();

  HttpRequest request;
  request.method = "POST";
  request.url = config.token_url;
  request.content_type = "application/x-www-form-urlencoded";
  request.body = body.span();
  request.cancel = cancel;
  HttpOutcome out = http_send(request, config);
  // The request only borrows these bytes, so they can be wiped no sooner than http_send has
  // returned.
  body.clear();

  switch (out.kind) {
    case HttpOutcome::Transport: return err("token refresh request: " + out.error);
    case HttpOutcome::Cancelled: return err("token refresh request: cancelled");
    case HttpOutcome::BodyFailed:
    case HttpOutcome::TooLarge:  // never: the request sets no max_body
      return err("token parse: " + out.error);
    case HttpOutcome::Answered: break;
  }

  if (out.status >= 200 && out.status <= 299) {
    auto parsed = parse_token_response(out.body.view());
    out.body.clear();
    if (!parsed) return err("token parse: " + parsed.error());
    // A refresh_token in the reply is ignored: the stored one stays.
    cache_access_token(state, parsed->access_token.view(), parsed->expires_in);
    // Moved out only now: the cache has already made its copy from the same text.
    return std::move(parsed->access_token);
  }

  // The endpoint refuses the refresh token itself, so repeating the call would not help: both
  // tokens go, and the error key asks for a new sign-in.
  if (out.status == 400 || out.status == 401) {
    (void)delete_refresh_token();
    std::lock_guard lock(state.token_mu);
    state.token.reset();
    log_refusal(out.status);
    return err("error.gdrive.tokenRefreshFailedReauth|status=" + http_status_text(out.status));
  }
  // A status such as 503 says nothing about the refresh token, so it is kept.
  log_refusal(out.status);
  return err("error.gdrive.tokenRefreshFailed|status=" + http_status_text(out.status));
}

void clear_revoked_credentials(GoogleDriveState& state) {
  (void)delete_refresh_token();
  // The cached token goes too, or get_access_token would hand it out until it expires.
  forget_cached(state);
}

}  // namespace kelvo::google_drive
