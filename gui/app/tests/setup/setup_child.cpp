// Runs the application's set-up with the steps of other subsystems faked, then ends as the
// shell would: status 7 when the application goes on starting. Arguments: the scenario and a
// file that receives every dialog shown as "title|message", each ended by a record separator.
//
// Scenarios: "start" (every step succeeds), "engine_fails" (the engine step fails),
// "window_steps_fail" (the window fit and the quit item fail), "answer_reset" and
// "answer_quit" (the answer to the question about a too-new chat database).

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"
#include "events/recording_event_sink.hpp"
#include "initialize/panic.hpp"
#include "log/log.hpp"
#include "one_version_chat_schema.hpp"
#include "runtime/channel.hpp"
#include "setup/mod.hpp"

namespace {

using namespace razuvod;
using namespace razuvod::app;

constexpr std::string_view TARGET = "razuvod_lib::setup_child";

class RecordedDialogs final : public shell::DialogProvider {
  public:
    RecordedDialogs(std::string file, bool answer) : file_(std::move(file)), answer_(answer) {}

    bool show_message(const shell::MessageDialogRequest& request) override {
        std::ofstream(file_, std::ios::app) << request.title << "|" << request.message << '\x1e';
        return answer_;
    }
    std::vector<std::filesystem::path> choose_files(const shell::FileDialogRequest&) override {
        return {};
    }

  private:
    std::string file_;
    bool answer_;
};

// Logs that step `number` ran.
void ran(int number) {
    RZ_INFO(TARGET, "step {}", number);
}

Result<void> run_step(int number, bool fails = false) {
    ran(number);
    if (fails) {
        return fail(Error::other(fmt::format("step {} failed", number)));
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        return 2;
    }
    const std::string_view scenario = argv[1];
    setup_panic();

    SetupServices services;
    services.create_credential_store = [] { return run_step(9); };
    services.state.engine_state = [] {
        ran(10);
        return ManagedValue();
    };
    services.state.rag_chat_schema.migrate_rag_chat_db = testing::migrate_one_version_chat_schema;
    services.setup_sentry = [](const AppHandle&) { return run_step(11); };
    services.start_engine = [scenario](AppHandle) -> Result<engine::TranscriberEventSender> {
        RZ_TRY(run_step(12, scenario == "engine_fails"));
        static rt::Channel<engine::TranscriberEvent> queue(1);
        static rt::Watch<engine::TranscriberState> state(engine::TranscriberState{});
        return engine::TranscriberEventSender(queue.sender, {state.sender});
    };
    services.setup_microbench = [](const AppHandle&) { return run_step(13); };
    services.forward_transcriber_events = [](AppHandle, engine::TranscriberEventSender) {
        ran(14);
    };
    services.get_transcriber_state_receiver =
        [](const engine::TranscriberEventSender& sender) -> Result<TranscriberStateReceiver> {
        ran(15);
        return sender.data().state_sender.subscribe();
    };
    services.forward_transcriber_state = [](AppHandle, TranscriberStateReceiver) { ran(16); };
    services.initialize_glossary_database = [] { return run_step(17); };
    services.init_llm = [](const AppHandle&) { return run_step(18); };
    services.add_observers = [](const AppHandle&) { ran(19); };
    services.migrate_models = [] { return run_step(21); };

    RecordedDialogs dialogs(argv[2], scenario == "answer_reset");
    const bool window_steps_fail = scenario == "window_steps_fail";
    const SetupShell shell{
        .app = {std::make_shared<ManagedState>(), std::make_shared<RecordingEventSink>()},
        .dialogs = dialogs,
        .app_identifier = "razuvod",
        .fit_windows = [window_steps_fail] { return run_step(20, window_steps_fail); },
        .replace_quit_menu = [window_steps_fail] { return run_step(22, window_steps_fail); }};
    return continue_after_setup(initialize_app(shell, services)) ? 7 : 0;
}
