#pragma once
// Native open, save and message dialogs for the page, and the link opener.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "shell/bridge.hpp"

typedef struct _GtkWindow GtkWindow;
typedef struct _GtkWidget GtkWidget;

namespace kelvo::shell {

struct ButtonSet {
  std::vector<std::string> labels;  // left to right as GTK lays them out
  std::string on_close;             // the answer when the dialog is dismissed
};

// Buttons of a message dialog: a preset name ("Ok", "OkCancel", "YesNo",
// "YesNoCancel") or custom labels {ok, cancel} / {yes, no, cancel} / {ok}.
ButtonSet parse_buttons(const Json& buttons);

// The button Return presses: the one that answers like dismissing the dialog,
// so a question that may throw work away never confirms by a stray key.
std::size_t safe_button(const ButtonSet& buttons);

// The message dialog the page asks for, not yet shown; button i answers
// response i, and the safe button is focused and the default.
GtkWidget* build_message_dialog(GtkWindow* parent, const Json& args, const ButtonSet& buttons);

using ParentWindow = std::function<GtkWindow*()>;

void register_dialog_operations(Bridge& bridge, ParentWindow parent);
void register_opener_operations(Bridge& bridge);

}  // namespace kelvo::shell
