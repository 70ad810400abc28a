#pragma once

#include <string_view>

namespace razuvod::engine {

// The module path under which the glossary's types appear in the front-end's bindings.
inline constexpr std::string_view GLOSSARY_TERMS_MODULE =
    "razuvod_engine::transcribe::glossary_terms";

}  // namespace razuvod::engine
