#pragma once
// Guarded HTTPS GETs for site pages and icons: every hop of a redirect chain
// is checked by the address guard, pinned to the addresses it vetted, and
// bodies are capped as they arrive.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/net_env.hpp"
#include "common/result.hpp"
#include "favicon/guard.hpp"

namespace kelvo::favicon {

inline constexpr const char* kUserAgent = "Mozilla/5.0 KelvoSecurityManager";
inline constexpr int kMaxRequests = 6;  // the first request and five redirects
inline constexpr std::chrono::seconds kRequestLimit{6};
inline constexpr std::size_t kIconBodyCap = 524288;
// The rest of an answer not wanted (past a page's head, a redirect's body) is
// read and dropped so its connection stays open for the next request, when it
// declares no more than this and arrives within kDrainTime; otherwise the
// connection is closed at once.
inline constexpr std::size_t kDrainLimit = 131072;
inline constexpr std::chrono::milliseconds kDrainTime{500};

// The connections of one icon call, kept between its requests. A connection
// is only ever reused for its own host and port, and only while the address
// it went to is among those the latest check of that host vetted; before each
// request is sent, its peer is checked against the request's own target.
// One request at a time.
class IconClient {
 public:
  IconClient() = default;
  IconClient(const IconClient&) = delete;
  IconClient& operator=(const IconClient&) = delete;

  // The handle for a request to `target`, cleared of the previous request's
  // settings; its connections are dropped first when they may have gone to
  // an address this check no longer vouches for. Nothing when libcurl fails.
  CURL* handle_for(const Target& target);

 private:
  kelvo::CurlEasy easy_;
  // host:port -> the addresses vetted when its connections were made.
  std::map<std::pair<std::string, int>, std::vector<IpAddress>> vetted_;
};

// One answer as the walker sees it. The body is read only for 2xx answers.
struct Response {
  long status = 0;
  bool has_location = false;
  std::string location;  // raw header value, blanks around it trimmed
  std::string content_type;
  std::string body;
};

// Sends one GET to a vetted target, connecting to none but its addresses.
using Transport =
    std::function<Result<Response>(Target& target, std::size_t max_bytes, const std::atomic<bool>* cancel)>;

using Clock = std::chrono::steady_clock;

// How the body of a 2xx answer is read.
enum class BodyMode {
  capped,     // a body (declared or received) over max_bytes fails as "response too large"
  html_head,  // keeps what fits in max_bytes and stops there, or once "</head" has arrived
};

struct FetchOptions {
  const kelvo::NetEnv* env = nullptr;  // nullptr: kelvo::net_env()
  Resolver resolve;                    // empty: getaddrinfo
  Transport transport;                 // empty: the libcurl transport
  const std::atomic<bool>* cancel = nullptr;
  // Each name lookup is given up on after this long (or at the deadline).
  std::chrono::milliseconds lookup_bound = kLookupBound;
  // Nothing is sent, looked up or read past this point; a request started
  // before it is cut short at it.
  std::optional<Clock::time_point> deadline;
  BodyMode body = BodyMode::capped;
  // Whose connections the requests use; nullptr: a client of the walk's own.
  IconClient* client = nullptr;
};

struct Fetched {
  std::string url;  // the final URL after redirects
  Response response;
};

// The libcurl transport: the client of this module (user agent, 6 s for the
// request as a whole, no automatic redirects), the target's addresses pinned,
// any other connect refused. Errors: libcurl's own text, or "response too
// large" when the declared or received body passes `max_bytes`. With a
// client its connections are reused; without one the request has its own.
Result<Response> curl_transport(Target& target, std::size_t max_bytes, const std::atomic<bool>* cancel,
                                const kelvo::NetEnv& env, BodyMode body = BodyMode::capped,
                                std::chrono::milliseconds time_limit = kRequestLimit, IconClient* client = nullptr);

// Whether a content-type value lets a home page be read as HTML: absent or
// empty, holding a byte outside visible ASCII and tab, or containing "html"
// in lower case.
bool html_content_type(std::string_view value);

// The name lookup the walker uses: `inner` (getaddrinfo when empty) given up
// on after the lookup bound or at the deadline, whichever comes first.
Resolver bounded_resolver(const FetchOptions& options);

// Walks redirects by hand, at most six requests, each target checked first.
// Errors: "blocked target", "redirect without location", "too many
// redirects", "status <code> <phrase>", the URL parser's text for a location
// that does not resolve, and the transport's errors unchanged.
Result<Fetched> get_following_redirects(const std::string& url, std::size_t max_bytes,
                                        const FetchOptions& options = {});

// The final body, never longer than `max_bytes`.
Result<std::string> fetch_url(const std::string& url, std::size_t max_bytes, const FetchOptions& options = {});

}  // namespace kelvo::favicon
