#pragma once
// The window's own URI scheme: the page is served from kelvo://localhost/.
#include <string_view>

namespace kelvo::shell {
inline constexpr std::string_view kScheme = "kelvo";
inline constexpr std::string_view kOrigin = "kelvo://localhost";
inline constexpr std::string_view kStartUrl = "kelvo://localhost/index.html";
}  // namespace kelvo::shell
