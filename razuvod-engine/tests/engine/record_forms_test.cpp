// Every record with a JSON form, written, read back, shown for logs and described for the
// front-end, compared with texts kept in record_forms.golden.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <string_view>
#include <variant>

#include "audio_format/sample.hpp"
#include "engine/slot_key_view.hpp"
#include "ggml_util/ggml_device_info.hpp"
#include "ggml_util/system_info.hpp"
#include "json/reader.hpp"
#include "json/tree.hpp"
#include "json/types/named_type.hpp"
#include "json/types/type_catalogue.hpp"
#include "json/writer.hpp"
#include "services/front/transcriber_state.hpp"
#include "services/pipeline/audio_device_records.hpp"
#include "test_paths.hpp"
#include "transcript_data/data/segment.hpp"
#include "transcript_data/data/speaker.hpp"
#include "transcript_data/data/sql_color.hpp"
#include "transcript_data/data/text_variant.hpp"
#include "transcript_data/data/transcript_data.hpp"
#include "transcript_data/data/transcript_summary.hpp"
#include "transcript_data/diff/proofread_diff.hpp"
#include "transcript_data/embedding_store/speaker_store_metadata.hpp"
#include "transcript_data/glossary/glossary_term.hpp"
#include "transcript_data/pipeline/audio_pipeline_status.hpp"

// Adjacent string literals are joined at compile time, so RAZUVOD_SOURCE_DIR must itself expand to
// a string literal. The joined path both opens the golden file and serves as the message when
// nothing could be read from it.
#define RECORD_FORMS_GOLDEN_PATH \
    RAZUVOD_SOURCE_DIR "/razuvod-engine/tests/engine/record_forms.golden"

namespace razuvod::engine {
namespace {

// JSON has no number for NaN or the infinities, so records holding them pin down what the writer
// puts in their place. Comparing texts also avoids the rule that NaN never equals itself.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();
// The same value in float width, for float fields such as the embedding elements and the volume
// levels.
constexpr float NaN_F = std::numeric_limits<float>::quiet_NaN();

// Text that needs every kind of escape, non-ASCII text and ill-formed UTF-8.
constexpr char AWKWARD_LITERAL[] = "q\"b\\s/n\nt\tc\x01\x1f\x7f d\0 日本語 😀 \xff \xe3\x81 end";
// The length is passed because the literal holds a NUL after the d, where construction from a
// plain char pointer would stop; the minus one drops only the closing terminator. The spaces after
// \x7f and \x81 matter too: a hex escape takes every hex digit that follows, so the d or the e of
// end would be swallowed without them.
const std::string AWKWARD_TEXT(AWKWARD_LITERAL, sizeof AWKWARD_LITERAL - 1);

// The unqualified write_json call picks the overload for the type of the value, so a record needs
// nothing but its own write_json to be usable here.
std::string written(const auto& value) {
    std::string out;
    json::Writer writer(out);
    write_json(writer, value);
    return out;
}

// The record read back, as its JSON text; SegmentTextVariantV1 has no writer and is shown
// field by field.
std::string read_back_text(const SegmentTextVariantV1& value) {
    // The keys and their order are spelled out by hand, so a field added to the record stays out
    // of the golden text until it is added here as well.
    std::string out;
    json::Writer writer(out);
    writer.begin_object().key("type");
    write_json(writer, value.variant_type);
    writer.key("lang");
    write_json(writer, value.lang);
    writer.key("text").string(value.text);
    writer.key("modelName");
    // An absent optional becomes an explicit null, which keeps it apart from a present but empty
    // string, written as a pair of quotes.
    value.model_name ? writer.string(*value.model_name) : writer.null();
    writer.key("modelVersion");
    value.model_version ? writer.string(*value.model_version) : writer.null();
    writer.key("quality");
    value.quality ? writer.number(*value.quality) : writer.null();
    writer.end_object();
    return out;
}
// Takes the other record types. For SegmentTextVariantV1 both overloads match equally well and the
// non-template one wins, so this body is never instantiated for the type that lacks a writer.
std::string read_back_text(const auto& value) {
    return written(value);
}

// Appends one reader case: the input text and what the reader made of it.
template <class T>
void append_read(std::string& out, std::string_view input) {
    // The input is echoed first, so each case reads as a pair of lines: "< " with the input, then
    // "> " with the value read or "! " with the failure. Editing an input therefore changes the
    // golden file too.
    out += "< " + std::string(input) + "\n";
    // Failure has two stages. Text that is not JSON stops here with a fixed message, while JSON
    // that does not fit T gets the reader's own error further down.
    const auto tree = json::parse(input);
    if (!tree) {
        out += "! unparsable input\n";
        return;
    }
    // The wording of the reader's error goes into the output, so rephrasing an error message
    // changes golden lines even if the same inputs are refused.
    const auto value = json::read<T>(*tree);
    out += value ? "> " + read_back_text(*value) + "\n" : "! " + value.error().to_string() + "\n";
}

// Headings such as "== debug" separate groups that reuse the same record names, for example
// SegmentV1 awkward under both written and debug.
void section(std::string& out, std::string_view title) {
    out += "== ";
    out += title;
    out += "\n";
}

// The texts every record writes.
std::string written_texts() {
    std::string out;
    // Appends at once, so the order of the calls below is the order of the golden lines. A record
    // keeps to one line only while its line breaks are escaped; AWKWARD_TEXT contains a raw one,
    // and an unescaped copy would split the line and shift every comparison after it.
    const auto line = [&](std::string_view name, const std::string& text) {
        out += std::string(name) + ": " + text + "\n";
    };
    section(out, "written");
    // The numbers sit at the edges of their types: the lowest 64-bit id, 0.1 with no exact binary
    // form, 1e21 where JavaScript's number text turns to exponents, a negative zero and the
    // smallest subnormal double. The segment is used again inside TranscriptDataV1 full and in the
    // debug section, so changing it touches several golden lines.
    const SegmentV1 segment{.id = std::numeric_limits<std::int64_t>::min(),
                            .text = AWKWARD_TEXT,
                            .start = 0.1,
                            .end = 1e21,
                            .global_start = -0.0,
                            .global_end = 5e-324};
    line("SegmentV1 awkward", written(segment));
    line("SegmentV1 non-finite",
         written(SegmentV1{
             .id = 7, .start = NaN, .end = INF, .global_start = -INF, .global_end = 1.0}));
    // Default-built records like this one fix the defaults of the members, so a changed default
    // shows up as a changed line.
    line("SegmentV1 default", written(SegmentV1{}));
    const SpeakerV1 speaker{
        .id = 3, .name = AWKWARD_TEXT, .auto_generated = true, .color = {0, 128, 255, 7}};
    line("SpeakerV1", written(speaker));
    line("SpeakerV1 default", written(SpeakerV1{}));
    // One third needs all its significant digits to be read back as the same double, so a writer
    // with a fixed, shorter precision would show here.
    line("SpeakerProbV1", written(SpeakerProbV1{.speaker_id = -2, .prob = 1.0 / 3.0}));
    line("SpeakerProbV1 NaN", written(SpeakerProbV1{.speaker_id = 1, .prob = NaN}));
    // The empty model_version shows what a present but empty string gives, and the quote in
    // model_name shows that escaping is not limited to the text field.
    line("TranscriptTextVariantV1 full",
         written(TranscriptTextVariantV1{.variant_type = TextVariantType::Translate,
                                         .lang = Language::Japanese,
                                         .text = AWKWARD_TEXT,
                                         .model_name = "m\"1",
                                         .model_version = ""}));
    line("TranscriptTextVariantV1 default", written(TranscriptTextVariantV1{}));
    // The floats test the choice of digits: 0.1f is short as a float but becomes
    // 0.10000000149011612 if widened to double first. 3.4028235e38f is the largest float and
    // 1e-45f rounds to the smallest subnormal one. The embedding_id of 9223372036854775807 lies
    // beyond 2^53 and would lose its last digits if it passed through a double.
    line("TranscriptDataV1 full",
         written(TranscriptDataV1{
             .id = 9,
             .device_id = -1,
             .embedding = std::vector<float>{0.1f, -0.0f, NaN_F, 3.4028235e38f, 1e-45f, 1.0f},
             .speaker = {{.speaker_id = 1, .prob = 0.25}, {.speaker_id = 2, .prob = 0.75}},
             .transcript = {segment, SegmentV1{.id = 2, .text = "b"}},
             .embedding_id = std::numeric_limits<std::int64_t>::max(),
             .lang = Language::English}));
    // An embedding that is set but has no elements, to be compared with the default record on the
    // next line, where the field is left alone.
    line("TranscriptDataV1 empty embedding",
         written(TranscriptDataV1{.embedding = std::vector<float>{}, .lang = Language::Auto}));
    line("TranscriptDataV1 default", written(TranscriptDataV1{}));
    // The time value needs more than 32 bits, and the summary mixes a line break of its own with
    // the awkward text.
    line("TranscriptSummaryV1", written(TranscriptSummaryV1{.id = 4,
                                                            .time = 1700000000123,
                                                            .summary = "# 要約\n- " + AWKWARD_TEXT,
                                                            .global_start = 12.5,
                                                            .global_end = NaN,
                                                            .is_final = true}));
    line("TranscriptSummaryV1 default", written(TranscriptSummaryV1{}));
    // All four values differ, so two swapped channels could not go unnoticed, and they lie at or
    // next to both ends of the byte range.
    line("SQLColor", written(SQLColor{255, 0, 1, 254}));
    // The end index lies below the start, so this is no usable range; the record is about the
    // forms of the numbers, with 4294967295 as the largest 32-bit value.
    const TranscriptProofreadReplaceV1 replace{.replace_id = 1,
                                               .start_index_utf16 = 4294967295U,
                                               .end_index_utf16_exclusive = 0,
                                               .before_text = "前",
                                               .replacement_text = AWKWARD_TEXT};
    line("TranscriptProofreadReplaceV1", written(replace));
    // The bare braces add a default-built replace as the second element, so the list holds two
    // entries.
    line("TranscriptProofreadDiffV1",
         written(TranscriptProofreadDiffV1{.transcription_id = 5, .replaces = {replace, {}}}));
    line("TranscriptProofreadDiffV1 empty", written(TranscriptProofreadDiffV1{}));
    // The first common mistake looks like the surface but has the hiragana べ in place of the
    // katakana ベ, so copy these strings instead of retyping them. The other two are an empty
    // string and one whose quotes need escaping.
    line("GlossaryTerm full", written(GlossaryTerm{.id = 11,
                                                   .surface = "単位ベクトル",
                                                   .reading = "タンイベクトル",
                                                   .normalized = AWKWARD_TEXT,
                                                   .pos = PartOfSpeech::Kind::ProperNoun,
                                                   .group_id = -3,
                                                   .common_mistakes = {"単位べクトル", "", "\"x\""},
                                                   .use_llm = true}));
    // The free text of the other kind ends in a line break, which has to be escaped just like
    // ordinary text fields.
    line("GlossaryTerm other",
         written(GlossaryTerm{.surface = "a", .pos = PartOfSpeech::other("自由\n")}));
    line("GlossaryTerm default", written(GlossaryTerm{}));
    line("GlossaryGroup", written(GlossaryGroup{.id = 2, .name = AWKWARD_TEXT}));
    line("SpeakerStoreMetadata",
         written(SpeakerStoreMetadata{.name = AWKWARD_TEXT, .color = {1, 2, 3, 4}}));
    line("TranscriptInstanceKeyView", written(TranscriptInstanceKeyView{.idx = 3, .version = 5}));
    line("TranscriptAudioPipelineKeyView",
         written(TranscriptAudioPipelineKeyView{.idx = 4294967295U, .version = 0}));
    // The device_index of 18446744073709551615 does not fit a signed 64-bit integer; a writer that
    // went through one would print -1.
    const GGMLDeviceInfo device{.name = AWKWARD_TEXT,
                                .backend = ggml::Backend::Vulkan,
                                .device_type = ggml::GGMLDeviceType::DiscreteGpu,
                                .same_name_index = 1,
                                .device_index = std::numeric_limits<std::uint64_t>::max(),
                                .ggml_device_index = 2};
    line("GGMLDeviceInfo", written(device));
    line("GGMLDeviceInfo default", written(GGMLDeviceInfo{}));
    line("SysInfo", written(SysInfo{.os = "Debian GNU/Linux",
                                    .os_version = "12",
                                    .processor = AWKWARD_TEXT,
                                    .kernel_version = "6.1.0",
                                    .memory = 15.5f,
                                    .memory_used = 0.1f,
                                    .graphics = {"a (CPU) - Memory: 0.00 GiB", ""}}));
    // Here the infinity and the NaN come from float members, whereas the segment cases above pass
    // them as doubles.
    line("SysInfo non-finite", written(SysInfo{.os = "",
                                               .os_version = "",
                                               .processor = "",
                                               .kernel_version = "",
                                               .memory = std::numeric_limits<float>::infinity(),
                                               .memory_used = NaN_F,
                                               .graphics = {}}));
    line("GpuVram",
         written(GpuVram{.total = std::numeric_limits<std::uint64_t>::max(), .used = 12}));
    // The bits_per_sample and sample_format values do not match, so a written form that derived
    // one from the other would stand out.
    const AudioSpec spec{.channels = 2,
                         .sample_rate = 48000,
                         .bits_per_sample = 32,
                         .sample_format = AudioFormat::S16};
    line("AudioSpec", written(spec));
    // Takes the other route to JSON, through a Tree instead of the Writer. With both lines next to
    // each other, a difference between the routes is easy to see.
    line("AudioSpec tree", json::to_compact_text(json::Tree(spec)));
    // The duration is 2 seconds and 500000001 nanoseconds; its last digit would be lost by
    // rounding to milliseconds or microseconds.
    line("TranscriberState",
         written(TranscriberState{.waiting_count = std::numeric_limits<std::size_t>::max(),
                                  .waiting_duration = std::chrono::nanoseconds(2'500'000'001),
                                  .is_transcribing = true}));
    // Five nanoseconds below zero has no whole second to carry the sign, which makes it an edge
    // case for any form that splits seconds from nanoseconds.
    line("TranscriberState negative",
         written(TranscriberState{.waiting_duration = std::chrono::nanoseconds(-5)}));
    line("AudioPipelineStatus new", written(AudioPipelineStatus::initial("Mic", 0)));
    // Covers whole seconds with a tiny remainder, 1 second and 7 nanoseconds, next to a negative
    // duration, as well as non-finite levels inside a larger record.
    line("AudioPipelineStatus",
         written(AudioPipelineStatus{.name = AWKWARD_TEXT,
                                     .device_id = std::numeric_limits<std::uint64_t>::max(),
                                     .audio_queue_len = {std::chrono::nanoseconds(1'000'000'007),
                                                         std::chrono::nanoseconds(-1)},
                                     .now_volume = 0.25f,
                                     .now_volume_db = NaN_F,
                                     .noise_floor_db = -72.5f,
                                     .noise_floor_pos = -std::numeric_limits<float>::infinity(),
                                     .is_capturing = true,
                                     .captured_length = std::chrono::nanoseconds(61'250'000'000),
                                     .is_finishing = true}));
    line("AudioDeviceInfo",
         written(AudioDeviceInfo{
             .name = AWKWARD_TEXT, .is_default = true, .device_type = AudioDeviceType::File}));

    // These lines come from json::debug_text, which is separate from write_json, so a change to
    // one form leaves the golden lines of the other alone.
    section(out, "debug");
    line("SegmentV1 awkward", json::debug_text(segment));
    // Unlike the written case of the same name, global_end is 1e21 here, so this line also shows
    // how the debug form prints a very large number.
    line("SegmentV1 non-finite",
         json::debug_text(SegmentV1{
             .id = 7, .start = NaN, .end = INF, .global_start = -INF, .global_end = 1e21}));
    line("SegmentV1 default", json::debug_text(SegmentV1{}));
    line("SpeakerProbV1", json::debug_text(SpeakerProbV1{.speaker_id = -2, .prob = 0.1}));
    line("AudioSpec", json::debug_text(spec));
    line("GGMLDeviceInfo",
         json::debug_text(GGMLDeviceInfo{.name = "NVIDIA \"RTX\" 4090",
                                         .backend = ggml::Backend::Metal,
                                         .device_type = ggml::GGMLDeviceType::IntegratedGpu,
                                         .same_name_index = 1,
                                         .device_index = 2,
                                         .ggml_device_index = 3}));
    // Only the name is set; the remaining fields show their defaults in the debug form.
    line("GGMLDeviceInfo awkward", json::debug_text(GGMLDeviceInfo{.name = AWKWARD_TEXT}));
    line("AudioDeviceInfo", json::debug_text(AudioDeviceInfo{
                                .name = "Mic \"A\"", .device_type = AudioDeviceType::Speaker}));
    return out;
}

// What the readers make of well-formed and malformed input.
std::string read_texts() {
    std::string out;
    section(out, "read SQLColor");
    // The cases go from complete objects and arrays to arrays one entry short and one too long, a
    // missing key, values just outside 0 to 255 (256 and -1), a fraction, a null and wrong JSON
    // types. Which of them are accepted is recorded in the golden file alone.
    for (const std::string_view input :
         {R"({"r":1,"g":2,"b":3,"a":4})", R"({"a":4,"b":3,"g":2,"r":1,"x":null})", R"([1,2,3,4])",
          R"([1,2,3])", R"([1,2,3,4,5])", R"({"r":1,"g":2,"b":3})",
          R"({"r":256,"g":2,"b":3,"a":4})", R"({"r":-1,"g":2,"b":3,"a":4})",
          R"({"r":1.5,"g":2,"b":3,"a":4})", R"({"r":null,"g":2,"b":3,"a":4})", R"("red")",
          R"(null)"}) {
        append_read<SQLColor>(out, input);
    }
    section(out, "read SegmentTextVariantV1");
    // A full array has six entries, so those with three, five and seven probe missing trailing
    // values and a surplus one. "Raw" beside "raw" tests letter case, and the null and absent keys
    // tell optional fields from required ones.
    for (
        const std::string_view input :
        {R"({"type":"raw","lang":"Japanese","text":"あ"})",
         R"({"type":"proofread","lang":"English","text":"a","modelName":null,"modelVersion":"v","quality":0.1})",
         R"(["translate","Chinese","你好","m","v",1e300])", R"(["raw","Thai","x"])",
         R"(["raw","Thai","x",null,null])", R"(["raw","Thai","x",null,null,null,7])",
         R"({"type":"Raw","lang":"Japanese","text":"a"})",
         R"({"type":"raw","lang":"Klingon","text":"a"})", R"({"type":"raw","text":"a"})",
         R"({"type":"raw","lang":"Japanese","text":null})",
         R"({"type":"raw","lang":"Japanese","text":"a","quality":"high"})",
         R"({"type":"raw","lang":"Japanese","text":"a","modelName":5})", R"(7)"}) {
        append_read<SegmentTextVariantV1>(out, input);
    }
    section(out, "read TranscriptTextVariantV1");
    // This record is filled with five fields above and has no quality among them, so five entries
    // make a full array here and six are one too many. The same six would be a full array for
    // SegmentTextVariantV1.
    for (const std::string_view input :
         {R"({"type":"manual","lang":"Auto","text":"t","modelName":"m","quality":"ignored"})",
          R"(["raw","Unknown","",null,null])", R"(["raw","Unknown","",null,null,null])",
          R"(["raw","Unknown",""])", R"({"lang":"Auto","text":"t"})", R"(true)"}) {
        append_read<TranscriptTextVariantV1>(out, input);
    }
    section(out, "read GlossaryTerm");
    // A full array has eight entries; the others have seven, nine and none. The id
    // 18446744073709551615 is above the signed 64-bit maximum, pos appears as a bare "Other" and
    // as an object carrying text, and commonMistakes is tried absent, null and with an element of
    // the wrong type.
    for (
        const std::string_view input :
        {R"({"id":1,"surface":"s","reading":"r","normalized":"n","pos":"Noun","groupId":2,"commonMistakes":["a","b"],"useLlm":true})",
         R"({"surface":"s","reading":"r","normalized":"n","pos":{"Other":"x"},"useLlm":false})",
         R"({"id":null,"surface":"s","reading":"r","normalized":"n","pos":"Verb","groupId":null,"useLlm":false})",
         R"({"surface":"s","reading":"r","normalized":"n","pos":"Verb","commonMistakes":null,"useLlm":false})",
         R"({"surface":"s","reading":"r","normalized":"n","pos":"Other","useLlm":false})",
         R"({"surface":"s","reading":"r","normalized":"n","pos":"Verb"})",
         R"({"id":"1","surface":"s","reading":"r","normalized":"n","pos":"Verb","useLlm":false})",
         R"({"id":18446744073709551615,"surface":"s","reading":"r","normalized":"n","pos":"Verb","useLlm":false})",
         R"([null,"s","r","n","Noun",null,[],false])", R"([null,"s","r","n","Noun",null,[]])",
         R"([null,"s","r","n","Noun",null,[],false,1])",
         R"({"surface":"s","reading":"r","normalized":"n","pos":"Verb","commonMistakes":[1],"useLlm":false})",
         R"([])"}) {
        append_read<GlossaryTerm>(out, input);
    }
    section(out, "read TranscriptInstanceKeyView");
    // The version 4294967296 is 2^32, one more than 32 unsigned bits can hold, so it must not
    // quietly wrap to 0.
    for (const std::string_view input :
         {R"({"idx":3,"version":5})", R"({"idx":3,"version":5,"extra":1})", R"([3,5])",
          R"({"idx":3})", R"({"idx":3,"version":4294967296})", R"({"idx":null,"version":1})",
          R"("3v5")"}) {
        append_read<TranscriptInstanceKeyView>(out, input);
    }
    section(out, "read GGMLDeviceInfo");
    // The keys are in snake case, unlike the camel case of GlossaryTerm and SysInfo; the last
    // input offers a camel case key to show what becomes of it.
    for (
        const std::string_view input :
        {R"({"name":"gpu","backend":"Vulkan","device_type":"DiscreteGpu","same_name_index":0,"device_index":1,"ggml_device_index":2})",
         R"(["cpu","Cpu","Cpu",0,0,0])", R"(["cpu","Cpu","Cpu",0,0])",
         R"(["cpu","Cpu","Cpu",0,0,0,0])",
         R"({"name":"gpu","backend":"Nope","device_type":"Cpu","same_name_index":0,"device_index":1,"ggml_device_index":2})",
         R"({"name":"gpu","backend":"Cpu","device_type":"Cpu","same_name_index":-1,"device_index":1,"ggml_device_index":2})",
         R"({"name":"gpu","backend":"Cpu","device_type":"Cpu","device_index":1,"ggml_device_index":2})",
         R"({"sameNameIndex":0})"}) {
        append_read<GGMLDeviceInfo>(out, input);
    }
    section(out, "read SysInfo");
    // The memoryUsed of 1e39 is a valid double but exceeds the largest float, about 3.4e38. The
    // graphics list is tried empty, null and absent, and the shorter array leaves it out as well.
    for (
        const std::string_view input :
        {R"({"os":"a","osVersion":"b","processor":"c","kernelVersion":"d","memory":15.5,"memoryUsed":1e39,"graphics":["g"]})",
         R"(["a","b","c","d",1,2,[]])", R"(["a","b","c","d",1,2])",
         R"({"os":"a","osVersion":"b","processor":"c","kernelVersion":"d","memory":"1","memoryUsed":2,"graphics":[]})",
         R"({"os":"a","osVersion":"b","processor":"c","kernelVersion":"d","memory":1,"memoryUsed":2,"graphics":null})",
         R"({"os":"a","osVersion":"b","processor":"c","kernelVersion":"d","memory":1,"memoryUsed":2})"}) {
        append_read<SysInfo>(out, input);
    }
    return out;
}

// A faithful text of a catalogue entry, everything but the line and column of its location.
std::string render_type(const json::TypeDescription& type);

// Works in mutual recursion with render_type. An empty result is enough to recognise the first
// element, because render_type puts a word in front of every kind and so never returns an empty
// text.
std::string render_list(const std::vector<json::TypeDescription>& types) {
    std::string out;
    for (const json::TypeDescription& type : types) {
        out += (out.empty() ? "" : ", ") + render_type(type);
    }
    return out;
}

std::string render_type(const json::TypeDescription& type) {
    // The explicit return type is needed: std::visit wants the same type for every alternative,
    // and the last branch returns a string literal while the others return std::string.
    return std::visit(
        [](const auto& kind) -> std::string {
            using Kind = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<Kind, json::Primitive>) {
                // Enumerators are printed as their numbers, here and in the functions below, so
                // inserting or reordering them changes golden lines although no name has changed.
                return "primitive " + std::to_string(static_cast<int>(kind));
            } else if constexpr (std::is_same_v<Kind, json::LiteralType>) {
                return "literal " + kind.json;
            } else if constexpr (std::is_same_v<Kind, json::NullableType>) {
                // Nested descriptions are dereferenced without a check, so a nullable, list or map
                // must carry its inner types before it is rendered.
                return "nullable " + render_type(*kind.inner);
            } else if constexpr (std::is_same_v<Kind, json::ListType>) {
                // A fixed length goes last, so a list of length 4 ends in " of 4" and an unbounded
                // one has no ending.
                return "list " + render_type(*kind.element) +
                       (kind.length ? " of " + std::to_string(*kind.length) : "");
            } else if constexpr (std::is_same_v<Kind, json::MapType>) {
                return "map " + render_type(*kind.key) + " -> " + render_type(*kind.value);
            } else if constexpr (std::is_same_v<Kind, json::TupleType>) {
                return "tuple (" + render_list(kind.elements) + ")";
            } else if constexpr (std::is_same_v<Kind, json::ReferenceType>) {
                // Prints the identity and the arguments but does not follow the reference to its
                // entry, so a type that refers to itself does not recurse without end.
                return "ref " + kind.identity +
                       (kind.generic_arguments.empty()
                            ? ""
                            : "<" + render_list(kind.generic_arguments) + ">");
            } else if constexpr (std::is_same_v<Kind, json::GenericParameterType>) {
                return "generic " + kind.name;
            } else {
                // A kind added to the variant later still compiles and lands here, so it shows up
                // as this word in the output and not as a build error.
                return "unknown";
            }
        },
        type.kind());
}

// The quotes keep a present but empty text apart from an absent one, which is printed as the bare
// word none.
std::string render_optional(const std::optional<std::string>& text) {
    return text ? "\"" + *text + "\"" : "none";
}

// The two skip flags are printed without a space between them, serializing first: "10" means
// skipped when writing only, "01" when reading only. Docs are copied unescaped, so a doc of
// several lines takes several golden lines.
std::string render_field(const json::Field& field) {
    const json::FieldAttributes& a = field.attributes;
    return "  field " + field.name + ": " + (field.type ? render_type(*field.type) : "untyped") +
           "; optional " + std::to_string(field.optional) + " flatten " +
           std::to_string(field.flatten) + " deprecation " + render_optional(field.deprecation) +
           "; rename " + render_optional(a.rename) + " skip " + std::to_string(a.skip_serializing) +
           std::to_string(a.skip_deserializing) + " omitted " +
           std::to_string(a.omitted_when_absent) + " defaulted " + std::to_string(a.defaulted) +
           "; doc \"" + field.docs + "\"\n";
}

std::string render_attributes(const json::ContainerAttributes& attributes) {
    return "  rename " + render_optional(attributes.rename) + " rename_all " +
           std::to_string(static_cast<int>(attributes.rename_all)) + "\n";
}

std::string render_entry(const json::NamedType& entry) {
    // Keeps the path from its last "/src/" on, so the golden text does not depend on where the
    // sources lie: "/a/src/b.hpp" becomes "src/b.hpp". Without a match, rfind gives npos, adding
    // one wraps it to 0 and the whole path is kept.
    const std::string file = entry.location.file;
    std::string out = "entry " + entry.identity + " name " + entry.name + " module " +
                      entry.module_path + " generics (" +
                      std::to_string(entry.generic_parameters.size()) + ") deprecation " +
                      render_optional(entry.deprecation) + " file " +
                      file.substr(file.rfind("/src/") + 1) + "\n  doc \"" + entry.docs + "\"\n";
    if (const auto* structure = std::get_if<json::Structure>(&entry.body)) {
        out += "  structure shape " + std::to_string(static_cast<int>(structure->shape)) + "\n";
        out += render_attributes(structure->attributes);
        for (const json::Field& field : structure->fields) {
            out += render_field(field);
        }
    } else if (const auto* enumeration = std::get_if<json::Enumeration>(&entry.body)) {
        const json::Representation& r = enumeration->representation;
        // Empty tag and content texts still leave their separating spaces, so such a line ends in
        // blanks. An editor that strips trailing blanks from the golden file would break the
        // comparison.
        out += "  enumeration tagging " + std::to_string(static_cast<int>(r.tagging)) + " " +
               r.tag + " " + r.content + "\n";
        out += render_attributes(enumeration->attributes);
        for (const json::Variant& variant : enumeration->variants) {
            out += "  variant " + variant.name + " shape " +
                   std::to_string(static_cast<int>(variant.shape)) + " skip " +
                   std::to_string(variant.skip) + " rename " +
                   render_optional(variant.attributes.rename) + "; doc \"" + variant.docs + "\"\n";
            for (const json::Field& field : variant.fields) {
                // The extra two spaces indent the field below its variant, apart from the fields
                // of a structure.
                out += "  " + render_field(field);
            }
        }
    } else {
        // Whatever is neither a structure nor an enumeration must be an alias; std::get throws if
        // the body ever gains a fourth alternative that reaches this branch.
        out += "  alias " + render_type(std::get<json::TypeDescription>(entry.body)) + "\n";
    }
    return out;
}

std::string type_definition_texts() {
    // One catalogue gathers the definitions of all the types, and the loop at the end prints its
    // entries in the order it returns them, which makes that order part of the golden text.
    json::TypeCatalogue catalogue;
    SegmentV1::type_definition(catalogue);
    SpeakerV1::type_definition(catalogue);
    SpeakerProbV1::type_definition(catalogue);
    SegmentTextVariantV1::type_definition(catalogue);
    TranscriptTextVariantV1::type_definition(catalogue);
    TranscriptDataV1::type_definition(catalogue);
    TranscriptSummaryV1::type_definition(catalogue);
    SQLColor::type_definition(catalogue);
    TranscriptProofreadReplaceV1::type_definition(catalogue);
    TranscriptProofreadDiffV1::type_definition(catalogue);
    GlossaryTerm::type_definition(catalogue);
    GlossaryGroup::type_definition(catalogue);
    SpeakerStoreMetadata::type_definition(catalogue);
    TranscriptInstanceKeyView::type_definition(catalogue);
    TranscriptAudioPipelineKeyView::type_definition(catalogue);
    SysInfo::type_definition(catalogue);
    GpuVram::type_definition(catalogue);
    AudioSpec::type_definition(catalogue);
    TranscriberState::type_definition(catalogue);
    AudioPipelineStatus::type_definition(catalogue);
    // AudioDeviceInfo is described through a free function chosen by the json::As tag, where the
    // types above have a static member.
    type_definition(catalogue, json::As<AudioDeviceInfo>{});
    std::string out;
    section(out, "type definitions");
    for (const json::NamedType& entry : catalogue.entries()) {
        out += render_entry(entry);
    }
    return out;
}

std::string golden() {
    std::ifstream file(RECORD_FORMS_GOLDEN_PATH);
    std::stringstream text;
    // If the file could not be opened, nothing is inserted and the result is an empty string, the
    // same as for an empty file; the test checks for that before comparing.
    text << file.rdbuf();
    return text.str();
}

TEST(RecordFormsTest, WrittenReadShownAndDescribedAsTheGoldenTexts) {
    // The golden file must hold the three parts in this order, as they are compared in one pass.
    const std::string actual = written_texts() + read_texts() + type_definition_texts();
    const std::string expected = golden();
    // Stops at once and names the path, so a file that was not found is not mistaken for records
    // that differ.
    ASSERT_FALSE(expected.empty()) << RECORD_FORMS_GOLDEN_PATH;
    // Line by line, so a difference names its record.
    std::istringstream actual_lines(actual);
    std::istringstream expected_lines(expected);
    std::string actual_line;
    std::string expected_line;
    // Lines are paired by position, so a record added or removed in the middle makes the later
    // ones differ too; look at the first failure. A difference within a line does not stop the
    // loop, but running out of actual lines does, since each remaining line would only repeat that
    // failure.
    while (std::getline(expected_lines, expected_line)) {
        ASSERT_TRUE(std::getline(actual_lines, actual_line)) << "missing: " << expected_line;
        EXPECT_EQ(actual_line, expected_line);
    }
    // Catches records that have no golden line yet, naming only the first of them. A final line
    // break present on one side only goes unnoticed, because getline returns the same line either
    // way.
    EXPECT_FALSE(std::getline(actual_lines, actual_line)) << "extra: " << actual_line;
}

}  // namespace
}  // namespace razuvod::engine
