/*
 * Spawns the scripted worker as a child process and talks to it over its local socket. The
 * constructor builds the child's environment and starts it; a test then waits for the worker's log
 * to show that it listens, connects, writes request frames and decodes the reply frames. The waits
 * learn of the worker's progress only from the log file in the runtime folder. Connecting has to
 * follow the wait for serving, as a spawned worker need not be listening yet.
 */
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "llm/process/frame.hpp"
#include "llm/process/local_socket.hpp"
#include "llm/process/messages/process_request.hpp"
#include "llm/process/messages/process_response.hpp"
#include "folder_watch.hpp"

extern char** environ;

namespace razuvod::engine::llm::process::testing {

using Bytes = std::vector<std::uint8_t>;

// The scripted worker program started as a child, its sockets in `runtime_dir`, its standard
// output and error in "worker.log" there.
class WorkerProcess {
  public:
    // Returns once the child is spawned. Entries of `extra_env` are applied last, so they win over
    // both the inherited values and those set here.
    WorkerProcess(const std::filesystem::path& runtime_dir, std::string service,
                  std::map<std::string, std::string> extra_env = {})
        : runtime_dir_(runtime_dir), service_(std::move(service)) {
        std::map<std::string, std::string> env;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text(*entry);
            // Splits at the first '=' only: "A=b=c" gives the name "A" and the value "b=c".
            // Without one, the whole entry is the name and its value is empty.
            const auto equals = text.find('=');
            env[text.substr(0, equals)] =
                equals == std::string::npos ? "" : text.substr(equals + 1);
        }
        // The test process may carry these itself, and the worker must not inherit them;
        // `extra_env` can still set them.
        env.erase("RAZUVOD_LLM_PROCESS_LOG_SERVICE_NAME");
        env.erase("RAZUVOD_LLM_PROCESS_CLIENT_PID");
        env["RAZUVOD_LLM_PROCESS_SERVER"] = "";
        env["RAZUVOD_LLM_PROCESS_SERVICE_NAME"] = service_;
        env["XDG_RUNTIME_DIR"] = runtime_dir.string();
        env["NO_COLOR"] = "1";
        for (auto& [name, value] : extra_env) {
            env[name] = value;
        }
        // All the strings are stored before any pointer is taken: a growing vector moves its
        // strings, which would leave earlier pointers dangling.
        std::vector<std::string> texts;
        for (const auto& [name, value] : env) {
            texts.push_back(name + "=" + value);
        }
        std::vector<char*> envp;
        for (std::string& text : texts) {
            envp.push_back(text.data());
        }
        // The null pointer marks the end of the environment for posix_spawn.
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string log = log_path().string();
        // Truncating drops the output of an earlier worker in the same folder, which a wait could
        // otherwise take for this one's.
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        // Has to come after the open, so that descriptor 2 copies the log and not the test's own
        // output. Both then share one file offset and do not overwrite each other.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        std::string program = RAZUVOD_SCRIPTED_WORKER;
        char* argv[] = {program.data(), nullptr};
        const int spawned =
            ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        // posix_spawn returns the error number itself, so zero is the only success.
        EXPECT_EQ(spawned, 0);
    }

    // An empty exit code means the child was not reaped yet. Once it was, its process id may
    // belong to another process and must not be signalled.
    ~WorkerProcess() {
        if (!exit_code_) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }

    pid_t pid() const { return pid_; }
    std::filesystem::path log_path() const { return runtime_dir_ / "worker.log"; }
    std::filesystem::path socket_path() const {
        return runtime_dir_ / "razuvod" / (service_ + ".sock");
    }
    // Reads the file from the start on each call, so the result is what the worker has written so
    // far, and empty while there is no log.
    std::string output() const {
        std::ifstream file(log_path());
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    // Waits until the worker listens on its socket (it logs so once it does); gives up after 20 s
    // without a sign, so a broken worker fails the test instead of hanging it.
    void wait_until_serving() const {
        if (!wait_in_folder(runtime_dir_, [&] { return holds(SERVING, 1); }, LIMIT)) {
            ADD_FAILURE() << "the worker never served: " << output();
        }
    }

    // Waits until the worker's output holds `text` `count` times; gives up after 20 s.
    void wait_for_output(std::string_view text, std::size_t count = 1) const {
        // The count covers the whole log, not just what follows this call: to wait for a second
        // occurrence after a first was seen, pass 2.
        if (!wait_in_folder(runtime_dir_, [&] { return holds(text, count); }, LIMIT)) {
            ADD_FAILURE() << "no \"" << text << "\" in: " << output();
        }
    }

    // Waits for the worker to end and gives its exit code (-1 when a signal ended it).
    int wait_for_exit() {
        // Blocks without a time limit, and works once per worker, since a reaped child cannot be
        // waited for again.
        int status = 0;
        EXPECT_EQ(::waitpid(pid_, &status, 0), pid_);
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return *exit_code_;
    }

    LocalStream connect() const {
        auto stream = connect_local(socket_path());
        EXPECT_TRUE(stream) << stream.error().debug_string();
        return std::move(*stream);
    }

  private:
    // Has to match the worker's log message word for word, or `wait_until_serving` runs into its
    // limit.
    static constexpr std::string_view SERVING = "LLM Process Server started. Waiting for requests...";
    static constexpr std::chrono::milliseconds LIMIT{20'000};

    // Whether the output holds `text` at least `count` times.
    bool holds(std::string_view text, std::size_t count) const {
        const std::string all = output();
        std::size_t found = 0;
        // Moves on by one character, so overlapping matches count: "aa" is found twice in "aaa".
        for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) {
            ++found;
        }
        return found >= count;
    }

    std::filesystem::path runtime_dir_;
    std::string service_;
    pid_t pid_ = -1;
    // Set by `wait_for_exit` alone; tells the destructor whether the child still has to be killed
    // and reaped.
    std::optional<int> exit_code_;
};

// Reads frames until the worker closes the connection.
inline std::vector<Bytes> read_all_frames(LocalStream& stream) {
    std::vector<Bytes> frames;
    for (;;) {
        auto frame = read_frame(stream, REPLY_FRAME_CAP);
        // Any failed read ends the loop, and the frames read before it are returned.
        if (!frame) {
            return frames;
        }
        frames.push_back(std::move(*frame));
    }
}

inline void send_request(LocalStream& stream, const LLMProcessRequest& request) {
    // A failed assertion leaves only this function; the calling test runs on.
    ASSERT_TRUE(write_binary_to_stream(stream, request, REQUEST_FRAME_CAP, REQUEST_TOO_LARGE));
}

// The frame does not choose its type here: the caller names the T that the request is answered
// with.
template <class T>
LLMProcessResponse<T> decode_frame(const Bytes& frame) {
    bare::Reader reader(frame);
    auto response = LLMProcessResponse<T>::decode(reader);
    EXPECT_TRUE(response) << response.error().debug_string();
    return std::move(*response);
}

}  // namespace razuvod::engine::llm::process::testing
