#include "google_drive/keyring.hpp"

#include <libsecret/secret.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

namespace kelvo::google_drive {
namespace {

// The one description of the entry: every call names all three attributes,
// and the schema's own name is not matched, so an item stored by another
// client under the same attributes is the same entry.
const SecretSchema* token_schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "org.freedesktop.Secret.Generic";
    s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"username", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[2] = {"target", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

constexpr char kLabel[] = "Kelvo Google Drive";

std::string take_message(GError* e) {
  std::string text = e && e->message ? e->message : "unknown error";
  if (e) g_error_free(e);
  return text;
}

// Reaches the Secret Service; the calls below reuse the same connection.
Result<void> open_entry() {
  GError* e = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &e);
  if (!service) return err("keyring entry: " + take_message(e));
  if (e) g_error_free(e);
  g_object_unref(service);
  return {};
}

// The answer of the last search, kept while the Secret Service announces no
// change of its items. Any signal it sends (an item or collection made,
// changed or deleted, by this process or another) and any change of the
// service's owner drop it; so do our own writes. It is asked again at least
// this often all the same, should a signal ever be missed.
constexpr auto kLongestKept = std::chrono::minutes(30);

struct StoredAnswer {
  std::mutex mu;
  std::atomic<std::uint64_t> changes{0};
  std::uint64_t changes_seen = 0;
  std::optional<bool> stored;
  std::chrono::steady_clock::time_point asked;
  GDBusConnection* bus = nullptr;  // the connection the watch is on, held
  bool watching = false;

  // Whether changes on `bus` are watched; starts the watch on a new connection.
  bool watch(GDBusConnection* next);
};

StoredAnswer& stored_answer() {
  static auto* memo = new StoredAnswer();  // never destroyed: the bus may still call in at exit
  return *memo;
}

bool from_secret_service(GDBusMessage* message) {
  const char* path = g_dbus_message_get_path(message);
  const char* interface = g_dbus_message_get_interface(message);
  if (path && std::strncmp(path, "/org/freedesktop/secrets", 24) == 0) return true;
  if (interface && std::strncmp(interface, "org.freedesktop.Secret.", 23) == 0) return true;
  // The bus's own word that the service went away or was replaced.
  const char* member = g_dbus_message_get_member(message);
  if (interface && member && std::strcmp(interface, "org.freedesktop.DBus") == 0 &&
      std::strcmp(member, "NameOwnerChanged") == 0) {
    GVariant* body = g_dbus_message_get_body(message);
    if (body && g_variant_is_of_type(body, G_VARIANT_TYPE("(sss)"))) {
      const gchar* name = nullptr;
      g_variant_get(body, "(&s&s&s)", &name, nullptr, nullptr);
      return name && std::strcmp(name, "org.freedesktop.secrets") == 0;
    }
  }
  return false;
}

// Runs on the bus's own thread for every message: only counts.
GDBusMessage* on_message(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer user) {
  if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_SIGNAL &&
      from_secret_service(message)) {
    static_cast<StoredAnswer*>(user)->changes.fetch_add(1);
  }
  return message;
}

bool add_match(GDBusConnection* bus, const char* rule) {
  GError* e = nullptr;
  GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "AddMatch", g_variant_new("(s)", rule), nullptr,
                                            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &e);
  if (e) g_error_free(e);
  if (!r) return false;
  g_variant_unref(r);
  return true;
}

bool StoredAnswer::watch(GDBusConnection* next) {
  if (!next || g_dbus_connection_is_closed(next)) return false;
  if (next == bus) return watching;
  // A new connection: nothing known of it yet. The old one's filter only
  // counts, so it may stay.
  stored.reset();
  if (bus) g_object_unref(bus);
  bus = G_DBUS_CONNECTION(g_object_ref(next));
  g_dbus_connection_add_filter(bus, on_message, this, nullptr);
  watching = add_match(bus, "type='signal',sender='org.freedesktop.secrets'") &&
             add_match(bus,
                       "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
                       "member='NameOwnerChanged',arg0='org.freedesktop.secrets'");
  return watching;
}

// Before and after a write of ours: the next search asks the service.
void forget_stored_answer() { stored_answer().changes.fetch_add(1); }

}  // namespace

Result<SecretBytes> load_refresh_token() {
  if (auto r = open_entry(); !r) return err(r.error());
  GError* e = nullptr;
  gchar* secret = secret_password_lookup_sync(token_schema(), nullptr, &e, "service", kKeyringService, "username",
                                              kKeyringUser, "target", kKeyringTarget, nullptr);
  if (e) {
    if (secret) secret_password_free(secret);
    return err("keyring read: " + take_message(e));
  }
  if (!secret) return err("error.gdrive.notConnectedReauth");
  SecretBytes token(reinterpret_cast<const std::uint8_t*>(secret), std::strlen(secret));
  secret_password_free(secret);  // wipes before it frees
  return token;
}

Result<bool> refresh_token_stored() {
  GError* e = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &e);
  if (!service) return err("keyring entry: " + take_message(e));
  if (e) g_error_free(e);
  StoredAnswer& memo = stored_answer();
  std::lock_guard lock(memo.mu);
  GDBusConnection* bus = g_dbus_proxy_get_connection(G_DBUS_PROXY(service));
  const bool watched = memo.watch(bus);
  const auto now = std::chrono::steady_clock::now();
  if (watched && memo.stored && memo.changes_seen == memo.changes.load() && now - memo.asked < kLongestKept) {
    g_object_unref(service);
    return *memo.stored;
  }
  // Counted before the search: a change arriving while it runs asks again next time.
  const std::uint64_t changes = memo.changes.load();
  memo.stored.reset();
  // The service's own search, as one call: libsecret's would make an object
  // with its own calls for each item found.
  GVariantBuilder attributes;
  g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
  g_variant_builder_add(&attributes, "{ss}", "service", kKeyringService);
  g_variant_builder_add(&attributes, "{ss}", "username", kKeyringUser);
  g_variant_builder_add(&attributes, "{ss}", "target", kKeyringTarget);
  GVariant* found = g_dbus_proxy_call_sync(G_DBUS_PROXY(service), "SearchItems", g_variant_new("(a{ss})", &attributes),
                                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &e);
  g_object_unref(service);
  if (!found) return err("keyring read: " + take_message(e));
  GVariant* unlocked = nullptr;
  GVariant* locked = nullptr;
  g_variant_get(found, "(@ao@ao)", &unlocked, &locked);
  const bool stored = g_variant_n_children(unlocked) + g_variant_n_children(locked) > 0;
  g_variant_unref(unlocked);
  g_variant_unref(locked);
  g_variant_unref(found);
  if (watched) {
    memo.stored = stored;
    memo.changes_seen = changes;
    memo.asked = now;
  }
  return stored;
}

Result<void> store_refresh_token(std::string_view token) {
  if (auto r = open_entry(); !r) return r;
  forget_stored_answer();
  struct After {
    ~After() { forget_stored_answer(); }
  } after;
  // libsecret takes a NUL-terminated text: a wiping copy with the terminator.
  SecretBytes text;
  text.reserve(token.size() + 1);
  text.append(token);
  text.push_back(0);
  GError* e = nullptr;
  // Stored as "text/plain" in the default collection, replacing an item with
  // the same attributes.
  const gboolean ok = secret_password_store_sync(
      token_schema(), SECRET_COLLECTION_DEFAULT, kLabel, reinterpret_cast<const gchar*>(text.data()), nullptr, &e,
      "service", kKeyringService, "username", kKeyringUser, "target", kKeyringTarget, nullptr);
  if (e || !ok) return err("keyring set: " + take_message(e));
  return {};
}

Result<void> delete_refresh_token() {
  if (auto r = open_entry(); !r) return r;
  forget_stored_answer();
  struct After {
    ~After() { forget_stored_answer(); }
  } after;
  GError* e = nullptr;
  // FALSE without an error means there was nothing to delete.
  (void)secret_password_clear_sync(token_schema(), nullptr, &e, "service", kKeyringService, "username", kKeyringUser,
                                   "target", kKeyringTarget, nullptr);
  if (e) return err("keyring delete: " + take_message(e));
  return {};
}

}  // namespace kelvo::google_drive
