#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <source_location>
#include <span>
#include <string_view>
#include <vector>

#include "error_stack/result.hpp"
#include "ort/embedded_file.hpp"

namespace razuvod::ort {

// The bytes of a model: a view of a file built into the program, or the contents of a file
// read at run time. Move-only; bytes() lives as long as the value.
class ModelBytes {
  public:
    static ModelBytes built_in(std::span<const std::byte> bytes) { return ModelBytes(bytes, {}); }
    static ModelBytes read(std::vector<std::byte> contents);

    ModelBytes(ModelBytes&&) noexcept = default;
    ModelBytes& operator=(ModelBytes&&) noexcept = default;
    ModelBytes(const ModelBytes&) = delete;
    ModelBytes& operator=(const ModelBytes&) = delete;

    std::span<const std::byte> bytes() const noexcept { return view_; }
    bool is_built_in() const noexcept { return owned_.empty() && !view_.empty(); }

  private:
    ModelBytes(std::span<const std::byte> view, std::vector<std::byte> owned)
        : view_(view), owned_(std::move(owned)) {}

    std::span<const std::byte> view_;
    std::vector<std::byte> owned_;  // the storage of view_ for a file read at run time
};

// The model file of that name: the copy built into the program when there is one, otherwise
// the file of the same name in "<data directory>/resources/embedded". A file that is in
// neither place fails with an I/O error (root IoError) whose text names the file and the
// folder searched.
Result<ModelBytes> embedded_model(std::string_view file_name,
                                  Location where = std::source_location::current());

// The look-up of embedded_model over a given table and data directory.
Result<ModelBytes> find_model(std::span<const EmbeddedFile> built_in, std::string_view file_name,
                              const std::optional<std::filesystem::path>& data_directory,
                              Location where = std::source_location::current());

}  // namespace razuvod::ort
