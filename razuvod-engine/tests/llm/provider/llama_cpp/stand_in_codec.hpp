/*
 * Stands in for the real tool codecs in tests, so that framework code can be driven with markup
 * that is easy to write by hand. A private scanner, snapshots, walks the text from the first open
 * marker; parse_complete and the streaming path both use it, so they agree on what a call is. The
 * streaming flag also decides where tool results go. The registering class at the end owns one
 * codec per format and puts their addresses in the registry for as long as it lives.
 */
#pragma once

#include <string>
#include <string_view>

#include "json/reader.hpp"
#include "json/tree.hpp"
#include "llm/provider/llama_cpp/tool_codec.hpp"

namespace razuvod::engine::llm::testing {

// A small tool format for driving the framework: "{open}name\n", then one "key=json\n" line
// per argument, then "{close}". `streams` chooses whether it reports calls while they are
// written (as the Qwen 3.5 format does) or only at the end (as Gemma 4 does).
class StandInCodec final : public ToolCodec {
  public:
    StandInCodec(std::string_view format, std::string_view open, std::string_view close,
                 bool streams)
        : format_(format), open_(open), close_(close), streams_(streams) {}

    std::string_view format_name() const override { return format_; }
    // A stray close marker counts as well as an open one.
    bool contains_protocol_marker(std::string_view text) const override {
        return text.find(open_) != std::string_view::npos ||
               text.find(close_) != std::string_view::npos;
    }
    std::string_view tool_call_open_marker() const override { return open_; }
    ToolResultPlacement result_placement() const override {
        return streams_ ? ToolResultPlacement::SeparateTurn : ToolResultPlacement::AssistantTurn;
    }
    Result<void> prepare_request(CompletionRequest& request,
                                 const ToolConfig& config) const override {
        std::string preamble = "Tools:";
        for (const ToolDefinition& definition : config.definitions()) {
            // With tools search and store the preamble reads "Tools: search store"; descriptions
            // and schemas are left out.
            preamble += ' ' + definition.name.str();
        }
        append_preamble(request, preamble);
        return {};
    }
    Result<std::optional<ToolGrammar>> grammar(const ToolConfig&) const override {
        // A constant grammar that ignores the configured tools and does not describe the markup
        // that snapshots reads.
        return ToolGrammar{"root ::= \"call\"", {std::string(open_)}, true};
    }
    Result<std::vector<AssistantContent>> parse_complete(std::string_view text,
                                                         const ToolConfig& config) const override {
        const std::size_t open = text.find(open_);
        if (open == std::string_view::npos) {
            return parse_plain_response(*this, text, config);
        }
        std::vector<AssistantContent> parts;
        if (open > 0) {
            parts.push_back({AssistantContent::Text{std::string(text.substr(0, open))}});
        }
        for (const ToolCallSnapshot& call : RZ_TRY(snapshots(text.substr(open)))) {
            // A call still being written is a normal state while streaming, but in a finished
            // answer it fails the whole parse, including text already collected.
            if (!call.closed) {
                return fail(ToolCodecError(format_, "unclosed call"));
            }
            // Starts as an empty object so that a call without argument lines still carries {}.
            json::Tree arguments = json::Tree::object();
            for (const auto& [key, value] : call.arguments) {
                arguments[key] = value.tree();
            }
            parts.push_back({AssistantContent::ToolCall{
                RZ_TRY(new_tool_call(*this, config, call.name, JsonValue(arguments)))}});
        }
        return parts;
    }
    Result<std::string> render_calls(std::span<const ToolCall* const> calls) const override {
        std::string text;
        for (const ToolCall* call : calls) {
            // Arguments are not rendered: a call to f becomes the open marker, "f", a newline and
            // the close marker, which snapshots reads back as a closed call without arguments.
            text += std::string(open_) + call->name().str() + '\n' + std::string(close_);
        }
        return text;
    }
    Result<std::string> render_result(const ToolResult& result) const override {
        return "result:" + result.content.compact_text();
    }
    Result<std::vector<ToolCallSnapshot>> stream_snapshots(
        std::string_view region, const ToolConfig& config) const override {
        if (!streams_) {
            return ToolCodec::stream_snapshots(region, config);
        }
        return snapshots(region);
    }

  private:
    // Reads back-to-back calls from the start of region and stops at the first text that is not an
    // open marker. Since an unfinished call ends the scan, at most the last snapshot can have
    // closed unset.
    Result<std::vector<ToolCallSnapshot>> snapshots(std::string_view region) const {
        std::vector<ToolCallSnapshot> calls;
        std::size_t at = 0;
        while (region.substr(at).starts_with(open_)) {
            at += open_.size();
            const std::size_t name_end = region.find('\n', at);
            // Until its newline arrives the name may be cut short, so the call is not reported
            // yet.
            if (name_end == std::string_view::npos) {
                break;
            }
            ToolCallSnapshot& call = calls.emplace_back();
            call.name = std::string(region.substr(at, name_end - at));
            at = name_end + 1;
            std::size_t line_end = 0;
            // An argument counts once its newline is there. After "f\nx=1\ny=2" the snapshot holds
            // x but not y, so a half-written value is not handed to the JSON parser.
            while (!region.substr(at).starts_with(close_) &&
                   (line_end = region.find('\n', at)) != std::string_view::npos) {
                const std::string_view line = region.substr(at, line_end - at);
                // The first '=' splits the line, so q="a=b" gives key q and value "a=b".
                const std::size_t equals = line.find('=');
                call.arguments.emplace_back(
                    std::string(line.substr(0, equals)),
                    JsonValue(json::parse(line.substr(equals + 1)).value()));
                at = line_end + 1;
            }
            if (!region.substr(at).starts_with(close_)) {
                break;
            }
            call.closed = true;
            at += close_.size();
        }
        return calls;
    }

    // These are views, so the strings passed to the constructor must outlive the codec; the
    // instances below use literals.
    std::string_view format_;
    std::string_view open_;
    std::string_view close_;
    bool streams_;
};

// The stand-ins of the two formats, registered for the lifetime of a test.
class StandInCodecs {
  public:
    // Both members are already constructed when this body runs, so the registered addresses point
    // to live codecs.
    StandInCodecs() {
        register_tool_codec(ToolFormat::Qwen35Native, &qwen);
        register_tool_codec(ToolFormat::Gemma4Native, &gemma);
    }
    // Runs before the members are destroyed, so no pointer to them stays behind. It does not
    // restore an earlier registration; native_codec in the test helpers registers the real codecs
    // again for that reason.
    ~StandInCodecs() {
        register_tool_codec(ToolFormat::Qwen35Native, nullptr);
        register_tool_codec(ToolFormat::Gemma4Native, nullptr);
    }
    // A copy's destructor would clear the registrations while the first object is still in use.
    StandInCodecs(const StandInCodecs&) = delete;
    StandInCodecs& operator=(const StandInCodecs&) = delete;

    StandInCodec qwen{"Qwen3.5 native", "<tool_call>", "</tool_call>", true};
    StandInCodec gemma{"Gemma4 native", "<|tool_call>", "<tool_call|>", false};
};

}  // namespace razuvod::engine::llm::testing
