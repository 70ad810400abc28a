/*
 * Ties each sort key of the history to its name, column and docs through one table that the enum
 * value indexes directly. Reading JSON goes the other way: it searches the names and turns the
 * position found back into an enum value. Both directions hold only while the table rows and the
 * enumerators stand in the same order.
 */
#include "transcript_data/history/transcript_history_order_by.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "error_stack/result.hpp"
#include "json/record_fields.hpp"
#include "json/tree.hpp"
#include "json/types/type_catalogue.hpp"

namespace razuvod::engine {
namespace {

constexpr std::string_view HISTORY_MODULE = "razuvod_engine::transcribe::history";

struct OrderByRow {
    std::string_view name;
    std::string_view column;
    std::string_view docs;
};

// In declaration order.
constexpr std::array<OrderByRow, 8> ROWS = {{
    {"CreatedAt", "created_at", " 作成日時順"},
    {"StartedAt", "started_at", " 開始日時順"},
    {"FinishedAt", "finished_at", " 終了日時順"},
    {"Duration", "duration_seconds", " 継続時間順"},
    {"Title", "title", " タイトル順"},
    {"SpeakerCount", "speaker_count", " 話者数順"},
    {"Priority", "priority", " 優先度順"},
    {"UpdatedAt", "updated_at", " 最終更新日時順"},
}};

// Built from ROWS at compile time, so a name's position here equals its row's, and the
// unknown-variant error lists exactly the names that are accepted.
constexpr std::array<std::string_view, 8> NAMES = [] {
    std::array<std::string_view, 8> names{};
    std::ranges::transform(ROWS, names.begin(), &OrderByRow::name);
    return names;
}();

// The index is not checked, so order_by must be a declared enumerator; SpeakerCount has the value
// 5 and picks the sixth row.
const OrderByRow& row_of(TranscriptHistoryOrderBy order_by) {
    return ROWS[static_cast<std::size_t>(order_by)];
}

json::ReadResult<TranscriptHistoryOrderBy> from_name(std::string_view name) {
    const auto found = std::ranges::find(NAMES, name);
    if (found == NAMES.end()) {
        return std::unexpected(json::unknown_variant(name, NAMES));
    }
    // The position is the enum value: "Duration" is found at 3, which is
    // TranscriptHistoryOrderBy::Duration. The match is exact, so "duration" does not get here.
    return static_cast<TranscriptHistoryOrderBy>(found - NAMES.begin());
}

json::NamedType define_order_by(json::TypeCatalogue& /*catalogue*/) {
    json::NamedType entry;
    entry.name = "TranscriptHistoryOrderBy";
    entry.module_path = HISTORY_MODULE;
    entry.docs = " 履歴の並び替え基準";
    entry.location = json::SourceLocation::here();
    json::Enumeration enumeration;
    for (const OrderByRow& row : ROWS) {
        enumeration.variants.push_back(
            json::Variant{.name = std::string(row.name), .docs = std::string(row.docs)});
    }
    entry.body = std::move(enumeration);
    return entry;
}

}  // namespace

std::string_view history_order_by_name(TranscriptHistoryOrderBy order_by) {
    return row_of(order_by).name;
}

std::string_view history_order_by_column(TranscriptHistoryOrderBy order_by) {
    return row_of(order_by).column;
}

bool history_order_by_time(TranscriptHistoryOrderBy order_by) {
    using enum TranscriptHistoryOrderBy;
    // The table does not mark time columns, so a new one has to be added to this list as well.
    return order_by == CreatedAt || order_by == StartedAt || order_by == FinishedAt ||
           order_by == UpdatedAt;
}

json::ReadResult<TranscriptHistoryOrderBy> read_json(const json::Tree& value,
                                                     json::As<TranscriptHistoryOrderBy>) {
    if (value.is_string()) {
        return from_name(value.get_ref<const std::string&>());
    }
    if (!value.is_object()) {
        return std::unexpected(json::invalid_type(json::describe_value(value), "string or map"));
    }
    // Keeps an empty object from reaching the dereference of begin() below.
    if (value.size() != 1) {
        return std::unexpected(json::invalid_length(value.size(), "map with a single key"));
    }
    const auto member = value.begin();
    // The key is resolved before its value is looked at, so an object with an unknown name and a
    // non-null value reports the name.
    const TranscriptHistoryOrderBy order_by = RZ_TRY(from_name(member.key()));
    if (!member->is_null()) {
        return std::unexpected(json::invalid_type(json::describe_value(*member), "unit variant"));
    }
    return order_by;
}

json::TypeDescription type_definition(json::TypeCatalogue& catalogue,
                                      json::As<TranscriptHistoryOrderBy>) {
    return catalogue.named(json::type_identity(HISTORY_MODULE, "TranscriptHistoryOrderBy"),
                           &define_order_by);
}

void write_debug(std::string& out, TranscriptHistoryOrderBy order_by) {
    out.append(history_order_by_name(order_by));
}

}  // namespace razuvod::engine
