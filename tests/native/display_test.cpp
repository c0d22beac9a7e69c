/*
 * Checks how the program adapts its web view to the display environment. Two pure rules, one for
 * Wayland and one for compositing, are tested with values passed in. The functions that act on the
 * real environment are then run with variables set through a guard, to see which variable gets
 * written and when the page script is empty.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "lib/display.hpp"
#include "process.hpp"

using std::nullopt;
using std::string_view;

TEST(DisplayWorkaround, WaylandRuleTable) {
  using namespace std::string_view_literals;
  struct Case {
    std::optional<string_view> wayland_display;
    std::optional<string_view> session_type;
    bool wayland;
  } cases[] = {
      {""sv, nullopt, true},           // set but empty still counts
      {"wayland-0"sv, "x11"sv, true},  // the first variable decides
      {nullopt, "wayland"sv, true},
      {nullopt, "Wayland"sv, true},
      {nullopt, "WAYLAND"sv, true},
      {nullopt, "wAyLaNd"sv, true},
      {nullopt, "wayland "sv, false},
      {nullopt, " wayland"sv, false},
      {nullopt, "x11"sv, false},
      {nullopt, ""sv, false},
      {nullopt, nullopt, false},
      {nullopt, "waylan\xC3\xA9"sv, false},  // seven characters, but not the word
      {nullopt, "\xFFwayland"sv, false},     // not valid text
      {nullopt,
       "wayl\xFF"
       "nd"sv,
       false},
  };
  // The label tells an unset variable from an empty one, since the rule treats them differently.
  for (const auto& c : cases) {
    EXPECT_EQ(kelvo::lib::counts_as_wayland(c.wayland_display, c.session_type), c.wayland)
        << (c.wayland_display ? "WD=" + std::string(*c.wayland_display) : "WD unset") << " / "
        << (c.session_type ? "XST=" + std::string(*c.session_type) : "XST unset");
  }
}

// Three situations run in sequence on one environment, and each step changes only what differs
// from the one before.
TEST(DisplayWorkaround, SetsTheVariableOnlyUnderWayland) {
  test::EnvGuard env;
  env.unset("WAYLAND_DISPLAY");
  env.set("XDG_SESSION_TYPE", "x11");
  env.set("WEBKIT_DISABLE_DMABUF_RENDERER", "keep");
  kelvo::lib::apply_display_workaround();
  // Outside Wayland a value that is already there is neither changed nor removed.
  EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), "keep");

  env.unset("WEBKIT_DISABLE_DMABUF_RENDERER");
  env.unset("XDG_SESSION_TYPE");
  kelvo::lib::apply_display_workaround();
  EXPECT_EQ(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), nullptr);

  // The session type is still unset, so the empty display variable decides alone; the existing "0"
  // is overwritten.
  env.set("WAYLAND_DISPLAY", "");
  env.set("WEBKIT_DISABLE_DMABUF_RENDERER", "0");
  kelvo::lib::apply_display_workaround();
  EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), "1");
}

TEST(DisplayWorkaround, CompositingOffUnlessUnsetOrZero) {
  using namespace std::string_view_literals;
  // The value is compared as text, not as a number: "00" and the empty string both count as off.
  const std::pair<std::optional<string_view>, bool> cases[] = {
      {nullopt, false}, {"0"sv, false}, {"1"sv, true}, {""sv, true}, {"yes"sv, true}, {"00"sv, true},
  };
  for (const auto& [value, off] : cases) {
    EXPECT_EQ(kelvo::lib::compositing_off(value), off) << (value ? "value " + std::string(*value) : "unset");
  }
}

TEST(DisplayWorkaround, MarksThePageOnlyWithoutCompositing) {
  test::EnvGuard env;
  env.unset("WEBKIT_DISABLE_COMPOSITING_MODE");
  EXPECT_EQ(kelvo::lib::compositing_script(), "");
  env.set("WEBKIT_DISABLE_COMPOSITING_MODE", "0");
  EXPECT_EQ(kelvo::lib::compositing_script(), "");
  env.set("WEBKIT_DISABLE_COMPOSITING_MODE", "1");
  EXPECT_NE(kelvo::lib::compositing_script().find("setAttribute('data-compositing', 'off')"), std::string::npos);
}
