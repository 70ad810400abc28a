/*
 * Collects the byte span of each morpheme's surface and the joined reading text in a single visit
 * of the analyser, so both come from the same parse. If the visit fails, its error is returned and
 * the partial result dropped.
 */
#include "rag/analyzer/analysed_text.hpp"

#include "mecab/analyser.hpp"
#include "rag/analyzer/reading_text.hpp"

namespace razuvod::rag {

Result<AnalysedText> analyse_text(const mecab::Analyser& analyser, std::string_view text,
                                  Location where) {
    AnalysedText analysed;
    RZ_TRY_AT(where, analyser.visit(
                         text,
                         [&](const mecab::MorphemeView& morpheme) {
                             analysed.surfaces.push_back({morpheme.begin, morpheme.surface.size()});
                             append_reading(analysed.reading, morpheme);
                             return true;
                         },
                         where));
    return analysed;
}

}  // namespace razuvod::rag
