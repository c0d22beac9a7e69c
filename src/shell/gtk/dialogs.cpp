/*
 * Runs the page's requests for file and message dialogs and for opening an address, registered as
 * operations on the bridge. A dialog operation shows its window and returns at once; the reply
 * waits in a heap-allocated DialogCall, which the "response" handler answers and then frees.
 * Arguments come from the page as JSON of any shape, so they are read through helpers that give a
 * fallback instead of throwing. Message buttons use their index in the label list as response id,
 * which the builder and the response handler must agree on.
 */
#include "shell/dialogs.hpp"

#include <gtk/gtk.h>

#include <filesystem>

#include "shell/permissions.hpp"

namespace kelvo::shell {
namespace {

// A value that is not a string counts as missing, but an empty string is returned as it stands:
// callers for whom empty means unset test for that themselves.
std::string text_or(const Json& obj, const char* key, const std::string& fallback) {
  if (obj.is_object()) {
    if (auto it = obj.find(key); it != obj.end() && it->is_string()) return it->get<std::string>();
  }
  return fallback;
}

// The member, or the fallback when the page sent no object or no such key
// (Json::value would throw on a non-object).
Json member(const Json& obj, const char* key, Json fallback) {
  if (!obj.is_object()) return fallback;
  auto it = obj.find(key);
  // The type is not checked, so an explicit null comes back as null and not as the fallback; the
  // other helpers accept such a non-object too.
  return it == obj.end() ? fallback : *it;
}

bool flag(const Json& obj, const char* key) {
  if (!obj.is_object()) return false;
  auto it = obj.find(key);
  // Only a real JSON true counts; 1 or "true" gives false.
  return it != obj.end() && it->is_boolean() && it->get<bool>();
}

// Malformed entries are skipped one by one, so a bad filter or extension does not cost the page
// the others.
void add_filters(GtkFileChooser* chooser, const Json& options) {
  if (!options.is_object()) return;
  auto it = options.find("filters");
  if (it == options.end() || !it->is_array()) return;
  for (const auto& f : *it) {
    if (!f.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, text_or(f, "name", "").c_str());
    if (auto ex = f.find("extensions"); ex != f.end() && ex->is_array()) {
      for (const auto& e : *ex) {
        if (!e.is_string()) continue;
        auto ext = e.get<std::string>();
        // "pdf" becomes "*.pdf", with "*.PDF" added below; a lone "*" stays "*" and matches names
        // without a dot too.
        std::string pattern = ext == "*" ? "*" : "*." + ext;
        gtk_file_filter_add_pattern(filter, pattern.c_str());
        // Extensions on disk come in either case.
        gchar* upper = g_ascii_strup(pattern.c_str(), -1);
        gtk_file_filter_add_pattern(filter, upper);
        g_free(upper);
      }
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

std::string path_of(GFile* file) {
  gchar* p = g_file_get_path(file);
  // GLib gives null for a file with no local path, which becomes an empty string here.
  std::string out = p ? p : "";
  g_free(p);
  return out;
}

// Lives from the opening of one dialog to its response. The file dialogs leave buttons empty, and
// the message dialog does not use multiple.
struct DialogCall {
  Responder reply;
  bool multiple = false;
  ButtonSet buttons;
};

void on_file_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* call = static_cast<DialogCall*>(data);
  if (response != GTK_RESPONSE_ACCEPT) {
    // Cancelling is an ordinary answer, null, and not a rejection.
    call->reply.resolve(nullptr);
  } else if (call->multiple) {
    // With multiple set the page gets an array even for a single file; otherwise it gets a plain
    // string.
    Json list = Json::array();
    GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
    for (GSList* l = files; l; l = l->next) {
      list.push_back(path_of(G_FILE(l->data)));
    }
    // The caller owns both the list and the files in it, so both are released.
    g_slist_free_full(files, g_object_unref);
    call->reply.resolve(list);
  } else {
    GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog));
    call->reply.resolve(file ? Json(path_of(file)) : Json(nullptr));
    if (file) g_object_unref(file);
  }
  delete call;
  // A native dialog is not a widget: this drops the reference its creation returned, which was
  // kept while the dialog was open.
  g_object_unref(dialog);
}

void open_dialog(const ParentWindow& parent, const Json& args, Responder reply) {
  const Json options = member(args, "options", Json::object());
  const bool directory = flag(options, "directory");
  auto* dialog = gtk_file_chooser_native_new(
      text_or(options, "title", directory ? "Choose a folder" : "Open").c_str(), parent(),
      directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  // The reply moves into the call, so from here on only the response handler can answer.
  auto* call = new DialogCall{std::move(reply), flag(options, "multiple"), {}};
  gtk_file_chooser_set_select_multiple(chooser, call->multiple);
  if (auto dp = text_or(options, "defaultPath", ""); !dp.empty()) {
    std::filesystem::path p(dp);
    // Page-given paths: a query that fails (too long, no access) is no folder.
    std::error_code ec;
    if (std::filesystem::is_directory(p, ec)) {
      gtk_file_chooser_set_current_folder(chooser, p.c_str());
    } else {
      // A path that is no existing folder is taken as a file to preselect.
      gtk_file_chooser_set_filename(chooser, p.c_str());
    }
  }
  add_filters(chooser, options);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  g_signal_connect(dialog, "response", G_CALLBACK(on_file_response), call);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void save_dialog(const ParentWindow& parent, const Json& args, Responder reply) {
  const Json options = member(args, "options", Json::object());
  auto* dialog = gtk_file_chooser_native_new(text_or(options, "title", "Save").c_str(), parent(),
                                             GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (auto dp = text_or(options, "defaultPath", ""); !dp.empty()) {
    std::filesystem::path p(dp);
    std::error_code ec;
    // "/home/a/x.txt" opens /home/a with x.txt as the name; a bare "x.txt" has no parent and sets
    // only the name. The error_code form keeps a failed query from throwing.
    if (p.has_parent_path() && std::filesystem::is_directory(p.parent_path(), ec)) {
      gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
    }
    // Sets the text of the name field, so the file need not exist yet.
    gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
  }
  add_filters(chooser, options);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  auto* call = new DialogCall{std::move(reply), false, {}};
  g_signal_connect(dialog, "response", G_CALLBACK(on_file_response), call);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* call = static_cast<DialogCall*>(data);
  const auto& labels = call->buttons.labels;
  // GTK's own responses, such as closing the window, are negative and must not index the labels.
  // With two buttons, 1 answers the second label, while -4 (GTK_RESPONSE_DELETE_EVENT) answers
  // on_close.
  if (response >= 0 && static_cast<std::size_t>(response) < labels.size()) {
    call->reply.resolve(labels[static_cast<std::size_t>(response)]);
  } else {
    call->reply.resolve(call->buttons.on_close);
  }
  // labels refers into the call, so it must not be used after this.
  delete call;
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void message_dialog(const ParentWindow& parent, const Json& args, Responder reply) {
  // The call keeps the same button set the dialog is built from, so a response id finds its label
  // again.
  auto* call = new DialogCall{std::move(reply), false, parse_buttons(member(args, "buttons", Json()))};
  GtkWidget* dialog = build_message_dialog(parent(), args, call->buttons);
  g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), call);
  gtk_widget_show_all(dialog);
}

}  // namespace

GtkWidget* build_message_dialog(GtkWindow* parent, const Json& args, const ButtonSet& buttons) {
  const auto kind = text_or(args, "kind", "info");
  // An unknown kind stays an info dialog.
  GtkMessageType type = GTK_MESSAGE_INFO;
  if (kind == "warning") type = GTK_MESSAGE_WARNING;
  if (kind == "error") type = GTK_MESSAGE_ERROR;
  GtkWidget* dialog =
      gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                             type, GTK_BUTTONS_NONE, "%s", text_or(args, "message", "").c_str());
  if (auto title = text_or(args, "title", ""); !title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  for (std::size_t i = 0; i < buttons.labels.size(); ++i) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), buttons.labels[i].c_str(), static_cast<gint>(i));
  }
  // Without this GTK focuses the first button, which confirms (Discard).
  if (!buttons.labels.empty()) {
    // An index into the labels, usable as a response id because the loop above numbered the
    // buttons that way.
    const auto safe = static_cast<gint>(safe_button(buttons));
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), safe);
    if (GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), safe)) gtk_widget_grab_focus(button);
  }
  return dialog;
}

// Each operation keeps its own copy of parent and calls it when a dialog opens, so the window is
// looked up then and not at registration.
void register_dialog_operations(Bridge& bridge, ParentWindow parent) {
  bridge.add_operation("shell:dialog|open", [parent](const Json& a, Responder r) { open_dialog(parent, a, r); });
  bridge.add_operation("shell:dialog|save", [parent](const Json& a, Responder r) { save_dialog(parent, a, r); });
  bridge.add_operation("shell:dialog|message", [parent](const Json& a, Responder r) { message_dialog(parent, a, r); });
}

void register_opener_operations(Bridge& bridge) {
  bridge.add_operation("shell:opener|open_url", [](const Json& args, Responder reply) {
    const std::string url = text_or(args, "url", "");
    // Checked before the desktop is asked, so a refused address starts no handler.
    if (!url_allowed(url)) return reply.reject("Not allowed to open url " + url);
    GError* error = nullptr;
    // Success means that the launch was accepted; the reply does not wait for the handler to
    // finish.
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
      std::string msg = error ? error->message : "no handler for this address";
      g_clear_error(&error);
      return reply.reject("open url: " + msg);
    }
    reply.resolve();
  });
}

}  // namespace kelvo::shell
