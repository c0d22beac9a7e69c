// The page's message dialogs as GTK builds them (run under xvfb-run): Return
// presses the button that answers like dismissing the dialog, never the one
// that confirms.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>

#include "shell/dialogs.hpp"

namespace {

// Building widgets needs a display, so GTEST_SKIP in SetUp keeps the test body from running when
// GTK cannot open one.
class MessageDialogOnX : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  }
};

TEST_F(MessageDialogOnX, TheSafeButtonIsFocusedAndTheDefault) {
  // Buttons come either as an object of labels or as a preset name. With "Ok" alone there is
  // nothing to dismiss with, so the single button has to take both roles.
  struct Case {
    kelvo::shell::Json buttons;
    std::string safe;
  } cases[] = {
      {{{"ok", "Discard"}, {"cancel", "Keep editing"}}, "Keep editing"},
      {{{"ok", "Discard changes"}, {"cancel", "Cancel"}}, "Cancel"},
      {"YesNo", "No"},
      {"YesNoCancel", "Cancel"},
      {"Ok", "Ok"},
  };
  for (const auto& c : cases) {
    const auto set = kelvo::shell::parse_buttons(c.buttons);
    kelvo::shell::Json args = {{"message", "Discard what you typed?"}, {"kind", "warning"}};
    GtkWidget* dialog = kelvo::shell::build_message_dialog(nullptr, args, set);
    gtk_widget_show_all(dialog);
    // Runs the events that showing the window queued, without blocking. The loop ends once an
    // iteration finds nothing to dispatch.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(dialog));
    // Stops the test here, because reading a label from something that is not a button would tell
    // nothing.
    ASSERT_TRUE(GTK_IS_BUTTON(focus)) << c.buttons.dump();
    EXPECT_EQ(gtk_button_get_label(GTK_BUTTON(focus)), c.safe) << c.buttons.dump();
    GtkWidget* fallback = gtk_window_get_default_widget(GTK_WINDOW(dialog));
    ASSERT_NE(fallback, nullptr) << c.buttons.dump();
    EXPECT_EQ(gtk_button_get_label(GTK_BUTTON(fallback)), c.safe) << c.buttons.dump();
    gtk_widget_destroy(dialog);
  }
}

}  // namespace
