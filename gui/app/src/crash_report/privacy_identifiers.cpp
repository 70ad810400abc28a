/*
 * Collects the names that identify the user and the machine, and replaces them in text. The
 * account name comes from the user database, the host name from the system and the display name
 * from a small parser for shell-style assignments. The first two can fail and then no identifiers
 * are returned, while a display name that cannot be read is just left empty and skipped when
 * redacting.
 */
#include "crash_report/privacy_identifiers.hpp"

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <fstream>
#include <sstream>
#include <vector>

#include "error/error.hpp"
#include "foreign/io_error.hpp"
#include "utf8/utf8.hpp"

namespace razuvod::app::crash_report {
namespace {

constexpr std::string_view REDACTED = "[redacted]";

// The text to replace must not be empty: an empty one matches at every position and the loop would
// never end. redact checks this.
void replace_all(std::string& text, std::string_view what) {
    // The search goes on behind the inserted text. With the name "red", "fred" becomes
    // "f[redacted]" and the next search starts at 11; starting at 1 would find "red" inside the
    // replacement again and again.
    for (std::size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + REDACTED.size())) {
        text.replace(at, what.size(), REDACTED);
    }
}

Result<std::string> effective_user_name() {
    const uid_t uid = ::geteuid();
    const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system states no size, so a fixed first size is used.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    int code = 0;
    // getpwuid_r returns its error code instead of setting errno; ERANGE means the buffer was too
    // small, so it is doubled and the call repeated.
    while ((code = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE) {
        buffer.resize(buffer.size() * 2);
    }
    if (code != 0) {
        return fail(IoError::from_errno(code));
    }
    // A lookup without a match is no error for getpwuid_r: it returns 0 and leaves the result
    // null.
    if (found == nullptr) {
        return fail(Error::other("no user database entry for user id " + std::to_string(uid)));
    }
    // pw_name points into the buffer, which ends with this function, so the name is copied out.
    return std::string(found->pw_name);
}

Result<std::string> host_name() {
    std::array<char, HOST_NAME_MAX + 1> buffer{};
    if (::gethostname(buffer.data(), buffer.size()) != 0) {
        return fail(IoError::last_os_error());
    }
    buffer.back() = '\0';  // a truncated name need not be terminated
    std::string name(buffer.data());
    if (!utf8::is_valid(name)) {
        return fail(Error::other("the host name is not valid UTF-8"));
    }
    return name;
}

std::string computer_name(const std::filesystem::path& machine_info) {
    std::ifstream in(machine_info);
    if (!in) {
        return {};
    }
    std::stringstream text;
    text << in.rdbuf();
    return pretty_hostname(text.str());
}

// A shell word: quotes removed, backslash escapes resolved (not inside single quotes).
std::string unquoted(std::string_view word) {
    std::string out;
    char quote = 0;
    for (std::size_t i = 0; i < word.size(); ++i) {
        const char c = word[i];
        // This case comes first because inside single quotes a backslash and a double quote are
        // plain characters.
        if (quote == '\'') {
            if (c == '\'') {
                quote = 0;
            } else {
                out += c;
            }
        } else if (c == '\\' && i + 1 < word.size()) {
            // Takes the next character whatever it is, so an escaped quote neither opens nor
            // closes anything: "Ann\'s" gives Ann's. A backslash at the very end has nothing to
            // escape and is kept.
            out += word[++i];
        } else if (c == '"') {
            quote = quote == '"' ? 0 : '"';
        } else if (c == '\'' && quote == 0) {
            quote = '\'';
        } else {
            // A single quote inside double quotes also ends up here and is kept.
            out += c;
        }
    }
    return out;
}

std::string_view trimmed(std::string_view text) {
    // The "\r" lets files with CRLF line ends be read, as lines are split at "\n" only.
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

}  // namespace

void PrivacyIdentifiers::redact(std::string& text) const {
    for (const std::string* identifier : {&user_name, &host_name, &computer_name}) {
        if (!identifier->empty()) {
            replace_all(text, *identifier);
        }
    }
}

std::string pretty_hostname(std::string_view machine_info) {
    constexpr std::string_view KEY = "PRETTY_HOSTNAME=";
    std::string value;
    while (!machine_info.empty()) {
        const auto end = machine_info.find('\n');
        // On a last line without a line break, end is npos and substr takes all that is left.
        // Trimming comes before unquoting, so blanks inside quotes survive.
        const std::string_view line = trimmed(machine_info.substr(0, end));
        machine_info = end == std::string_view::npos ? "" : machine_info.substr(end + 1);
        // The key must open the line, so a commented-out "#PRETTY_HOSTNAME=x" does not count.
        if (line.starts_with(KEY)) {
            value = unquoted(line.substr(KEY.size()));  // the last assignment holds
        }
    }
    return value;
}

Result<PrivacyIdentifiers> read_privacy_identifiers(const std::filesystem::path& machine_info,
                                                    Location where) {
    PrivacyIdentifiers identifiers;
    identifiers.user_name = RZ_TRY_AT(where, effective_user_name());
    identifiers.host_name = RZ_TRY_AT(where, host_name());
    identifiers.computer_name = computer_name(machine_info);
    return identifiers;
}

}  // namespace razuvod::app::crash_report
