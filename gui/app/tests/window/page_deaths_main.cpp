// The application with the plugin-calls page, whose page process is killed each time the page
// has loaded (the page asks for its calls with a cancel event then); the names of the page
// process's threads are logged before it is killed. Its dialogs log each
// question and answer from RAZUVOD_TEST_DIALOG_ANSWERS, a comma-separated list of "quit" and
// "again" (OK and Cancel); a question beyond the list is answered "quit".

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "log/log.hpp"
#include "shell/dialogs.hpp"
#include "window/run.hpp"
#include "window/window_shell.hpp"

namespace {

namespace fs = std::filesystem;
using razuvod::app::shell::DialogProvider;
using razuvod::app::shell::FileDialogRequest;
using razuvod::app::shell::MessageDialogRequest;

class LoggedAnswers final : public DialogProvider {
  public:
    explicit LoggedAnswers(std::string_view answers) {
        while (!answers.empty()) {
            const std::size_t end = std::min(answers.find(','), answers.size());
            quit_.push_back(answers.substr(0, end) == "quit");
            answers.remove_prefix(std::min(end + 1, answers.size()));
        }
    }

    bool show_message(const MessageDialogRequest& request) override {
        RZ_INFO("page_deaths", "dialog: {} [{} / {}]", request.message,
                request.ok_label.value_or("OK"), request.cancel_label.value_or("Cancel"));
        const bool quit = quit_.empty() || quit_.front();
        if (!quit_.empty())
            quit_.pop_front();
        return quit;
    }

    std::vector<fs::path> choose_files(const FileDialogRequest&) override { return {}; }

  private:
    std::deque<bool> quit_;
};

// The names of the threads of process `pid`, in order, each once.
std::string thread_names(const fs::path& process) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& task : fs::directory_iterator(process / "task", ignored)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    std::string joined;
    for (const auto& name : names)
        joined += (joined.empty() ? "" : ",") + name;
    return joined;
}

// Kills this program's page processes.
void kill_page_processes() {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const std::size_t close = line.rfind(')');
        if (close == std::string::npos || line.find("(WebKitWebProces") == std::string::npos)
            continue;
        char state = 0;
        int parent = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) == 2 &&
            parent == ::getpid()) {
            RZ_INFO("page_deaths", "page threads: {}", thread_names(entry.path()));
            ::kill(std::stoi(name), SIGKILL);
        }
    }
}

}  // namespace

int main() {
    return razuvod::app::shell::run([](razuvod::app::shell::WindowShell& shell) {
        const char* answers = std::getenv("RAZUVOD_TEST_DIALOG_ANSWERS");
        shell.set_dialog_provider(
            std::make_unique<LoggedAnswers>(answers != nullptr ? answers : ""));
        shell.host().event_sink().listen_cancel_download([] { kill_page_processes(); });
    });
}
