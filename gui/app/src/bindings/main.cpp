// razuvod-bindings: writes the front-end's typed client and the bindings file it is made from.
//
//     razuvod-bindings <output folder>
//
// writes "bindings.ts" and "bindings.json" into the folder, each replaced whole and only when
// its content changed, so an unchanged command list leaves both files untouched.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "bindings/bindings.hpp"
#include "bindings/typescript_client.hpp"
#include "file/replacement_file.hpp"

namespace {

using namespace razuvod;

bool holds(const std::filesystem::path& path, std::string_view content) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    const std::string current((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    return current == content;
}

bool write_if_changed(const std::filesystem::path& path, std::string_view content) {
    if (holds(path, content)) {
        return true;
    }
    const Result<void> written = replace_file_contents(path, content);
    if (!written) {
        std::fprintf(stderr, "razuvod-bindings: cannot write %s: %s\n", path.c_str(),
                     written.error().to_string().c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: razuvod-bindings <output folder>\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        std::fprintf(stderr, "razuvod-bindings: cannot create %s: %s\n", folder.c_str(),
                     error.message().c_str());
        return 1;
    }
    const app::bindings::Bindings bindings = app::bindings::collect_bindings();
    const bool written =
        write_if_changed(folder / "bindings.ts", app::bindings::typescript_client(bindings)) &&
        write_if_changed(folder / "bindings.json", app::bindings::bindings_json(bindings));
    return written ? 0 : 1;
}
