#pragma once
// A site's icon: the icons its home page declares, then three well-known
// files at its root, then the public favicon service, whose generic globe is
// recognised and refused. Every request goes through the guarded fetcher.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "favicon/fetch.hpp"

namespace kelvo::favicon {

inline constexpr std::size_t kPageHeadCap = 262'144;
// A call gives up and answers nothing after this long, whatever it was doing.
inline constexpr std::chrono::seconds kCallLimit{20};
inline constexpr int kServiceSize = 256;
// Asked of the favicon service to learn its generic answer; names no site.
inline constexpr std::string_view kMarkerHost = "kelvo-generic-service-icon-probe1.invalid";
inline constexpr std::array<std::string_view, 3> kWellKnownFiles = {"apple-touch-icon.png",
                                                                    "apple-touch-icon-precomposed.png", "favicon.ico"};

using Digest = std::array<std::uint8_t, 32>;

struct Icon {
  std::string bytes;
  std::string mime;
};

// The learned digest of the service's generic answer and the lock that lets
// one call at a time learn it; both outlive every call.
struct GlobeCell {
  std::mutex& mu;
  std::optional<Digest>& digest;
};

// The media type the leading bytes show, or nothing.
std::optional<std::string> detect_image_mime(std::string_view bytes);
// "data:<type>;base64,<bytes>".
std::string to_data_url(std::string_view media_type, std::string_view bytes);
Digest sha256(std::string_view bytes);

// Whether "https://" + domain + "/" names exactly `domain` as its host, so the
// text can stand in a query as a host and nothing else.
bool is_bare_host(std::string_view domain);

// The head of the page at `url` (at most kPageHeadCap bytes, cut at "</head"),
// when it is HTML and valid UTF-8.
std::optional<std::string> fetch_html_head(const std::string& url, const FetchOptions& options = {});

// The site's own icon: the page's best candidates, then the well-known files,
// each URL tried once, the first body that is a recognised image winning.
std::optional<Icon> fetch_site_icon(std::string_view domain, const FetchOptions& options = {});

// The favicon service's answer for a bare host ("image/png" when its bytes
// are not recognised). Refused without a request for anything else.
Result<Icon> fetch_google_favicon(std::string_view domain, const FetchOptions& options = {});

// The digest of the service's generic answer: the learned one, or learned now
// by this call while others wait. Nothing when it cannot be learned.
std::optional<Digest> learn_globe_digest(GlobeCell cell, const FetchOptions& options = {});

// The whole search for `domain` (trimmed): a data URL, or nothing. Never
// takes longer than `limit` (nor past options.deadline when sooner).
std::optional<std::string> fetch_favicon(std::string_view domain, GlobeCell cell, FetchOptions options = {},
                                         std::chrono::milliseconds limit = kCallLimit);

}  // namespace kelvo::favicon
