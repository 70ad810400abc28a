#pragma once

// Where a model's files lie in the models folder (data_dir/resources/models) and whether they
// are there. Every caller resolves the data directory and passes it in; only is_available and
// get_installed_size look at the disk, and nothing here writes.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "error_stack/error_object.hpp"
#include "error_stack/result.hpp"
#include "models/ai_model_type.hpp"
#include "models/catalogue.hpp"

namespace razuvod::models {

// get_bin_path of a model that has no entry of kind Model.
class NoModelFile final : public ErrorObject {
  public:
    explicit NoModelFile(AIModelType model) : model_(model) {}

    AIModelType model() const noexcept { return model_; }

    // "TranscribeCohereMultilingual has no model file"
    void write_text(std::string& out) const override;
    // NoModelFile(TranscribeCohereMultilingual)
    void write_debug(std::string& out) const override;

  private:
    AIModelType model_;
};

// The paths of the entries this machine needs (is_needed_here), in catalogue order.
std::vector<std::filesystem::path> get_paths(const ModelCatalogue& catalogue, AIModelType model,
                                             const std::filesystem::path& data_dir);

// The path of the first entry of kind Model that this machine needs; NoModelFile when there
// is none.
Result<std::filesystem::path> get_bin_path(const ModelCatalogue& catalogue, AIModelType model,
                                           const std::filesystem::path& data_dir);

// The path of the first entry of kind Mmproj, or none.
std::optional<std::filesystem::path> get_mmproj_path(const ModelCatalogue& catalogue,
                                                     AIModelType model,
                                                     const std::filesystem::path& data_dir);

// True when the path of every entry this machine needs exists as a file or folder, symbolic
// links followed. Looks at existence only: no sizes, digests or archive members. Any failure
// to look counts as missing.
bool is_available(const ModelCatalogue& catalogue, AIModelType model,
                  const std::filesystem::path& data_dir);

// The bytes the model's entries take, every entry whatever its machine: a file or symbolic link
// counts its own length, a folder the lengths of everything below it (links inside counted,
// never followed). An entry whose path does not resolve, or that fails while being measured,
// counts 0. Never fails.
std::uint64_t get_installed_size(const ModelCatalogue& catalogue, AIModelType model,
                                 const std::filesystem::path& data_dir);

}  // namespace razuvod::models
