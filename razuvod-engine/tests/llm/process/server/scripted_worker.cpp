// A worker process for the tests: the program's worker entry, with the model of each
// InitializeLlamaCpp chosen by the file name of its model path. A ".gguf" file is loaded by
// llama.cpp; any other name picks a scripted LLM (see scripted_llm below), and "fail" fails to
// load; "gated" waits for the file "gate" in $XDG_RUNTIME_DIR before it finishes.

#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>

#include "error/engine_error.hpp"
#include "folder_watch.hpp"
#include "llama/llama_cpp_error.hpp"
#include "llm/completion_error.hpp"
#include "llm/llm_impl/llm_impl.hpp"
#include "llm/llm_impl/llm_impl_llama_cpp.hpp"
#include "llm/process/server_process.hpp"
#include "llm/tool_calling.hpp"

namespace razuvod::engine::llm::process {
namespace {

using namespace std::chrono_literals;

// What a prompt's user messages say, joined.
std::string user_text(const CompletionRequest& request) {
    std::string text;
    for (const Message& message : request.messages) {
        if (const auto* user = std::get_if<Message::User>(&message.value)) {
            for (const UserContent& item : user->content) {
                if (const auto* piece = std::get_if<UserContent::Text>(&item.value)) {
                    text += piece->text;
                }
            }
        }
    }
    return text;
}

// The word on which the "runaway" model never ends its answer.
constexpr std::string_view RUNAWAY_WORD = "runaway";

// Items a scripted stream gives, in order; an endless script repeats its one text. The
// "runaway" script answers a prompt with the text after its last empty line and "。" (a
// proofreading of the template's text), and a translation with its text; on a text holding
// RUNAWAY_WORD it writes "x" until the request's bound and ends with a Length finish.
class ScriptedLLM final : public LLMImpl {
  public:
    ScriptedLLM(std::string script, std::string template_model_name)
        : script_(std::move(script)), template_model_name_(std::move(template_model_name)) {}

    Result<ChoiceStream> stream_prompt(CompletionRequest request) override {
        if (script_ == "gated") {
            return gated_stream();
        }
        if (script_ == "runaway") {
            return runaway_stream(request);
        }
        std::vector<Result<StreamingChoice>> items = RZ_TRY(script_items());
        const bool endless = script_ == "endless";
        return pulled_stream<StreamingChoice>(
            [items = std::move(items), endless,
             next = std::size_t{0}]() mutable -> std::optional<Result<StreamingChoice>> {
                if (endless) {
                    return StreamingChoice{StreamingChoice::Text{"x"}};
                }
                if (next == items.size()) {
                    return std::nullopt;
                }
                return std::move(items[next++]);
            });
    }

    Result<TextStream> translate_stream(Language /*from*/, Language /*to*/,
                                        std::string text) override {
        if (script_ == "runaway" && text.find(RUNAWAY_WORD) != std::string::npos) {
            return pulled_stream<std::string>(
                [step = 0]() mutable -> std::optional<Result<std::string>> {
                    if (step++ == 0) {
                        return std::string("x");
                    }
                    if (step == 2) {
                        return fail(CompletionError(CompletionError::Kind::LengthLimit));
                    }
                    return std::nullopt;
                });
        }
        std::vector<std::string> pieces = {text.substr(0, 1), text.substr(1)};
        return pulled_stream<std::string>(
            [pieces = std::move(pieces),
             next = std::size_t{0}]() mutable -> std::optional<Result<std::string>> {
                if (next == pieces.size()) {
                    return std::nullopt;
                }
                return pieces[next++];
            });
    }

    Result<void> close() override { return {}; }

    Result<std::string> template_model_name() override { return template_model_name_; }
    Result<std::uint64_t> max_context_length() override { return 4096; }
    Result<std::optional<std::uint64_t>> token_length(std::string_view text) override {
        return text.size();
    }
    Result<std::optional<std::uint64_t>> token_length_with_message(
        std::span<const Message> messages, std::string_view system_prompt,
        bool /*think*/) override {
        return messages.size() + system_prompt.size();
    }

  private:
    static ChoiceStream runaway_stream(const CompletionRequest& request) {
        const std::string text = user_text(request);
        std::vector<StreamingChoice> items;
        if (text.find(RUNAWAY_WORD) != std::string::npos) {
            const std::uint32_t bound =
                request.parameter.value_or(LLMParameters{}).max_new_tokens.value_or(1);
            items.assign(bound, StreamingChoice{StreamingChoice::Text{"x"}});
            items.push_back(
                StreamingChoice{StreamingChoice::Finished{CompletionFinishReason::Length}});
        } else {
            std::string_view answer = text;
            if (const std::size_t blank = answer.rfind("\n\n"); blank != std::string_view::npos) {
                answer.remove_prefix(blank + 2);
            }
            while (answer.ends_with('\n')) {
                answer.remove_suffix(1);
            }
            items.push_back(StreamingChoice{StreamingChoice::Text{std::string(answer) + "。"}});
            items.push_back(
                StreamingChoice{StreamingChoice::Finished{CompletionFinishReason::Stop}});
        }
        return pulled_stream<StreamingChoice>(
            [items = std::move(items),
             next = std::size_t{0}]() mutable -> std::optional<Result<StreamingChoice>> {
                if (next == items.size()) {
                    return std::nullopt;
                }
                return std::move(items[next++]);
            });
    }

    // "a", then the finish once the test has made the file "gate" in the socket folder.
    static ChoiceStream gated_stream() {
        return pulled_stream<StreamingChoice>(
            [step = 0]() mutable -> std::optional<Result<StreamingChoice>> {
                switch (step++) {
                    case 0:
                        return StreamingChoice{StreamingChoice::Text{"a"}};
                    case 1: {
                        const std::filesystem::path folder(std::getenv("XDG_RUNTIME_DIR"));
                        testing::wait_in_folder(
                            folder, [&] { return std::filesystem::exists(folder / "gate"); });
                        return StreamingChoice{StreamingChoice::Finished{}};
                    }
                    default:
                        return std::nullopt;
                }
            });
    }

    Result<std::vector<Result<StreamingChoice>>> script_items() const {
        auto text = [](const char* piece) { return StreamingChoice{StreamingChoice::Text{piece}}; };
        auto finished = [](CompletionFinishReason reason) {
            return StreamingChoice{StreamingChoice::Finished{reason}};
        };
        auto decode_error = [](int code) -> Result<StreamingChoice> {
            return fail(llama::LlamaCppError(llama::LlamaCppError::Kind::Decode, code));
        };
        if (script_ == "texts" || script_ == "endless") {
            return std::vector<Result<StreamingChoice>>{text("a"), text("b"),
                                                        finished(CompletionFinishReason::Stop)};
        }
        if (script_ == "no-finish") {
            return std::vector<Result<StreamingChoice>>{text("a"), text("b")};
        }
        if (script_ == "tool-call") {
            ToolCall call = RZ_TRY(
                from_json_text<ToolCall>(R"({"id":"c1","name":"lookup","arguments":{"q":"x"}})"));
            return std::vector<Result<StreamingChoice>>{
                StreamingChoice{StreamingChoice::ToolCall{std::move(call)}},
                finished(CompletionFinishReason::ToolCall)};
        }
        if (script_ == "decode-error") {
            return std::vector<Result<StreamingChoice>>{text("a"), decode_error(-2)};
        }
        if (script_ == "error-mid-stream") {
            return std::vector<Result<StreamingChoice>>{
                text("a"), fail(EngineError::not_available("the scripted model"))};
        }
        return fail(EngineError::invalid_parameter("unknown script " + script_));
    }

    std::string script_;
    std::string template_model_name_;
};

LLMFactory test_factory() {
    return [real = llama_cpp_llm_factory()](
               LlamaCppConfig config, rt::WatchSender<LLMState> state,
               std::string template_model_name) -> Result<std::unique_ptr<LLMImpl>> {
        if (config.model_path.extension() == ".gguf") {
            return real(std::move(config), std::move(state), std::move(template_model_name));
        }
        const std::string script = config.model_path.filename().string();
        if (script == "fail") {
            return fail(EngineError::not_found("the scripted model"));
        }
        state.send(LLMState::Ready);
        return std::make_unique<ScriptedLLM>(script, std::move(template_model_name));
    };
}

// The first line of a /proc file.
std::string first_line_of(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

// The names of the threads the runtime started that still run: every thread of the process but
// those that carry the program's own name (the calling one, and those the libraries start, such
// as OpenMP's pool), and the idle threads of the blocking pool, which wait on a pool that is
// never destroyed.
std::string runtime_threads() {
    const std::string program = first_line_of("/proc/self/comm");
    std::string names;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        const std::string name = first_line_of(entry.path() / "comm");
        if (name != program && name != "rz-blocking") {
            names += names.empty() ? name : " " + name;
        }
    }
    return names;
}

// Keeps the process to one of the processors it may run on, chosen by its id so that workers
// started together spread out. Every thread started later inherits it, and llama.cpp then
// decodes on one thread: a tiny model's operations take microseconds, and on a loaded machine
// more threads only wait at each operation's barrier for peers the scheduler has put aside.
void keep_to_one_processor() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof(allowed), &allowed) != 0 || CPU_COUNT(&allowed) <= 1) {
        return;
    }
    int left = ::getpid() % CPU_COUNT(&allowed);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &allowed) && left-- == 0) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            (void)::sched_setaffinity(0, sizeof(one), &one);
            return;
        }
    }
}

ServerTaskOptions options_from_env() {
    ServerTaskOptions options;
    options.server.create_llm = test_factory();
    return options;
}

}  // namespace
}  // namespace razuvod::engine::llm::process

int main() {
    // A thread that does not block the shutdown signals, started before the worker prepares them,
    // as a library that starts threads when it loads does (OpenBLAS's pool).
    if (std::getenv("RAZUVOD_TEST_THREAD_BEFORE_MAIN") != nullptr) {
        std::thread([] { ::pause(); }).detach();
    }
    if (std::getenv("RAZUVOD_TEST_ONE_PROCESSOR") != nullptr) {
        razuvod::engine::llm::process::keep_to_one_processor();
    }
    auto ran = razuvod::engine::llm::process::maybe_run_server_process(
        razuvod::engine::llm::process::options_from_env());
    if (!ran) {
        std::fprintf(stderr, "failed to start llm process server: %s\n",
                     ran.error().debug_string().c_str());
        return 1;
    }
    if (std::getenv("RAZUVOD_TEST_THREADS_AT_EXIT") != nullptr) {
        std::printf("threads at exit: [%s]\n",
                    razuvod::engine::llm::process::runtime_threads().c_str());
    }
    return 0;
}
