/*
 * Keeps the transcriber's backlog arithmetic and gives the state its JSON shape. One constant
 * record form drives both the written value and the type description, so the two agree on the
 * fields and their order.
 */
#include "services/front/transcriber_state.hpp"

#include "json/record_form.hpp"

namespace razuvod::engine {
namespace {

// The ownership rule of the two waiting figures, after each one's first line.
#define WAITING_RULE_DOCS                                                                  \
    "\n"                                                                                   \
    "\n"                                                                                   \
    " このフィールドはTranscriberImplによって処理した音声データ\n"    \
    " については減らしますが、増加させることは行いません。\n"    \
    "\n"                                                                                   \
    " これは、TranscriberImplがバッファに溜まっている音声データを\n" \
    " 全て見ることができないためです。"

// Names are given here in snake case and come out in camel case, such as waitingCount. The count
// names its type explicitly because std::size_t is only an alias of a built-in unsigned type, so
// Usize cannot be told from the member alone.
constexpr auto TRANSCRIBER_STATE_FORM = json::record_form<TranscriberState>(
    {.name = "TranscriberState",
     .module_path = "razuvod_engine::transcribe::transcriber_impl",
     .docs = " 文字起こしのイベント"},
    json::field("waiting_count", &TranscriberState::waiting_count,
                " 現在の文字起こし待機数" WAITING_RULE_DOCS,
                {.type = &json::primitive_type<json::Primitive::Usize>}),
    json::field("waiting_duration", &TranscriberState::waiting_duration,
                " 現在の文字起こし待機秒数" WAITING_RULE_DOCS),
    json::field("is_transcribing", &TranscriberState::is_transcribing, " 文字起こし中かどうか"));

#undef WAITING_RULE_DOCS

}  // namespace

void TranscriberState::add_waiting(std::size_t count, std::chrono::nanoseconds duration) {
    waiting_count += count;
    waiting_duration += duration;
}

void TranscriberState::take_waiting(std::size_t count, std::chrono::nanoseconds duration) {
    // Compared before subtracting because the count is unsigned: taking 5 from 3 must give 0, not
    // wrap to a huge number. The two figures are clamped separately, so one can reach zero while
    // the other does not.
    waiting_count = count < waiting_count ? waiting_count - count : 0;
    waiting_duration =
        duration < waiting_duration ? waiting_duration - duration : std::chrono::nanoseconds{};
}

void write_json(json::Writer& writer, const TranscriberState& state) {
    json::write_record<TRANSCRIBER_STATE_FORM>(writer, state);
}

json::TypeDescription TranscriberState::type_definition(json::TypeCatalogue& catalogue) {
    return json::record_type_definition<TRANSCRIBER_STATE_FORM>(catalogue);
}

}  // namespace razuvod::engine
