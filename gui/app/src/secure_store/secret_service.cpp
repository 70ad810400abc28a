/*
 * Keeps secrets in the desktop's Secret Service through libsecret, and asks the session bus
 * whether that service can be reached. The find, store and clear operations build the same
 * attribute table from service and account, make one blocking libsecret call and turn a GError
 * into a SecretServiceError. GLib objects are held by unique_ptr with matching deleters, so early
 * returns release them. The availability check talks to the bus directly and does not touch any
 * item.
 */
#include "secure_store/secret_service.hpp"

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <algorithm>
#include <memory>

#include <fmt/format.h>

namespace razuvod::app::secure_store {
namespace {

constexpr const char* SECRETS_BUS_NAME = "org.freedesktop.secrets";

// The schema name takes part in matching because the flags are SECRET_SCHEMA_NONE: under another
// name, items already stored would not be found. The null entry ends the attribute list.
const SecretSchema* schema() {
    static const SecretSchema SCHEMA = {"razuvod.SecretItem",
                                        SECRET_SCHEMA_NONE,
                                        {
                                            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        },
                                        0,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};
    return &SCHEMA;
}

// unique_ptr calls its deleter only for a non-null pointer, so these deleters need no null check
// of their own.
struct ErrorDeleter {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorDeleter>;

struct HashTableDeleter {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};

struct ObjectDeleter {
    void operator()(gpointer object) const { g_object_unref(object); }
};

struct VariantDeleter {
    void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantDeleter>;

struct SecretValueDeleter {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};

// The item's attributes; the table borrows the texts, which outlive every call it is used in.
class Attributes {
  public:
    // The texts are copied because a string_view need not end in NUL, as g_str_hash and
    // g_str_equal require. The table points into the member strings, so the object must stay where
    // it was built; table_ is declared last and is therefore released before them.
    Attributes(std::string_view service, std::string_view account)
        : service_(service), account_(account), table_(g_hash_table_new(g_str_hash, g_str_equal)) {
        g_hash_table_insert(table_.get(), const_cast<char*>("service"), service_.data());
        g_hash_table_insert(table_.get(), const_cast<char*>("account"), account_.data());
    }

    GHashTable* get() const { return table_.get(); }

  private:
    std::string service_;
    std::string account_;
    std::unique_ptr<GHashTable, HashTableDeleter> table_;
};

// Takes ownership of `raw`, which may be null: the text is then "no error reported" and the code
// 0.
std::unexpected<ErrorStack> failure(std::string_view operation, GError* raw) {
    ErrorPtr error(raw);
    return fail(SecretServiceError(std::string(operation),
                                   error ? error->message : "no error reported",
                                   error ? error->code : 0));
}

// Calls a method of the bus itself on `bus`; null on any failure.
VariantPtr call_bus(GDBusConnection* bus, const char* method, GVariant* parameters) {
    GError* raw = nullptr;
    // The call consumes the floating reference of `parameters`, so callers do not release it. The
    // timeout is in milliseconds: a silent bus holds up one call for two seconds. No reply type is
    // demanded, so callers must unpack the type their method returns.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
        parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &raw);
    ErrorPtr error(raw);
    return VariantPtr(reply);
}

}  // namespace

void SecretServiceError::write_text(std::string& out) const {
    fmt::format_to(std::back_inserter(out), "secret service error in {}: {} ({})", operation_,
                   message_, code_);
}

void SecretServiceError::write_debug(std::string& out) const {
    fmt::format_to(std::back_inserter(out),
                   "SecretServiceError {{ operation: \"{}\", message: \"{}\", code: {} }}",
                   operation_, message_, code_);
}

// True when the service is running or the bus could start it on demand. It says nothing about
// whether a later find or store will succeed, for instance with a locked collection.
bool SecretService::available() {
    GError* raw = nullptr;
    std::unique_ptr<GDBusConnection, ObjectDeleter> bus(
        g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    ErrorPtr error(raw);
    if (!bus) {
        return false;
    }
    // A failed call gives null and falls through to the second question, just as a name without an
    // owner does.
    if (const VariantPtr owned =
            call_bus(bus.get(), "NameHasOwner", g_variant_new("(s)", SECRETS_BUS_NAME))) {
        gboolean has_owner = FALSE;
        g_variant_get(owned.get(), "(b)", &has_owner);
        if (has_owner) {
            return true;
        }
    }
    const VariantPtr activatable = call_bus(bus.get(), "ListActivatableNames", nullptr);
    if (!activatable) {
        return false;
    }
    gsize count = 0;
    // The reply is a tuple holding one array of strings, hence child 0.
    VariantPtr names(g_variant_get_child_value(activatable.get(), 0));
    const gchar** list = g_variant_get_strv(names.get(), &count);
    const bool found = std::any_of(list, list + count, [](const gchar* name) {
        return g_strcmp0(name, SECRETS_BUS_NAME) == 0;
    });
    // Only the array is freed: its strings belong to `names`, which has to outlive the search
    // above.
    g_free(list);
    return found;
}

Result<std::optional<SecretBytes>> SecretService::find(std::string_view service,
                                                       std::string_view account) {
    const Attributes attributes(service, account);
    GError* error = nullptr;
    std::unique_ptr<SecretValue, SecretValueDeleter> value(
        secret_password_lookupv_binary_sync(schema(), attributes.get(), nullptr, &error));
    // The error is checked first, because a null value alone could mean either a failure or a
    // missing item.
    if (error != nullptr) {
        return failure("secret_password_lookupv_binary_sync", error);
    }
    if (!value) {
        return std::nullopt;
    }
    gsize length = 0;
    const auto* bytes =
        reinterpret_cast<const std::uint8_t*>(secret_value_get(value.get(), &length));
    // The bytes belong to `value` and are copied before it is released; the explicit length keeps
    // zero bytes inside the secret.
    return SecretBytes(bytes, bytes + length);
}

Result<void> SecretService::store(std::string_view service, std::string_view account,
                                  const SecretBytes& secret) {
    const Attributes attributes(service, account);
    // secret_value_new copies the bytes, and the given length means they need no closing NUL.
    std::unique_ptr<SecretValue, SecretValueDeleter> value(
        secret_value_new(reinterpret_cast<const gchar*>(secret.data()),
                         static_cast<gssize>(secret.size()), "application/octet-stream"));
    // The service doubles as the label shown for the item; the copy supplies the NUL that c_str()
    // needs. Lookups go by the attributes, not by this label.
    const std::string label(service);
    GError* error = nullptr;
    if (!secret_password_storev_binary_sync(schema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                                            label.c_str(), value.get(), nullptr, &error)) {
        return failure("secret_password_storev_binary_sync", error);
    }
    return {};
}

Result<void> SecretService::clear(std::string_view service, std::string_view account) {
    const Attributes attributes(service, account);
    GError* error = nullptr;
    // False with no error means there was no item to remove.
    secret_password_clearv_sync(schema(), attributes.get(), nullptr, &error);
    if (error != nullptr) {
        return failure("secret_password_clearv_sync", error);
    }
    return {};
}

}  // namespace razuvod::app::secure_store
