#pragma once
// Standard HTTP reason phrases, used wherever an error text names a status
// (icon fetching, Drive, token calls): never the phrase a server sent.
#include <string>
#include <string_view>

namespace kelvo {

// The standard phrase of `code`, or "<unknown status code>".
std::string_view http_reason_phrase(long code);

// The number, a blank and the phrase: "404 Not Found".
std::string http_status_text(long code);

}  // namespace kelvo
