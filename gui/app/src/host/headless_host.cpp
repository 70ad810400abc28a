/*
 * Routes a named call either to the log-catcher plugin or to the command table, and rejects it
 * when the chosen one does not take it. Names with the plugin prefix never reach the table.
 */
#include "host/headless_host.hpp"

#include <fmt/format.h>

#include "log_catcher/log_catcher.hpp"

namespace razuvod::app {

namespace {

constexpr std::string_view PLUGIN_PREFIX = "plugin:";

}  // namespace

HeadlessHost::HeadlessHost(const commands::CommandTable& table,
                           std::shared_ptr<events::EventSink> event_sink)
    : table_(table), state_(std::make_shared<ManagedState>()), event_sink_(std::move(event_sink)) {}

void HeadlessHost::invoke(std::string name, Payload payload, Resolver resolver) {
    Invocation invocation{std::move(name), std::move(payload), std::move(resolver), handle()};
    bool handled = false;
    if (invocation.name.starts_with(PLUGIN_PREFIX)) {
        // "plugin:{plugin}|{command}"
        const std::string_view call =
            std::string_view(invocation.name).substr(PLUGIN_PREFIX.size());
        // For "plugin:a|b", call is "a|b" and the bar is at 1, giving plugin a and command b;
        // without a bar the call stays unhandled.
        const std::size_t bar = call.find('|');
        if (bar != std::string_view::npos &&
            call.substr(0, bar) == webview_log_catcher::PLUGIN_NAME) {
            handled = webview_log_catcher::handle(call.substr(bar + 1), invocation);
        }
    } else {
        handled = table_.dispatch(invocation);
    }
    if (!handled) {
        // The name was moved into the invocation, so it has to be read from there.
        invocation.resolver.reject_with_message(
            fmt::format("Command {} not found", invocation.name));
    }
}

}  // namespace razuvod::app
