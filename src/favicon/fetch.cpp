/*
 * Fetches a page or icon over HTTPS by walking redirects one request at a time. Each pass of
 * get_following_redirects has the guard turn the current URL into a Target, hands it to the
 * transport, and then either returns the body, fails, or resolves the Location into the next URL.
 * The default transport, curl_transport, runs one libcurl transfer whose callbacks share a
 * TransferState: they check addresses, cap the body and may end the transfer early. Their flags
 * are read before libcurl's result code, because a deliberate stop also looks like an error there.
 * An IconClient carries connections from one request to the next.
 */
#include "favicon/fetch.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "common/http_header.hpp"
#include "common/http_status.hpp"

namespace kelvo::favicon {

namespace {

using kelvo::err;

// What the callbacks of one transfer share; it lives on curl_transport's stack. env, target and
// cancel are borrowed and must outlive the transfer.
struct TransferState {
  const kelvo::NetEnv* env = nullptr;
  const Target* target = nullptr;
  std::size_t max_bytes = 0;
  const std::atomic<bool>* cancel = nullptr;
  CURL* handle = nullptr;
  std::vector<std::string> headers;  // of the current response
  Response response;
  BodyMode mode = BodyMode::capped;
  bool stopped = false;  // headers of a non-2xx answer are all we need
  // Set when the callbacks themselves refuse the body, so that the caller gets "response too
  // large" and not libcurl's write error.
  bool too_large = false;
  bool head_done = false;                      // html_head: enough of the page has arrived
  std::optional<unsigned long long> declared;  // the answer's content-length
  std::size_t received = 0;                    // body bytes seen, kept or not
  bool draining = false;                       // the rest is read and dropped
  // Has a meaning only while draining is set; on_progress measures kDrainTime from it.
  Clock::time_point drain_since;
};

// Whether the rest of the answer, past `received` bytes, may be read and
// dropped to keep the connection: only a small rest of a declared length.
bool start_drain(TransferState* st) {
  // The second test keeps the unsigned subtraction from wrapping. With 30000 bytes received, a
  // declared 150000 leaves 120000 and is drained, while 200000 leaves 170000, over the limit of
  // 131072, and is not. Callers must add the current piece to `received` first.
  if (!st->declared || *st->declared < st->received || *st->declared - st->received > kDrainLimit) return false;
  st->draining = true;
  st->drain_since = Clock::now();
  return true;
}

// libcurl passes one header line per call, without a terminating NUL. Lines are collected until
// the blank one that ends the headers, and only then judged, since the status decides what they
// mean. Returning anything but the full size aborts the transfer.
size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* st = static_cast<TransferState*>(user);
  std::string_view line(data, size * n);
  if (trim_header_text(line).empty()) {
    long code = 0;
    curl_easy_getinfo(st->handle, CURLINFO_RESPONSE_CODE, &code);
    // Without the clear, an interim answer's headers would be read as part of the final one.
    if (code >= 100 && code < 200) {  // an interim answer; the real one follows
      st->headers.clear();
      return size * n;
    }
    st->response.status = code;
    // When a header is repeated, its last value wins.
    for (std::string_view h : st->headers) {
      if (auto v = header_value(h, "location")) {
        st->response.has_location = true;
        st->response.location = std::string(*v);
      } else if (auto ct = header_value(h, "content-type")) {
        st->response.content_type = std::string(*ct);
      } else if (auto cl = header_value(h, "content-length")) {
        unsigned long long len = 0;
        auto [end, ec] = std::from_chars(cl->data(), cl->data() + cl->size(), len);
        const bool capped = code >= 200 && code < 300 && st->mode == BodyMode::capped;
        // A number too big for the type counts as too large as well. Failing here saves reading a
        // body that on_body would refuse later.
        if (capped && (ec == std::errc::result_out_of_range || (ec == std::errc() && len > st->max_bytes))) {
          st->too_large = true;
          return 0;
        }
        // Only a value that is a number to its last character is kept, because start_drain relies
        // on it to know where the body ends.
        if (ec == std::errc() && end == cl->data() + cl->size()) st->declared = len;
      }
    }
    // A non-2xx answer's headers, or those of a home page that is not HTML,
    // are all that is wanted: its body is never kept.
    if (code < 200 || code >= 300 ||
        (st->mode == BodyMode::html_head && !html_content_type(st->response.content_type))) {
      // Set before start_drain so that the answer counts as complete either way: returning 0 makes
      // libcurl report an error, which curl_transport ignores when this flag is up.
      st->stopped = true;
      return start_drain(st) ? size * n : 0;
    }
    return size * n;
  }
  // Bounds the memory a long header block can take. Lines past the 200th are dropped without
  // failing the transfer, so a Location among them is not seen.
  if (st->headers.size() < 200) st->headers.emplace_back(line);
  return size * n;
}

// ASCII letters match in either case. Adding to i, and not subtracting from s.size(), keeps the
// bound right for input shorter than the tag.
bool has_head_end(std::string_view s) {
  static constexpr std::string_view kEnd = "</head";
  for (std::size_t i = 0; i + kEnd.size() <= s.size(); ++i) {
    std::size_t k = 0;
    while (k < kEnd.size() && std::tolower(static_cast<unsigned char>(s[i + k])) == kEnd[k]) ++k;
    if (k == kEnd.size()) return true;
  }
  return false;
}

// Takes each piece of the body as it arrives. A return value other than the piece's length makes
// libcurl abort, which is how the limits here take effect.
size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* st = static_cast<TransferState*>(user);
  std::size_t len = size * n;
  std::string& body = st->response.body;
  if (st->draining) {
    st->received += len;
    // `declared` holds a value here, as start_drain refuses to drain without one. More bytes than
    // declared end the transfer.
    return st->received > *st->declared ? 0 : len;
  }
  if (st->stopped) return 0;
  if (st->mode == BodyMode::html_head) {
    if (body.size() + len > st->max_bytes) {
      // Fills the body exactly to the cap: with max_bytes 100 and 90 bytes held, a piece of 20
      // adds 10. The body never exceeds the cap, so the subtraction cannot wrap.
      body.append(data, st->max_bytes - body.size());
      st->head_done = true;
      st->received += len;
      return start_drain(st) ? len : 0;
    }
    // The tag may be split between pieces, so the search starts five bytes back, one less than its
    // length. If the body ends in "</he" and "ad>" follows, it is still found, and older bytes are
    // not scanned again.
    const std::size_t from = body.size() >= 5 ? body.size() - 5 : 0;
    body.append(data, len);
    st->received += len;
    if (body.size() >= 6 && has_head_end(std::string_view(body).substr(from))) {
      st->head_done = true;
      return start_drain(st) ? len : 0;
    }
    return len;
  }
  // Needed besides the check in on_header, since a length may be undeclared or unreadable.
  if (body.size() + len > st->max_bytes) {
    st->too_large = true;
    return 0;
  }
  body.append(data, len);
  return len;
}

// A nonzero return aborts the transfer. Running out of drain time costs only the connection:
// head_done or stopped is already set, so curl_transport still returns the answer.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* st = static_cast<TransferState*>(user);
  if (st->draining && Clock::now() - st->drain_since > kDrainTime) return 1;
  return st->cancel && st->cancel->load() ? 1 : 0;
}

// Whatever the connection, fresh or kept: the request goes out only to an
// address and port vetted for this very target.
int on_prereq(void* user, char* primary_ip, char*, int primary_port, int) {
  auto* st = static_cast<TransferState*>(user);
  auto ip = primary_ip ? kelvo::parse_ip(primary_ip) : std::nullopt;
  const auto& vetted = st->target->addresses;
  // on_open_socket does not run for a reused connection, so this is where such a peer is compared
  // with the current target. An address that is missing or does not parse aborts too.
  const bool ok = ip && std::find(vetted.begin(), vetted.end(), *ip) != vetted.end() &&
                  primary_port == st->target->port && connect_allowed(*st->env, *ip, primary_port);
  return ok ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
}

// The last line of defence: whatever libcurl resolved or was told, it may
// connect only to an address the guard vetted for this target.
curl_socket_t on_open_socket(void* user, curlsocktype purpose, curl_sockaddr* addr) {
  auto* st = static_cast<TransferState*>(user);
  int port = 0;
  auto ip = kelvo::ip_from_sockaddr(&addr->addr, &port);
  bool vetted =
      ip && std::find(st->target->addresses.begin(), st->target->addresses.end(), *ip) != st->target->addresses.end();
  // CURL_SOCKET_BAD makes libcurl treat this address as failed to connect. `*ip` is read only
  // after `vetted` has shown that it holds a value.
  if (purpose != CURLSOCKTYPE_IPCXN || !vetted || port != st->target->port || !connect_allowed(*st->env, *ip, port))
    return CURL_SOCKET_BAD;
  // Close-on-exec keeps the socket from leaking into a program this process starts.
  return socket(addr->family, addr->socktype | SOCK_CLOEXEC, addr->protocol);
}

// Accepts tab and 0x20 to 0x7E, space included; an empty string passes.
bool visible_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
}

}  // namespace

CURL* IconClient::handle_for(const Target& target) {
  const std::pair<std::string, int> key{target.host, target.port};
  if (easy_) {
    auto it = vetted_.find(key);
    // Every address vetted earlier must still be in the new set, as a kept connection may lead to
    // any of them. Going from {A, B} to {A, B, C} keeps the handle; going to {A} drops it.
    const bool still_vouched =
        it == vetted_.end() || std::all_of(it->second.begin(), it->second.end(), [&](const IpAddress& a) {
          return std::find(target.addresses.begin(), target.addresses.end(), a) != target.addresses.end();
        });
    if (still_vouched) {
      // A reset clears the options but leaves the open connections in place, which is the point of
      // keeping the handle.
      curl_easy_reset(easy_.get());
    } else {
      // The name now stands for other addresses: no kept connection may serve it.
      easy_.reset();
      // The dropped handle held the connections of every host, so all the records go with it.
      vetted_.clear();
    }
  }
  if (!easy_) {
    auto made = kelvo::curl_new_easy();
    if (!made) return nullptr;
    easy_ = std::move(made.value());
  }
  vetted_[key] = target.addresses;
  return easy_.get();
}

bool html_content_type(std::string_view value) {
  // A missing or unreadable type gets the benefit of the doubt. Otherwise "text/html" and
  // "application/xhtml+xml" pass, and "image/png" does not.
  if (value.empty() || !visible_ascii(value)) return true;
  return value.find("html") != std::string_view::npos;
}

Resolver bounded_resolver(const FetchOptions& options) {
  Resolver inner = options.resolve ? options.resolve : Resolver(getaddrinfo_lookup);
  auto bound = options.lookup_bound;
  auto deadline = options.deadline;
  // Captures copies, so it does not depend on `options` staying alive. The time left is worked out
  // at each call: with a bound of 5 s and 2 s to the deadline, the lookup gets 2 s. Past the
  // deadline the limit is zero or negative, which lookup_within refuses at once.
  return [inner, bound, deadline](const std::string& host, int port) {
    auto limit = bound;
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
      limit = std::min(limit, left);
    }
    return lookup_within(inner, host, port, limit);
  };
}

Result<Response> curl_transport(Target& target, std::size_t max_bytes, const std::atomic<bool>* cancel,
                                const kelvo::NetEnv& env, BodyMode body, std::chrono::milliseconds time_limit,
                                IconClient* client) {
  // libcurl takes a timeout of 0 as no timeout at all, so a spent limit must not reach it.
  if (time_limit.count() <= 0) return err("timed out");
  kelvo::CurlEasy own;
  CURL* h = nullptr;
  if (client) {
    h = client->handle_for(target);
    if (!h) return err("curl_easy_init failed");
  } else {
    auto made = kelvo::curl_new_easy();
    if (!made) return err(made.error());
    own = std::move(made.value());
    h = own.get();
  }
  // The kept handle must not point at this call's locals once it returns.
  struct Clear {
    CURL* h;
    bool kept;
    ~Clear() {
      if (kept) curl_easy_reset(h);
    }
  } clear{h, client != nullptr};
  // Has to follow handle_for, whose reset would wipe these settings.
  if (auto base = kelvo::curl_apply_base(h, env); !base) return err(base.error());

  TransferState st;
  st.env = &env;
  st.target = &target;
  st.max_bytes = max_bytes;
  st.cancel = cancel;
  st.handle = h;
  st.mode = body;

  kelvo::CurlList pins;
  // Gives libcurl the vetted addresses in the form "site.test:443:a,[b]", with IPv6 in brackets,
  // so that it does no lookup of its own that could answer differently. A literal address needs no
  // lookup.
  if (!target.literal) {
    std::string entry = target.host + ":" + std::to_string(target.port) + ":";
    for (std::size_t i = 0; i < target.addresses.size(); ++i) {
      if (i) entry += ',';
      const auto& ip = target.addresses[i];
      if (ip.v6) entry += '[';
      entry += kelvo::ip_to_text(ip);
      if (ip.v6) entry += ']';
    }
    pins.reset(curl_slist_append(nullptr, entry.c_str()));
    if (!pins) return err("curl: out of memory");
  }

  char errbuf[CURL_ERROR_SIZE] = {};
  // Progress reporting must be switched on, or libcurl never calls on_progress and neither
  // cancelling nor the drain time would work. One failed option stops the request, so it never
  // goes out without its checks.
  bool ok = curl_easy_setopt(h, CURLOPT_CURLU, target.url.get()) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_HTTPGET, 1L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, long(time_limit.count())) == CURLE_OK &&
            (!pins || curl_easy_setopt(h, CURLOPT_RESOLVE, pins.get()) == CURLE_OK) &&
            curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, on_open_socket) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &st) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, on_prereq) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_PREREQDATA, &st) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_HEADERDATA, &st) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_WRITEDATA, &st) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_XFERINFODATA, &st) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf) == CURLE_OK;
  if (!ok) return err("curl: could not configure the client");

  CURLcode rc = curl_easy_perform(h);
  // The order matters: the flags explain an abort that rc would report as a plain failure. A page
  // whose head has arrived is a success even if the drain was then cut short.
  if (st.too_large) return err("response too large");
  if (st.head_done) return std::move(st.response);
  if (st.stopped) {
    st.response.body.clear();
    return std::move(st.response);
  }
  if (rc != CURLE_OK) return err(kelvo::curl_error_text(rc, errbuf));
  return std::move(st.response);
}

Result<Fetched> get_following_redirects(const std::string& url, std::size_t max_bytes, const FetchOptions& options) {
  const kelvo::NetEnv& env = options.env ? *options.env : kelvo::net_env();
  Resolver resolve = bounded_resolver(options);
  Transport transport = options.transport;
  IconClient own_client;
  // Declared outside the loop, so the hops share connections even when the caller brings no
  // client.
  IconClient* client = options.client ? options.client : &own_client;
  if (!transport)
    transport = [&env, &options, client](Target& t, std::size_t cap, const std::atomic<bool>* cancel) {
      // Worked out anew for each hop: every request may take 6 s, but none may run past the
      // deadline of the whole walk.
      auto limit = std::chrono::milliseconds(kRequestLimit);
      if (options.deadline)
        limit =
            std::min(limit, std::chrono::duration_cast<std::chrono::milliseconds>(*options.deadline - Clock::now()));
      return curl_transport(t, cap, cancel, env, options.body, limit, client);
    };
  auto out_of_time = [&] { return options.deadline && Clock::now() >= *options.deadline; };

  auto parsed = kelvo::curl_parse_url(url);
  if (!parsed) return err(kBlockedTarget);
  kelvo::CurlUrl current = std::move(parsed.value());
  for (int pass = 1; pass <= kMaxRequests; ++pass) {
    if (options.cancel && options.cancel->load()) return err("cancelled");
    if (out_of_time()) return err("timed out");
    // Takes ownership of `current`, which stays empty until a redirect refills it. Each hop passes
    // through here, so a redirect to plain http or to a blocked address is refused before any
    // connection.
    auto target = check_target(std::move(current), env, resolve);
    if (!target) return err(kBlockedTarget);
    auto answer = transport(target.value(), max_bytes, options.cancel);
    if (!answer) return err(answer.error());
    Response& r = answer.value();
    if (r.status >= 300 && r.status <= 399) {
      if (!r.has_location || !visible_ascii(r.location)) return err("redirect without location");
      // Setting a URL on a copy of the current one resolves a relative Location against it.
      kelvo::CurlUrl next(curl_url_dup(target->url.get()));
      if (!next) return err(curl_url_strerror(CURLUE_OUT_OF_MEMORY));
      if (auto rc = curl_url_set(next.get(), CURLUPART_URL, r.location.c_str(), 0); rc != CURLUE_OK)
        return err(curl_url_strerror(rc));
      // Checked after the Location has been resolved, so a sixth answer with a bad one reports
      // that error instead.
      if (pass == kMaxRequests) return err("too many redirects");
      current = std::move(next);
      continue;
    }
    if (r.status >= 200 && r.status <= 299) {
      // Read back from the checked URL, so the host is in the form check_target gave it.
      auto final_url = kelvo::curl_url_part(target->url.get(), CURLUPART_URL);
      return Fetched{final_url.value_or(url), std::move(r)};
    }
    return err("status " + kelvo::http_status_text(r.status));
  }
  return err("too many redirects");
}

Result<std::string> fetch_url(const std::string& url, std::size_t max_bytes, const FetchOptions& options) {
  auto got = get_following_redirects(url, max_bytes, options);
  if (!got) return err(got.error());
  return std::move(got->response.body);
}

}  // namespace kelvo::favicon
