/*
 * Performs one Google request through libcurl and sorts its ending into an HttpOutcome. http_send
 * checks the request, borrows a handle from a mutex-guarded pool and configures it, then blocks in
 * the transfer while libcurl calls the header, body and progress callbacks. These share one
 * Transfer on http_send's stack: the header callback records the status, which decides whether
 * body bytes count as the answer or as error text. Flags set there explain why a transfer was
 * aborted, since libcurl's own code does not tell a size limit from a failed write.
 */
#include "google_drive/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

#include "common/curl.hpp"
#include "common/http_header.hpp"

namespace kelvo::google_drive {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool form_safe(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
         c == '.' || c == '_';
}

// The two overloads let one template escape into a plain string or into a SecretBytes buffer.
void put(std::string& out, char c) { out.push_back(c); }
void put(SecretBytes& out, char c) { out.push_back(static_cast<std::uint8_t>(c)); }

template <class Out>
void escape_into(Out& out, std::string_view text) {
  for (const char ch : text) {
    // Plain char may be signed, and a byte above 127 would then give a negative index into kHex.
    // As unsigned, the byte C3 becomes "%C3".
    const auto c = static_cast<unsigned char>(ch);
    if (form_safe(c)) {
      put(out, ch);
    } else if (c == ' ') {
      put(out, '+');
    } else {
      put(out, '%');
      put(out, kHex[c >> 4]);
      put(out, kHex[c & 15]);
    }
  }
}

// The prefix must be given in lower case, because only the text is folded. Folding is ASCII only
// and ignores the locale.
bool iequals_prefix(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char a = text[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != prefix[i]) return false;
  }
  return true;
}

// Plain decimal digits only; nothing for anything else or an absurd size.
std::optional<std::uint64_t> parse_digits(std::string_view s) {
  // Eighteen digits stay below 10^18, so the multiplication below cannot overflow 64 bits.
  if (s.empty() || s.size() > 18) return std::nullopt;
  std::uint64_t v = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

// The header list: the bearer line is wiped before libcurl frees its copy.
struct HeaderList {
  curl_slist* list = nullptr;
  HeaderList() = default;
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  ~HeaderList() {
    for (curl_slist* p = list; p; p = p->next) {
      if (p->data) wipe(p->data, std::strlen(p->data));
    }
    curl_slist_free_all(list);
  }
  // curl_slist_append copies the line and returns null on failure, leaving the old list intact;
  // the pointer is replaced only on success so the destructor can still wipe and free it.
  bool add(const char* line) {
    curl_slist* next = curl_slist_append(list, line);
    if (!next) return false;
    list = next;
    return true;
  }
};

// The callbacks' shared state for one transfer. Status 0 means no readable status line yet, and
// success() is then false.
struct Transfer {
  const HttpRequest* request = nullptr;
  HttpOutcome* out = nullptr;
  bool status_seen = false;  // a final (non-1xx) status line has arrived
  long status = 0;
  std::optional<std::uint64_t> declared;
  bool too_large = false;
  bool cancelled = false;

  bool success() const { return status >= 200 && status <= 299; }
};

// libcurl passes one header line per call, and any return value other than its length aborts the
// transfer.
size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t bytes = size * n;
  const std::string_view line(data, bytes);
  if (iequals_prefix(line, "http/")) {
    // A new status line; an interim 1xx answer is followed by another.
    const auto sp = line.find(' ');
    long code = 0;
    if (sp != std::string_view::npos) {
      // From "HTTP/1.1 200 OK" the three characters after the first blank give 200; an unreadable
      // code stays 0.
      if (auto v = parse_digits(trim_header_text(line.substr(sp + 1, 3)))) code = static_cast<long>(*v);
    }
    t->status = code;
    // An interim 100 does not count as an answer, but an unreadable status line does.
    t->status_seen = code >= 200 || code == 0;
    // Header values gathered from an interim answer must not carry over to the next one.
    t->declared.reset();
    t->out->retry_after.reset();
    return bytes;
  }
  // Without a colon, find gives npos and adding 1 wraps to 0, so the value is the whole line; that
  // is harmless, since both names tested below include the colon.
  const std::string_view value = trim_header_text(line.substr(std::min(line.find(':') + 1, line.size())));
  if (iequals_prefix(line, "content-length:")) {
    t->declared = parse_digits(value);
  } else if (iequals_prefix(line, "retry-after:")) {
    // A Retry-After given as a date does not parse and leaves retry_after empty. Longer waits are
    // cut to 86400 seconds, one day.
    if (auto v = parse_digits(value)) {
      const std::uint64_t secs = std::min<std::uint64_t>(*v, 86400);
      t->out->retry_after = std::chrono::seconds(static_cast<std::int64_t>(secs));
    }
  } else if (trim_header_text(line).empty() && t->status_seen && t->success()) {
    // End of the head of a successful answer: refuse a declared size over the cap
    // before any of the body is read.
    const std::size_t cap = t->request->max_body;
    if (cap && t->declared && *t->declared > cap) {
      t->too_large = true;
      // Returning 0 for a non-empty line makes libcurl stop; too_large keeps the reason.
      return 0;
    }
    // Without a cap, at most 64 MiB is reserved on the strength of the declared size alone; a
    // larger body still arrives, growing as it is received.
    if (t->declared && *t->declared <= (cap ? cap : std::size_t{1} << 26)) {
      t->out->body.reserve(static_cast<std::size_t>(*t->declared));
    }
  }
  return bytes;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t bytes = size * n;
  if (!t->success()) {
    const std::size_t keep = t->request->keep_error_body;
    std::string& held = t->out->error_body;
    // With a limit of 100 and 90 bytes held, a chunk of 30 adds only 10. The full chunk is still
    // reported as consumed, so the transfer runs on to its end.
    if (held.size() < keep) held.append(data, std::min(bytes, keep - held.size()));
    return bytes;
  }
  const std::size_t cap = t->request->max_body;
  // Catches bodies that declared no length. With a cap of 1000 and 900 bytes held, a chunk of 100
  // is accepted and one of 101 ends the transfer.
  if (cap && t->out->body.size() + bytes > cap) {
    t->too_large = true;
    t->out->body.clear();
    return CURL_WRITEFUNC_ERROR;
  }
  t->out->body.append(data, bytes);
  return bytes;
}

// libcurl calls this repeatedly during the transfer, even while no data moves; a non-zero answer
// aborts it.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->request->cancel && t->request->cancel->load()) {
    t->cancelled = true;
    return 1;
  }
  return 0;
}

// Handles kept between requests with their open connections and TLS
// sessions, so the loop's list and a pull's list and download do not each
// connect anew. libcurl reuses a connection only for the same host, port and
// TLS settings; a handle comes back cleared of every setting of its request.
class KeptHandles {
 public:
  static KeptHandles& get() {
    static auto* kept = new KeptHandles();  // never destroyed: requests may run at exit
    return *kept;
  }
  Result<CurlEasy> take() {
    {
      std::lock_guard lock(mu_);
      if (!idle_.empty()) {
        // The handle returned last goes out first, as its connection is the likeliest to be still
        // open.
        CurlEasy h = std::move(idle_.back());
        idle_.pop_back();
        return h;
      }
    }
    return curl_new_easy();
  }
  void give(CurlEasy h) {
    // The reset drops the pointers into the finished request's stack, such as its Transfer and
    // error buffer, but keeps connections and the TLS session cache.
    curl_easy_reset(h.get());
    std::lock_guard lock(mu_);
    if (idle_.size() < kMaxIdle) idle_.push_back(std::move(h));
  }

 private:
  // Limits idle handles only; take() makes a new one whenever none is idle, so concurrent requests
  // are not held back.
  static constexpr std::size_t kMaxIdle = 4;
  std::mutex mu_;
  std::vector<CurlEasy> idle_;
};

// A kept handle for one request, given back (cleared) when the request ends.
struct Lease {
  CurlEasy h;
  Lease() = default;
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  ~Lease() {
    // Empty when no handle could be obtained, and then there is nothing to give back.
    if (h) KeptHandles::get().give(std::move(h));
  }
};

// Setup failures are reported as Transport, with status 0, just like a connection that never
// answered.
HttpOutcome fail_setup(std::string text) {
  HttpOutcome out;
  out.kind = HttpOutcome::Transport;
  out.error = std::move(text);
  return out;
}

}  // namespace

void form_escape(std::string& out, std::string_view text) { escape_into(out, text); }

void form_escape(SecretBytes& out, std::string_view text) { escape_into(out, text); }

// The pairs {q, "a b"} and {n, "1&2"} give "q=a+b&n=1%262".
std::string form_query(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [key, value] : pairs) {
    if (!out.empty()) out.push_back('&');
    form_escape(out, key);
    out.push_back('=');
    form_escape(out, value);
  }
  return out;
}

HttpOutcome http_send(const HttpRequest& request, const GoogleConfig& config) {
  // The bearer only ever goes to an https address; anything else is refused
  // before a connection is made.
  if (!iequals_prefix(request.url, "https://")) return fail_setup("only https addresses are allowed");
  if (request.method != "GET" && request.method != "POST" && request.method != "PATCH") {
    return fail_setup("unsupported method " + request.method);
  }

  // Declared first, given back last: the handle must not outlive what it points at.
  Lease lease;
  auto easy = KeptHandles::get().take();
  if (!easy) return fail_setup(easy.error());
  lease.h = std::move(easy.value());
  CURL* h = lease.h.get();
  // Needed for every request, since a kept handle comes back without any settings.
  if (auto base = curl_apply_base(h, config.net); !base) return fail_setup(base.error());

  HttpOutcome out;
  Transfer t;
  t.request = &request;
  t.out = &out;
  char errbuf[CURL_ERROR_SIZE] = {};

  std::string url = request.url;
  if (!request.query.empty()) {
    url += '?';
    url += form_query(request.query);
  }

  HeaderList headers;
  bool ok = true;
  if (!request.bearer.empty()) {
    SecretBytes line;
    // sizeof counts the literal's own terminator, which leaves room for the final NUL, so the
    // buffer holding the token need not grow.
    line.reserve(sizeof "Authorization: Bearer " + request.bearer.size());
    line.append(std::string_view("Authorization: Bearer "));
    line.append(request.bearer.data(), request.bearer.size());
    line.push_back('\0');
    ok = headers.add(reinterpret_cast<const char*>(line.data()));
  }
  const bool sends_body = request.method != "GET";
  if (ok && sends_body) {
    // Without a type of our own libcurl would claim a form.
    const std::string type = "Content-Type:" + (request.content_type.empty() ? "" : " " + request.content_type);
    // An empty "Expect:" stops libcurl from adding "Expect: 100-continue" and waiting for an
    // interim answer before it sends a larger body.
    ok = headers.add(type.c_str()) && headers.add("Expect:");
  }
  ok = ok && headers.add("Accept:");
  if (!ok) return fail_setup("curl: out of memory");

  auto set = [](CURLcode rc) { return rc == CURLE_OK; };
  // The chain stops at the first option that fails. libcurl copies the URL but keeps only pointers
  // to the header list, Transfer and error buffer, so those must live until the transfer ends.
  ok = set(curl_easy_setopt(h, CURLOPT_URL, url.c_str())) &&
       set(curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.limit.count()))) &&
       set(curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list)) &&
       set(curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header)) &&
       set(curl_easy_setopt(h, CURLOPT_HEADERDATA, &t)) && set(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body)) &&
       set(curl_easy_setopt(h, CURLOPT_WRITEDATA, &t)) && set(curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf));
  if (ok && sends_body) {
    static const char kEmpty[] = "";
    // libcurl does not copy these bytes, so request.body must stay valid throughout. A null
    // pointer would make it ask a read callback for data, hence the empty text; the explicit size
    // lets a body contain NUL bytes.
    const char* data = request.body.empty() ? kEmpty : reinterpret_cast<const char*>(request.body.data());
    ok = set(curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()))) &&
         set(curl_easy_setopt(h, CURLOPT_POSTFIELDS, data));
    // POSTFIELDS has already selected a POST; this replaces only the method word and leaves the
    // body handling as it is.
    if (ok && request.method == "PATCH") ok = set(curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "PATCH"));
  } else if (ok) {
    ok = set(curl_easy_setopt(h, CURLOPT_HTTPGET, 1L));
  }
  if (ok && request.cancel) {
    // The progress callback runs only once NOPROGRESS is switched off.
    ok = set(curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress)) &&
         set(curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t)) && set(curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L));
  }
  if (!ok) return fail_setup("curl: could not configure the client");

  // A cancellation that came during setup ends here, before any connection is made.
  if (request.cancel && request.cancel->load()) {
    out.kind = HttpOutcome::Cancelled;
    return out;
  }
  const CURLcode code = curl_easy_perform(h);
  out.status = t.status;

  // Cancellation outranks other failures, but a transfer that completed stays Answered even if the
  // flag was set at the last moment, so the caller learns that the request went through.
  if (t.cancelled || (request.cancel && request.cancel->load() && code != CURLE_OK)) {
    out.kind = HttpOutcome::Cancelled;
    out.body.clear();
  } else if (t.too_large) {
    // Tested before the libcurl code, which reports only a write error after a callback refused
    // the size.
    out.kind = HttpOutcome::TooLarge;
    out.body.clear();
  } else if (code == CURLE_OK) {
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    out.status = status;
    out.kind = HttpOutcome::Answered;
    if (status < 200 || status > 299) out.body.clear();
  } else if (!t.status_seen) {
    // Also reached when only an interim 1xx answer arrived before the failure.
    out.kind = HttpOutcome::Transport;
    out.error = curl_error_text(code, errbuf);
  } else if (t.success()) {
    out.kind = HttpOutcome::BodyFailed;
    out.error = curl_error_text(code, errbuf);
    // A partial body is dropped so that it cannot be taken for a complete one.
    out.body.clear();
  } else {
    // A failure status whose body broke off: the status is the answer.
    out.kind = HttpOutcome::Answered;
  }
  return out;
}

}  // namespace kelvo::google_drive
