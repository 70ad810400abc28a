// A stand-in for the LLM worker that speaks its frames and messages and behaves as the test
// asks, so the client's supervision and failure paths can be driven without a model.
//
// RZ_FAKE_WORKER_MODE: "exit" (writes a line to standard error, exits with status 3),
// "silent" (listens but never answers), anything else serves.
// RZ_FAKE_WORKER_JOURNAL: a file that gets one line per event ("start <pid> fds <list>",
// the name of each request, "cancel", "bye" when it leaves after Shutdown).
//
// While serving, the prompt text of GetPromptTokenLength and the system prompt of StreamPrompt
// choose the answer: "fatal" (an error with code -2), "error" (an error without code), "hang"
// (no answer, ever), "close" (the connection closed unanswered), "crash" (two text events,
// then SIGKILL), "wait" (one text event, then a wait for the cancel request); anything else is
// answered normally.
//
// Whatever it is doing, it ends once the client that started it has gone, as the real worker
// does: a test killed mid-way leaves no worker behind.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "llm/process/frame.hpp"
#include "llm/process/local_socket.hpp"
#include "llm/process/messages/process_request.hpp"
#include "llm/process/messages/process_response.hpp"
#include "llm/process/server/parent_watch.hpp"
#include "runtime/select.hpp"

namespace {

using namespace razuvod::engine;
using namespace razuvod::engine::llm;
using namespace razuvod::engine::llm::process;

void journal(const std::string& line) {
    const char* path = std::getenv("RZ_FAKE_WORKER_JOURNAL");
    if (path == nullptr) {
        return;
    }
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        return;
    }
    const std::string text = line + "\n";
    (void)!::write(fd, text.data(), text.size());
    ::close(fd);
}

// The descriptors open at start, before this program opens any.
std::string open_descriptors() {
    std::string list;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) {
        return "?";
    }
    const int own = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own) {
            continue;
        }
        list += list.empty() ? "" : ",";
        list += entry->d_name;
    }
    ::closedir(dir);
    return list;
}

[[noreturn]] void hang() {
    for (;;) {
        ::pause();
    }
}

template <class T>
void reply(LocalStream& stream, LLMProcessResponse<T> response) {
    (void)write_binary_to_stream(stream, response, REPLY_FRAME_CAP, RESPONSE_TOO_LARGE);
}

template <class T>
void reply_ok(LocalStream& stream, T value) {
    reply(stream, LLMProcessResponse<T>{std::move(value)});
}

// Answers the script word with an error, or says it has nothing to do with it.
template <class T>
bool scripted_failure(LocalStream& stream, std::string_view word) {
    if (word == "fatal") {
        reply(stream, LLMProcessResponse<T>{
                          LLMProcessErrorReply{"decode failed", "decode failed: -2", -2}});
    } else if (word == "error") {
        reply(stream, LLMProcessResponse<T>{
                          LLMProcessErrorReply{"bad prompt", "bad prompt (full)", std::nullopt}});
    } else if (word == "hang") {
        hang();
    } else if (word != "close") {
        return false;
    }
    return true;
}

void send_event(LocalStream& stream, LLMStreamEvent event) {
    reply_ok(stream, std::move(event));
}

void stream_prompt(LocalStream& stream, const LLMProcessRequest::StreamPrompt& request) {
    const std::string word = request.request.system_prompt.value_or("");
    if (scripted_failure<LLMStreamEvent>(stream, word)) {
        return;
    }
    if (word == "crash") {
        send_event(stream, {StreamingChoice::Text{"one"}});
        send_event(stream, {StreamingChoice::Text{"two"}});
        ::raise(SIGKILL);
    }
    if (word == "wait") {
        auto listener = LocalListener::bind(*service_name_as_name(request.cancel_service_name));
        send_event(stream, {StreamingChoice::Text{"one"}});
        for (;;) {
            auto cancel = listener->accept();
            if (cancel &&
                read_binary_from_stream<LLMStreamCancelRequest>(*cancel, CANCEL_FRAME_CAP)) {
                journal("cancel");
                return;
            }
        }
    }
    send_event(stream, {StreamingChoice::Text{"hello"}});
    send_event(stream, {StreamingChoice::Reasoning{std::nullopt, "hidden"}});
    send_event(stream, {StreamingChoice::Text{" world"}});
    send_event(stream, {StreamingChoice::Finished{CompletionFinishReason::Stop}});
}

// Serves one connection; false once asked to shut down.
bool serve(LocalStream& stream) {
    auto request = read_binary_from_stream<LLMProcessRequest>(stream, REQUEST_FRAME_CAP);
    if (!request) {
        return true;
    }
    journal(std::string(request->name()));
    return std::visit(
        [&stream](const auto& value) {
            using R = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<R, LLMProcessRequest::Shutdown>) {
                reply_ok(stream, Unit{});
                return false;
            } else if constexpr (std::is_same_v<R, LLMProcessRequest::GetPromptTokenLength>) {
                if (!scripted_failure<std::optional<std::uint64_t>>(stream, value.text)) {
                    reply_ok(stream, std::optional<std::uint64_t>(value.text.size()));
                }
            } else if constexpr (std::is_same_v<R, LLMProcessRequest::GetMaxContextLength>) {
                reply_ok(stream, std::uint64_t{4096});
            } else if constexpr (std::is_same_v<R, LLMProcessRequest::GetTemplateModelName>) {
                reply_ok(stream, std::string("scripted"));
            } else if constexpr (std::is_same_v<R, LLMProcessRequest::StreamPrompt>) {
                stream_prompt(stream, value);
            } else if constexpr (std::is_same_v<R, LLMProcessRequest::TranslateStream>) {
                send_event(stream, {StreamingChoice::Text{"hola"}});
                send_event(stream, {StreamingChoice::Reasoning{std::nullopt, "hidden"}});
                send_event(stream, {StreamingChoice::Finished{CompletionFinishReason::Stop}});
            } else {
                reply_ok(stream, Unit{});
            }
            return true;
        },
        request->value);
}

// Exits at once when the client process ends, also while the serving blocks or hangs.
void exit_with_the_client() {
    std::thread([] {
        const ParentWatch client(client_pid_from_env());
        (void)razuvod::rt::select_biased({client.when_gone()});
        std::_Exit(0);
    }).detach();
}

}  // namespace

int main() {
    journal("start " + std::to_string(::getpid()) + " fds " + open_descriptors());
    exit_with_the_client();
    const std::string mode =
        std::getenv("RZ_FAKE_WORKER_MODE") != nullptr ? std::getenv("RZ_FAKE_WORKER_MODE") : "";
    if (mode == "exit") {
        std::fputs("scripted worker gave up\n", stderr);
        return 3;
    }
    const char* service = std::getenv("RAZUVOD_LLM_PROCESS_SERVICE_NAME");
    auto path = service_name_as_name(service != nullptr ? service : "");
    if (!path) {
        return 2;
    }
    auto listener = LocalListener::bind(*path);
    if (!listener) {
        return 2;
    }
    for (;;) {
        auto stream = listener->accept();
        if (!stream) {
            continue;
        }
        if (mode == "silent") {
            // Keeps the connection open without answering.
            static std::vector<LocalStream> held;
            held.push_back(std::move(*stream));
            continue;
        }
        if (!serve(*stream)) {
            journal("bye");
            return 0;
        }
    }
}
