#pragma once
// Under Wayland, WebKitGTK's DMA-BUF renderer is turned off. Without
// compositing the page is told so, for it to draw what needs it otherwise.
#include <optional>
#include <string>
#include <string_view>

namespace kelvo::lib {

// WAYLAND_DISPLAY set at all (even empty) decides; otherwise XDG_SESSION_TYPE
// must be valid UTF-8 and equal "wayland" ignoring ASCII case.
bool counts_as_wayland(std::optional<std::string_view> wayland_display,
                       std::optional<std::string_view> xdg_session_type);

void apply_display_workaround();

// WebKitGTK composites unless WEBKIT_DISABLE_COMPOSITING_MODE is set to
// anything but "0" (an empty value turns it off too).
bool compositing_off(std::optional<std::string_view> disable_compositing_mode);

// The script that marks the page's root with data-compositing="off" while
// compositing is off (effects such as a backdrop blur are then not drawn);
// empty when it is on.
std::string compositing_script();

}  // namespace kelvo::lib
