/*
 * Decides which commands a page may run, which addresses it may open and where it may navigate,
 * from fixed tables and the page's origin. check_request gets the origin verdict from its caller:
 * a shell operation also needs a matching grant, other commands need the origin alone.
 * wildcard_match serves both the window column of the grants and the address patterns.
 */
#include "shell/permissions.hpp"

#include <array>

#include "shell/scheme.hpp"

namespace kelvo::shell {
namespace {

struct Grant {
  std::string_view operation;
  std::string_view window;
};

// Shell operations granted to the main window. The clipboard operations exist
// for native use only and are deliberately absent; so is any file access.
constexpr std::array kGrants{
    Grant{"shell:app|version", "main"},    Grant{"shell:app|name", "main"},
    Grant{"shell:app|identifier", "main"}, Grant{"shell:event|listen", "main"},
    Grant{"shell:event|unlisten", "main"}, Grant{"shell:event|emit", "main"},
    Grant{"shell:dialog|message", "main"}, Grant{"shell:dialog|open", "main"},
    Grant{"shell:dialog|save", "main"},    Grant{"shell:opener|open_url", "main"},
};

constexpr std::array<std::string_view, 4> kUrlScope{"mailto:*", "tel:*", "http://*", "https://*"};

}  // namespace

bool wildcard_match(std::string_view p, std::string_view t) {
  std::size_t pi = 0, ti = 0, star = std::string_view::npos, mark = 0;
  while (ti < t.size()) {
    if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = ti;
    } else if (pi < p.size() && p[pi] == t[ti]) {
      ++pi;
      ++ti;
    } else if (star != std::string_view::npos) {
      // The last '*' takes one more character and matching resumes behind it. With "a*bc" against
      // "abbc" the star is first empty, 'c' fails on the second 'b', then the star takes one 'b'
      // and the rest matches.
      pi = star + 1;
      ti = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

std::optional<std::string> check_request(std::string_view name, std::string_view window_label, bool own_origin) {
  auto refuse = [&] { return "Command " + std::string(name) + " not allowed by ACL"; };
  if (!is_shell_operation(name)) {
    if (own_origin) return std::nullopt;
    return refuse();
  }
  // Every grant is for our own origin only.
  if (!own_origin) return refuse();
  for (const auto& g : kGrants) {
    if (g.operation == name && wildcard_match(g.window, window_label)) return std::nullopt;
  }
  return refuse();
}

bool url_allowed(std::string_view url) {
  for (auto pattern : kUrlScope) {
    if (wildcard_match(pattern, url)) return true;
  }
  return false;
}

bool is_own_origin(std::string_view uri) {
  if (!uri.starts_with(kOrigin)) return false;
  auto rest = uri.substr(kOrigin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

bool navigation_allowed(std::string_view uri) { return is_own_origin(uri); }

}  // namespace kelvo::shell
