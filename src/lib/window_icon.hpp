#pragma once
#include <cstdint>

namespace kelvo::lib {
// 32 x 32 RGBA pixels, 8 bits per channel, generated from icons/window-icon-32.rgba.
inline constexpr int kWindowIconSize = 32;
extern const std::uint8_t kWindowIcon[32 * 32 * 4];
}  // namespace kelvo::lib
