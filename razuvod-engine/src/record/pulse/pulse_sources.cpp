/*
 * Asks the server about its sources and defaults and copies the answers into plain structs. Each
 * query starts an asynchronous request whose callback fills a local variable, and await holds the
 * function until the request is done, so that variable outlives the callback's use of it.
 */
#include "record/pulse/pulse_sources.hpp"

#include <pulse/error.h>
#include <pulse/introspect.h>

namespace razuvod::engine {
namespace {

PulseSourceInfo source_info_of(const pa_source_info& info) {
    // The server's strings may be null, from which a std::string must not be built; they become
    // empty. A source that monitors no sink has the invalid index there.
    return PulseSourceInfo{
        .name = info.name != nullptr ? info.name : "",
        .description = info.description != nullptr ? info.description : "",
        .index = info.index,
        .channels = info.sample_spec.channels,
        .sample_rate = info.sample_spec.rate,
        .is_monitor = info.monitor_of_sink != PA_INVALID_INDEX,
    };
}

void collect_source(pa_context* /*context*/, const pa_source_info* info, int eol, void* sources) {
    // The callback runs once per source with eol at zero, then once more to mark the end or an
    // error, without a source.
    if (eol == 0 && info != nullptr)
        static_cast<std::vector<PulseSourceInfo>*>(sources)->push_back(source_info_of(*info));
}

void collect_defaults(pa_context* /*context*/, const pa_server_info* info, void* defaults) {
    // A failed request passes null, and the defaults then stay as they were.
    if (info == nullptr)
        return;
    auto* out = static_cast<PulseServerDefaults*>(defaults);
    out->default_source = info->default_source_name != nullptr ? info->default_source_name : "";
    out->default_sink = info->default_sink_name != nullptr ? info->default_sink_name : "";
}

}  // namespace

Result<std::vector<PulseSourceInfo>> list_pulse_sources(PulseConnection& connection) {
    std::vector<PulseSourceInfo> sources;
    auto lock = connection.lock();
    RZ_TRY(connection.await(
        pa_context_get_source_info_list(connection.context(), &collect_source, &sources),
        "source listing"));
    return sources;
}

Result<PulseServerDefaults> pulse_server_defaults(PulseConnection& connection) {
    PulseServerDefaults defaults;
    auto lock = connection.lock();
    RZ_TRY(connection.await(
        pa_context_get_server_info(connection.context(), &collect_defaults, &defaults),
        "server information"));
    return defaults;
}

// The caller must already hold the connection's lock, which the two queries above take themselves.
// An unknown name gives an error, never an empty result.
Result<PulseSourceInfo> find_pulse_source_locked(PulseConnection& connection,
                                                 const std::string& name) {
    std::vector<PulseSourceInfo> found;
    RZ_TRY(connection.await(pa_context_get_source_info_by_name(connection.context(), name.c_str(),
                                                               &collect_source, &found),
                            "source lookup"));
    if (found.empty())
        return std::unexpected(pulse_error(PA_ERR_NOENTITY, "source lookup"));
    return std::move(found.front());
}

}  // namespace razuvod::engine
