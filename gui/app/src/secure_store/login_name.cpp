/*
 * Looks up the login name of the effective user id in the user database, enlarging the buffer
 * until the entry fits.
 */
#include "secure_store/login_name.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "error_stack/intake.hpp"
#include "foreign/io_error.hpp"

namespace razuvod::app::secure_store {

Result<std::string> effective_login_name(Location where) {
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it has no suggestion; 1024 is then the starting size.
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 1024);
    passwd entry{};
    passwd* found = nullptr;
    for (;;) {
        const int status = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found);
        // Doubling runs 1024, 2048 and so on; from 1 MiB upwards ERANGE is returned as an ordinary
        // error, which ends the loop.
        if (status == ERANGE && buffer.size() < (1U << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (status != 0) {
            return std::unexpected(to_error_stack(IoError::from_errno(status), where));
        }
        break;
    }
    if (found == nullptr) {
        return std::unexpected(
            to_error_stack(IoError(std::make_error_code(std::errc::no_such_file_or_directory),
                                   "no user database entry for the effective user id"),
                           where));
    }
    // pw_name points into the buffer, so it is copied out.
    return std::string(found->pw_name);
}

}  // namespace razuvod::app::secure_store
