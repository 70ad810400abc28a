/*
 * Keeps the variant name, user text and doc text of the two nested error reasons in one table
 * each, and answers lookups from them. The public functions are overloaded by enum type, so the
 * argument's type selects the table and its value selects the row. The front-end type definitions
 * are built from the same rows, which keeps the names in the types equal to the names variant_name
 * returns.
 */
#include "error/nested_error_kinds.hpp"

#include <array>
#include <string>

#include "json/types/named_type.hpp"
#include "json/types/type_catalogue.hpp"

namespace razuvod::app {
namespace {

// The views refer to string literals, so rows can be returned in parts without copying or lifetime
// concerns.
struct NestedKind {
    std::string_view name;
    std::string_view text;
    std::string_view docs;
};

// Indexed by the numeric value.
constexpr std::array<NestedKind, 3> SAVE_DIRECTORY = {{
    {"PathMissing", "この履歴には保存先フォルダーの場所が記録されていません",
     " 実行中のインスタンスにも履歴にも保存先フォルダの場所が記録されていない"},
    {"NotFound", "保存先フォルダーが見つかりません。移動または削除されていないか確認してください",
     " 記録された場所に保存先フォルダが存在しない"},
    {"OpenFailed", "保存先フォルダーを開けません。フォルダーのアクセス権を確認してください",
     " OSのファイルマネージャーで保存先フォルダを開けない"},
}};

// Rows follow the enum's declaration: SourcePathMissing is 0, SourceNotFound is 1 and OpenFailed
// is 2.
constexpr std::array<NestedKind, 3> AUDIO_PLAYBACK_SOURCE = {{
    {"SourcePathMissing", "この履歴には元の音声ファイルの場所が記録されていません",
     " 元の音声ファイルの場所が保存されていない（古い履歴など）"},
    {"SourceNotFound",
     "元の音声ファイルが見つかりません。移動または削除されていないか確認してください",
     " 保存された場所に元の音声ファイルが存在しない"},
    {"OpenFailed", "元の音声ファイルを開けません。ファイルのアクセス権を確認してください",
     " 元の音声ファイルを開けない、またはアセットプロトコルで配信できない"},
}};

// Does no range check, so `error` must be a declared enumerator. The table size is fixed at 3; a
// fourth reason in either enum needs a fourth row and a change of this parameter and of
// define_union's.
template <class E>
const NestedKind& row(const std::array<NestedKind, 3>& table, E error) {
    return table[static_cast<std::size_t>(error)];
}

// Shared by both enums, which differ only in name, docs and table.
json::NamedType define_union(std::string_view name, std::string_view docs,
                             const std::array<NestedKind, 3>& table) {
    json::NamedType entry;
    entry.name = name;
    entry.module_path = "razuvod_lib::error";
    entry.docs = docs;
    entry.location = json::SourceLocation::here();
    json::Enumeration enumeration;
    for (const NestedKind& kind : table) {
        // The views are copied into strings the variant owns. Shape and fields keep their
        // defaults, as the reasons carry no data.
        enumeration.variants.push_back(
            json::Variant{.name = std::string(kind.name), .docs = std::string(kind.docs)});
    }
    entry.body = std::move(enumeration);
    return entry;
}

// Has the signature the catalogue expects of a definition function; the parameter is unnamed
// because the variants refer to no other type.
json::NamedType define_save_directory_error(json::TypeCatalogue& /*catalogue*/) {
    return define_union("SaveDirectoryError",
                        " 文字起こしの保存先フォルダを開くときに、ユーザーが対処できるエラー",
                        SAVE_DIRECTORY);
}

json::NamedType define_audio_playback_source_error(json::TypeCatalogue& /*catalogue*/) {
    return define_union("AudioPlaybackSourceError",
                        " ファイル入力の元の音声の一部を再生するときに、ユーザーが対処できるエラー",
                        AUDIO_PLAYBACK_SOURCE);
}

}  // namespace

// NotFound has the value 1, so it reads the second row and gives "NotFound".
std::string_view variant_name(SaveDirectoryError error) {
    return row(SAVE_DIRECTORY, error).name;
}

std::string_view variant_name(AudioPlaybackSourceError error) {
    return row(AUDIO_PLAYBACK_SOURCE, error).name;
}

// Returns a fixed sentence without places to fill in, so it can be shown as it is.
std::string_view user_text(SaveDirectoryError error) {
    return row(SAVE_DIRECTORY, error).text;
}

std::string_view user_text(AudioPlaybackSourceError error) {
    return row(AUDIO_PLAYBACK_SOURCE, error).text;
}

// The last part of the identity repeats the name given to define_union, and the front part its
// module path.
json::TypeDescription save_directory_error_type_definition(json::TypeCatalogue& catalogue) {
    return catalogue.named("razuvod_lib::error::SaveDirectoryError", &define_save_directory_error);
}

json::TypeDescription audio_playback_source_error_type_definition(json::TypeCatalogue& catalogue) {
    return catalogue.named("razuvod_lib::error::AudioPlaybackSourceError",
                           &define_audio_playback_source_error);
}

}  // namespace razuvod::app
