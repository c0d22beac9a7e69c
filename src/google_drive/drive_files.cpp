/*
 * Lists, creates, updates and downloads the vault file in Drive and parses the JSON answers. The
 * request functions each describe one HTTP call and pass it to exchange, which sends it, renews
 * the token after a first 401, waits and sends again where the policy allows, and turns the rest
 * into an error text. `token` goes in and comes out: exchange may replace it, so a caller should
 * use the same buffer for its next call. Parsing faults are thrown inside the readers and become
 * results in parse_file_list and parse_drive_file.
 */
#include "google_drive/drive_files.hpp"

#include <algorithm>
#include <cstdio>

#include "common/http_status.hpp"
#include "common/json_read.hpp"
#include "common/json_scan.hpp"
#include "common/secret.hpp"
#include "google_drive/credentials.hpp"
#include "google_drive/http.hpp"

namespace kelvo::google_drive {

namespace {

using detail::JsonReader;

// --- reading Drive's answers ----------------------------------------------------

void once(JsonReader& r, bool& seen, const char* name) {
  if (seen) r.fail(std::string("duplicate field `") + name + "`");
  seen = true;
}

// `depth` is the nesting level of this object: 0 when the file is the whole answer, 2 inside a
// list, where the outer object is 0 and the array 1.
DriveFile read_drive_file(JsonReader& r, int depth) {
  DriveFile f;
  bool id = false, modified = false;
  // The callback answers true when it has read the value itself and false when it has left it
  // unread.
  read_object(r, "struct DriveFile", depth, [&](std::string_view key) {
    if (key == "id") {
      once(r, id, "id");
      f.id = read_text(r, depth + 1, "a string");
    } else if (key == "modifiedTime") {
      once(r, modified, "modifiedTime");
      r.skip_ws();
      if (r.peek() == 'n') {
        r.describe_and_skip(depth + 1);  // null: no time
        f.modified_time.reset();
      } else {
        f.modified_time = read_text(r, depth + 1, "a string");
      }
    } else {
      return false;
    }
    return true;
  });
  // Only the id is required; a file without modifiedTime keeps an empty time.
  if (!id) r.fail("missing field `id`");
  return f;
}

std::vector<DriveFile> read_files(JsonReader& r, int depth) {
  std::vector<DriveFile> files;
  r.skip_ws();
  if (r.peek() != '[') r.fail("invalid type: " + r.describe_and_skip(depth) + ", expected a sequence");
  r.bump();
  r.skip_ws();
  // An empty array is settled here because the loop below starts by reading a file.
  if (r.peek() == ']') {
    r.bump();
    return files;
  }
  for (;;) {
    files.push_back(read_drive_file(r, depth + 1));
    r.skip_ws();
    if (r.at_end()) r.fail("EOF while parsing a list");
    if (r.peek() == ']') {
      r.bump();
      return files;
    }
    if (r.peek() != ',') r.fail("expected `,` or `]`");
    r.bump();
    r.skip_ws();
    // After a comma another file must follow, so "[{...},]" is refused with its own message.
    if (r.peek() == ']') r.fail("trailing comma");
  }
}

// --- requests -------------------------------------------------------------------

struct Labels {
  const char* transport;
  const char* decode;
  const char* log;
};
constexpr Labels kList{"list files: ", "parse list: ", "Drive list failed"};
constexpr Labels kCreate{"create file: ", "parse create: ", "Drive create failed"};
constexpr Labels kUpdate{"update file: ", "parse update: ", "Drive update failed"};
constexpr Labels kDownload{"download: ", "read body: ", "Drive download failed"};

// Counts sends, not repeats: one first try and two more. The resend that follows a renewed token
// is not counted.
constexpr int kAttempts = 3;
// Enough of an error answer to find its reason; the rest is dropped.
constexpr std::size_t kErrorBodyKept = 64 * 1024;

// A file id as one path segment: every byte outside the unreserved set is
// escaped, so "/", "?", "#" and ".." cannot leave the files path.
std::string path_segment(std::string_view id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : id) {
    // Unsigned so that the shift and the mask below give 0 to 15 for bytes above 127 as well.
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  // "." and ".." are unreserved yet still dot-segments a URL parser removes.
  if (out == "." || out == "..") {
    std::string dots;
    // One escape for each dot: ".." becomes "%2E%2E", while an id such as "a.b" keeps its dot.
    for (std::size_t i = 0; i < out.size(); ++i) dots += "%2E";
    return dots;
  }
  return out;
}

// Drive's answer to going too fast: a 403 whose error names a rate limit.
bool rate_limited_403(const std::string& body) {
  // Looks for {"error":{"errors":[{"reason":"rateLimitExceeded"}]}} or the per-user reason. An
  // answer of another shape counts as a plain refusal, which is not retried.
  auto parsed = parse_json(body);
  if (!parsed) return false;
  const nlohmann::json& j = *parsed;
  if (!j.is_object()) return false;
  auto error = j.find("error");
  if (error == j.end() || !error->is_object()) return false;
  auto errors = error->find("errors");
  if (errors == error->end() || !errors->is_array()) return false;
  for (const auto& e : *errors) {
    if (!e.is_object()) continue;
    auto reason = e.find("reason");
    if (reason != e.end() && reason->is_string()) {
      const auto& text = reason->get_ref<const std::string&>();
      if (text == "rateLimitExceeded" || text == "userRateLimitExceeded") return true;
    }
  }
  return false;
}

// Full also repeats server errors and rate-limit 403s; OnlyTooMany repeats nothing but a 429.
enum class Retry { Full, OnlyTooMany };

bool retryable(const HttpOutcome& out, Retry policy) {
  // A 429 says the request was turned away for its rate, so repeating it is allowed under both
  // policies.
  if (out.status == 429) return true;
  if (policy == Retry::OnlyTooMany) return false;
  if (out.status >= 500 && out.status <= 599) return true;
  // The status is tested first, so the error body is parsed only for a 403.
  return out.status == 403 && rate_limited_403(out.error_body);
}

// The wait before another attempt, cut short by `cancel`.
void wait_unless_cancelled(const RetryClock& clock, std::chrono::milliseconds wait, const std::atomic<bool>* cancel) {
  // Sleeping in slices of at most 50 ms lets a cancel end a wait of seconds almost at once.
  constexpr std::chrono::milliseconds kSlice{50};
  const auto until = clock.now() + wait;
  while (!cancelled(cancel)) {
    const auto left = until - clock.now();
    if (left <= std::chrono::steady_clock::duration::zero()) return;
    clock.sleep(std::min<std::chrono::steady_clock::duration>(left, kSlice));
  }
}

std::chrono::milliseconds back_off(const GoogleConfig& config, int failed, const HttpOutcome& out) {
  using std::chrono::milliseconds;
  // The server's own wait comes before the computed one, but is held to the same cap.
  if (out.retry_after) return std::min<milliseconds>(*out.retry_after, config.retry_cap);
  milliseconds wait = config.retry_base;
  // Doubles once for each failure after the first: with 500 ms and a cap of 8000 ms, failures 1, 2
  // and 3 give 500, 1000 and 2000. Stopping at the cap also keeps a large count from overflowing.
  for (int i = 1; i < failed && wait < config.retry_cap; ++i) wait *= 2;
  return std::min(wait, config.retry_cap);
}

// Sends `request` with the caller's token and answers a 2xx body, applying
// the shared failure policy: one fresh token after a 401, retries of the
// statuses `policy` allows, and the standard-error line for every failure.
Result<SecretBytes> exchange(GoogleDriveState& state, SecretBytes& token, HttpRequest& request, const Labels& labels,
                             Retry policy) {
  const std::atomic<bool>* cancel = request.cancel;
  const auto stopped = [&] { return err(std::string(labels.transport) + "cancelled"); };
  request.limit = state.config.request_limit;
  request.keep_error_body = kErrorBodyKept;
  // Lives for one exchange: each call may renew the token once.
  bool refreshed = false;
  int failed = 0;
  for (;;) {
    if (cancelled(cancel)) return stopped();
    // Set again on each pass, because a renewed token has other bytes and the old span would no
    // longer be valid.
    request.bearer = token.span();
    HttpOutcome out = http_send(request, state.config);
    switch (out.kind) {
      case HttpOutcome::Cancelled: return stopped();
      case HttpOutcome::Transport: return err(labels.transport + out.error);
      case HttpOutcome::BodyFailed: return err(labels.decode + out.error);
      case HttpOutcome::TooLarge: return err("error.gdrive.responseTooLarge");
      case HttpOutcome::Answered: break;
    }
    // A success leaves before the log line, which is for refused requests.
    if (out.status >= 200 && out.status <= 299) return std::move(out.body);
    log_http_failure(labels.log, out.status);
    if (out.status == 401) {
      // Even a freshly obtained token was refused, so the link itself is taken as revoked and the
      // stored credentials are deleted.
      if (refreshed) {
        clear_revoked_credentials(state);
        return err("error.gdrive.authRevoked");
      }
      // A cached token may have been refused early (it outlived a suspend, or
      // was revoked alone): one fresh token before giving up on the link.
      refreshed = true;
      // Without this, get_access_token could return the refused token again. When another thread
      // has already cached a newer one, that one stays and is returned with no token request.
      drop_cached_token(state, token.span());
      auto fresh = get_access_token(state, cancel);
      // Checked before the refresh error, so a cancel during the refresh is reported as this
      // call's cancellation.
      if (cancelled(cancel)) return stopped();
      if (!fresh) return err(fresh.error());
      token = std::move(fresh).value();
      continue;
    }
    // `failed` grows only for retryable answers: the first makes it 1 and the second 2, each
    // followed by a wait; the third makes it 3 and falls through to the error.
    if (retryable(out, policy) && ++failed < kAttempts) {
      wait_unless_cancelled(state.retry_clock, back_off(state.config, failed, out), cancel);
      continue;
    }
    return err("error.gdrive.requestFailed|status=" + http_status_text(out.status));
  }
}

}  // namespace

Result<std::vector<DriveFile>> parse_file_list(std::string_view body) {
  std::vector<DriveFile> files;
  try {
    JsonReader r(body);
    bool seen = false;
    read_object(r, "struct FileListResponse", 0, [&](std::string_view key) {
      if (key != "files") return false;
      once(r, seen, "files");
      files = read_files(r, 1);
      return true;
    });
    // An answer without "files" is a fault, while an empty list is a valid result meaning no file
    // was found.
    if (!seen) r.fail("missing field `files`");
    r.expect_end();
  } catch (const detail::JsonFault& f) {
    return err(f.text);
  }
  return files;
}

Result<DriveFile> parse_drive_file(std::string_view body) {
  DriveFile file;
  try {
    JsonReader r(body);
    file = read_drive_file(r, 0);
    // Text after the object is refused, so a body with something appended does not pass for a
    // complete answer.
    r.expect_end();
  } catch (const detail::JsonFault& f) {
    return err(f.text);
  }
  return file;
}

// Two parts, the JSON metadata and then the raw content, each opened by the boundary line. The
// final boundary carries trailing dashes, which tell the receiver that no further part follows.
SecretBytes build_multipart(std::string_view metadata, std::span<const std::uint8_t> content) {
  constexpr std::string_view kDashes = "--";
  constexpr std::string_view kCrlf = "\r\n";
  const std::string_view boundary = kBoundary;
  SecretBytes out;
  // Reserved up front so that the content need not be copied again each time the buffer grows.
  out.reserve(193 + metadata.size() + content.size());
  out.append(kDashes);
  out.append(boundary);
  out.append(kCrlf);
  // The second line break makes the empty line that ends the part's headers; without it the
  // metadata would be read as a header.
  out.append(std::string_view("Content-Type: application/json; charset=UTF-8\r\n\r\n"));
  out.append(metadata);
  out.append(kCrlf);
  out.append(kDashes);
  out.append(boundary);
  out.append(kCrlf);
  out.append(std::string_view("Content-Type: application/octet-stream\r\n\r\n"));
  out.append(content.data(), content.size());
  out.append(kCrlf);
  out.append(kDashes);
  out.append(boundary);
  out.append(kDashes);
  out.append(kCrlf);
  return out;
}

void log_http_failure(std::string_view label, long status) {
  // Built whole and written in one call, so lines from several threads do not mix.
  std::string line;
  line.append(label);
  line += " (" + http_status_text(status) + ")\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

Result<std::vector<DriveFile>> list_vault_files(GoogleDriveState& state, SecretBytes& token,
                                                const std::atomic<bool>* cancel) {
  HttpRequest request;
  request.method = "GET";
  request.url = state.config.files_url;
  // Restricts the search to the application's own data space, asks only for the two fields the
  // parser reads, and filters by name. The name stands in single quotes unescaped, so
  // kDriveFileName must contain none.
  request.query = {{"spaces", "appDataFolder"},
                   {"fields", "files(id,modifiedTime)"},
                   {"q", std::string("name = '") + kDriveFileName + "'"}};
  request.cancel = cancel;
  auto body = exchange(state, token, request, kList, Retry::Full);
  if (!body) return err(body.error());
  auto files = parse_file_list(body->view());
  if (!files) return err(std::string(kList.decode) + files.error());
  return files;
}

Result<DriveFile> create_vault_file(GoogleDriveState& state, SecretBytes& token, std::span<const std::uint8_t> bytes,
                                    const std::atomic<bool>* cancel) {
  // Put together as text without JSON escaping, which requires kDriveFileName to have no quotes or
  // backslashes.
  const std::string metadata =
      std::string("{\"name\":\"") + kDriveFileName + "\",\"parents\":[\"" + "appDataFolder" + "\"]}";
  // The request holds only a span of this buffer, and exchange may send it more than once, so it
  // must live until exchange returns.
  const SecretBytes body = build_multipart(metadata, bytes);
  HttpRequest request;
  request.method = "POST";
  request.url = state.config.upload_url;
  request.query = {{"uploadType", "multipart"}, {"fields", "id,modifiedTime"}};
  request.content_type = std::string("multipart/related; boundary=") + kBoundary;
  request.body = body.span();
  request.cancel = cancel;
  // A 5xx may come after the file was made: sending again could make a second.
  auto answer = exchange(state, token, request, kCreate, Retry::OnlyTooMany);
  if (!answer) return err(answer.error());
  auto file = parse_drive_file(answer->view());
  if (!file) return err(std::string(kCreate.decode) + file.error());
  return file;
}

Result<DriveFile> update_vault_file(GoogleDriveState& state, SecretBytes& token, std::string_view file_id,
                                    std::span<const std::uint8_t> bytes, const std::atomic<bool>* cancel) {
  HttpRequest request;
  request.method = "PATCH";
  request.url = state.config.upload_url + "/" + path_segment(file_id);
  request.query = {{"uploadType", "media"}, {"fields", "id,modifiedTime"}};
  request.content_type = "application/octet-stream";
  request.body = bytes;
  request.cancel = cancel;
  // Writing the same bytes to the same id twice leaves the same content, so server errors can be
  // retried here, unlike in create_vault_file.
  auto answer = exchange(state, token, request, kUpdate, Retry::Full);
  if (!answer) return err(answer.error());
  auto file = parse_drive_file(answer->view());
  if (!file) return err(std::string(kUpdate.decode) + file.error());
  return file;
}

Result<SecretBytes> download_file(GoogleDriveState& state, SecretBytes& token, std::string_view file_id,
                                  const std::atomic<bool>* cancel) {
  HttpRequest request;
  request.method = "GET";
  request.url = state.config.files_url + "/" + path_segment(file_id);
  request.query = {{"alt", "media"}};
  // Limits what is held in memory; a larger answer ends as "error.gdrive.responseTooLarge".
  request.max_body = kMaxDownloadBytes;
  request.cancel = cancel;
  // The body is returned as received, without parsing.
  return exchange(state, token, request, kDownload, Retry::Full);
}

Result<std::optional<std::string>> fetch_remote_modified_time(GoogleDriveState& state, SecretBytes& token) {
  auto files = list_vault_files(state, token);
  if (!files) return err(files.error());
  // An empty time inside a success means that no file exists, or that the first one came without a
  // time. A failed request is an error instead, so callers can tell the two apart.
  if (files->empty()) return std::optional<std::string>();
  return files->front().modified_time;
}

}  // namespace kelvo::google_drive
