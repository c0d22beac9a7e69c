#pragma once
// Native open, save and message dialogs for the page, and the link opener.
#include <functional>
#include <string>
#include <vector>

#include "shell/bridge.hpp"

typedef struct _GtkWindow GtkWindow;

namespace shell {

struct ButtonSet {
  std::vector<std::string> labels;  // left to right as GTK lays them out
  std::string on_close;             // the answer when the dialog is dismissed
};

// Buttons of a message dialog: a preset name ("Ok", "OkCancel", "YesNo",
// "YesNoCancel") or custom labels {ok, cancel} / {yes, no, cancel} / {ok}.
ButtonSet parse_buttons(const Json& buttons);

using ParentWindow = std::function<GtkWindow*()>;

void register_dialog_operations(Bridge& bridge, ParentWindow parent);
void register_opener_operations(Bridge& bridge);

}  // namespace shell
