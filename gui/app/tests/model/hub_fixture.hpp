#pragma once

// A model hub on 127.0.0.1 for the tests (cpp-httplib), and catalogue entries that point at it.

#include <httplib.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "models/catalogue.hpp"

namespace razuvod::app::model::testing {

inline constexpr std::string_view FIXTURE_REPO = "fixture/models";
inline constexpr std::string_view FIXTURE_REVISION = "0123456789abcdef0123456789abcdef01234567";

// The path the hub serves an entry's remote file under.
inline std::string hub_path(std::string_view filename) {
    return "/" + std::string(FIXTURE_REPO) + "/resolve/" + std::string(FIXTURE_REVISION) + "/" +
           std::string(filename);
}

// An entry of both machines; `size` is the catalogue's size of its one file.
inline models::HfHubFile fixture_entry(std::string filename, std::string local_name,
                                       std::optional<std::uint64_t> size = std::nullopt,
                                       std::optional<std::string> hash = std::nullopt) {
    models::HfHubFile entry;
    entry.file_hashes.push_back({local_name, std::move(hash), size});
    entry.repo = std::string(FIXTURE_REPO);
    entry.revision = std::string(FIXTURE_REVISION);
    entry.filename = std::move(filename);
    entry.local_name = std::move(local_name);
    entry.for_x86_64 = true;
    entry.for_aarch64 = true;
    return entry;
}

// A server listening on a free port of 127.0.0.1 while it lives; routes are added before
// start().
class Hub {
  public:
    Hub() = default;
    Hub(const Hub&) = delete;
    Hub& operator=(const Hub&) = delete;
    ~Hub() {
        server.stop();
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    void start() {
        port_ = server.bind_to_any_port("127.0.0.1");
        if (port_ <= 0) {
            throw std::runtime_error("cannot bind the test hub");
        }
        thread_ = std::thread([this] { server.listen_after_bind(); });
        // A stop() before the server runs would be lost and the thread never end.
        while (!server.is_running()) {
            std::this_thread::yield();
        }
    }

    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    httplib::Server server;

  private:
    int port_ = 0;
    std::thread thread_;
};

}  // namespace razuvod::app::model::testing
