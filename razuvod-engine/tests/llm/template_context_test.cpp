// The common variables of the prompt templates.

#include "llm/template_context.hpp"

#include <gtest/gtest.h>

#include "json/tree.hpp"
#include "llm/jinja/template.hpp"

namespace razuvod::engine::llm {
namespace {

// 09:05:07 on 3 February 2026, counting the readings.
LocalClock morning_of_3_february(int& readings) {
    // The counter is captured by reference, so it must outlive the returned clock.
    return [&readings] {
        ++readings;
        std::tm time{};
        // std::tm counts years from 1900 and months from 0, so month 1 is February.
        time.tm_year = 2026 - 1900;
        time.tm_mon = 1;
        time.tm_mday = 3;
        time.tm_hour = 9;
        time.tm_min = 5;
        time.tm_sec = 7;
        return time;
    };
}

TEST(TemplateContext, DateAndTimeComeFromOneReading) {
    int readings = 0;
    const json::Tree context = build_common_ctx("本文", "前の文", morning_of_3_february(readings));
    // Two readings could fall on either side of midnight and pair one day's date with the next
    // day's time.
    EXPECT_EQ(readings, 1);
    EXPECT_EQ(context,
              json::Tree({{"text", "本文"},
                          {"prev_sentence", "前の文"},
                          {"app", {{"version", "1.4.0"}}},
                          {"now", {{"local_ymd", "2026-02-03"}, {"local_hms", "09:05:07"}}}}));
}

TEST(TemplateContext, AbsentTextsAreEmptyNotUndefined) {
    int readings = 0;
    const json::Tree context =
        build_common_ctx(std::nullopt, std::nullopt, morning_of_3_february(readings));
    // An empty text is false in a condition, so the exclamation mark is left out; the brackets
    // make the empty values visible.
    auto rendered = jinja::render_template(
        "[{{ text }}][{{ prev_sentence }}]{% if text %}!{% endif %}"
        "{{ app.version }} {{ now.local_ymd }} {{now.local_hms}}",
        context);
    ASSERT_TRUE(rendered.has_value()) << rendered.error().to_string();
    EXPECT_EQ(*rendered, "[][]1.4.0 2026-02-03 09:05:07");
}

}  // namespace
}  // namespace razuvod::engine::llm
