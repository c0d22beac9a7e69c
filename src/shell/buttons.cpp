/*
 * Turns the page's JSON choice of buttons into labels plus a closing answer, and finds the index
 * of the button that gives that answer.
 */
#include "shell/dialogs.hpp"

namespace kelvo::shell {
namespace {

std::string label_or(const Json& obj, const char* key, const char* fallback) {
  if (auto it = obj.find(key); it != obj.end() && it->is_string() && !it->get<std::string>().empty()) {
    return it->get<std::string>();
  }
  return fallback;
}

}  // namespace

// Dismissing the dialog (Escape, the close button) answers its last button:
// Cancel, No, or the lone OK.
ButtonSet parse_buttons(const Json& b) {
  if (b.is_object()) {
    ButtonSet set;
    // Either key alone brings in the pair: {"yes": "Save"} yields Save and No, and an "ok" entry
    // is then ignored.
    if (b.contains("yes") || b.contains("no")) {
      set.labels = {label_or(b, "yes", "Yes"), label_or(b, "no", "No")};
    } else {
      set.labels = {label_or(b, "ok", "Ok")};
    }
    if (b.contains("cancel")) set.labels.push_back(label_or(b, "cancel", "Cancel"));
    set.on_close = set.labels.back();
    return set;
  }
  const std::string preset = b.is_string() ? b.get<std::string>() : "Ok";
  if (preset == "OkCancel") return {{"Ok", "Cancel"}, "Cancel"};
  if (preset == "YesNo") return {{"Yes", "No"}, "No"};
  if (preset == "YesNoCancel") return {{"Yes", "No", "Cancel"}, "Cancel"};
  return {{"Ok"}, "Ok"};
}

std::size_t safe_button(const ButtonSet& buttons) {
  // Searched from the end because custom labels may repeat: with Go, Go the result is 1. An empty
  // list skips the loop and gives 0.
  for (std::size_t i = buttons.labels.size(); i-- > 0;) {
    if (buttons.labels[i] == buttons.on_close) return i;
  }
  return 0;
}

}  // namespace kelvo::shell
