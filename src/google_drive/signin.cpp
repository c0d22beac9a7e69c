/*
 * Runs the browser sign-in for Google Drive over a one-shot loopback listener. gdrive_auth_url
 * binds the listener, puts a SigninCancel in the state's slot and returns the address to open; the
 * SigninRun behind it accepts one connection, reads the redirect, answers the browser and trades
 * the code for tokens. Socket work runs on a strand, the exchange on the blocking pool, and
 * pending handlers keep the run alive through shared_from_this. Dropping the SigninCancel cancels
 * the run. prepare must come before start, and a handle must be dropped outside signin_mu.
 */
#include "google_drive/signin.hpp"

#include <curl/curl.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <vector>

#include "common/http_status.hpp"
#include "common/secret.hpp"
#include "common/utf8.hpp"
#include "google_drive/credentials.hpp"
#include "google_drive/first_connect.hpp"
#include "google_drive/http.hpp"
#include "google_drive/keyring.hpp"
#include "shell/runtime.hpp"
#include "vault/crypto.hpp"

namespace kelvo::google_drive {
namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kHead =
    "<!DOCTYPE html><html><head><meta charset='utf-8'><title>Kelvo</title><style>body{font-family:sans-serif;"
    "display:flex;align-items:center;justify-content:center;min-height:100vh;margin:0;background:#0d0d14;color:#fff}"
    "h1{font-size:1.4rem;margin-bottom:8px}p{color:#aaa;font-size:.9rem}</style></head><body><div>";
constexpr std::string_view kTail = "</div></body></html>";
constexpr std::string_view kDone =
    "<h1>Done!</h1><p>Kelvo is connected. You can close this tab and return to the app.</p>";
constexpr std::string_view kInvalidState = "<h1>Invalid state</h1>";
constexpr std::string_view kFailed = "<h1>Authorization failed</h1>";

constexpr std::size_t kRequestMax = 8192;

constexpr char kTimeout[] = "error.gdrive.oauthTimeout";

// The length macro counts the closing NUL: 32 bytes give 44, and the resize to the C string's
// length leaves 43 characters.
std::string url_safe_base64(const std::uint8_t* bytes, std::size_t n) {
  std::string out(sodium_base64_ENCODED_LEN(n, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes, n, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(std::char_traits<char>::length(out.c_str()));
  return out;
}

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view in) {
  // Room for the worst case (every byte replaced by three) up front: a
  // reallocation would free a copy of the code unwiped.
  std::string out;
  out.reserve(in.size() * 3);
  append_lossy_utf8(out, in);
  return out;
}

// One key or value of a form: "+" is a blank, "%XX" a byte, anything else
// (a stray "%" too) stays as it is.
std::string form_unescape(std::string_view in) {
  std::string bytes;
  // Unescaping cannot lengthen the text, so this room suffices and no reallocation leaves an
  // unwiped copy behind.
  bytes.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '+') {
      bytes.push_back(' ');
    } else if (in[i] == '%' && i + 2 < in.size() && hex_value(in[i + 1]) >= 0 && hex_value(in[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2])));
      i += 2;
    } else {
      bytes.push_back(in[i]);
    }
  }
  // UTF-8 is repaired after the escapes are resolved, since one character may span several:
  // "%C3%A9" becomes the bytes C3 A9, valid together but broken one at a time.
  std::string out = lossy_utf8(bytes);
  wipe(bytes);
  return out;
}

// Decoded form pairs, the authorization code among them, so the texts are wiped on destruction and
// copying is ruled out. A pointer from find points into items and must not outlive the Pairs.
struct Pairs {
  std::vector<std::pair<std::string, std::string>> items;
  Pairs() = default;
  Pairs(const Pairs&) = delete;
  Pairs& operator=(const Pairs&) = delete;
  ~Pairs() {
    for (auto& [k, v] : items) {
      wipe(k);
      wipe(v);
    }
  }
  // The last value of a repeated key.
  const std::string* find(std::string_view key) const {
    const std::string* found = nullptr;
    for (const auto& [k, v] : items) {
      if (k == key) found = &v;
    }
    return found;
  }
};

// Splits at "&", then at the first "=": "a=1&&b" gives ("a", "1") and ("b", ""), the empty piece
// being skipped. A later "=" stays in the value.
void parse_form(std::string_view query, Pairs& out) {
  while (!query.empty()) {
    const auto amp = query.find('&');
    const auto piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (piece.empty()) continue;
    const auto eq = piece.find('=');
    out.items.emplace_back(form_unescape(piece.substr(0, eq)),
                           eq == std::string_view::npos ? std::string() : form_unescape(piece.substr(eq + 1)));
  }
}

// The request target of the first line: the second piece between runs of
// white space, "/" without one.
std::string request_target(std::string_view request) {
  std::string_view line = request.substr(0, request.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  int piece = 0;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && space(line[i])) ++i;
    if (i == line.size()) break;
    std::size_t end = i;
    while (end < line.size() && !space(line[end])) ++end;
    // For "GET /?code=x HTTP/1.1" the first piece is the method and the second, "/?code=x", is
    // returned.
    if (++piece == 2) return std::string(line.substr(i, end - i));
    i = end;
  }
  return "/";
}

// The query of the target read as a URL below the loopback host. The failure
// names the parser's kind of fault only, never the request's bytes.
Result<void> redirect_query(const std::string& target, Pairs& out) {
  std::string url = "http://localhost" + target;
  CURLU* h = curl_url();
  if (!h) {
    wipe(url);
    return err("parse redirect URL: out of memory");
  }
  const CURLUcode rc = curl_url_set(h, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
  wipe(url);
  if (rc != CURLUE_OK) {
    curl_url_cleanup(h);
    return err(std::string("parse redirect URL: ") + curl_url_strerror(rc));
  }
  char* query = nullptr;
  // A target without a query is no failure: out stays empty and the caller finds neither error,
  // state nor code.
  if (curl_url_get(h, CURLUPART_QUERY, &query, 0) == CURLUE_OK && query) {
    parse_form(query, out);
    // libcurl hands out an allocated copy that may hold the code, so it is wiped before it is
    // freed.
    wipe(query, std::char_traits<char>::length(query));
    curl_free(query);
  }
  curl_url_cleanup(h);
  return {};
}

// sodium_memcmp takes the same time wherever the texts differ but needs equal lengths, hence the
// size check first. A missing state arrives as an empty view and fails on its size.
bool same_state(std::string_view got, std::string_view expected) {
  return got.size() == expected.size() && sodium_memcmp(got.data(), expected.data(), got.size()) == 0;
}

// The source is wiped once its bytes are taken over, so the caller must not use the string
// afterwards.
SecretBytes secret_of(std::string& s) {
  SecretBytes out(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  wipe(s);
  return out;
}

// The "&" goes in front of a field when the body already holds one, so no trailing "&" is left.
void append_field(SecretBytes& body, std::string_view key, std::string_view value) {
  if (!body.empty()) body.push_back('&');
  form_escape(body, key);
  body.push_back('=');
  form_escape(body, value);
}

// What the redirect asks of the sign-in: the fragment the browser is
// answered with (none: the connection is closed unanswered) and either a
// failure text or the code.
struct Redirect {
  std::optional<std::string> fragment;
  std::optional<std::string> error;
  SecretBytes code;
};

// Checks in order: parse fault, provider error, state, code. The early returns all set error, so
// it is empty only on success. A parse fault and a missing code leave fragment empty too, which
// makes read close the connection without an answer.
Redirect read_redirect(std::string_view request, std::string_view expected_state) {
  Redirect out;
  std::string text = lossy_utf8(request);
  std::string target = request_target(text);
  wipe(text);
  Pairs pairs;
  auto parsed = redirect_query(target, pairs);
  wipe(target);
  if (!parsed) {
    out.error = parsed.error();
    return out;
  }
  if (const auto* e = pairs.find("error")) {
    out.fragment = error_response_html(*e);
    out.error = "error.gdrive.providerError|err=" + *e;
    return out;
  }
  const auto* state = pairs.find("state");
  if (!same_state(state ? std::string_view(*state) : std::string_view{}, expected_state)) {
    out.fragment = std::string(kInvalidState);
    out.error = "error.gdrive.oauthState";
    return out;
  }
  const auto* code = pairs.find("code");
  if (!code) {
    out.error = "missing code in redirect";
    return out;
  }
  out.fragment = std::string(kDone);
  out.code = SecretBytes(reinterpret_cast<const std::uint8_t*>(code->data()), code->size());
  return out;
}

}  // namespace

// One sign-in: its listener, the accepted connection and the deadline live on
// a strand of the runtime's io_context; the code exchange runs on the
// blocking pool.
class SigninRun : public std::enable_shared_from_this<SigninRun> {
 public:
  SigninRun(asio::io_context& io, shell::AppHandle app, std::shared_ptr<GoogleDriveState> state,
            std::function<bool()> may_write)
      : strand_(asio::make_strand(io)),
        acceptor_(strand_),
        socket_(strand_),
        timer_(strand_),
        app_(std::move(app)),
        state_(std::move(state)),
        config_(state_->config),
        may_write_(std::move(may_write)) {}

  // Runs when the last handler or handle lets go of the run, on whichever thread that happens.
  // state_ is still alive here, so its callback can be reached.
  ~SigninRun() {
    wipe(expected_state_);
    wipe(request_.data(), request_.size());
    if (state_->on_signin_gone) state_->on_signin_gone();
  }

  // For gdrive_auth_url, which opens and binds before start; from then on the acceptor belongs to
  // the strand.
  tcp::acceptor& acceptor() { return acceptor_; }
  const GoogleConfig& config() const { return config_; }

  // Must come before start, because the handlers read these plain members without a lock. The
  // handle is kept weak because it owns the run: a strong reference back would form a cycle, and
  // the destructor that cancels would not run.
  void prepare(std::string redirect, std::string expected_state, SecretBytes verifier,
               std::weak_ptr<SigninCancel> handle) {
    redirect_ = std::move(redirect);
    expected_state_ = std::move(expected_state);
    verifier_ = std::move(verifier);
    handle_ = std::move(handle);
  }

  void start() {
    asio::post(strand_, [self = shared_from_this()] { self->begin(); });
  }

  // From any thread. After it returns no event of this sign-in is emitted.
  void cancel() {
    {
      // Taking emit_mu_ waits out an event that finish is just emitting; a finish that gets the
      // lock later sees the flag and stays silent.
      std::lock_guard lock(emit_mu_);
      cancelled_.store(true);
    }
    // Sockets and timer belong to the strand, so closing is posted there. It makes a waiting
    // accept or read complete with an error, which leads to finish.
    asio::post(strand_, [self = shared_from_this()] { self->close_all(); });
  }

 private:
  void begin() {
    // One deadline covers accept and read together.
    deadline_ = Clock::now() + config_.signin_timeout;
    // The handle is in the slot before start is called, so a cancel may come before this step.
    if (cancelled_) return finish(err("cancelled"));
    accepting_ = true;
    timer_.expires_at(deadline_);
    // Cancelling a timer cannot recall a handler already queued with success; accepting_ tells
    // such a late one that the accept is over. Otherwise closing the acceptor completes the
    // accept, and timed_out_ tells accepted why.
    timer_.async_wait([self = shared_from_this()](const asio::error_code& ec) {
      if (ec || !self->accepting_) return;
      self->timed_out_ = true;
      asio::error_code ignored;
      self->acceptor_.close(ignored);
    });
    acceptor_.async_accept(socket_, [self = shared_from_this()](const asio::error_code& ec) { self->accepted(ec); });
  }

  void accepted(const asio::error_code& ec) {
    accepting_ = false;
    timer_.cancel();
    asio::error_code ignored;
    acceptor_.close(ignored);  // exactly one connection is served
    if (cancelled_) return finish(err("cancelled"));
    if (timed_out_) return finish(err(kTimeout));
    if (ec) return finish(err("accept: " + ec.message()));
    // The read gets the smaller of its own limit and what is left of the deadline: with 5 s left
    // and a limit of 10 s it gets 5 s. A deadline already past counts as zero, so the timer
    // expires at once.
    const auto limit =
        std::min<Clock::duration>(std::max<Clock::duration>(deadline_ - Clock::now(), {}), config_.signin_read_limit);
    reading_ = true;
    timer_.expires_after(limit);
    timer_.async_wait([self = shared_from_this()](const asio::error_code& ec) {
      if (ec || !self->reading_) return;
      self->timed_out_ = true;
      asio::error_code ignored;
      self->socket_.close(ignored);
    });
    socket_.async_read_some(asio::buffer(request_), [self = shared_from_this()](const asio::error_code& ec,
                                                                                std::size_t n) { self->read(ec, n); });
  }

  void read(asio::error_code ec, std::size_t n) {
    reading_ = false;
    timer_.cancel();
    if (cancelled_) {
      wipe(request_.data(), request_.size());  // the read may have landed before the cancel
      return finish(err("cancelled"));
    }
    if (ec == asio::error::eof) ec = {};  // the peer closed: the request is what arrived, maybe nothing
    // timed_out_ matters here only together with an error: a read that completed with data is
    // still used if the timer fired meanwhile.
    if (ec && timed_out_) return finish(err(kTimeout));
    if (ec) return finish(err("read: " + ec.message()));
    // An empty request (n is 0) gives the target "/", which has no query, so the missing state
    // ends in the invalid-state answer.
    Redirect r = read_redirect(std::string_view(reinterpret_cast<const char*>(request_.data()), n), expected_state_);
    wipe(request_.data(), request_.size());
    // Without a fragment error is set, so the dereference holds.
    if (!r.fragment) return finish(err(*r.error));
    answer_ = html_answer(*r.fragment);
    // The write's result is ignored: the redirect has been read, so the sign-in goes on even if
    // the browser has gone.
    asio::async_write(socket_, asio::buffer(answer_),
                      [self = shared_from_this(), r = std::move(r)](const asio::error_code&, std::size_t) mutable {
                        self->answered(std::move(r));
                      });
  }

  void answered(Redirect r) {
    asio::error_code ignored;
    socket_.close(ignored);
    if (cancelled_) return finish(err("cancelled"));
    if (r.error) return finish(err(*r.error));
    code_ = std::move(r.code);
    // The exchange blocks and would hold up the io_context, so it leaves the strand; the captured
    // self keeps the run alive meanwhile.
    shell::Runtime::get().spawn_blocking([self = shared_from_this()] {
      auto outcome = self->exchange_authorization_code();
      self->finish(outcome);
    });
  }

  // Blocking: the token exchange, the keyring, the cache, then the
  // first-connection step. The flag is looked at before every step.
  Result<void> exchange_authorization_code() {
    // redirect_uri must repeat the one in the authorization address, and code_verifier must be the
    // text whose hash went there as the challenge, or the token endpoint refuses the code.
    SecretBytes body;
    append_field(body, "code", code_.view());
    append_field(body, "client_id", config_.client_id);
    append_field(body, "redirect_uri", redirect_);
    append_field(body, "grant_type", "authorization_code");
    append_field(body, "code_verifier", verifier_.view());
    if (!config_.client_secret.empty()) append_field(body, "client_secret", config_.client_secret);
    // The body now holds both secrets, so the members are cleared early. body itself must last
    // until http_send returns, because req.body is a span into it.
    code_.reset();
    verifier_.reset();

    HttpRequest req;
    req.method = "POST";
    req.url = config_.token_url;
    req.content_type = "application/x-www-form-urlencoded";
    req.body = body.span();
    req.cancel = &cancelled_;
    HttpOutcome out = http_send(req, config_);
    body.reset();
    // The flag wins over the outcome: a cancel that lands after a complete answer still drops the
    // tokens.
    if (cancelled_ || out.kind == HttpOutcome::Cancelled) return err("cancelled");
    if (out.kind != HttpOutcome::Answered) return err("token exchange request: " + out.error);
    // The log line and the error carry the status alone, not the response body.
    if (out.status < 200 || out.status > 299) {
      const std::string status = http_status_text(out.status);
      std::fprintf(stderr, "Token exchange failed (%s)\n", status.c_str());
      std::fflush(stderr);
      return err("error.gdrive.tokenExchangeFailed|status=" + status);
    }
    auto tokens = parse_token_response(out.body.view());
    out.body.reset();
    if (!tokens) return err("parse token: " + tokens.error());
    // An access token alone is refused, since nothing could renew it after it expires.
    if (!tokens->refresh_token) return err("error.gdrive.noRefreshToken");
    if (cancelled_) return err("cancelled");
    // The keyring comes before the cache: if storing fails, no access token is cached for a link
    // that was not saved.
    if (auto stored = store_refresh_token(tokens->refresh_token->view()); !stored) return err(stored.error());
    if (cancelled_) return err("cancelled");
    cache_access_token(*state_, tokens->access_token.view(), tokens->expires_in);
    if (cancelled_) return err("cancelled");
    // An empty may_write counts as a refusal. It is asked this late because the answer may have
    // changed while the browser was open.
    if (!may_write_ || !may_write_()) return err("instance lock not held");
    return run_post_auth_decision(app_, *state_, &cancelled_);
  }

  // Must run on the strand. Closing twice does no harm, so cancel and finish may both post it.
  void close_all() {
    asio::error_code ignored;
    acceptor_.close(ignored);
    socket_.close(ignored);
    timer_.cancel();
  }

  // From the strand or the blocking pool, once.
  void finish(const Result<void>& outcome) {
    asio::post(strand_, [self = shared_from_this()] { self->close_all(); });
    // The handle leaves the slot before the event, so whoever hears the event
    // finds no sign-in pending; only this sign-in's own handle leaves, a newer
    // one stays. It is dropped after the lock: the last reference's drop
    // cancels the run, which takes emit_mu_.
    std::shared_ptr<SigninCancel> mine = handle_.lock();
    {
      // Lock order is emit_mu_, then signin_mu. Dropping the last reference to a handle while
      // holding signin_mu would wait for emit_mu_ in cancel, and the two threads could block each
      // other.
      std::lock_guard lock(emit_mu_);
      if (mine) {
        std::lock_guard slot(state_->signin_mu);
        // mine still holds a reference, so this reset cannot run the handle's destructor under the
        // locks.
        if (state_->signin_cancel == mine) state_->signin_cancel.reset();
      }
      if (!cancelled_) {
        if (outcome) {
          app_.emit("gdrive:auth-complete", nullptr);
        } else {
          app_.emit("gdrive:auth-error", outcome.error());
        }
      }
    }
    mine.reset();
  }

  asio::strand<asio::io_context::executor_type> strand_;
  tcp::acceptor acceptor_;
  tcp::socket socket_;
  asio::steady_timer timer_;
  shell::AppHandle app_;
  std::shared_ptr<GoogleDriveState> state_;
  // A copy made when the run is built, so the address and the token exchange use the same
  // settings. Its initializer reads state_, which must therefore be declared earlier, just as
  // strand_ must precede the sockets and the timer.
  const GoogleConfig config_;
  std::function<bool()> may_write_;

  std::string redirect_;
  std::string expected_state_;
  SecretBytes verifier_;
  SecretBytes code_;
  std::weak_ptr<SigninCancel> handle_;

  // Atomic because cancel may set it from any thread while the strand and the blocking pool read
  // it.
  std::atomic<bool> cancelled_{false};
  std::mutex emit_mu_;
  Clock::time_point deadline_{};
  // These three flags are plain bools because they are touched on the strand alone.
  bool accepting_ = false;
  bool reading_ = false;
  bool timed_out_ = false;
  // A member, like answer_, so that the buffer outlives the call that starts the asynchronous
  // operation on it.
  std::array<std::uint8_t, kRequestMax> request_{};
  std::string answer_;
};

// Owns a run and cancels it on destruction. Copying is ruled out, as the end of one copy would
// cancel the run the other still stands for. An empty run, as after a failed setup, leaves nothing
// to cancel.
struct SigninCancel {
  std::shared_ptr<SigninRun> run;
  SigninCancel() = default;
  SigninCancel(const SigninCancel&) = delete;
  SigninCancel& operator=(const SigninCancel&) = delete;
  ~SigninCancel() {
    if (run) run->cancel();
  }
};

std::pair<std::string, std::string> pkce_pair() {
  auto raw = vault::random_bytes();
  std::string verifier = url_safe_base64(raw.data(), raw.size());
  wipe(raw.data(), raw.size());
  // The challenge hashes the verifier's text, not its raw bytes, and must be taken before the
  // verifier is moved out.
  std::string challenge = pkce_challenge(verifier);
  return {std::move(verifier), std::move(challenge)};
}

std::string pkce_challenge(std::string_view verifier) {
  std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size());
  return url_safe_base64(digest.data(), digest.size());
}

std::string random_state() {
  auto raw = vault::random_bytes();
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(raw.size() * 2);
  // High half first: the byte 0x3F gives "3f".
  for (auto b : raw) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0x0F]);
  }
  wipe(raw.data(), raw.size());
  return out;
}

// Text from the redirect is not put into the page: a match yields the listed constant, anything
// else the bare heading.
std::string error_response_html(std::string_view code) {
  static constexpr std::string_view kStandard[] = {
      "access_denied", "invalid_request", "unauthorized_client",    "unsupported_response_type",
      "invalid_scope", "server_error",    "temporarily_unavailable"};
  for (auto known : kStandard) {
    if (code == known) return std::string(kFailed) + "<p>" + std::string(known) + "</p>";
  }
  return std::string(kFailed);
}

std::string html_answer(std::string_view fragment) {
  // Counts the bytes of the three parts appended below. A part added there must be counted here
  // too, or the browser cuts the page short.
  const std::size_t length = kHead.size() + fragment.size() + kTail.size();
  std::string out = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=UTF-8\r\nContent-Length: ";
  out += std::to_string(length);
  out += "\r\nConnection: close\r\n\r\n";
  out += kHead;
  out += fragment;
  out += kTail;
  return out;
}

Result<std::string> gdrive_auth_url(const shell::AppHandle& app, std::shared_ptr<GoogleDriveState> state,
                                    std::function<bool()> may_write) {
  if (state->config.client_id.empty()) return err("error.gdrive.notConfigured");
  auto run = std::make_shared<SigninRun>(shell::Runtime::get().io(), app, state, std::move(may_write));
  const GoogleConfig& config = run->config();

  asio::error_code ec;
  auto& acceptor = run->acceptor();
  acceptor.open(tcp::v4(), ec);
  if (!ec) acceptor.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0), ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return err("bind local server: " + ec.message());
  const auto local = acceptor.local_endpoint(ec);
  if (ec) return err("local_addr: " + ec.message());

  auto [verifier, challenge] = pkce_pair();
  std::string expected_state = random_state();

  auto handle = std::make_shared<SigninCancel>();
  handle->run = run;
  std::shared_ptr<SigninCancel> earlier;
  {
    std::lock_guard lock(state->signin_mu);
    // The earlier handle is carried out of the lock, because its destructor takes the other run's
    // emit_mu_.
    earlier = std::exchange(state->signin_cancel, handle);
  }
  earlier.reset();  // ends the earlier sign-in, without an event

  const std::string redirect = "http://127.0.0.1:" + std::to_string(local.port());
  std::string address = config.auth_url + "?" +
                        form_query({{"client_id", config.client_id},
                                    {"redirect_uri", redirect},
                                    {"response_type", "code"},
                                    {"scope", config.scope},
                                    {"state", expected_state},
                                    {"code_challenge", challenge},
                                    {"code_challenge_method", "S256"},
                                    {"access_type", "offline"},
                                    {"prompt", "consent"}});
  // The configured endpoint must be an address libcurl would send.
  CURLU* parser = curl_url();
  // A null parser is reported as out of memory, and curl_url_cleanup accepts null.
  const CURLUcode rc =
      parser ? curl_url_set(parser, CURLUPART_URL, address.c_str(), CURLU_NON_SUPPORT_SCHEME) : CURLUE_OUT_OF_MEMORY;
  curl_url_cleanup(parser);
  if (rc != CURLUE_OK) {
    wipe(verifier);
    {
      std::lock_guard lock(state->signin_mu);
      // Another call may have put its own handle here since, and that sign-in must stay.
      if (state->signin_cancel == handle) state->signin_cancel.reset();
    }
    handle->run.reset();  // never started: nothing to end
    return err(std::string("build auth URL: ") + curl_url_strerror(rc));
  }

  run->prepare(redirect, std::move(expected_state), secret_of(verifier), handle);
  run->start();
  return address;
}

void gdrive_auth_cancel(GoogleDriveState& state) {
  std::shared_ptr<SigninCancel> pending;
  {
    std::lock_guard lock(state.signin_mu);
    // pending is declared outside the lock's block, so the handle outlives the lock. An empty slot
    // makes the call a no-op.
    pending = std::move(state.signin_cancel);
    state.signin_cancel.reset();
  }
  // Dropping the handle ends the sign-in (its destructor), outside the lock.
}

}  // namespace kelvo::google_drive
