#pragma once
// Which page may call what. Program commands from our own pages skip the table;
// shell operations need a grant for the calling window; the link opener only
// opens web, mail and telephone addresses.
#include <optional>
#include <string>
#include <string_view>

namespace kelvo::shell {

inline constexpr std::string_view kShellOpPrefix = "shell:";

inline bool is_shell_operation(std::string_view name) { return name.starts_with(kShellOpPrefix); }

// Shell-style wildcard match: '*' stands for any run of characters.
bool wildcard_match(std::string_view pattern, std::string_view text);

// The refusal text when the request may not run, nothing when it may.
std::optional<std::string> check_request(std::string_view name, std::string_view window_label, bool own_origin);

bool url_allowed(std::string_view url);

// Main-frame navigation stays on our own scheme.
bool navigation_allowed(std::string_view uri);

// Whether a page address belongs to our own origin.
bool is_own_origin(std::string_view uri);

}  // namespace kelvo::shell
