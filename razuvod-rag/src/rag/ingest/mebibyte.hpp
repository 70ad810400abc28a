#pragma once

#include <cstdint>

namespace razuvod::rag {

// The bytes of a mebibyte, the unit the size limits are told in.
inline constexpr std::uint64_t MIB = 1024 * 1024;

}  // namespace razuvod::rag
