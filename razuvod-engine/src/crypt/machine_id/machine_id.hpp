#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "error_stack/result.hpp"

namespace razuvod::engine::crypt {

// The files the machine identifier is read from, the first usable one winning.
struct MachineIdFiles {
    std::vector<std::filesystem::path> candidates{"/etc/machine-id", "/var/lib/dbus/machine-id"};
};

// The machine's stable identifier: the first line of the first candidate file that exists and
// whose first line is not empty. Fails with EngineError FailedToGetMachineUUID when none does.
Result<std::string> get_machine_uuid(const MachineIdFiles& files = {},
                                     Location where = std::source_location::current());

}  // namespace razuvod::engine::crypt
