#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <vector>

#include "llm/process/local_stream.hpp"

namespace razuvod::engine::llm::process::testing {

// A connected pair of local streams, as an accepted and a connecting end would be.
struct StreamPair {
    static StreamPair make() {
        std::array<int, 2> fds{};
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds.data()), 0);
        return StreamPair{LocalStream(fds[0]), LocalStream(fds[1])};
    }

    LocalStream reader;
    LocalStream writer;
};

// Writes raw bytes to the peer, one write per call.
inline void send_raw(const LocalStream& stream, const std::vector<std::uint8_t>& bytes) {
    ASSERT_EQ(::write(stream.fd(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

}  // namespace razuvod::engine::llm::process::testing
