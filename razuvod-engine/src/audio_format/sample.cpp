/*
 * Supplies the text, debug, JSON and catalogue forms of the audio format and spec. The format's
 * forms go through to_string and its name table. For the spec, AUDIO_SPEC_FORM is the shared
 * description behind the catalogue entry, the debug text and the JSON writer, and the tree is
 * produced by json::written_tree. Only the display text lists the spec's fields by hand.
 */
#include "audio_format/sample.hpp"

#include <array>

#include "json/record_form.hpp"
#include "json/tree.hpp"

namespace razuvod::engine {
namespace {

// Goes into both types' catalogue identities as well as their module_path, so changing it renames
// the entries. It does not follow this code's directory, audio_format.
constexpr std::string_view MODULE_PATH = "razuvod_engine::audio::sample";

// Position is meaning here: entry 6 must be F16 because the enumerator F16 has the value 6. A new
// enumerator needs an entry at the same position in this table and in FORMAT_DOCS, and both array
// sizes raised.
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
    // Pairs the two tables by index, so a doc text out of place would silently describe the wrong
    // format.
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

// Each field ties a name and doc text to a member pointer, so the member's type is not stated
// again. The table must be constexpr because the functions below pass it as a template argument. A
// field added to AudioSpec has to be added here, and in write_text if it should be displayed.
constexpr auto AUDIO_SPEC_FORM = json::record_form<AudioSpec>(
    {.name = "AudioSpec",
     .module_path = MODULE_PATH,
     .docs =
         " 音声データのフォーマット仕様（チャンネル数・サンプルレート・ビット深度・サンプル形式）"
         "を保持します"},
    json::field("channels", &AudioSpec::channels, " チャンネル数"),
    json::field("sample_rate", &AudioSpec::sample_rate, " サンプリングレート（Hz）"),
    json::field("bits_per_sample", &AudioSpec::bits_per_sample, " サンプルあたりのビット数"),
    json::field("sample_format", &AudioSpec::sample_format, " サンプル形式"));

}  // namespace

std::string_view to_string(AudioFormat format) {
    const auto index = static_cast<std::size_t>(format);
    // The bounds check matters because a uint8_t enum can hold values up to 255, of which only 0
    // to 7 have names.
    return index < FORMAT_NAMES.size() ? FORMAT_NAMES[index] : std::string_view("Unknown");
}

void write_json(json::Writer& writer, AudioFormat format) {
    writer.string(to_string(format));
}

void to_json(json::Tree& tree, AudioFormat format) {
    tree = json::string_value(to_string(format));
}

void write_debug(std::string& out, AudioFormat format) {
    out += to_string(format);
}

// The unnamed As<AudioFormat> parameter only selects this overload; an enum cannot have a static
// member function as AudioSpec does.
json::TypeDescription type_definition(json::TypeCatalogue& catalogue, json::As<AudioFormat>) {
    return catalogue.named(json::type_identity(MODULE_PATH, "AudioFormat"), &define_audio_format);
}

json::TypeDescription AudioSpec::type_definition(json::TypeCatalogue& catalogue) {
    return json::record_type_definition<AUDIO_SPEC_FORM>(catalogue);
}

// Appends without clearing, so a caller can build a longer message in one string; to_string starts
// from an empty one.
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
    json::write_record_debug<AUDIO_SPEC_FORM>(out, spec);
}

void write_json(json::Writer& writer, const AudioSpec& spec) {
    json::write_record<AUDIO_SPEC_FORM>(writer, spec);
}

void to_json(json::Tree& tree, const AudioSpec& spec) {
    tree = json::written_tree(spec);
}

}  // namespace razuvod::engine
