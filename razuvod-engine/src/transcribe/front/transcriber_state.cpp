/*
 * Tracks how many pieces of audio, and how much time, wait for transcription, and publishes both
 * with a running flag as JSON. add_waiting raises the two figures and take_waiting lowers them,
 * stopping at zero; neither changes the flag. No lock is taken here, so callers that share a state
 * between threads must order the calls themselves.
 */
#include "transcribe/front/transcriber_state.hpp"

#include <string>
#include <string_view>

#include "json/duration.hpp"
#include "json/types/type_catalogue.hpp"
#include "json/writer.hpp"
#include "transcribe/data/record_type.hpp"

namespace razuvod::engine {
namespace {

constexpr std::string_view MODULE = "razuvod_engine::transcribe::transcriber_impl";

// The ownership rule of the two waiting figures, after each one's first line.
constexpr std::string_view WAITING_RULE_DOCS =
    "\n"
    "\n"
    " このフィールドはTranscriberImplによって処理した音声データ\n"
    " については減らしますが、増加させることは行いません。\n"
    "\n"
    " これは、TranscriberImplがバッファに溜まっている音声データを\n"
    " 全て見ることができないためです。";

// WAITING_RULE_DOCS starts with two line breaks, so the first line is followed by an empty one
// before the rule.
std::string waiting_docs(std::string_view first_line) {
    std::string docs(first_line);
    docs += WAITING_RULE_DOCS;
    return docs;
}

json::NamedType define_transcriber_state(json::TypeCatalogue& catalogue) {
    return record_type(
        {.name = "TranscriberState", .module_path = MODULE, .docs = " 文字起こしのイベント"},
        {
            record_field("waiting_count", waiting_docs(" 現在の文字起こし待機数"),
                         json::Primitive::Usize),
            record_field("waiting_duration", waiting_docs(" 現在の文字起こし待機秒数"),
                         json::duration_type(catalogue)),
            record_field("is_transcribing", " 文字起こし中かどうか", json::Primitive::Bool),
        });
}

}  // namespace

void TranscriberState::add_waiting(std::size_t count, std::chrono::nanoseconds duration) {
    waiting_count += count;
    waiting_duration += duration;
}

void TranscriberState::take_waiting(std::size_t count, std::chrono::nanoseconds duration) {
    // Compares before subtracting because the count is unsigned: taking 5 from 3 would wrap to a
    // huge number, and gives 0 here. Taking 2 from 3 leaves 1.
    waiting_count = count < waiting_count ? waiting_count - count : 0;
    // Limited separately from the count, so one figure can reach zero before the other: taking one
    // piece of 3 s from one piece of 5 s leaves a count of 0 and 2 s.
    waiting_duration =
        duration < waiting_duration ? waiting_duration - duration : std::chrono::nanoseconds{};
}

void TranscriberState::write_json(json::Writer& writer) const {
    writer.begin_object().key("waitingCount").number(waiting_count).key("waitingDuration");
    // The duration's JSON form comes from the json library, and the definition uses duration_type
    // from the same place; replacing one means replacing the other.
    json::write_duration(writer, waiting_duration);
    writer.key("isTranscribing").boolean(is_transcribing).end_object();
}

json::TypeDescription TranscriberState::type_definition(json::TypeCatalogue& catalogue) {
    return catalogue.named(type_identity(MODULE, "TranscriberState"), &define_transcriber_state);
}

}  // namespace razuvod::engine
