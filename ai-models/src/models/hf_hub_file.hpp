#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace razuvod::models {

// The role of a catalogue entry in its model. Only Model and Mmproj drive an operation (the
// main path and the projector path); the others label the entry.
enum class HfHubFileKind : std::uint8_t {
    Model,          // the main weights: a Whisper ggml file, an ONNX model, a GGUF file
    CoreMlEncoder,  // the Core ML encoder archive of a Whisper model
    Tokens,         // a recogniser's token list
    Mmproj,         // the multimodal projector of a language model that takes images
    Encoder,
    Decoder,
    Joiner,
};

// One file on disk with its expected content. A digest or size that is not known yet (not
// filled in for a release) is absent: nothing may be checked against it.
struct FileHash {
    // Relative to the models folder, "/" between parts ("2f038bdf-encoder.mlmodelc/model.mil").
    std::string file;
    // SHA-256, 64 lower-case hexadecimal digits.
    std::optional<std::string> hash;
    // In bytes.
    std::optional<std::uint64_t> size;

    // data_dir/resources/models/<file>; does not touch the disk.
    std::filesystem::path get_path(const std::filesystem::path& data_dir) const;

    // FileHash { file: "…", hash: Some("…"), size: Some(149) }
    std::string debug_string() const;
};

// One file to fetch from the model hub. Repository and revision are absent while unknown.
struct HfHubFile {
    // What the entry puts on disk: one record for a plain file (its file is local_name), one per
    // unpacked member for an archive ("<local_name>/<member>").
    std::vector<FileHash> file_hashes;
    // "owner/name".
    std::optional<std::string> repo;
    // The commit id (40 lower-case hexadecimal digits), never a branch name.
    std::optional<std::string> revision;
    // The name in the repository.
    std::string filename;
    // The name of the file, or of an archive's unpacked folder, in the models folder.
    std::string local_name;
    // For an archive: the folder inside it whose contents become the local_name folder.
    std::optional<std::string> unzip_source_path;
    bool for_x86_64 = false;
    bool for_aarch64 = false;
    // The fetched file is a ZIP archive to unpack.
    bool unzip = false;
    HfHubFileKind kind = HfHubFileKind::Model;

    // data_dir/resources/models/<local_name>: the file, or an archive's folder. Does not touch
    // the disk.
    std::filesystem::path get_path(const std::filesystem::path& data_dir) const;

    // "<base>/<repo>/resolve/<revision>/<filename>?download=true", the parts unescaped; none
    // while the repository or the revision is unknown.
    std::optional<std::string> get_download_url(std::string_view hub_base_url) const;
};

// data_dir/resources/models.
std::filesystem::path models_dir(const std::filesystem::path& data_dir);

// Whether this machine needs the entry: it is flagged for the architecture the program was
// built for, and it is not a Core ML encoder archive (Core ML exists only on Apple systems).
// The path list, the availability and the download go by this; the installed size and the
// clean-up after a failed check take every entry.
bool is_needed_here(const HfHubFile& file);

}  // namespace razuvod::models
