/*
 * Checks the routing of library messages in two stages. Table tests cover the pure functions that
 * choose the level and clean the text, including null, empty and ill-formed input. The tests with
 * a fixture then call the route functions and compare the captured events, which shows the order
 * of filtering, cleaning and emitting as a whole. The last one goes through the callback installed
 * in ggml.
 */
#include "ggml/log_routing.hpp"

#include <ggml.h>
#include <gtest/gtest.h>

#include "log/testing/log_capture.hpp"

namespace razuvod::ggml {
namespace {

using log::Level;
using log::testing::CapturedEvent;

// The CONT row is the only one whose two levels differ. 42 and -1 stand for numbers outside ggml's
// list, which must fall back to trace and not fail.
TEST(LogRoutingTest, LevelsOfGgmlAndLlamaDifferOnlyForContinuations) {
    const struct {
        int ggml_level;
        Level ggml;
        Level llama;
    } cases[] = {
        {GGML_LOG_LEVEL_NONE, Level::Trace, Level::Trace},
        {GGML_LOG_LEVEL_DEBUG, Level::Debug, Level::Debug},
        {GGML_LOG_LEVEL_INFO, Level::Info, Level::Info},
        {GGML_LOG_LEVEL_WARN, Level::Warn, Level::Warn},
        {GGML_LOG_LEVEL_ERROR, Level::Error, Level::Error},
        {GGML_LOG_LEVEL_CONT, Level::Trace, Level::Debug},
        {42, Level::Trace, Level::Trace},
        {-1, Level::Trace, Level::Trace},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ggml_message_level(c.ggml_level), c.ggml) << c.ggml_level;
        EXPECT_EQ(llama_message_level(c.ggml_level), c.llama) << c.ggml_level;
    }
}

// A space or carriage return before the line feeds survives, as do line feeds inside the text. In
// "bad \xC3\n" the byte C3 opens a two-byte character that the line feed cannot complete, so C3
// alone is replaced and the line feed is still found and removed.
TEST(LogRoutingTest, GgmlMessagesLoseOnlyTrailingLineFeeds) {
    const struct {
        const char* text;
        std::string_view message;
    } cases[] = {
        {"loaded\n\n", "loaded"},
        {"loaded\r\n", "loaded\r"},
        {"loaded \n", "loaded "},
        {"\n\n", ""},
        {nullptr, ""},
        {"a\nb", "a\nb"},
        {"bad \xC3\n", "bad \xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ggml_message_text(c.text), c.message) << (c.text ? c.text : "(null)");
    }
}

// Text made up of white space alone gives nothing, not an empty string, which is how the router
// knows to emit no event. White space at the start is kept.
TEST(LogRoutingTest, LlamaMessagesLoseAllTrailingWhiteSpace) {
    const struct {
        const char* text;
        std::optional<std::string> message;
    } cases[] = {
        {"loaded \n", "loaded"},
        {"loaded\r\n", "loaded"},
        {"  \n \n", std::nullopt},
        {"", std::nullopt},
        {nullptr, std::nullopt},
        {" lead kept\t", " lead kept"},
        // U+3000 IDEOGRAPHIC SPACE and U+00A0 NO-BREAK SPACE are white space too.
        {"読み込み\xE3\x80\x80\xC2\xA0", "読み込み"},
        {"bad \xC3", "bad \xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(llama_message_text(c.text), c.message) << (c.text ? c.text : "(null)");
    }
}

// Captures the emitted events for comparison, in the order of the calls.
class LogRoutingEventsTest : public log::testing::LogCaptureTest {};

// Five calls give four events. A lone line feed from ggml is still logged, as an empty message,
// while the blank llama.cpp warning is dropped.
TEST_F(LogRoutingEventsTest, EachCallIsOneEventUnderItsLibrarysTarget) {
    route_ggml_log(GGML_LOG_LEVEL_INFO, "first\n");
    route_ggml_log(GGML_LOG_LEVEL_CONT, "\n");
    route_llama_log(LLAMA_LOG_TARGET, GGML_LOG_LEVEL_CONT, "piece\n");
    route_llama_log(LLAMA_LOG_TARGET, GGML_LOG_LEVEL_WARN, " \n");
    route_llama_log("whisper.cpp", GGML_LOG_LEVEL_ERROR, "failed\n");

    EXPECT_EQ(events(), (std::vector<CapturedEvent>{
                            {Level::Info, "ggml", "first"},
                            {Level::Trace, "ggml", ""},
                            {Level::Debug, "llama.cpp", "piece"},
                            {Level::Error, "whisper.cpp", "failed"},
                        }));
}

TEST_F(LogRoutingEventsTest, MessagesBelowTheFilterAreNotEmitted) {
    // With the filter at Info, both CONT messages are held back, though at different levels: trace
    // for ggml and debug for llama.cpp.
    log::set_filter(log::Filter(log::LevelFilter::Info));
    route_ggml_log(GGML_LOG_LEVEL_DEBUG, "quiet");
    route_ggml_log(GGML_LOG_LEVEL_CONT, "quiet");
    route_llama_log(LLAMA_LOG_TARGET, GGML_LOG_LEVEL_CONT, "quiet");
    route_llama_log(LLAMA_LOG_TARGET, GGML_LOG_LEVEL_WARN, "loud");
    EXPECT_EQ(events(), (std::vector<CapturedEvent>{{Level::Warn, "llama.cpp", "loud"}}));
}

TEST_F(LogRoutingEventsTest, RegisteredCallbackCarriesGgmlsMessages) {
    register_tracing_log();
    ggml_log_callback callback = nullptr;
    void* user_data = nullptr;
    // Reads back the installed callback and calls it directly, so the test does not depend on ggml
    // having something to log.
    ggml_log_get(&callback, &user_data);
    ASSERT_NE(callback, nullptr);
    callback(GGML_LOG_LEVEL_WARN, "low memory\n", user_data);
    EXPECT_EQ(events(), (std::vector<CapturedEvent>{{Level::Warn, "ggml", "low memory"}}));
}

}  // namespace
}  // namespace razuvod::ggml
