#pragma once

// Installs the shared codecs of the native tool formats (Gemma 4, Qwen 3.5) in the codec
// lookup; called once at start-up, before the first request is prepared.
namespace razuvod::engine::llm {

void register_native_tool_codecs();

}  // namespace razuvod::engine::llm
