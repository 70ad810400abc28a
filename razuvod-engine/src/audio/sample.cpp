/*
 * Turns audio formats and specs into display text, debug text, JSON and type catalogue entries. A
 * format is looked up by its numeric value in FORMAT_NAMES, and the spec's output functions reach
 * the same lookup for their last field, so a format has one spelling in every output. The spec's
 * fields are listed separately in each of those functions and in define_audio_spec, so a new or
 * renamed field must be carried through them by hand.
 */
#include "audio/sample.hpp"

#include <array>

#include "json/tree.hpp"
#include "json/types/type_catalogue.hpp"
#include "json/writer.hpp"

namespace razuvod::engine {
namespace {

// Fills only the module_path of the entries. The names passed to catalogue.named repeat this path
// as literals, so the two must change together.
constexpr std::string_view MODULE_PATH = "razuvod_engine::audio::sample";

// Indexed by the enum's numeric value, so the order must be that of the enumerators, and
// FORMAT_DOCS must keep the same order: index 4 is S16 here and the signed 16-bit text there.
constexpr std::array<std::string_view, 8> FORMAT_NAMES = {"U8",  "U16", "U32", "S8",
                                                          "S16", "S32", "F16", "F32"};

// The doc texts the front-end's typed bindings show, one per format.
constexpr std::array<std::string_view, 8> FORMAT_DOCS = {" 符号なし8ビット整数",
                                                         " 符号なし16ビット整数",
                                                         " 符号なし32ビット整数",
                                                         " 符号付き8ビット整数",
                                                         " 符号付き16ビット整数",
                                                         " 符号付き32ビット整数",
                                                         " 16ビット浮動小数点数（半精度）",
                                                         " 32ビット浮動小数点数（単精度）"};

json::NamedType define_audio_format(json::TypeCatalogue& /*catalogue*/) {
    json::Enumeration body;
    for (std::size_t i = 0; i < FORMAT_NAMES.size(); ++i) {
        body.variants.push_back(json::Variant{.name = std::string(FORMAT_NAMES[i]),
                                              .docs = std::string(FORMAT_DOCS[i])});
    }
    json::NamedType entry;
    entry.name = "AudioFormat";
    entry.docs = " 音声サンプルのデータ型を表す列挙体";
    entry.module_path = MODULE_PATH;
    entry.location = json::SourceLocation::here();
    entry.body = std::move(body);
    return entry;
}

// Needs the catalogue, unlike define_audio_format, because the sample_format field refers to
// another named type and asks the catalogue for its description.
json::NamedType define_audio_spec(json::TypeCatalogue& catalogue) {
    json::Structure body;
    body.shape = json::Shape::Record;
    body.fields = {
        json::Field{.name = "channels", .docs = " チャンネル数", .type = json::Primitive::U32},
        json::Field{.name = "sample_rate",
                    .docs = " サンプリングレート（Hz）",
                    .type = json::Primitive::U32},
        json::Field{.name = "bits_per_sample",
                    .docs = " サンプルあたりのビット数",
                    .type = json::Primitive::U32},
        json::Field{.name = "sample_format",
                    .docs = " サンプル形式",
                    .type = audio_format_type_definition(catalogue)},
    };
    // The fields above carry their snake case names, and this rule makes the described names camel
    // case, so sample_rate becomes sampleRate. The result has to agree with the keys that
    // write_json and to_json spell out.
    body.attributes.rename_all = json::RenameRule::CamelCase;
    json::NamedType entry;
    entry.name = "AudioSpec";
    entry.docs =
        " 音声データのフォーマット仕様（チャンネル数・サンプルレート・ビット深度・サンプル形式）を"
        "保持します";
    entry.module_path = MODULE_PATH;
    entry.location = json::SourceLocation::here();
    entry.body = std::move(body);
    return entry;
}

}  // namespace

std::string_view to_string(AudioFormat format) {
    const auto index = static_cast<std::size_t>(format);
    // A value past the last enumerator, such as 8 from a cast, gives "Unknown" instead of reading
    // beyond the table. The returned views point at string literals, so they stay valid for the
    // whole run.
    return index < FORMAT_NAMES.size() ? FORMAT_NAMES[index] : std::string_view("Unknown");
}

void write_json(json::Writer& writer, AudioFormat format) {
    writer.string(to_string(format));
}

void to_json(json::Tree& tree, AudioFormat format) {
    tree = json::string_value(to_string(format));
}

json::TypeDescription audio_format_type_definition(json::TypeCatalogue& catalogue) {
    // The catalogue gets the name and the function that builds the entry, not a finished entry.
    return catalogue.named("razuvod_engine::audio::sample::AudioFormat", &define_audio_format);
}

json::TypeDescription AudioSpec::type_definition(json::TypeCatalogue& catalogue) {
    return catalogue.named("razuvod_engine::audio::sample::AudioSpec", &define_audio_spec);
}

void write_text(std::string& out, const AudioSpec& spec) {
    out += std::to_string(spec.channels);
    out += " channels, ";
    out += std::to_string(spec.sample_rate);
    out += " Hz, ";
    out += std::to_string(spec.bits_per_sample);
    out += " bits per sample, ";
    out += to_string(spec.sample_format);
}

std::string to_string(const AudioSpec& spec) {
    std::string out;
    write_text(out, spec);
    return out;
}

void write_debug(std::string& out, const AudioSpec& spec) {
    out += "AudioSpec { channels: ";
    out += std::to_string(spec.channels);
    out += ", sample_rate: ";
    out += std::to_string(spec.sample_rate);
    out += ", bits_per_sample: ";
    out += std::to_string(spec.bits_per_sample);
    out += ", sample_format: ";
    out += to_string(spec.sample_format);
    out += " }";
}

std::string debug_string(const AudioSpec& spec) {
    std::string out;
    write_debug(out, spec);
    return out;
}

void write_json(json::Writer& writer, const AudioSpec& spec) {
    // The chain stops after a key that has no value yet. The format's write_json supplies that
    // value, so nothing else may be written between the two calls.
    writer.begin_object()
        .key("channels")
        .number(spec.channels)
        .key("sampleRate")
        .number(spec.sample_rate)
        .key("bitsPerSample")
        .number(spec.bits_per_sample)
        .key("sampleFormat");
    write_json(writer, spec.sample_format);
    writer.end_object();
}

void to_json(json::Tree& tree, const AudioSpec& spec) {
    // Replaces whatever the tree held before, so no old members remain beside the four set here.
    tree = json::Tree::object();
    tree["channels"] = spec.channels;
    tree["sampleRate"] = spec.sample_rate;
    tree["bitsPerSample"] = spec.bits_per_sample;
    // Indexing creates the member, and the format overload then assigns the name to it in place.
    to_json(tree["sampleFormat"], spec.sample_format);
}

}  // namespace razuvod::engine
