#pragma once

#include <filesystem>
#include <string>

#include "error_stack/result.hpp"

namespace razuvod::app::crash_report {

// The names that identify the user or the machine, kept out of every report.
struct PrivacyIdentifiers {
    std::string user_name;      // the effective user's account name
    std::string host_name;      // the host name
    std::string computer_name;  // the machine's display name; empty when none is set

    // Replaces every occurrence of each identifier that is not empty, in the order above and
    // case-sensitively, by "[redacted]". An earlier replacement can hide a later identifier:
    // a host name made of the user name and a suffix becomes "[redacted]" and the suffix.
    void redact(std::string& text) const;
};

// "/etc/machine-info", where PRETTY_HOSTNAME holds the computer name.
inline const std::filesystem::path MACHINE_INFO_PATH = "/etc/machine-info";

// The account name of the effective user (user database), the host name, and PRETTY_HOSTNAME
// of `machine_info`. Fails when the user has no database entry or the host name is not valid
// UTF-8; a missing file or key gives an empty computer name.
Result<PrivacyIdentifiers> read_privacy_identifiers(
    const std::filesystem::path& machine_info = MACHINE_INFO_PATH,
    Location where = std::source_location::current());

// The value of PRETTY_HOSTNAME in the text of a machine-info file (shell-style assignments,
// one a line, the value optionally quoted); empty when the key is absent.
std::string pretty_hostname(std::string_view machine_info);

}  // namespace razuvod::app::crash_report
