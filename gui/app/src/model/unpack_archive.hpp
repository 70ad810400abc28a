#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/app_handle.hpp"
#include "error_stack/result.hpp"
#include "models/hf_hub_file.hpp"

namespace razuvod::app::model {

// The parts of an archive member's stored name, or none when the name is absolute or climbs
// with "..". Empty and "." parts are dropped.
std::optional<std::vector<std::string>> member_path(std::string_view stored_name);

// Unpacks the ZIP archive `archive` of `entry` to `local_path`, the entry's folder: the members
// inside the entry's unzip source go, at their paths below it, into a temporary folder beside
// `local_path` ("{local name}.unpacking", a leftover one removed first), which is renamed to
// `local_path` once every member is out; on failure it is removed, so an interrupted unpacking
// never counts as installed. Members outside the source, absolute or climbing with "..", and
// symbolic links are skipped; Unix permission bits are masked to 0777 with the owner's read and
// write (and search, for folders) kept. Sends the unpacking progress events. The archive itself
// stays.
Result<void> unpack_archive(const std::filesystem::path& archive, const models::HfHubFile& entry,
                            const std::filesystem::path& local_path, const AppHandle& app);

}  // namespace razuvod::app::model
