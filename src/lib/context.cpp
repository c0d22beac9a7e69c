/*
 * Fills the shell's context from compiled-in constants: identity, the single window, icon,
 * embedded page and its content security policy.
 */
#include "lib/context.hpp"

#include "lib/window_icon.hpp"

namespace kelvo::lib {

shell::Context build_context() {
  shell::Context ctx;
  ctx.info = {kProductName, kVersion, kIdentifier, kPackageName};
  ctx.window.label = "main";
  ctx.window.title = "Kelvo";
  ctx.window.width = 1200;
  ctx.window.height = 800;
  ctx.window.min_width = 320;
  ctx.window.min_height = 568;
  ctx.window.resizable = true;
  ctx.window.decorations = true;
  ctx.window.page = "index.html";
  ctx.window.background = kStartBackground;
  // The one size serves as both width and height, so the icon has to be square.
  ctx.icon = {kWindowIcon, kWindowIconSize, kWindowIconSize};
  ctx.assets = shell::generated::embedded_table();
  ctx.content_security_policy = kContentSecurityPolicy;
#ifdef KELVO_TEST_BUILD
  // Set only in test builds; other builds keep the shell's default.
  ctx.developer_tools = true;
#endif
  return ctx;
}

}  // namespace kelvo::lib
