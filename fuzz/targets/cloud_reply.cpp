// The cloud recogniser's reply reader on a reply body from the network. The first byte picks a
// successful or a failed reply and the audio's duration.
#include <chrono>

#include "fuzz_support.hpp"
#include "services/cloud/transcription_reply.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view body = razuvod::fuzz::as_text(data + 1, size - 1);
    if (data[0] & 1) {
        (void)razuvod::engine::read_error_reply(body);
    } else {
        (void)razuvod::engine::read_success_reply(body, std::chrono::seconds(data[0]));
    }
    return 0;
}
