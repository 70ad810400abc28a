/*
 * Fills the table of start-up steps that the application's set-up can call, binding each entry to
 * its real implementation. Apart from the crash report output, which is obtained while the table
 * is built, the entries are callables, so their work waits until they are called. The Sentry
 * controller and the background tasks are shared with the entries that need them.
 */
#include "shell/setup_services.hpp"

#include <optional>
#include <utility>

#include "crash_report/log_output.hpp"
#include "features/feature_records.hpp"
#include "initialize/engine.hpp"
#include "initialize/forwarders.hpp"
#include "initialize/glossary.hpp"
#include "initialize/microbench.hpp"
#include "initialize/observers.hpp"
#include "initialize/sentry_setup.hpp"
#include "llm/llm_maps.hpp"
#include "settings/secure_store/secret_store.hpp"

namespace razuvod::app::shell {

namespace fs = std::filesystem;

// The callables capture the shared pointers by value, so both objects live at least as long as the
// returned services. The tasks pointer must not be null, since the forwarders dereference it.
SetupServices application_setup_services(std::shared_ptr<SentryController> sentry,
                                         std::shared_ptr<BackgroundTasks> tasks) {
    SetupServices services;
    services.crash_report_output = crash_report::crash_report_log_output();
    services.create_credential_store = [] { return secure_store::install_default_secret_store(); };

    // The data folder arrives as an argument at call time, so the feature records are loaded then
    // and need no folder while the table is built.
    services.state.engine_features = [](const fs::path& data_folder) {
        return managed_value(features::load_engine_feature_record(data_folder));
    };
    services.state.develop_features = [](const fs::path& data_folder) {
        return managed_value(features::load_develop_feature_record(data_folder));
    };

    services.setup_sentry = [sentry](const AppHandle& app) {
        return setup_sentry(app, sentry, std::nullopt);
    };
    services.start_engine = [](AppHandle app) { return initialize_engine(std::move(app)); };
    // The call's outcome is not passed on: unless it throws, this step reports success.
    services.setup_microbench = [](const AppHandle& app) -> Result<void> {
        initialize::setup_microbench(app);
        return {};
    };
    // This and the state forwarder below spawn onto the same BackgroundTasks.
    services.forward_transcriber_events = [tasks](AppHandle app,
                                                  engine::TranscriberEventSender transcriber) {
        spawn_transcriber_event_forwarder(std::move(app), std::move(transcriber), *tasks);
    };
    services.get_transcriber_state_receiver = [](const engine::TranscriberEventSender& sender) {
        return get_transcriber_state_receiver(sender);
    };
    services.forward_transcriber_state = [tasks](AppHandle app,
                                                 TranscriberStateReceiver receiver) {
        spawn_transcriber_state_forwarder(std::move(app), std::move(receiver), *tasks);
    };
    services.initialize_glossary_database = [] { return initialize_glossary_database(); };
    // The LLM loops are not started yet: their sender and lease maps stay empty.
    services.init_llm = [](const AppHandle& app) -> Result<void> {
        llm::manage_llm_maps(*app.state);
        return {};
    };
    services.add_observers = [](const AppHandle& app) { add_notification_observers(app, {}); };
    return services;
}

}  // namespace razuvod::app::shell
