/*
 * Obtains a sleep inhibitor lock from logind over the system bus and ties it to an object's
 * lifetime. Each step that fails is logged at debug level and yields an object holding nothing, so
 * callers need no error handling. The descriptor is the lock: moving transfers it, and destruction
 * closes it.
 */
#include "model/keep_awake.hpp"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <utility>

#include "log/log.hpp"
#include "model/log_target.hpp"

namespace razuvod::app::model {
namespace {

// logind answers at once when it runs; a bus without it answers with an error just as fast.
constexpr int INHIBIT_TIMEOUT_MS = 5000;

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct VariantUnref {
    void operator()(GVariant* variant) const { g_variant_unref(variant); }
};

}  // namespace

KeepAwake KeepAwake::acquire() {
    GError* raw_error = nullptr;
    std::unique_ptr<GDBusConnection, ObjectUnref> bus(
        g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &raw_error));
    std::unique_ptr<GError, ErrorFree> error(raw_error);
    if (!bus) {
        RZ_DEBUG(LOG_TARGET, "No system bus to keep the machine awake: {}",
                 error ? error->message : "unknown");
        return {};
    }
    GUnixFDList* raw_fds = nullptr;
    // GLib requires the error pointer to be null before a call; the earlier error still belongs to
    // its smart pointer.
    raw_error = nullptr;
    std::unique_ptr<GVariant, VariantUnref> reply(g_dbus_connection_call_with_unix_fd_list_sync(
        bus.get(), "org.freedesktop.login1", "/org/freedesktop/login1",
        "org.freedesktop.login1.Manager", "Inhibit",
        g_variant_new("(ssss)", "sleep:idle", "Razuvod", "Working transcription", "block"),
        G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, INHIBIT_TIMEOUT_MS, nullptr, &raw_fds,
        nullptr, &raw_error));
    std::unique_ptr<GUnixFDList, ObjectUnref> fds(raw_fds);
    error.reset(raw_error);
    if (!reply || !fds) {
        RZ_DEBUG(LOG_TARGET, "logind did not keep the machine awake: {}",
                 error ? error->message : "no lock handed out");
        return {};
    }
    // The reply's "h" value is an index into the descriptor list sent with it, not a descriptor
    // itself.
    gint32 index = -1;
    g_variant_get(reply.get(), "(h)", &index);
    raw_error = nullptr;
    // GLib returns a duplicate, so the list can close its own copy while this one keeps the lock
    // held.
    const int fd = g_unix_fd_list_get(fds.get(), index, &raw_error);
    error.reset(raw_error);
    if (fd < 0) {
        RZ_DEBUG(LOG_TARGET, "logind's lock could not be taken: {}",
                 error ? error->message : "unknown");
        return {};
    }
    return KeepAwake(fd);
}

KeepAwake::KeepAwake(KeepAwake&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

KeepAwake& KeepAwake::operator=(KeepAwake&& other) noexcept {
    // A self-move would otherwise close the descriptor and then keep its stale number.
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

KeepAwake::~KeepAwake() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

}  // namespace razuvod::app::model
