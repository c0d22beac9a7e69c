/*
 * Adapts WebKit's rendering to the desktop session through environment variables, and gives the
 * page a script that marks its root element when compositing is off.
 */
#include "lib/display.hpp"

#include <cstdlib>

#include "common/utf8.hpp"

namespace kelvo::lib {
namespace {

// An unset variable gives nullopt, a set but empty one an empty view; the callers treat these
// differently.
std::optional<std::string_view> env(const char* name) {
  if (const char* v = std::getenv(name)) return std::string_view(v);
  return std::nullopt;
}

}  // namespace

bool counts_as_wayland(std::optional<std::string_view> wayland_display,
                       std::optional<std::string_view> xdg_session_type) {
  if (wayland_display) return true;
  if (!xdg_session_type || !valid_utf8(*xdg_session_type)) return false;
  constexpr std::string_view word = "wayland";
  if (xdg_session_type->size() != word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    char c = (*xdg_session_type)[i];
    // Folds ASCII capitals only, whatever the locale: "Wayland" matches, "wayland-0" already
    // failed on length.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

bool compositing_off(std::optional<std::string_view> disable_compositing_mode) {
  // Unset and "0" give false; "1" and even an empty value give true.
  return disable_compositing_mode && *disable_compositing_mode != "0";
}

std::string compositing_script() {
  if (!compositing_off(env("WEBKIT_DISABLE_COMPOSITING_MODE"))) return {};
  // Runs before the page's own script; the root may not exist yet.
  return "(function () {"
         " var mark = function () { document.documentElement.setAttribute('data-compositing', 'off'); };"
         " if (document.documentElement) mark();"
         " else document.addEventListener('readystatechange', mark, { once: true });"
         " })();";
}

void apply_display_workaround() {
  // Has to run before WebKit reads the variable; an existing value is overwritten.
  if (counts_as_wayland(env("WAYLAND_DISPLAY"), env("XDG_SESSION_TYPE"))) {
    ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
  }
}

}  // namespace kelvo::lib
