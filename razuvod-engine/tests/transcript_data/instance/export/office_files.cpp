/*
 * Reads exported office files back without the exporter's own code. docx_lines builds on
 * docx_paragraphs, which takes word/document.xml from zip_member and walks its XML, while
 * office_convert runs LibreOffice as a child process and returns the converted file's text.
 * Failures are thrown as std::runtime_error, so a test stops instead of comparing empty data.
 */
#include "office_files.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <zip.h>

#include <pugixml.hpp>
#include <stdexcept>

#include "export_fixture.hpp"

// POSIX leaves this declaration to the program; posix_spawnp below passes it on so that the child
// gets the same environment.
extern char** environ;

namespace razuvod::engine {

std::string zip_member(const std::filesystem::path& archive, const std::string& name) {
    int error = 0;
    zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY, &error);
    if (zip == nullptr) {
        throw std::runtime_error("cannot open " + archive.string());
    }
    zip_stat_t stat;
    zip_stat_init(&stat);
    zip_file_t* file = nullptr;
    std::string bytes;
    // The size from zip_stat sets the buffer length, so the member is read in one call.
    if (zip_stat(zip, name.c_str(), 0, &stat) == 0 && (file = zip_fopen(zip, name.c_str(), 0))) {
        bytes.resize(stat.size);
        const zip_int64_t read = zip_fread(file, bytes.data(), bytes.size());
        zip_fclose(file);
        if (read != static_cast<zip_int64_t>(stat.size)) {
            // From here on the closed handle serves only as a success flag: null means a missing
            // member or a short read. It is not dereferenced again.
            file = nullptr;
        }
    }
    // Closes the archive without writing, and before the throw, so the failing path releases it
    // too.
    zip_discard(zip);
    if (file == nullptr) {
        throw std::runtime_error("cannot read " + name + " in " + archive.string());
    }
    return bytes;
}

std::string ReadParagraph::text() const {
    std::string joined;
    for (const ReadRun& run : runs) {
        joined += run.text;
    }
    return joined;
}

std::vector<ReadParagraph> docx_paragraphs(const std::filesystem::path& document) {
    const std::string xml = zip_member(document, "word/document.xml");
    pugi::xml_document tree;
    if (!tree.load_buffer(xml.data(), xml.size())) {
        throw std::runtime_error("word/document.xml is not well-formed XML");
    }
    // An absent size element gives nullopt, which keeps "no size set" apart from a size of 0.
    const auto half_points = [](pugi::xml_node properties,
                                const char* name) -> std::optional<unsigned> {
        const pugi::xml_node size = properties.child(name);
        if (!size) {
            return std::nullopt;
        }
        return size.attribute("w:val").as_uint();
    };
    std::vector<ReadParagraph> paragraphs;
    // Visits direct children of the body, so paragraphs nested in other elements, such as tables,
    // are not returned.
    for (pugi::xml_node p : tree.child("w:document").child("w:body").children("w:p")) {
        ReadParagraph paragraph;
        for (pugi::xml_node r : p.children("w:r")) {
            // A run without w:rPr yields a null node, whose children are null as well; the run
            // then reads as neither bold nor italic and without sizes.
            const pugi::xml_node properties = r.child("w:rPr");
            ReadRun run{.bold = static_cast<bool>(properties.child("w:b")),
                        .italic = static_cast<bool>(properties.child("w:i")),
                        .size = half_points(properties, "w:sz"),
                        .complex_size = half_points(properties, "w:szCs")};
            for (pugi::xml_node piece : r.children()) {
                const std::string name = piece.name();
                if (name == "w:t") {
                    run.text += piece.text().get();
                } else if (name == "w:br") {
                    run.text += '\n';
                } else if (name == "w:tab") {
                    run.text += '\t';
                }
            }
            paragraph.runs.push_back(std::move(run));
        }
        paragraphs.push_back(std::move(paragraph));
    }
    return paragraphs;
}

std::vector<std::string> docx_lines(const std::filesystem::path& document) {
    std::vector<std::string> lines;
    for (const ReadParagraph& paragraph : docx_paragraphs(document)) {
        lines.push_back(paragraph.text());
    }
    return lines;
}

std::string office_convert(const std::filesystem::path& input, const std::string& format,
                           const std::filesystem::path& work) {
    const std::filesystem::path out = work / "converted";
    std::filesystem::create_directories(out);
    const std::string filter =
        format == "csv" ? "csv:Text - txt - csv (StarCalc):44,34,76,1" : "txt:Text (encoded):UTF8";
    // These strings must outlive the spawn call, because argv below points into their buffers.
    std::vector<std::string> arguments = {
        "soffice",      "-env:UserInstallation=file://" + (work / "office-profile").string(),
        "--headless",   "--norestore",
        "--convert-to", filter,
        "--outdir",     out.string(),
        input.string(),
    };
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    // The argument list has to end with a null pointer.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string log = (work / "office.log").string();
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Must come after the open action: descriptor 2 becomes a copy of descriptor 1, which by then
    // is the log. Both streams are thus available for the error messages below.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "soffice", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns its error number directly.
    if (spawned != 0) {
        throw std::runtime_error("cannot start soffice");
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("soffice failed: " + read_file(log));
    }
    // For an input "a.docx" and the format "txt" this is converted/a.txt below the work folder.
    const std::filesystem::path converted = out / input.filename().replace_extension(format);
    // A zero exit status alone is not accepted as success; the output file has to be there.
    if (!std::filesystem::exists(converted)) {
        throw std::runtime_error("soffice wrote nothing: " + read_file(log));
    }
    return read_file(converted);
}

}  // namespace razuvod::engine
