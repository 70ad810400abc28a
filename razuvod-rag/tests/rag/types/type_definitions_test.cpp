// The front-end's descriptions of the retrieval records and configuration: their catalogue
// entries and the TypeScript generated from them, against files a reviewer has read.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "json/pretty_text.hpp"
#include "json/types/catalogue_json.hpp"
#include "json/types/type_catalogue.hpp"
#include "json/types/typescript.hpp"
#include "json/writer.hpp"
#include "rag/config/rag_config.hpp"
#include "rag/ingest/source/ingest_report.hpp"
#include "rag/types/history_concat_config.hpp"
#include "rag/types/reference_locator.hpp"
#include "rag/types/reference_source.hpp"
#include "test_paths.hpp"

namespace razuvod::rag {
namespace {

// Reads a whole expected file. A file that does not open is recorded as a failure with its path,
// and the empty text returned then goes on to the comparison. ASSERT_TRUE would not compile here,
// as it needs a function returning void.
std::string golden(const std::string& name) {
    const std::string path = RAZUVOD_SOURCE_DIR "/razuvod-rag/tests/rag/types/golden/" + name;
    std::ifstream file(path);
    EXPECT_TRUE(file.is_open()) << path;
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Every entry of the catalogue as an indented JSON array.
std::string catalogue_text(const json::TypeCatalogue& catalogue) {
    std::string compact;
    json::Writer writer(compact);
    writer.begin_array();
    // The order in which entries() yields the types is part of the text compared.
    for (const json::NamedType& entry : catalogue.entries()) {
        json::write_named_type(writer, entry);
    }
    // The array has to be closed before compact is a complete JSON text that can be indented.
    writer.end_array();
    return json::pretty_text(compact) + "\n";
}

// Each case calls one type_definition, which registers its type and returns a reference to it by
// identity. The name selects both expected files, so reference_source stands for
// reference_source.json and reference_source.ts.
TEST(TypeDefinitionsTest, DescribeTheRecordsForTheFrontEnd) {
    const struct {
        json::TypeDescription (*define)(json::TypeCatalogue&);
        std::string name;
        std::string identity;
    } cases[] = {
        {&ReferenceSource::type_definition, "reference_source",
         "razuvod_rag::types::ReferenceSource"},
        {&ReferenceLocator::type_definition, "reference_locator",
         "razuvod_rag::types::ReferenceLocator"},
        {&HistoryConcatConfig::type_definition, "history_concat_config",
         "razuvod_rag::types::HistoryConcatConfig"},
        {&ingest::IngestLoadReport::type_definition, "ingest_load_report",
         "razuvod_rag::ingest::source::IngestLoadReport"},
        {&ingest::IngestLoadReportSummary::type_definition, "ingest_load_report_summary",
         "razuvod_rag::ingest::source::IngestLoadReportSummary"},
        // With every sub-configuration, registered as the configuration meets it.
        {&RagConfig::type_definition, "rag_config", "razuvod_rag::config::RagConfig"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh catalogue for each case keeps types registered by earlier cases out of the
        // expected files.
        json::TypeCatalogue catalogue;
        const json::TypeDescription reference = c.define(catalogue);
        // Has to be an ASSERT, since the next line dereferences the pointer. A failure ends the
        // whole test, including the cases still to come.
        ASSERT_NE(reference.as<json::ReferenceType>(), nullptr);
        EXPECT_EQ(reference.as<json::ReferenceType>()->identity, c.identity);
        // Asking again registers nothing new.
        c.define(catalogue);
        // Compared after the second call, so an entry registered twice would show up in the text.
        EXPECT_EQ(catalogue_text(catalogue), golden(c.name + ".json"));
        EXPECT_EQ(json::typescript_declarations(catalogue, json::TypeScriptNames(catalogue)),
                  golden(c.name + ".ts"));
    }
}

}  // namespace
}  // namespace razuvod::rag
