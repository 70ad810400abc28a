/*
 * Watches each signal with a GLib source that calls one shared callback from the main loop.
 */
#include "window/quit_signals.hpp"

#include <glib-unix.h>
#include <glib.h>

#include <csignal>
#include <string_view>
#include <utility>

#include "log/log.hpp"
#include "window/shell_log_target.hpp"

namespace razuvod::app::shell {
namespace {

gboolean signalled(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    // Keeps the source, so a repeated signal runs the callback again.
    return G_SOURCE_CONTINUE;
}

}  // namespace

QuitSignals::QuitSignals(std::function<void()> on_signal) : on_signal_(std::move(on_signal)) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        // The source holds a pointer into this object, so the destructor must remove it before
        // on_signal_ goes.
        const guint source = g_unix_signal_add(signal, signalled, &on_signal_);
        // A signal that cannot be watched is skipped, and the others still are.
        if (source == 0) {
            RZ_WARN(SHELL_LOG_TARGET, "Failed to watch signal {}", signal);
            continue;
        }
        sources_.push_back(source);
    }
}

QuitSignals::~QuitSignals() {
    for (const unsigned source : sources_) {
        g_source_remove(source);
    }
}

}  // namespace razuvod::app::shell
