// GLib's headers use the word "signals", which Qt defines as a macro: this
// file stays free of Qt headers.
#if defined(TARVO_HAVE_LIBSECRET)
#include <libsecret/secret.h>
#endif

#include "app/comm/userbackend/secret_service_key_store.h"

#include <cstdlib>

namespace tarvo::comm::userbackend {

#if defined(TARVO_HAVE_LIBSECRET)
namespace {
// Every call passes this one schema, so items are matched by the same name and the same two
// attributes. Changing the name or an attribute would make items stored earlier impossible to
// find. The entry with the null name ends the attribute list.
const SecretSchema* schema() {
    static const SecretSchema value = {"app.pelsa.Tarvo.Credential",
                                       SECRET_SCHEMA_NONE,
                                       {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        {"item", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                       0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &value;
}

// Takes over the GError: the message is copied into a string before g_clear_error frees it. A null
// error is accepted, which write needs when the store reports failure without giving a reason.
[[noreturn]] void fail(GError* error, const char* what) {
    const std::string message = std::string(what) + ": " + (error && error->message ? error->message : "unknown error");
    g_clear_error(&error);
    throw KeyStoreError(message);
}
}  // namespace

std::optional<std::string> SecretServiceKeyStore::read(const std::string& service, const std::string& item) {
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "service", service.c_str(), "item",
                                                item.c_str(), nullptr);
    if (error) fail(error, "Secret Service lookup failed");
    // No error and no secret is how libsecret reports a missing item, so this is a plain none and
    // not a failure.
    if (!secret) return std::nullopt;
    // The secret is copied because libsecret owns the way its buffer is released:
    // secret_password_free, not g_free or delete.
    std::string text(secret);
    secret_password_free(secret);
    return text;
}

void SecretServiceKeyStore::write(const std::string& service, const std::string& item, const std::string& secret) {
    GError* error = nullptr;
    // The label is display text for key-store tools; lookups go by the two attributes, so its
    // wording can change without losing items.
    const std::string label = service + " " + item;
    const gboolean stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(),
                                                       nullptr, &error, "service", service.c_str(), "item", item.c_str(),
                                                       nullptr);
    if (error || !stored) fail(error, "Secret Service store failed");
}

void SecretServiceKeyStore::remove(const std::string& service, const std::string& item) {
    GError* error = nullptr;
    const gboolean removed = secret_password_clear_sync(schema(), nullptr, &error, "service", service.c_str(), "item",
                                                        item.c_str(), nullptr);
    if (error) fail(error, "Secret Service delete failed");
    // Thrown without a cause kind, which _delete_refused in the token store reads as missing and
    // not as refused.
    if (!removed) throw KeyStoreDeleteError("Item not found");
}

bool secret_service_built() { return true; }

bool secret_service_reachable() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address || !*address) return false;
    GError* error = nullptr;
    // The probe item need not exist. An answer of "no such item" still proves that a service
    // replied, so just an error counts as unreachable.
    gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "service", "Tarvo/probe", "item", "probe",
                                                nullptr);
    if (secret) secret_password_free(secret);
    if (error) {
        g_clear_error(&error);
        return false;
    }
    return true;
}
#else
std::optional<std::string> SecretServiceKeyStore::read(const std::string&, const std::string&) {
    throw KeyStoreError("this build has no Secret Service layer");
}
void SecretServiceKeyStore::write(const std::string&, const std::string&, const std::string&) {
    throw KeyStoreError("this build has no Secret Service layer");
}
void SecretServiceKeyStore::remove(const std::string&, const std::string&) {
    throw KeyStoreError("this build has no Secret Service layer");
}
bool secret_service_built() { return false; }
bool secret_service_reachable() { return false; }
#endif

}  // namespace tarvo::comm::userbackend
