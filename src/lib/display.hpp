#pragma once
// Under Wayland, WebKitGTK's DMA-BUF renderer is turned off.
#include <optional>
#include <string_view>

namespace kelvo::lib {

// WAYLAND_DISPLAY set at all (even empty) decides; otherwise XDG_SESSION_TYPE
// must be valid UTF-8 and equal "wayland" ignoring ASCII case.
bool counts_as_wayland(std::optional<std::string_view> wayland_display,
                       std::optional<std::string_view> xdg_session_type);

void apply_display_workaround();

}  // namespace kelvo::lib
