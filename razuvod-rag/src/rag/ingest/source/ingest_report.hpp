#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/json_form.hpp"

namespace razuvod::rag::ingest {

// A file that a folder ingestion skipped or failed to read.
struct IngestFileIssue {
    std::string path{};
    std::string ext{};
    // For programs: "empty_text", "read_failed", "no_extractable_text", "extract_failed",
    // "binary_file", "link_outside_folder".
    std::string reason{};
    // For display.
    std::string message{};

    bool operator==(const IngestFileIssue&) const = default;

    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};

// The character encoding detected and adopted for one text file.
struct IngestDetectedEncoding {
    std::string path{};
    std::string ext{};
    std::string encoding{};

    bool operator==(const IngestDetectedEncoding&) const = default;

    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};

// A page of an indexed PDF left out because its content could not be read.
struct IngestPageIssue {
    std::string path{};
    std::string ext{};
    // 1-based.
    std::uint64_t page_index = 0;
    // For display: the reader's error.
    std::string message{};

    bool operator==(const IngestPageIssue&) const = default;

    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};

struct IngestLoadReportSummary;

// "ingest_report.json" of a corpus folder: what the last folder ingestion read.
struct IngestLoadReport {
    // Candidate files considered.
    std::uint64_t total_files = 0;
    // Files that gave at least one document.
    std::uint64_t indexed_files = 0;
    std::vector<IngestFileIssue> skipped_files{};
    std::vector<IngestFileIssue> failed_files{};
    std::vector<IngestDetectedEncoding> detected_encodings{};
    // Pages left out of files that were indexed; a report written before pages were listed
    // reads as having none.
    std::vector<IngestPageIssue> unreadable_pages{};

    bool operator==(const IngestLoadReport&) const = default;

    // Adds `other`'s counts to this report and appends its lists after this report's entries.
    void merge(IngestLoadReport&& other);

    // The counts of this report, the encodings counted per label in UTF-8 byte order.
    IngestLoadReportSummary summary() const;

    // Registers `razuvod_rag::ingest::source::IngestLoadReport`.
    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};

// How many text files adopted one encoding.
struct IngestEncodingCount {
    std::string encoding{};
    std::uint64_t count = 0;

    bool operator==(const IngestEncodingCount&) const = default;

    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};

// "ingest_report_summary.json": the report's counts, for the list of chat sources.
struct IngestLoadReportSummary {
    std::uint64_t total_files = 0;
    std::uint64_t indexed_files = 0;
    std::uint64_t skipped_file_count = 0;
    std::uint64_t failed_file_count = 0;
    std::vector<IngestEncodingCount> detected_encoding_counts{};

    bool operator==(const IngestLoadReportSummary&) const = default;

    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};

// The issue of one candidate file, given as its path text and its extension.
IngestFileIssue file_issue(std::string path, std::string ext, std::string_view reason,
                           std::string_view message);
IngestFileIssue file_issue(std::string path, std::string ext, std::string_view reason,
                           std::string&& message);

// Every key is required; keys in the order of the members (camel case), or the array of the
// values in that order.
void write_json(json::Writer& writer, const IngestFileIssue& issue);
json::ReadResult<IngestFileIssue> read_json(const json::Tree& value, json::As<IngestFileIssue>);
void write_debug(std::string& out, const IngestFileIssue& issue);

void write_json(json::Writer& writer, const IngestDetectedEncoding& encoding);
json::ReadResult<IngestDetectedEncoding> read_json(const json::Tree& value,
                                                   json::As<IngestDetectedEncoding>);
void write_debug(std::string& out, const IngestDetectedEncoding& encoding);

void write_json(json::Writer& writer, const IngestPageIssue& issue);
json::ReadResult<IngestPageIssue> read_json(const json::Tree& value, json::As<IngestPageIssue>);
void write_debug(std::string& out, const IngestPageIssue& issue);

void write_json(json::Writer& writer, const IngestLoadReport& report);
json::ReadResult<IngestLoadReport> read_json(const json::Tree& value, json::As<IngestLoadReport>);
void write_debug(std::string& out, const IngestLoadReport& report);

void write_json(json::Writer& writer, const IngestEncodingCount& count);
json::ReadResult<IngestEncodingCount> read_json(const json::Tree& value,
                                                json::As<IngestEncodingCount>);
void write_debug(std::string& out, const IngestEncodingCount& count);

void write_json(json::Writer& writer, const IngestLoadReportSummary& summary);
json::ReadResult<IngestLoadReportSummary> read_json(const json::Tree& value,
                                                    json::As<IngestLoadReportSummary>);
void write_debug(std::string& out, const IngestLoadReportSummary& summary);

}  // namespace razuvod::rag::ingest
