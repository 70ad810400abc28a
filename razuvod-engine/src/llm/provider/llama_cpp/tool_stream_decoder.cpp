/*
 * Streams a tool-calling completion from one growing buffer. Until the opening marker appears,
 * push emits text up to `pos_` and holds back a possible start of the marker; from then on `pos_`
 * stays at the marker, and each push takes new snapshots and sends what `calls_` does not yet
 * record as sent. finish parses the whole buffer again, as the complete calls come from that parse
 * and not from the deltas.
 */
#include "llm/provider/llama_cpp/tool_stream_decoder.hpp"

#include "json/writer.hpp"

namespace razuvod::engine::llm {
namespace {

// The length of the longest proper start of `marker` that `text` ends with.
std::size_t marker_start_at_end(std::string_view text, std::string_view marker) {
    // Tries the longest start first. With "ok <tool" and the marker "<tool_call>" it returns 5, so
    // "ok " can be emitted and "<tool" waits. The full marker is not tried, because push has
    // already searched for it.
    for (std::size_t h = std::min(marker.size() - 1, text.size()); h > 0; --h) {
        if (text.ends_with(marker.substr(0, h))) {
            return h;
        }
    }
    return 0;
}

// `"name":value`, after a comma unless it is the call's first argument.
std::string argument_piece(std::size_t position, const std::string& name, const JsonValue& value) {
    std::string piece = position == 0 ? "" : ",";
    json::append_string_literal(piece, name);
    piece += ':';
    piece += value.compact_text();
    return piece;
}

}  // namespace

void ToolStreamDecoder::emit_text_until(std::size_t end, std::vector<StreamingChoice>& output) {
    // Nothing new means no item, so empty texts are not sent and `pos_` does not move back.
    if (end > pos_) {
        output.push_back({StreamingChoice::Text{buffer_.substr(pos_, end - pos_)}});
        pos_ = end;
    }
}

Result<std::vector<StreamingChoice>> ToolStreamDecoder::push(std::string_view piece) {
    buffer_ += piece;
    std::vector<StreamingChoice> output;
    const ToolCodec& codec = *RZ_TRY(tool_codec(family_));
    if (!in_tool_call_) {
        const std::string_view marker = codec.tool_call_open_marker();
        // Searching from `pos_` also finds a marker split between pieces, since its held-back
        // start has not been emitted.
        const std::size_t found = buffer_.find(marker, pos_);
        if (found == std::string::npos) {
            const std::string_view unemitted = std::string_view(buffer_).substr(pos_);
            emit_text_until(buffer_.size() - marker_start_at_end(unemitted, marker), output);
            return output;
        }
        emit_text_until(found, output);
        in_tool_call_ = true;
    }
    // Runs in the same push that found the marker, as that piece may already hold a header or
    // arguments.
    RZ_TRY(emit_tool_deltas(codec, output));
    return output;
}

Result<void> ToolStreamDecoder::emit_tool_deltas(const ToolCodec& codec,
                                                 std::vector<StreamingChoice>& output) {
    const std::vector<ToolCallSnapshot> snapshots =
        RZ_TRY(codec.stream_snapshots(std::string_view(buffer_).substr(pos_), config_));
    // Calls known from earlier pushes keep their progress, and new ones start with nothing sent.
    // This relies on snapshots keeping their order.
    calls_.resize(snapshots.size());
    for (std::size_t i = 0; i < snapshots.size(); ++i) {
        const ToolCallSnapshot& snapshot = snapshots[i];
        ToolCallProgress& progress = calls_[i];
        if (!progress.opened) {
            output.push_back({StreamingChoice::ToolCallDelta{i, snapshot.name, "{"}});
            progress.opened = true;
        }
        // With two arguments sent and three in the snapshot, just index 2 goes out, as `,"c":3`.
        // Joined in order, the pieces of a closed call form one JSON object.
        for (std::size_t a = progress.emitted_arguments; a < snapshot.arguments.size(); ++a) {
            const auto& [name, value] = snapshot.arguments[a];
            output.push_back(
                {StreamingChoice::ToolCallDelta{i, std::nullopt, argument_piece(a, name, value)}});
        }
        progress.emitted_arguments =
            std::max(progress.emitted_arguments, snapshot.arguments.size());
        // Comes after the arguments, so the brace closes an object whose known arguments have been
        // sent.
        if (snapshot.closed && !progress.closed) {
            output.push_back({StreamingChoice::ToolCallDelta{i, std::nullopt, "}"}});
            progress.closed = true;
        }
    }
    return {};
}

Result<std::vector<StreamingChoice>> ToolStreamDecoder::finish(CompletionFinishReason reason) && {
    std::vector<StreamingChoice> output;
    // For other finish reasons the buffer is checked as plain text instead of being parsed for
    // calls; if that passes, the held-back tail is released too.
    if (reason != CompletionFinishReason::Stop) {
        RZ_TRY(ensure_plain_text(family_, buffer_));
        emit_text_until(buffer_.size(), output);
        output.push_back({StreamingChoice::Finished{reason}});
        return output;
    }
    const ToolCodec& codec = *RZ_TRY(tool_codec(family_));
    // Parsed before any item is produced, so a malformed answer gives an error and no closing
    // items.
    const std::vector<AssistantContent> parts = RZ_TRY(codec.parse_complete(buffer_, config_));
    if (in_tool_call_) {
        RZ_TRY(emit_tool_deltas(codec, output));
    } else {
        // No marker came, so the held-back tail was ordinary text after all.
        emit_text_until(buffer_.size(), output);
    }
    bool called = false;
    // Text parts are passed over because their text was already streamed. A single call turns the
    // finish reason from Stop into ToolCall.
    for (const AssistantContent& part : parts) {
        if (const auto* call = std::get_if<AssistantContent::ToolCall>(&part.value)) {
            output.push_back({StreamingChoice::ToolCall{call->call}});
            called = true;
        }
    }
    output.push_back({StreamingChoice::Finished{called ? CompletionFinishReason::ToolCall
                                                       : CompletionFinishReason::Stop}});
    return output;
}

}  // namespace razuvod::engine::llm
