/*
 * Sets GTK's dark-theme preference from the desktop's colour-scheme setting, once at start and
 * again on each change signal. The entry point notes GTK's own preference, subscribes to changes,
 * then sends an asynchronous read; the signal handler and the read's callback both hand their
 * value to apply. initial_prefer_dark is the shared state, and it has to be filled before apply
 * first overwrites the property it came from.
 */
#include "shell/gtk/color_scheme.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>

namespace kelvo::shell {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";

gboolean initial_prefer_dark = FALSE;

void apply(GVariant* value) {
  // Values arrive as a variant, sometimes wrapped once more.
  while (value && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) value = g_variant_get_variant(value);
  // A value of another type leaves the current theme preference as it is.
  if (!value || !g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) return;
  const auto scheme = static_cast<ColorScheme>(g_variant_get_uint32(value));
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return;
  // 1 gives TRUE and 2 gives FALSE; 0, or a number outside the enum such as 7, goes back to the
  // preference GTK had at start.
  const gboolean dark = scheme == ColorScheme::PreferDark    ? TRUE
                        : scheme == ColorScheme::PreferLight ? FALSE
                                                             : initial_prefer_dark;
  g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
}

void on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                        gpointer) {
  const gchar* ns = nullptr;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  // "&s" lends pointers into params, so ns and key are not freed; "v" gives a new reference,
  // released below.
  g_variant_get(params, "(&s&sv)", &ns, &key, &value);
  if (g_strcmp0(ns, kNamespace) == 0 && g_strcmp0(key, kKey) == 0) apply(value);
  if (value) g_variant_unref(value);
}

void read_setting(GDBusConnection* bus, const char* method);

void on_read(GObject* source, GAsyncResult* res, gpointer data) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &error);
  if (!reply) {
    // Older portals only know Read; without any portal the GTK theme decides.
    const bool first_try = data == nullptr;
    const bool unknown_method = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
    g_clear_error(&error);
    // A non-null data marks the second attempt, so "Read" is tried at most once. A timeout or an
    // absent service is not retried.
    if (first_try && unknown_method) read_setting(G_DBUS_CONNECTION(source), "Read");
    return;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  apply(value);
  if (value) g_variant_unref(value);
  g_variant_unref(reply);
}

void read_setting(GDBusConnection* bus, const char* method) {
  // Asynchronous, so a missing or slow portal never delays the window.
  const bool fallback = g_strcmp0(method, "Read") == 0;
  g_dbus_connection_call(bus, kPortalName, kPortalPath, kSettings, method, g_variant_new("(ss)", kNamespace, kKey),
                         G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, on_read,
                         fallback ? bus : nullptr);
}

}  // namespace

void follow_desktop_color_scheme() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return;
  }
  if (GtkSettings* settings = gtk_settings_get_default()) {
    g_object_get(settings, "gtk-application-prefer-dark-theme", &initial_prefer_dark, nullptr);
  }
  // Subscribed before the first read, so a change made between the two is still seen.
  g_dbus_connection_signal_subscribe(bus, kPortalName, kSettings, "SettingChanged", kPortalPath, nullptr,
                                     G_DBUS_SIGNAL_FLAGS_NONE, on_setting_changed, nullptr, nullptr);
  read_setting(bus, "ReadOne");
  // The connection stays open for the signal subscription.
}

}  // namespace kelvo::shell
