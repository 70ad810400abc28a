// The strict JSON reader and the record readers built on it, on text from files, the page and
// the LLM. A tree that reads must write and read back to the same text.
#include "fuzz_support.hpp"
#include "json/json_form.hpp"
#include "json/reader.hpp"
#include "json/tree.hpp"
#include "llm/tool_calling.hpp"
#include "transcript_data/data/sql_color.hpp"
#include "transcript_data/data/text_variant.hpp"
#include "transcript_data/glossary/glossary_term.hpp"
#include "transcript_data/history/transcript_history_order_by.hpp"
#include "transcript_data/instance/export/mod.hpp"

namespace {

using namespace razuvod;

template <class... Records>
void read_as(const json::Tree& tree) {
    ((void)json::read<Records>(tree), ...);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    (void)json::parse(text, json::ReadOptions{.reject_duplicate_members = false, .max_depth = 16});
    const auto tree = json::parse(text);
    if (!tree) return 0;

    const std::string written = json::to_compact_text(*tree);
    const auto again = json::parse(written);
    if (!again) fuzz::fail("the written form of a tree does not read");
    if (json::to_compact_text(*again) != written) fuzz::fail("a tree reads back differently");

    using namespace engine;
    read_as<GlossaryTerm, TranscriptTextVariantV1, SegmentTextVariantV1, SQLColor,
            TranscriptHistoryOrderBy, TranscriptExportConfig, TranscriptExportTextConfig,
            TranscriptSummaryExportConfig, llm::ToolDefinition, llm::ToolConfig, llm::ToolCall,
            llm::ToolResult>(*tree);
    return 0;
}
