#pragma once

#include <filesystem>
#include <string>

#include "utf8/utf8.hpp"

namespace razuvod::app::rag_chat::sources {

// A source root as the chat stores and reports it: its bytes as text, each ill-formed UTF-8
// sequence replaced.
inline std::string path_text(const std::filesystem::path& path) {
    return utf8::repaired(path.native(), utf8::IllFormed::MaximalSubpart);
}

}  // namespace razuvod::app::rag_chat::sources
