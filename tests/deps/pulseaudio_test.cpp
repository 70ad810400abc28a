// A client connects to the PulseAudio server that the test script starts and sees its null sink.
#include <pulse/pulseaudio.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Connects to a PulseAudio server, asks for its sinks and looks for the one named "razuvod_null".
// The client API is asynchronous: the test itself turns the main loop, first until the context is
// ready or has failed, then until the sink callback reports the end of the list. This struct
// carries the names and the end mark from that callback back to the waiting loop.
struct SinkList {
    std::vector<std::string> names;
    bool done = false;
};

TEST(PulseAudio, ServerAcceptsAClientAndListsTheNullSink) {
    if (!std::getenv("PULSE_SERVER"))
        GTEST_SKIP() << "no PulseAudio server (run scripts/test.sh)";
    pa_mainloop* loop = pa_mainloop_new();
    ASSERT_NE(loop, nullptr);
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "razuvod-test");
    // Success here means only that connecting has begun. A null server name lets the library take
    // the address from its settings, including PULSE_SERVER, and the flag stops it from starting a
    // server of its own.
    ASSERT_EQ(pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr), 0)
        << pa_strerror(pa_context_errno(context));

    pa_context_state_t state = pa_context_get_state(context);
    // The second condition ends the wait when the connection fails or terminates, a state that
    // would never become ready.
    while (state != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(state)) {
        // The argument 1 makes the call block until there is an event, so the loop does not spin.
        ASSERT_GE(pa_mainloop_iterate(loop, 1, nullptr), 0);
        state = pa_context_get_state(context);
    }
    ASSERT_EQ(state, PA_CONTEXT_READY) << pa_strerror(pa_context_errno(context));

    SinkList sinks;
    pa_operation* op = pa_context_get_sink_info_list(
        context,
        [](pa_context*, const pa_sink_info* info, int eol, void* user) {
            auto* list = static_cast<SinkList*>(user);
            // The closing call has a nonzero eol and no sink data, so info is read only in the
            // other branch.
            if (eol) {
                list->done = true;
            } else {
                // The name is copied because info is valid only during the callback.
                list->names.emplace_back(info->name);
            }
        },
        &sinks);
    ASSERT_NE(op, nullptr);
    while (!sinks.done)
        ASSERT_GE(pa_mainloop_iterate(loop, 1, nullptr), 0);
    pa_operation_unref(op);
    EXPECT_NE(std::find(sinks.names.begin(), sinks.names.end(), "razuvod_null"), sinks.names.end());

    pa_context_disconnect(context);
    // The context uses the loop's API, so it is released before the loop is freed.
    pa_context_unref(context);
    pa_mainloop_free(loop);
}

}  // namespace
