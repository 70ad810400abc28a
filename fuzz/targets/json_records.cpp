// The strict JSON reader and the record readers built on it, on text from files, the page and
// the LLM. The reader must agree with nlohmann's own parser, save for the differences listed
// in compare_with_reference(), and a tree that reads must write and read back to the same text.
// The records read straight from stored text must read as the tree reads them wherever they
// read at all.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "json/json_form.hpp"
#include "json/read_text.hpp"
#include "json/reader.hpp"
#include "json/tree.hpp"
#include "json/writer.hpp"
#include "json/written_form.hpp"
#include "llm/tool_calling.hpp"
#include "rag/types/reference_pointer.hpp"
#include "rag_chat/db/chat_records.hpp"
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

// nlohmann's DOM parser in its strict mode (no comments; it knows no trailing commas) on the
// exact bytes, with what it saw of the two rules our reader adds to it.
struct Reference {
    json::Tree tree;          // discarded when the text is refused
    std::size_t keys = 0;     // keys read, repeated ones included
    std::size_t members = 0;  // members of the objects built
    std::size_t depth = 0;    // deepest nesting of arrays and objects
};

Reference read_reference(std::string_view text) {
    Reference reference;
    const auto count = [&](int depth, json::Tree::parse_event_t event, json::Tree& parsed) {
        using Event = json::Tree::parse_event_t;
        if (event == Event::key) {
            ++reference.keys;
        } else if (event == Event::object_end) {
            reference.members += parsed.size();
        } else if (event == Event::object_start || event == Event::array_start) {
            // `depth` counts the containers open around this one.
            reference.depth = std::max(reference.depth, static_cast<std::size_t>(depth) + 1);
        }
        return true;
    };
    reference.tree = json::Tree::parse(text.begin(), text.end(), count,
                                       /*allow_exceptions=*/false, /*ignore_comments=*/false);
    return reference;
}

// Our reader against the reference. The deliberate differences, each checked on its own:
// - duplicate members: our reader refuses them unless asked (then the last wins, as in the
//   reference); compared without the check, then the check's answer against the key count;
// - nesting: our reader refuses it beyond ReadOptions::max_depth; compared with a limit the
//   text cannot reach, then the limit's answer against the reference's depth;
// - NUL bytes: the reference takes one outside a string for the end of the text (it also
//   reads C strings). No JSON text holds one, outside strings or unescaped inside them, so
//   our reader must refuse every text that does, whatever the reference says.
// Numbers need no exception: both readers convert them with the same lexer.
void compare_with_reference(std::string_view text, const json::ReadResult<json::Tree>& strict) {
    const auto lenient = json::parse(
        text, json::ReadOptions{.reject_duplicate_members = false, .max_depth = text.size() + 1});
    const Reference reference = read_reference(text);
    if (text.find('\0') != std::string_view::npos) {
        if (lenient) {
            fuzz::fail("a text holding a NUL byte reads");
        }
    } else if (lenient.has_value() == reference.tree.is_discarded()) {
        fuzz::fail(lenient ? "the reader accepts what the reference refuses"
                           : "the reader refuses what the reference accepts");
    } else if (lenient &&
               json::to_compact_text(*lenient) != json::to_compact_text(reference.tree)) {
        // Compared as text: number types and the sign of zero count, as they do when written.
        fuzz::fail("the reader and the reference build different trees");
    }

    const std::size_t max_depth = json::ReadOptions{}.max_depth;
    if (strict) {
        if (!lenient || json::to_compact_text(*strict) != json::to_compact_text(*lenient)) {
            fuzz::fail("the duplicate and depth checks change a tree");
        }
        if (reference.keys != reference.members) {
            fuzz::fail("a duplicate member reads");
        }
        if (reference.depth > max_depth) {
            fuzz::fail("nesting beyond the limit reads");
        }
    } else if (lenient) {
        switch (strict.error().kind) {
            case json::ReadErrorKind::DuplicateMember:
                if (reference.keys == reference.members) {
                    fuzz::fail("a duplicate member refused where no key repeats");
                }
                break;
            case json::ReadErrorKind::TooDeep:
                if (reference.depth <= max_depth) {
                    fuzz::fail("nesting within the limit refused");
                }
                break;
            default:
                fuzz::fail("text that reads without the duplicate and depth checks is refused");
        }
    }
}

// A value the text route reads is one the tree reads, and the same value (compared as written).
template <class T>
void compare_text_route(std::string_view text, const json::ReadResult<json::Tree>& tree) {
    const auto direct = json::read_from_text<T>(text, json::ReadOptions{}.max_depth);
    if (!direct) {
        return;
    }
    if (!tree) {
        fuzz::fail("the text route reads what the tree refuses");
    }
    const auto read = json::read_value<T>(*tree);
    if (!read) {
        fuzz::fail("the text route reads a value the tree's reader refuses");
    }
    std::string from_text;
    std::string from_tree;
    json::Writer text_writer(from_text);
    json::Writer tree_writer(from_tree);
    json::write_value(text_writer, *direct);
    json::write_value(tree_writer, *read);
    if (from_text != from_tree) {
        fuzz::fail("the text route and the tree read different values");
    }
}

// Text the check of the writer's form takes is the text the writer gives the value the tree
// reads from it, so it can be kept as it stands; and the writer's text of any value the tree
// reads is taken.
template <class T>
bool is_whole_written_text(std::string_view text) {
    json::WrittenScan scan{text.data(), text.data() + text.size(), json::ReadOptions{}.max_depth};
    return json::check_written_value<T>(scan) && scan.at == scan.end;
}

template <class T>
void compare_written_check(std::string_view text, const json::ReadResult<json::Tree>& tree) {
    std::optional<T> read;
    if (tree) {
        if (auto value = json::read_value<T>(*tree)) {
            read = std::move(*value);
        }
    }
    if (is_whole_written_text<T>(text)) {
        if (!read) {
            fuzz::fail("the written-form check takes text the tree does not read");
        }
        std::string written;
        json::Writer writer(written);
        json::write_value(writer, *read);
        if (written != text) {
            fuzz::fail("the written-form check takes text the writer does not give");
        }
    }
    if (read) {
        // Only text that reads back to itself is the check's to take: a float beyond the
        // largest finite one reads as an infinity.
        std::string written;
        json::Writer writer(written);
        json::write_value(writer, *read);
        std::string again;
        json::Writer again_writer(again);
        if (auto reread = json::read_text<T>(written)) {
            json::write_value(again_writer, *reread);
        }
        if (again == written && !is_whole_written_text<T>(written)) {
            fuzz::fail("the written-form check refuses the writer's own text");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    (void)json::parse(text, json::ReadOptions{.reject_duplicate_members = false, .max_depth = 16});
    const auto tree = json::parse(text);
    compare_with_reference(text, tree);
    {
        using namespace app::rag_chat::db;
        compare_text_route<std::vector<RagReference>>(text, tree);
        compare_text_route<std::vector<RagImageAttachment>>(text, tree);
        compare_text_route<std::vector<RagTranscriptHistoryAttachment>>(text, tree);
        compare_text_route<std::vector<std::int64_t>>(text, tree);
        compare_text_route<rag::ReferencePointer>(text, tree);
        compare_written_check<std::vector<RagReference>>(text, tree);
    }
    if (!tree)
        return 0;

    const std::string written = json::to_compact_text(*tree);
    const auto again = json::parse(written);
    if (!again)
        fuzz::fail("the written form of a tree does not read");
    if (json::to_compact_text(*again) != written)
        fuzz::fail("a tree reads back differently");

    using namespace engine;
    read_as<GlossaryTerm, TranscriptTextVariantV1, SegmentTextVariantV1, SQLColor,
            TranscriptHistoryOrderBy, TranscriptExportConfig, TranscriptExportTextConfig,
            TranscriptSummaryExportConfig, llm::ToolDefinition, llm::ToolConfig, llm::ToolCall,
            llm::ToolResult>(*tree);
    using namespace app::rag_chat::db;
    read_as<RagCreateChatRequest, RagMessageAttachments, RagImageAttachment,
            RagTranscriptHistoryAttachment, RagReference, RagCreateSourceRequest,
            RagCreateMeetingRecordSourceRequest, RagSourceType>(*tree);
    return 0;
}
