// Alternative texts of segments and transcriptions (proofread, translated, edited by hand).

#include <string>

#include "lang/language.hpp"
#include "sqlite/statement.hpp"
#include "transcript_data/instance/transcript_instance.hpp"

namespace razuvod::engine {
namespace {

using sqlite::Statement;

}  // namespace
// Adds a row and leaves the segment's earlier variants alone, the raw text written by
// inset_segment among them.
Result<void> TranscriptInstance::add_segment_text_variant(std::int64_t segment_id,
                                                          const SegmentTextVariantV1& variant,
                                                          Location where) {
    // An absent quality stays absent instead of turning into a number such as 0.0, which would
    // read as a real score.
    const std::optional<double> quality =
        variant.quality ? std::optional<double>(*variant.quality) : std::nullopt;
    RZ_TRY_AT(where, conn_.execute("INSERT INTO segment_texts(segment_id, type, lang, text, "
                                   "model_name, model_version, quality) VALUES (?, ?, ?, ?, ?, "
                                   "?, ?)",
                                   segment_id, text_variant_type_str(variant.variant_type),
                                   language_code(variant.lang), variant.text, variant.model_name,
                                   variant.model_version, quality));
    return {};
}

// Adds a row and leaves the transcription's earlier variants alone. created_at is not among the
// listed columns, so its value is left to the table's definition; the two queries for the latest
// variants pick rows by it.
Result<void> TranscriptInstance::add_transcription_text_variant(
    std::int64_t transcription_id, const TranscriptTextVariantV1& variant, Location where) {
    RZ_TRY_AT(where, conn_.execute("INSERT INTO transcription_texts(transcription_id, type, lang, "
                                   "text, model_name, model_version) VALUES (?, ?, ?, ?, ?, ?)",
                                   transcription_id, text_variant_type_str(variant.variant_type),
                                   language_code(variant.lang), variant.text, variant.model_name,
                                   variant.model_version));
    return {};
}

// Gives, for each transcription that has a variant of this type, the newest one whatever its
// language. Transcriptions without one do not appear, and the order of the result is not defined,
// as the query has no ORDER BY.
Result<std::vector<std::pair<std::int64_t, TranscriptTextVariantV1>>>
TranscriptInstance::get_all_transcription_text_variants_latest(TextVariantType variant_type,
                                                               Location where) {
    // The inner SELECT finds the newest created_at per transcription for the type, and the join
    // fetches the row that carries it. The type test is repeated outside because a row of another
    // type may share that timestamp. Of variants created at 10 and 20, the one from 20 is
    // returned; rows that share the newest time all match.
    Statement statement = RZ_TRY_AT(
        where,
        conn_.prepare("SELECT t.transcription_id, t.lang, t.text, t.model_name, t.model_version "
                      "FROM transcription_texts t JOIN ( SELECT transcription_id, "
                      "MAX(created_at) AS mx FROM transcription_texts WHERE type = ?1 GROUP BY "
                      "transcription_id ) latest ON latest.transcription_id = t.transcription_id "
                      "AND latest.mx = t.created_at WHERE t.type = ?1"));
    // ?1 stands in two places of the query but is one parameter, so a single bind fills both.
    RZ_TRY_AT(where, statement.bind(1, text_variant_type_str(variant_type)));
    std::vector<std::pair<std::int64_t, TranscriptTextVariantV1>> variants;
    while (RZ_TRY_AT(where, statement.step())) {
        const std::int64_t transcription_id = RZ_TRY_AT(where, statement.int64_at(0));
        // Column by column: GCC does not destroy the members already built when an RZ_TRY
        // inside a braced initializer returns.
        TranscriptTextVariantV1 variant;
        // Taken from the argument, as the query filters by type but does not select it.
        variant.variant_type = variant_type;
        variant.lang = language_from_str(RZ_TRY_AT(where, statement.text_at(1)));
        variant.text = RZ_TRY_AT(where, statement.text_at(2));
        // A NULL model column leaves the field at its default instead of being read as text.
        if (!statement.is_null(3)) {
            variant.model_name = RZ_TRY_AT(where, statement.text_at(3));
        }
        if (!statement.is_null(4)) {
            variant.model_version = RZ_TRY_AT(where, statement.text_at(4));
        }
        variants.emplace_back(transcription_id, std::move(variant));
    }
    return variants;
}

// Like get_all_transcription_text_variants_latest, but newest within one language. If a
// transcription has English text from 10 and Japanese text from 20, asking for English gives the
// text from 10, where the other method gives the Japanese one. lang has to be in the form that
// language_code wrote to the column.
Result<std::vector<std::pair<std::int64_t, std::string>>>
TranscriptInstance::get_all_transcription_text_variants_by_lang_latest(TextVariantType variant_type,
                                                                       std::string_view lang,
                                                                       Location where) {
    // The language test must stand in both SELECTs: without the inner one, mx could be the time of
    // a newer text in another language, and the transcription would drop out of the result.
    Statement statement = RZ_TRY_AT(
        where, conn_.prepare("SELECT t.transcription_id, t.text FROM transcription_texts t JOIN "
                             "( SELECT transcription_id, MAX(created_at) AS mx FROM "
                             "transcription_texts WHERE type = ?1 AND lang = ?2 GROUP BY "
                             "transcription_id ) latest ON latest.transcription_id = "
                             "t.transcription_id AND latest.mx = t.created_at WHERE t.type = ?1 "
                             "AND t.lang = ?2"));
    RZ_TRY_AT(where, statement.bind(1, text_variant_type_str(variant_type)));
    RZ_TRY_AT(where, statement.bind(2, lang));
    std::vector<std::pair<std::int64_t, std::string>> texts;
    while (RZ_TRY_AT(where, statement.step())) {
        const std::int64_t transcription_id = RZ_TRY_AT(where, statement.int64_at(0));
        texts.emplace_back(transcription_id, RZ_TRY_AT(where, statement.text_at(1)));
    }
    return texts;
}

}  // namespace razuvod::engine
