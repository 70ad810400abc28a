/*
 * Turns chat messages, system text and translation requests into prompt parts: a flat list of turn
 * markers, text and image bytes in a model family's chat format. build_prompt_from_request joins
 * the history with the new messages, has prompt() walk them through one ConversationWriter, and
 * puts the system block in front. The writer looks at a message's neighbours, because a tool
 * result can share a turn with the call before it or the result after it. Messages therefore have
 * to arrive in conversation order, and finish() comes last, since it decides whether a model turn
 * still has to be opened.
 */
#include "llm/provider/llama_cpp/prompt.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "error/engine_error.hpp"
#include "foreign/io_error.hpp"
#include "lang/format.hpp"
#include "llm/answer_bounds.hpp"
#include "llm/process/frame.hpp"
#include "llm/provider/llama_cpp/base64.hpp"
#include "llm/provider/llama_cpp/tool_codec.hpp"
#include "llm/tool_calling_error.hpp"
#include "utf8/utf8.hpp"
#include "utf8/white_space.hpp"

namespace razuvod::engine::llm {

namespace {

// The open and close markers of a family's system block, user turn and assistant turn.
struct TurnMarkers {
    // The tables below fill these six views by position, so the order system, user, assistant,
    // each open before close, has to match them. The views own nothing and rely on string
    // literals, which live as long as the program.
    std::string_view system_open, system_close;
    std::string_view user_open, user_close;
    std::string_view assistant_open, assistant_close;
};

constexpr TurnMarkers IM_TURN_MARKERS = {
    "<|im_start|>system\n",    "<|im_end|>\n", "<|im_start|>user\n", "<|im_end|>\n",
    "<|im_start|>assistant\n", "<|im_end|>\n",
};
constexpr TurnMarkers GEMMA4_TURN_MARKERS = {
    "<|turn>system\n", "<turn|>\n", "<|turn>user\n", "<turn|>\n", "<|turn>model\n", "<turn|>\n",
};

// Tells system_prompt whether thinking is asked for in the system block. A further Gemma 4 model
// also needs its case in turn_markers, or it gets empty markers.
constexpr bool is_gemma4(LlamaCppParameter family) {
    using enum LlamaCppParameter;
    return family == Gemma4_26B_A4B_IT || family == Gemma4_12B_IT || family == Gemma4_E4B_IT ||
           family == Gemma4_E2B_IT;
}

constexpr TurnMarkers turn_markers(LlamaCppParameter family) {
    using enum LlamaCppParameter;
    switch (family) {
        case TinySwallowInstruct:
            return {"[system](",
                    ")\n",
                    "<|im_start|>user\n",
                    "<|im_end|>\n",
                    "<|im_start|>assistant\n",
                    "<|im_end|>\n"};
        // Six empty markers: the text of such a prompt stands bare, with nothing around a turn.
        case GemmaX2_28:
            return {};
        // The system block borrows the user markers here, so system text followed by a user
        // message gives two user turns in a row.
        case TranslateGemma4B:
            return {"<start_of_turn>user\n", "<end_of_turn>\n",        "<start_of_turn>user\n",
                    "<end_of_turn>\n",       "<start_of_turn>model\n", "<end_of_turn>\n"};
        case Llama3_2Instruct:
            return {"<|start_header_id|>system<|end_header_id|>\n",    "<|eot_id|>\n",
                    "<|start_header_id|>user<|end_header_id|>\n",      "<|eot_id|>\n",
                    "<|start_header_id|>assistant<|end_header_id|>\n", "<|eot_id|>\n"};
        case RakutenAI2_0MiniInstruct:
            return {"SYSTEM: \n", "\n", "USER:\n", "\n", "ASSISTANT:\n", "\n"};
        case Phi3_5MiniInstruct:
            return {"<|system|>\n", "<|end|>\n",       "<|user|>\n",
                    "<|end|>\n",    "<|assistant|>\n", "<|end|>\n"};
        case LLMJp3Instruct:
            return {"以下は、タスクを説明する指示です。要求を適切に満たす応答を書きなさい。\n",
                    "\n",
                    "指示:\n",
                    "\n",
                    "応答:\n",
                    "\n"};
        case Qwen3_1_7B:
        case Qwen3_4BInstruct2507:
        case Qwen3_30BA3BInstruct2507:
        case Qwen3_5_4B:
        case Qwen3_6_35BA3B:
            return IM_TURN_MARKERS;
        // The assistant marker leads straight into the final channel, so an earlier answer is
        // written as final text. The analysis channel is opened in final_assistant_prefix, when
        // thinking is on.
        case GptOss20b:
            return {"<|start|>system<|message|>\n",
                    "<|end|>\n",
                    "<|start|>user<|message|>\n",
                    "<|end|>\n",
                    "<|start|>assistant<|channel|>final<|message|>\n",
                    "<|end|>\n"};
        case Gemma4_26B_A4B_IT:
        case Gemma4_12B_IT:
        case Gemma4_E4B_IT:
        case Gemma4_E2B_IT:
            return GEMMA4_TURN_MARKERS;
        case User:
            return {"System:\n", "\n", "User:\n", "\n", "Assistant:\n", "\n"};
    }
    return {};
}

// What ends every chat prompt: the model's turn, opened as the thinking switch asks.
std::string_view final_assistant_prefix(LlamaCppParameter family, bool thinking) {
    using enum LlamaCppParameter;
    // With thinking off, several of these families get a thinking block that is already closed, so
    // the model carries on with the answer itself.
    switch (family) {
        case Qwen3_1_7B:
        case Qwen3_6_35BA3B:
            return thinking ? "<|im_start|>assistant\n<think>"
                            : "<|im_start|>assistant\n<think></think>";
        // The block is closed whichever way the switch is set, so thinking has no effect on this
        // prefix.
        case Qwen3_5_4B:
            return "<|im_start|>assistant\n<think>\n\n</think>\n\n";
        case GptOss20b:
            return thinking ? "<|start|>assistant<|channel|>analysis<|message|>\n"
                            : "<|start|>assistant<|channel|>final<|message|>\n";
        case Gemma4_26B_A4B_IT:
        case Gemma4_12B_IT:
            return thinking ? "<|turn>model\n" : "<|turn>model\n<|channel>thought\n<channel|>";
        // Gemma4_E4B_IT and Gemma4_E2B_IT land here as well: their turn opens the same either way,
        // and the switch reaches them only through system_prompt.
        default:
            return turn_markers(family).assistant_open;
    }
}

// The null check lets callers pass the absent neighbour of the first or last message; the answer
// is then false.
template <class T>
bool holds(const Message* message) {
    return message != nullptr && std::holds_alternative<T>(message->value);
}

// False for an answer without calls, which tool_result then refuses as a predecessor where results
// continue the assistant turn.
bool has_tool_call(const Message::Assistant& assistant) {
    return std::ranges::any_of(assistant.content, [](const AssistantContent& item) {
        return std::holds_alternative<AssistantContent::ToolCall>(item.value);
    });
}

Result<std::vector<std::uint8_t>> read_image_file(const std::filesystem::path& path) {
    // Image files are only read within what one request frame may carry.
    constexpr std::size_t CAP = process::REQUEST_FRAME_CAP;
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        // The query itself can fail, and that error is passed on. A plain false means that the
        // path does not name a regular file, for instance because it is a directory.
        if (error) {
            return fail(IoError(error, "cannot read image file"));
        }
        return fail(IoError(std::make_error_code(std::errc::invalid_argument),
                            "image path is not a regular file"));
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return fail(IoError::last_os_error());
    }
    // Read in pieces up to one byte past the cap: a file that grows while it is read is caught
    // too, and nothing near the cap is allocated for a small image.
    std::vector<std::uint8_t> bytes;
    std::array<char, 64 * 1024> piece{};
    while (bytes.size() <= CAP && file) {
        file.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        // The last read usually comes up short and sets the fail and end flags, yet gcount() still
        // tells how many bytes arrived, so they are appended before the loop tests the stream. A
        // file of 100,000 bytes gives one piece of 65,536 and one of 34,464.
        bytes.insert(bytes.end(), piece.data(), piece.data() + file.gcount());
    }
    // Reaching the end also leaves the stream in a failed state, so bad(), a real read error, is
    // what has to be tested here.
    if (file.bad()) {
        return fail(IoError(std::make_error_code(std::errc::io_error), "cannot read image file"));
    }
    // A file of exactly CAP bytes is still accepted: the loop goes round once more, reads nothing
    // and stops at the end of the file.
    if (bytes.size() > CAP) {
        return fail(IoError(std::make_error_code(std::errc::file_too_large),
                            fmt::format("image file is larger than {} bytes", CAP)));
    }
    return bytes;
}

Result<std::vector<std::uint8_t>> image_bytes(const ImageContent& image) {
    using Result = Result<std::vector<std::uint8_t>>;
    // The alternatives are told apart at compile time, and the lambda names its return type
    // because the branches yield different ones. A URL is refused instead of being fetched, inline
    // bytes are copied, and what remains is read through its path.
    return std::visit(
        [](const auto& value) -> Result {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, ImageContent::Url>) {
                return fail(EngineError::llm_unsupported_media_type("Image URL"));
            } else if constexpr (std::is_same_v<T, ImageContent::Base64>) {
                return add_caller(base64_decode(value.data));
            } else if constexpr (std::is_same_v<T, ImageContent::Bytes>) {
                return value.data;
            } else {
                return add_caller(read_image_file(value.path));
            }
        },
        image.value);
}

// The reasoning of an earlier answer, wrapped as the family writes its thinking.
std::string wrapped_reasoning(LlamaCppParameter family, std::string_view text) {
    // The first Thinking field decides, and its start and end go around the text without added
    // spaces.
    for (const PromptField& field : get_prompt_fields(family)) {
        if (field.kind == PromptFieldKind::Thinking) {
            return fmt::format("{}{}{}", field.start, text, field.end);
        }
    }
    // A family with no such field falls back to its assistant markers, with a space on either side
    // of the text.
    const TurnMarkers markers = turn_markers(family);
    return fmt::format("{} {} {}", markers.assistant_open, text, markers.assistant_close);
}

// Collects the parts of one conversation. A turn can stay open from one call to the next:
// assistant() leaves it open when a result is to continue it, and tool_result() closes it or hands
// it to finish(). An error can leave a turn half written, so the parts are of no use after one.
class ConversationWriter {
  public:
    explicit ConversationWriter(LlamaCppParameter family)
        : family_(family), markers_(turn_markers(family)) {}

    Result<void> user(const Message::User& user) {
        push_marker(markers_.user_open);
        // Text and images keep their order within the turn. An image that cannot be read or
        // decoded ends the whole prompt with its error.
        for (const UserContent& item : user.content) {
            if (const auto* text = std::get_if<UserContent::Text>(&item.value)) {
                parts_.push_back(LlamaCppInferencePart::content(text->text));
            } else {
                parts_.push_back(LlamaCppInferencePart::image(
                    RZ_TRY(image_bytes(std::get<UserContent::Image>(item.value).image))));
            }
        }
        push_marker(markers_.user_close);
        return {};
    }

    // Works in two passes: the first gathers the calls and checks the order of the content before
    // anything is written, the second writes text and reasoning. The calls follow together at the
    // end, which keeps the original order because nothing else may come after the first call.
    Result<void> assistant(const Message::Assistant& assistant, const Message* next) {
        std::vector<const ToolCall*> calls;
        bool has_text = false;
        for (const AssistantContent& item : assistant.content) {
            if (const auto* call = std::get_if<AssistantContent::ToolCall>(&item.value)) {
                calls.push_back(&call->call);
            } else if (!calls.empty()) {
                return fail(ToolCallingError::invalid_configuration(
                    "Assistant text or reasoning cannot follow a Tool Call"));
            } else if (const auto* text = std::get_if<AssistantContent::Text>(&item.value)) {
                // Empty text does not count, nor does reasoning. The flag goes to render_calls
                // with the calls.
                has_text = has_text || !text->text.empty();
            }
        }
        push_marker(markers_.assistant_open);
        for (const AssistantContent& item : assistant.content) {
            if (const auto* text = std::get_if<AssistantContent::Text>(&item.value)) {
                parts_.push_back(LlamaCppInferencePart::content(text->text));
            } else if (const auto* reasoning =
                           std::get_if<AssistantContent::Reasoning>(&item.value)) {
                parts_.push_back(
                    LlamaCppInferencePart::content(wrapped_reasoning(family_, reasoning->text)));
            }
        }
        if (calls.empty()) {
            push_marker(markers_.assistant_close);
            return {};
        }
        parts_.push_back(
            LlamaCppInferencePart::content(RZ_TRY(render_calls(family_, calls, has_text))));
        // The placement is looked up only when a tool result comes next. Calls with no result
        // behind them close the turn, whatever the placement.
        const bool results_continue_turn =
            holds<Message::ToolResult>(next) &&
            RZ_TRY(result_placement(family_)) == ToolResultPlacement::AssistantTurn;
        if (!results_continue_turn) {
            push_marker(markers_.assistant_close);
        }
        return {};
    }

    // Traced for a call, result A, result B and a user message: in the assistant turn the parts
    // are call, A, B, assistant close. With the other placement the call's turn is closed first,
    // and then come user open, A, a line break, B, user close.
    Result<void> tool_result(const Message::ToolResult& result, const Message* previous,
                             const Message* next) {
        const ToolCodec* codec = RZ_TRY(tool_codec(family_));
        const ToolResultPlacement placement = codec->result_placement();
        std::string_view close = markers_.user_close;
        if (placement == ToolResultPlacement::AssistantTurn) {
            // This path writes no open marker, so the result must land in a turn that assistant()
            // or an earlier result left open. As the first message, or after a user message, it
            // has no such turn and is an error.
            const bool follows_call =
                holds<Message::ToolResult>(previous) ||
                (holds<Message::Assistant>(previous) &&
                 has_tool_call(std::get<Message::Assistant>(previous->value)));
            if (!follows_call) {
                return fail(ToolCallingError::invalid_configuration(
                    "Gemma4 Tool Result must follow an Assistant Tool Call"));
            }
            close = markers_.assistant_close;
        } else if (holds<Message::ToolResult>(previous)) {
            parts_.push_back(LlamaCppInferencePart::content("\n"));
        } else {
            push_marker(markers_.user_open);
        }
        parts_.push_back(
            LlamaCppInferencePart::content(RZ_TRY(codec->render_result(result.result))));
        // Another result continues the turn in either placement. A last result in the assistant
        // turn leaves it open too, so that the model goes on writing there.
        const bool turn_stays_open =
            holds<Message::ToolResult>(next) ||
            (next == nullptr && placement == ToolResultPlacement::AssistantTurn);
        if (!turn_stays_open) {
            push_marker(close);
        }
        // True just for a result that ends the conversation inside the assistant turn; finish()
        // must not open a second model turn after it.
        model_turn_open_ = next == nullptr && placement == ToolResultPlacement::AssistantTurn;
        return {};
    }

    // Callable on an rvalue only, since the parts are moved out and the writer is spent. Where a
    // model turn is still open no prefix is added, so thinking has no effect on that ending.
    PromptParts finish(bool thinking) && {
        if (!model_turn_open_) {
            push_marker(final_assistant_prefix(family_, thinking));
        }
        return std::move(parts_);
    }

    void push_marker(std::string_view text) {
        parts_.push_back(LlamaCppInferencePart::marker(std::string(text)));
    }

  private:
    LlamaCppParameter family_;
    TurnMarkers markers_;
    PromptParts parts_;
    bool model_turn_open_ = false;
};

struct TranslateGemmaLanguage {
    std::string_view name;
    std::string_view code;
};

// Indexed by Language.
constexpr std::array<TranslateGemmaLanguage, LANGUAGE_COUNT> TRANSLATE_GEMMA_LANGUAGES = {{
    {"source language", "auto"},
    {"Arabic", "ar"},
    {"Bengali", "bn"},
    {"Czech", "cs"},
    {"German", "de"},
    {"English", "en"},
    {"Spanish", "es"},
    {"Persian", "fa"},
    {"French", "fr"},
    {"Hebrew", "he"},
    {"Hindi", "hi"},
    {"Indonesian", "id"},
    {"Italian", "it"},
    {"Japanese", "ja"},
    {"Central Khmer", "km"},
    {"Korean", "ko"},
    {"Lao", "lo"},
    {"Malay", "ms"},
    {"Burmese", "my"},
    {"Dutch", "nl"},
    {"Polish", "pl"},
    {"Portuguese", "pt"},
    {"Russian", "ru"},
    {"Thai", "th"},
    {"Tagalog", "tl"},
    {"Turkish", "tr"},
    {"Urdu", "ur"},
    {"Vietnamese", "vi"},
    {"Chinese", "zh"},
    {"source language", "unknown"},
}};

}  // namespace

PromptParts system_prompt(LlamaCppParameter family, std::string_view system, bool thinking) {
    std::string content(system);
    // Gemma 4 takes the switch as text in the system block: "Be brief" becomes the think marker, a
    // line break and "Be brief", and with no system text the marker stands alone. Emptiness is
    // tested after this step, or the marker would be lost when the caller gives no text.
    if (is_gemma4(family) && thinking) {
        content = system.empty() ? "<|think|>" : fmt::format("<|think|>\n{}", system);
    }
    if (content.empty()) {
        return {};
    }
    const TurnMarkers markers = turn_markers(family);
    PromptParts parts;
    parts.push_back(LlamaCppInferencePart::marker(std::string(markers.system_open)));
    parts.push_back(LlamaCppInferencePart::content(std::move(content)));
    parts.push_back(LlamaCppInferencePart::marker(std::string(markers.system_close)));
    return parts;
}

Result<PromptParts> prompt(LlamaCppParameter family, std::span<const Message> messages,
                           bool thinking) {
    ConversationWriter writer(family);
    writer.push_marker("");
    // The neighbours point into the caller's span and are null at either end. tool_result needs
    // both, assistant() the next one, to tell whether a turn is shared. The first message that
    // fails ends the loop with its error.
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const Message* previous = i > 0 ? &messages[i - 1] : nullptr;
        const Message* next = i + 1 < messages.size() ? &messages[i + 1] : nullptr;
        const Message& message = messages[i];
        if (const auto* user = std::get_if<Message::User>(&message.value)) {
            RZ_TRY(writer.user(*user));
        } else if (const auto* assistant = std::get_if<Message::Assistant>(&message.value)) {
            RZ_TRY(writer.assistant(*assistant, next));
        } else {
            RZ_TRY(
                writer.tool_result(std::get<Message::ToolResult>(message.value), previous, next));
        }
    }
    return std::move(writer).finish(thinking);
}

Result<RequestPrompt> build_prompt_from_request(LlamaCppParameter family,
                                                const CompletionRequest& request,
                                                const std::optional<ChatId>& chat_id_to_skip) {
    std::vector<Message> messages;
    const std::optional<ChatHistory>& history = request.chat_history;
    // The history is left out only when there is an identifier to skip and it matches; otherwise
    // its messages come first, in front of the new ones.
    if (history && !(chat_id_to_skip && *chat_id_to_skip == history->id)) {
        messages = history->messages;
    }
    messages.insert(messages.end(), request.messages.begin(), request.messages.end());
    // A request without parameters counts as thinking on, so a caller that wants it off has to
    // fill them in, as translation_request does.
    const bool thinking = !request.parameter || request.parameter->think;

    PromptParts conversation = RZ_TRY(prompt(family, messages, thinking));
    // The history flag and identifier are filled even when its messages were left out:
    // prepare_prompt_cache compares them with the last conversation to decide whether the cache
    // can simply be continued.
    RequestPrompt result{
        .parts = system_prompt(family, request.system_prompt.value_or(""), thinking),
        .has_chat_history = history.has_value(),
        .chat_id = history ? history->id : ChatId{},
    };
    // The system block is already in the list, so the conversation goes behind it. Moving the
    // parts spares a copy of the image bytes.
    result.parts.insert(result.parts.end(), std::make_move_iterator(conversation.begin()),
                        std::make_move_iterator(conversation.end()));
    return result;
}

std::string translate_prompt(LlamaCppParameter family, Language from, Language to,
                             std::string_view text) {
    // This family gets its chat markers inside the string itself, which ends with the assistant
    // turn opened. The text to translate sits between the two language labels.
    if (family == LlamaCppParameter::TinySwallowInstruct) {
        const TurnMarkers markers = turn_markers(family);
        return fmt::format(
            "{}Translate this whole sentences from {} to {} in short:\n{}:\n{}\n{}{}{}",
            markers.system_open, from, to, from, text, to, markers.system_close,
            markers.assistant_open);
    }
    if (family == LlamaCppParameter::TranslateGemma4B) {
        // The enum value is the index, so the table must keep the order of Language. Its two
        // entries without a real language are named "source language", which still reads well in
        // the sentence below.
        const TranslateGemmaLanguage source =
            TRANSLATE_GEMMA_LANGUAGES[static_cast<std::size_t>(from)];
        const TranslateGemmaLanguage target =
            TRANSLATE_GEMMA_LANGUAGES[static_cast<std::size_t>(to)];
        // Numbered fields let one argument appear in several places: 0 and 1 are the source's name
        // and code, 2 and 3 the target's, and 4 is the text without white space at its ends.
        return fmt::format(
            "You are a professional {0} ({1}) to {2} ({3}) translator. Your goal is to accurately "
            "convey the meaning and nuances of the original {0} text while adhering to {2} "
            "grammar, vocabulary, and cultural sensitivities.\nProduce only the {2} translation, "
            "without any additional explanations or commentary. Please translate the following "
            "{0} text into {2}:\n\n\n{4}",
            source.name, source.code, target.name, target.code, utf8::trim_white_space(text));
    }
    // With the source language left open, only the target is named and the text gets no label.
    // Both this form and the next end in the target's name and a colon, so that the translation is
    // the natural continuation.
    if (from == Language::Auto) {
        return fmt::format("Translate this to {0}.\n{1}\n{0}:", to, text);
    }
    return fmt::format("Translate this from {0} to {1}.\n{0}: {2}\n{1}:", from, to, text);
}

// Counts decoded characters, not bytes: "日本" gives 2 although it takes 6 bytes in UTF-8.
// Ill-formed input is split into maximal subparts instead of being an error.
std::size_t count_characters(std::span<const LlamaCppInferencePart> parts) {
    std::size_t count = 0;
    for (const LlamaCppInferencePart& part : parts) {
        if (const std::string* text = part.text()) {
            count += utf8::decode(*text, utf8::IllFormed::MaximalSubpart).size();
        }
    }
    return count;
}

CompletionRequest translation_request(LlamaCppParameter family, Language from, Language to,
                                      std::string_view text, std::size_t text_tokens,
                                      std::optional<LLMParameters> parameters) {
    CompletionRequest request;
    // Parameters from the caller keep their think value. Either branch leaves the optional filled,
    // which the dereferences below rely on.
    if (parameters) {
        request.parameter = std::move(parameters);
    } else {
        request.parameter.emplace().think = false;
    }
    // Assigned, not just switched on: a value the caller passed is overwritten, with false for a
    // target other than Japanese.
    request.parameter->restrict_han_to_cp932 = to == Language::Japanese;
    // A limit from the caller wins; otherwise it follows from the length of the source text in
    // tokens.
    if (!request.parameter->max_new_tokens) {
        request.parameter->max_new_tokens = rewrite_max_new_tokens(text_tokens);
    }
    request.messages.push_back(Message{
        Message::User{{UserContent{UserContent::Text{translate_prompt(family, from, to, text)}}}}});
    return request;
}

}  // namespace razuvod::engine::llm
