/*
 * Turns retrieval hits into the front-end's form and describes that form to the type catalogue.
 * map_hit moves a hit's fields over and wraps its snippet, if there is one, in a FrontendLocator.
 * FrontendHit gets its type definition, JSON and debug text from one record form, while
 * FrontendLocator has a hand-written version of each, which must be kept in step with the others.
 */
#include "rag/frontend_hit.hpp"

#include <source_location>
#include <string_view>
#include <utility>

#include "events/payload_forms.hpp"
#include "json/debug_text.hpp"
#include "json/record_form.hpp"

namespace razuvod::app::rag {
namespace {

constexpr std::string_view RAG_MODULE = "razuvod_lib::rag";
// Shared by the type definition, the JSON key and the debug text, so the variant's name cannot
// differ between them.
constexpr std::string_view HIGHLIGHT_HTML = "HighlightHtml";

constexpr events::TypeHeader FRONTEND_LOCATOR{
    "FrontendLocator", " 検索結果が文書のどこにあるかを示す位置", RAG_MODULE};

// Given to the catalogue as a function by FrontendLocator::type_definition. The externally tagged,
// one-field variant declared here has to match the object with a single key that write_json
// produces.
json::NamedType define_frontend_locator(json::TypeCatalogue& catalogue) {
    json::NamedType entry = events::header_entry(FRONTEND_LOCATOR, std::source_location::current());
    entry.body = json::Enumeration{
        .variants = {json::Variant{
            .name = std::string(HIGHLIGHT_HTML),
            .docs = " 強調表示されたスニペット（HTML）",
            .shape = json::Shape::Tuple,
            .fields = {json::Field{.type = json::describe<std::string>(catalogue)}}}},
        .representation = json::Representation::external()};
    return entry;
}

// A field added to FrontendHit reaches the type definition, the JSON and the debug text only when
// it is listed here too.
constexpr auto FRONTEND_HIT_FORM = json::record_form<FrontendHit>(
    {.name = "FrontendHit",
     .module_path = RAG_MODULE,
     .docs = " フロントエンドへ返す検索結果の1件"},
    json::field("chunk_id", &FrontendHit::chunk_id, " チャンクのID"),
    json::field("doc_id", &FrontendHit::doc_id, " チャンクが属する文書のID"),
    json::field("text", &FrontendHit::text, " チャンクの本文"),
    json::field("score", &FrontendHit::score, " スコア（大きいほど関連が高い）"),
    json::field("locator", &FrontendHit::locator, " 強調表示されたスニペット。ない場合はnull"));

}  // namespace

json::TypeDescription FrontendLocator::type_definition(json::TypeCatalogue& catalogue) {
    return catalogue.named(json::type_identity(RAG_MODULE, FRONTEND_LOCATOR.name),
                           &define_frontend_locator);
}

void write_json(json::Writer& writer, const FrontendLocator& locator) {
    // std::get cannot throw while the variant has one alternative. A second kind would need its
    // own branch here and in write_debug, and its own entry in define_frontend_locator.
    const auto& highlight = std::get<FrontendLocator::HighlightHtml>(locator.kind);
    writer.begin_object().key(HIGHLIGHT_HTML).string(highlight.html).end_object();
}

void write_debug(std::string& out, const FrontendLocator& locator) {
    out += HIGHLIGHT_HTML;
    out += '(';
    json::append_debug_string(out, std::get<FrontendLocator::HighlightHtml>(locator.kind).html);
    out += ')';
}

json::TypeDescription FrontendHit::type_definition(json::TypeCatalogue& catalogue) {
    return json::record_type_definition<FRONTEND_HIT_FORM>(catalogue);
}

void write_json(json::Writer& writer, const FrontendHit& hit) {
    json::write_record<FRONTEND_HIT_FORM>(writer, hit);
}

void write_debug(std::string& out, const FrontendHit& hit) {
    json::write_record_debug<FRONTEND_HIT_FORM>(out, hit);
}

FrontendHit map_hit(razuvod::rag::Hit hit) {
    std::optional<FrontendLocator> locator;
    // A hit without a snippet leaves the locator empty; a snippet that is present but empty still
    // makes a locator.
    if (hit.snippet_html) {
        locator = FrontendLocator{FrontendLocator::HighlightHtml{std::move(*hit.snippet_html)}};
    }
    return FrontendHit{.chunk_id = std::move(hit.chunk_id),
                       .doc_id = std::move(hit.doc_id),
                       .text = std::move(hit.text),
                       .score = hit.score,
                       .locator = std::move(locator)};
}

}  // namespace razuvod::app::rag
