#pragma once

// The test process's own child processes, as /proc lists them: how a test finds the LLM worker
// it started, to kill it.

#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace razuvod::test_support {

// The live (not yet reaped or zombie) child processes of this process.
inline std::vector<pid_t> child_processes() {
    std::vector<pid_t> children;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream in(entry.path() / "stat");
        const std::string stat((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        // "pid (comm) state ppid ...", where comm may hold spaces.
        const auto after_comm = stat.rfind(')');
        if (after_comm == std::string::npos) {
            continue;
        }
        std::istringstream fields(stat.substr(after_comm + 1));
        char state = 0;
        pid_t parent = 0;
        fields >> state >> parent;
        if (parent == ::getpid() && state != 'Z') {
            children.push_back(std::stoi(name));
        }
    }
    return children;
}

}  // namespace razuvod::test_support
