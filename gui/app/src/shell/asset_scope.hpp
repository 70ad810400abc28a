#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace razuvod::app::shell {

// The folders whose files the page may load through the asset scheme: the chat images folder
// from the start, and the folders and files of a chat's sources added while the application
// runs. Callable from any thread.
class AssetScope {
  public:
    // The folder and everything below it become loadable; a file given instead is loadable
    // alone. Each path is kept once: allowing it again changes nothing.
    void allow(std::filesystem::path folder);

    // Only the documents below the folder become loadable: regular files named .txt, .md, .pdf
    // or .docx (in any case) outside every corpus folder ".razuvod_rag". Each folder is kept
    // once.
    void allow_documents(std::filesystem::path folder);

    // The paths allowed whole, each once, in the order they were first allowed.
    std::vector<std::filesystem::path> entries() const;

    // The folders allowed for their documents, each once, in the order first allowed.
    std::vector<std::filesystem::path> document_entries() const;

    // The file a request may load: its percent-encoded absolute path is decoded and resolved
    // (links, "." and ".."), and must lie inside an allowed folder compared component by
    // component, so "images2" is not inside "images". Nothing when it is outside, missing or not
    // a regular file.
    std::optional<std::filesystem::path> resolve(std::string_view encoded_path) const;

  private:
    mutable std::mutex mutex_;
    std::vector<std::filesystem::path> folders_;
    std::vector<std::filesystem::path> document_folders_;
};

// Whether a file inside `folder` is a document the page may show: its extension is txt, md,
// pdf or docx (ASCII case-insensitive) and no folder between `folder` and it is ".razuvod_rag".
bool is_loadable_document(const std::filesystem::path& file, const std::filesystem::path& folder);

// The text of a percent-encoded URI path; nothing when an escape is malformed or decodes to NUL.
std::optional<std::string> percent_decode(std::string_view encoded);

// The path with every link, "." and ".." resolved; nothing when any part of it is missing.
std::optional<std::filesystem::path> real_path(const std::filesystem::path& path);

// The chat images folder below the data folder: the scope the application starts with.
std::filesystem::path chat_images_folder(const std::filesystem::path& data_folder);

}  // namespace razuvod::app::shell
