// A stand-in desktop settings portal for the end-to-end tests: answers the
// colour-scheme setting and announces changes read from standard input
// (one number per line: 0 no preference, 1 dark, 2 light).
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// GDBus takes the method signatures from this text, so on_call can unpack two strings without
// checking the types itself.
constexpr const char* kXml = R"(<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
    <method name="ReadOne"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
    <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)";

// The current value, shared by on_call and on_stdin. Both run from the one main loop, so no lock
// is needed.
guint32 scheme = 0;
GDBusConnection* connection = nullptr;

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
             GDBusMethodInvocation* inv, gpointer) {
  const gchar *ns = nullptr, *key = nullptr;
  // "&s" lends pointers into `params`; they must not be freed.
  g_variant_get(params, "(&s&s)", &ns, &key);
  if (g_strcmp0(ns, "org.freedesktop.appearance") != 0 || g_strcmp0(key, "color-scheme") != 0) {
    // Answering uses up the invocation, so each path answers once and this one must return here.
    g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.portal.Error.NotFound", "no such setting");
    return;
  }
  GVariant* v = g_variant_new_uint32(scheme);
  // Read wraps the value in one more variant than ReadOne.
  if (g_strcmp0(method, "Read") == 0) v = g_variant_new_variant(v);
  // The new variants are floating and g_variant_new takes them over, so nothing is released here.
  g_dbus_method_invocation_return_value(inv, g_variant_new("(v)", v));
}

// The interface declares a single property, so the name needs no look: this is the value of
// "version".
GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**, gpointer) {
  return g_variant_new_uint32(2);
}

gboolean on_stdin(GIOChannel* ch, GIOCondition, gpointer) {
  gchar* line = nullptr;
  // End of input or a read error ends the program, so it goes away when the writer closes the
  // pipe.
  if (g_io_channel_read_line(ch, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) std::exit(0);
  // strtoul stops at the newline, and text without a number gives 0, no preference.
  scheme = static_cast<guint32>(std::strtoul(line, nullptr, 10));
  g_free(line);
  g_dbus_connection_emit_signal(
      connection, nullptr, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings", "SettingChanged",
      g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme", g_variant_new_uint32(scheme)), nullptr);
  // Sends the signal out before "changed" is printed, so a test that has read that line knows the
  // signal has left this process.
  g_dbus_connection_flush_sync(connection, nullptr, nullptr);
  std::printf("changed %u\n", scheme);
  std::fflush(stdout);
  // TRUE keeps the watch for the next line.
  return TRUE;
}

void on_name(GDBusConnection*, const gchar*, gpointer) {
  std::printf("ready\n");
  // Output to a pipe is buffered, so without the flush a waiting test would not see the line.
  std::fflush(stdout);
}

// Also called when another process already holds the name, as on a desktop with a running portal.
void on_lost(GDBusConnection*, const gchar*, gpointer) {
  std::fprintf(stderr, "fake_portal: could not own the portal name\n");
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  // Lets the first Read answer a chosen scheme before any line arrives.
  if (argc > 1) scheme = static_cast<guint32>(std::strtoul(argv[1], nullptr, 10));
  GError* error = nullptr;
  connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!connection) {
    std::fprintf(stderr, "fake_portal: %s\n", error->message);
    return 1;
  }
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
  static const GDBusInterfaceVTable vtable{on_call, on_get, nullptr, {}};
  // Registered before the name is requested, so a client that sees the name finds the object
  // already there.
  g_dbus_connection_register_object(connection, "/org/freedesktop/portal/desktop", info->interfaces[0], &vtable,
                                    nullptr, nullptr, nullptr);
  g_bus_own_name_on_connection(connection, "org.freedesktop.portal.Desktop", G_BUS_NAME_OWNER_FLAGS_NONE, on_name,
                               on_lost, nullptr, nullptr);
  GIOChannel* in = g_io_channel_unix_new(0);
  g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_stdin, nullptr);
  // Nothing quits this loop; the program ends through std::exit in on_stdin or on_lost.
  g_main_loop_run(g_main_loop_new(nullptr, FALSE));
}
