/*
 * Finds a name that nothing occupies by walking one chain of candidates, starting with the
 * requested path itself. The walk is shared; the two public functions differ only in the probe
 * they hand to it. One probe merely looks, the other claims the name by creating the file, and a
 * probe error ends the walk.
 */
#include "util/file/unique_file_path.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "error/engine_error.hpp"
#include "error_stack/intake.hpp"
#include "foreign/io_error.hpp"

namespace razuvod::engine {
namespace {

namespace fs = std::filesystem;

// The unnumbered path is probed too, so one walk makes at most 5001 probes.
constexpr std::uint32_t MAX_NUMBERED_VARIANTS = 5000;

// What a chain step found at a candidate.
enum class Slot {
    Free,   // the caller may use it
    Taken,  // something is there: try the next variant
};

bool has_file_name(const fs::path& path) {
    const fs::path name = path.filename();
    return !name.empty() && name != "." && name != "..";
}

Slot probe_existing(const fs::path& candidate) {
    struct stat metadata {};
    return ::stat(candidate.c_str(), &metadata) == 0 ? Slot::Taken : Slot::Free;
}

ErrorStack too_many_files(const fs::path& last_candidate, Location where) {
    return to_error_stack(IoError(std::make_error_code(std::errc::file_exists),
                                  "Too many files with the same name: " + last_candidate.string()),
                          where);
}

ErrorStack no_file_name(const fs::path& path, Location where) {
    return ErrorStack::create(EngineError::invalid_file_path(path.string()), where);
}

// Walks the chain from `path` and returns the first candidate that `probe` finds free.
template <class Probe>
Result<fs::path> first_free_variant(const fs::path& path, Probe&& probe, Location where) {
    fs::path candidate = path;
    for (std::uint32_t number = 1;; ++number) {
        if (RZ_TRY_AT(where, probe(candidate)) == Slot::Free) {
            return candidate;
        }
        // The probe comes before this check: at number 5001 the candidate just tested carries the
        // suffix for 5000, and no further one is built.
        if (number > MAX_NUMBERED_VARIANTS) {
            return std::unexpected(too_many_files(candidate, where));
        }
        // Checked only for a taken candidate, so a free path such as a missing "dir/" is not
        // refused here.
        if (!has_file_name(candidate)) {
            return std::unexpected(no_file_name(candidate, where));
        }
        candidate = numbered_variant(candidate, number);
    }
}

}  // namespace

fs::path numbered_variant(const fs::path& candidate, std::uint32_t number) {
    // Only the last extension is split off: with number 1, "a.tar.gz" becomes "a.tar_1.gz", and
    // ".profile", which has no extension, becomes ".profile_1".
    std::string name = candidate.stem().string();
    name += '_';
    name += std::to_string(number);
    if (candidate.has_extension()) {
        name += candidate.extension().string();  // with its dot
    }
    fs::path next = candidate;
    next.replace_filename(name);
    return next;
}

Result<fs::path> get_unique_file_path(const fs::path& path, Location where) {
    return first_free_variant(
        path, [](const fs::path& candidate) -> Result<Slot> { return probe_existing(candidate); },
        where);
}

Result<fs::path> create_unique_file(const fs::path& path, Location where) {
    const auto create_exclusively = [](const fs::path& candidate) -> Result<Slot> {
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // The descriptor is not needed; the empty file left on disk is what holds the name.
        if (fd >= 0) {
            ::close(fd);
            return Slot::Free;
        }
        if (errno == EEXIST) {
            return Slot::Taken;
        }
        return std::unexpected(to_error_stack(IoError::last_os_error()));
    };
    return first_free_variant(path, create_exclusively, where);
}

}  // namespace razuvod::engine
