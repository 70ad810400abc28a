/*
 * Creates one codec for each native tool format and registers it under its ToolFormat.
 */
#include "llm/provider/llama_cpp/tool_codec/native_tool_codecs.hpp"

#include "llm/provider/llama_cpp/tool_codec.hpp"
#include "llm/provider/llama_cpp/tool_codec/gemma4/gemma4_native_codec.hpp"
#include "llm/provider/llama_cpp/tool_codec/qwen35/qwen35_native_codec.hpp"

namespace razuvod::engine::llm {

void register_native_tool_codecs() {
    // Static, because the registration receives their addresses, which must stay valid after this
    // function returns.
    static const Gemma4NativeCodec gemma4;
    static const Qwen35NativeCodec qwen35;
    register_tool_codec(ToolFormat::Gemma4Native, &gemma4);
    register_tool_codec(ToolFormat::Qwen35Native, &qwen35);
}

}  // namespace razuvod::engine::llm
