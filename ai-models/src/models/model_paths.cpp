/*
 * Turns a model's catalogue entries into paths below the given data directory and probes the disk
 * for them. Entries come from get_files, are filtered by kind or machine, and become paths through
 * HfHubFile::get_path. Availability builds on the filtered list from get_paths, while the
 * installed size walks the entries unfiltered, so a file for another machine can add bytes without
 * making the model available.
 */
#include "models/model_paths.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

namespace razuvod::models {
namespace {

namespace fs = std::filesystem;

// The first entry of the kind that passes `wanted`, or null.
template <class Wanted>
const HfHubFile* first_of_kind(const std::vector<HfHubFile>& files, HfHubFileKind kind,
                               Wanted wanted) {
    // The result points into `files`, so the caller has to keep that vector alive while it uses
    // the pointer; both callers hold it in a local.
    const auto found = std::ranges::find_if(
        files, [&](const HfHubFile& file) { return file.kind == kind && wanted(file); });
    return found == files.end() ? nullptr : &*found;
}

// The bytes below `path` without following any symbolic link, or none on any failure.
std::optional<std::uint64_t> measure(const fs::path& path) {
    struct stat info {};
    // lstat describes a link itself, so a link passed in directly is counted by the length of its
    // target text and never entered.
    if (::lstat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    if (!S_ISDIR(info.st_mode)) {
        return static_cast<std::uint64_t>(info.st_size);
    }
    std::uint64_t total = 0;
    // The error_code overloads report instead of throwing. A failed open or step ends the loop
    // just as a normal end does, and only the check after the loop tells them apart.
    std::error_code error;
    // Does not descend into linked folders (no follow_directory_symlink).
    for (fs::recursive_directory_iterator it(path, error), end; !error && it != end;
         it.increment(error)) {
        struct stat member {};
        // A member that cannot be read, such as one deleted during the walk, voids the whole
        // measurement instead of leaving a partial sum.
        if (::lstat(it->path().c_str(), &member) != 0) {
            return std::nullopt;
        }
        if (!S_ISDIR(member.st_mode)) {
            total += static_cast<std::uint64_t>(member.st_size);
        }
    }
    if (error) {
        return std::nullopt;
    }
    return total;
}

}  // namespace

void NoModelFile::write_text(std::string& out) const {
    out += ai_model_type_name(model_);
    out += " has no model file";
}

void NoModelFile::write_debug(std::string& out) const {
    out += "NoModelFile(";
    out += ai_model_type_name(model_);
    out += ')';
}

std::vector<fs::path> get_paths(const ModelCatalogue& catalogue, AIModelType model,
                                const fs::path& data_dir) {
    std::vector<fs::path> paths;
    for (const HfHubFile& file : get_files(catalogue, model)) {
        if (is_needed_here(file)) {
            paths.push_back(file.get_path(data_dir));
        }
    }
    return paths;
}

Result<fs::path> get_bin_path(const ModelCatalogue& catalogue, AIModelType model,
                              const fs::path& data_dir) {
    const std::vector<HfHubFile> files = get_files(catalogue, model);
    // The machine filter matters when the catalogue lists one main file per processor: the first
    // may be for the other one.
    const HfHubFile* main = first_of_kind(files, HfHubFileKind::Model, &is_needed_here);
    if (main == nullptr) {
        return fail(NoModelFile(model));
    }
    return main->get_path(data_dir);
}

std::optional<fs::path> get_mmproj_path(const ModelCatalogue& catalogue, AIModelType model,
                                        const fs::path& data_dir) {
    const std::vector<HfHubFile> files = get_files(catalogue, model);
    const HfHubFile* projector =
        first_of_kind(files, HfHubFileKind::Mmproj, [](const HfHubFile&) { return true; });
    if (projector == nullptr) {
        return std::nullopt;
    }
    return projector->get_path(data_dir);
}

bool is_available(const ModelCatalogue& catalogue, AIModelType model, const fs::path& data_dir) {
    // A model with no entry needed here gives an empty list, for which all_of is true.
    return std::ranges::all_of(get_paths(catalogue, model, data_dir), [](const fs::path& path) {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0;
    });
}

std::uint64_t get_installed_size(const ModelCatalogue& catalogue, AIModelType model,
                                 const fs::path& data_dir) {
    std::uint64_t total = 0;
    for (const HfHubFile& file : get_files(catalogue, model)) {
        const fs::path path = file.get_path(data_dir);
        struct stat resolved {};
        // stat follows links, so a dangling link is skipped here; measure alone would count the
        // link's own length.
        if (::stat(path.c_str(), &resolved) != 0) {
            continue;
        }
        total += measure(path).value_or(0);
    }
    return total;
}

}  // namespace razuvod::models
