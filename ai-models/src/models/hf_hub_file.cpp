/*
 * Works out where a catalogue entry lives on disk, where it is fetched from and whether this build
 * needs it. Both path methods start from the same models folder, so entry and record names must be
 * relative: joining an absolute path would replace the folder. Nothing here reads the disk or the
 * network.
 */
#include "models/hf_hub_file.hpp"

#include "error_stack/error_object.hpp"

namespace razuvod::models {

std::filesystem::path models_dir(const std::filesystem::path& data_dir) {
    return data_dir / "resources" / "models";
}

std::filesystem::path FileHash::get_path(const std::filesystem::path& data_dir) const {
    return models_dir(data_dir) / file;
}

std::string FileHash::debug_string() const {
    std::string out = "FileHash { file: ";
    write_quoted(out, file);
    out += ", hash: ";
    if (hash) {
        out += "Some(";
        write_quoted(out, *hash);
        out += ")";
    } else {
        out += "None";
    }
    out += ", size: ";
    out += size ? "Some(" + std::to_string(*size) + ")" : "None";
    out += " }";
    return out;
}

std::filesystem::path HfHubFile::get_path(const std::filesystem::path& data_dir) const {
    return models_dir(data_dir) / local_name;
}

std::optional<std::string> HfHubFile::get_download_url(std::string_view hub_base_url) const {
    if (!repo || !revision) {
        return std::nullopt;
    }
    // The base must come without a trailing slash, as one is added here.
    std::string url(hub_base_url);
    url += '/';
    url += *repo;
    url += "/resolve/";
    url += *revision;
    url += '/';
    url += filename;
    url += "?download=true";
    return url;
}

bool is_needed_here(const HfHubFile& file) {
    // This comes before the architecture flags because the archives are flagged for aarch64.
    if (file.kind == HfHubFileKind::CoreMlEncoder) {
        return false;
    }
#if defined(__x86_64__)
    return file.for_x86_64;
#elif defined(__aarch64__)
    return file.for_aarch64;
#else
#error "the model catalogue knows the entries for x86-64 and arm64 only"
#endif
}

}  // namespace razuvod::models
