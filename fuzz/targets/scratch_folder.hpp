#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "fuzz_support.hpp"

// A folder of this process's own for the targets whose code under test reads files by path. It
// lies in /dev/shm where that exists, so writing an input costs no disk I/O, and is removed when
// the process ends normally.
namespace razuvod::fuzz {

class ScratchFolder {
  public:
    ScratchFolder() {
        std::error_code error;
        const std::filesystem::path base = std::filesystem::is_directory("/dev/shm", error)
                                               ? std::filesystem::path("/dev/shm")
                                               : std::filesystem::temp_directory_path();
        std::string pattern = (base / "razuvod-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) fail("cannot make the scratch folder");
        path_ = pattern;
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    ~ScratchFolder() {
        std::error_code error;
        std::filesystem::remove_all(path_, error);
    }

    const std::filesystem::path& path() const noexcept { return path_; }

    // Empties the folder, so that no file of the previous input (a journal, a WAL) is left.
    void clear() const {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(path_, error)) {
            std::filesystem::remove_all(entry.path(), error);
        }
    }

    // Writes `bytes` as the file `name` in the folder and answers its path.
    std::filesystem::path write(const std::string& name, const std::uint8_t* bytes,
                                std::size_t size) const {
        const std::filesystem::path file = path_ / name;
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
        out.close();
        if (!out) fail("cannot write the input into the scratch folder");
        return file;
    }

  private:
    std::filesystem::path path_;
};

}  // namespace razuvod::fuzz
