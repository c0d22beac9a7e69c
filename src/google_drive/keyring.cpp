#include "google_drive/keyring.hpp"

#include <libsecret/secret.h>

#include <cstring>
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
  return stored;
}

Result<void> store_refresh_token(std::string_view token) {
  if (auto r = open_entry(); !r) return r;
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
  GError* e = nullptr;
  // FALSE without an error means there was nothing to delete.
  (void)secret_password_clear_sync(token_schema(), nullptr, &e, "service", kKeyringService, "username", kKeyringUser,
                                   "target", kKeyringTarget, nullptr);
  if (e) return err("keyring delete: " + take_message(e));
  return {};
}

}  // namespace kelvo::google_drive
