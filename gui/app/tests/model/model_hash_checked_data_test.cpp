// The verified-file record and its encrypted file; the file digest.

#include "model/model_hash_checked_data.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "file_bytes_fixture.hpp"
#include "json/writer.hpp"
#include "log/testing/log_capture.hpp"
#include "model/record_cipher.hpp"
#include "model/sha256.hpp"
#include "testing/ok.hpp"
#include "testing/temp_dir.hpp"

namespace razuvod::app::model {
namespace {

namespace fs = std::filesystem;
using log::Level;
using log::testing::CapturedEvent;
using test_support::ok;
using testing::read_bytes;

// Opening the stream truncates an existing file, so repeated writes to one path leave nothing of
// the earlier contents. The stream closes before the function returns.
void write_bytes(const fs::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Two entries that differ in what could be lost on the way to disk and back: one has a non-zero
// nanosecond part, the other has zero nanoseconds and a path outside ASCII.
ModelHashCheckedData two_entries() {
    ModelHashCheckedData record;
    ModelHashCheckedData::set_checked_date(
        record, {"/data/models/a.bin", std::string(64, 'a'), {1'700'000'000, 123'456'789}});
    // The three escaped bytes are the UTF-8 form of U+FFFD, so the path is valid text for JSON.
    ModelHashCheckedData::set_checked_date(
        record, {"/data/models/b\xEF\xBF\xBD.bin", std::string(64, 'b'), {5, 0}});
    return record;
}

// Each test gets its own folder, with path naming a record file that does not exist until the test
// writes it. The path is built from dir, which must stay declared first.
class RecordFileTest : public log::testing::LogCaptureTest {
  protected:
    test_support::TempDir dir;
    fs::path path = dir.path() / std::string(MODEL_HASH_CHECKED_DATA_FILE);
};

TEST_F(RecordFileTest, SavedRecordLoadsBackAndHoldsNoPlainJson) {
    const ModelHashCheckedData record = two_entries();
    ok(ModelHashCheckedData::save(record, path));

    const std::string bytes = read_bytes(path);
    // Neither a key of the JSON nor a file name may be readable in the saved bytes.
    EXPECT_EQ(bytes.find("checked_dates"), std::string::npos);
    EXPECT_EQ(bytes.find("a.bin"), std::string::npos);
    EXPECT_EQ(bytes.size() % 16, 0U);  // whole AES blocks, nothing else
    EXPECT_EQ(ok(ModelHashCheckedData::load(path)), record);
    // Comparing the full list also shows that saving logs nothing: the one line comes from the
    // load.
    EXPECT_EQ(events(), (std::vector<CapturedEvent>{{Level::Info, "razuvod_lib::model",
                                                     "Loaded model hash checked data"}}));
}

TEST_F(RecordFileTest, RecordIsCompactJsonInTheFixedForm) {
    ModelHashCheckedData record;
    ModelHashCheckedData::set_checked_date(record, {"/m/a.bin", "ab", {7, 8}});
    ok(ModelHashCheckedData::save(record, path));
    // Decrypts the file directly instead of loading it, which pins the exact text: order of keys,
    // no spaces, and the path both as the map's key and inside the entry.
    EXPECT_EQ(ok(decrypt_record(read_bytes(path), record_key())),
              R"({"checked_dates":{"/m/a.bin":{"file_path":"/m/a.bin","hash":"ab",)"
              R"("checked_date":{"secs_since_epoch":7,"nanos_since_epoch":8}}}})");
}

// A first start has no record yet, so an absent file is an ordinary case: an empty record and no
// log line.
TEST_F(RecordFileTest, AbsentFileIsAnEmptyRecordWithoutALog) {
    EXPECT_EQ(ok(ModelHashCheckedData::load(path)), ModelHashCheckedData{});
    EXPECT_TRUE(events().empty());
}

TEST_F(RecordFileTest, FileUnderAnotherKeyIsAnEmptyRecordAndAnErrorLine) {
    RecordKey other = record_key();
    // One flipped bit is enough to make a different key. The text encrypted below is a valid
    // record, so the key is the sole reason for the load to fail.
    other.key[0] ^= 0x01;
    std::string text;
    json::Writer writer(text);
    write_json(writer, two_entries());
    write_bytes(path, ok(encrypt_record(text, other)));

    // The load still returns a value: a record that cannot be decrypted is treated as empty, and
    // the failure shows only in the log.
    EXPECT_EQ(ok(ModelHashCheckedData::load(path)), ModelHashCheckedData{});
    const auto logged = events();
    ASSERT_EQ(logged.size(), 1U);
    EXPECT_EQ(logged[0].level, Level::Error);
    EXPECT_TRUE(logged[0].message.starts_with("Failed to load model hash checked data: "))
        << logged[0].message;
}

// Encrypts each text under the right key, so that decryption succeeds and the outcome depends on
// parsing alone.
TEST_F(RecordFileTest, RecordTextsThatLoadAndThatDoNot) {
    const std::string entry =
        R"({"file_path":"/m/a.bin","hash":"ab","checked_date":{"secs_since_epoch":7,"nanos_since_epoch":8}})";
    struct Case {
        const char* name;
        std::string text;
        bool loads;
    };
    // In the array form the record's fields are given by position, so its single field is the
    // first element. One incomplete entry makes the whole text fail, not just that entry.
    const std::vector<Case> cases = {
        {"object form", R"({"checked_dates":{"/m/a.bin":)" + entry + "}}", true},
        {"array form", R"([{"/m/a.bin":)" + entry + "}]", true},
        {"unknown keys are ignored", R"({"extra":1,"checked_dates":{"/m/a.bin":)" + entry + "}}",
         true},
        {"missing key", R"({"dates":{}})", false},
        {"repeated key", R"({"checked_dates":{},"checked_dates":{}})", false},
        {"entry without its time",
         R"({"checked_dates":{"/m/a.bin":{"file_path":"/m/a.bin","hash":"ab"}}})", false},
        {"not JSON", "checked", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_bytes(path, ok(encrypt_record(c.text, record_key())));
        const ModelHashCheckedData loaded = ok(ModelHashCheckedData::load(path));
        // A text that does not parse gives an empty record, not an error result, so ok() holds in
        // every case and the size tells them apart.
        EXPECT_EQ(loaded.checked_dates.size(), c.loads ? 1U : 0U);
        if (c.loads) {
            EXPECT_EQ(loaded.checked_dates.at("/m/a.bin").checked_date, (CheckedTime{7, 8}));
        }
    }
}

// A read failure is returned as an error, in contrast to contents that were read but could not be
// understood, which give an empty record.
TEST_F(RecordFileTest, FileThatCannotBeReadIsAnError) {
    fs::create_directory(path);  // a folder opens but cannot be read
    EXPECT_FALSE(ModelHashCheckedData::load(path).has_value());
}

// The second record shares no path with the first, so equality after loading shows that saving
// replaces the old entries and does not merge them.
TEST_F(RecordFileTest, SavingReplacesTheRecordWhole) {
    ok(ModelHashCheckedData::save(two_entries(), path));
    ModelHashCheckedData smaller;
    ModelHashCheckedData::set_checked_date(smaller, {"/m/c.bin", "cd", {1, 2}});
    ok(ModelHashCheckedData::save(smaller, path));
    EXPECT_EQ(ok(ModelHashCheckedData::load(path)), smaller);
    // Only the record is left in the folder: no temporary file beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// Hashes the bytes in memory with one OpenSSL call, as the expected value for get_sha256_hash(),
// which reads them from a file.
std::string reference_sha256(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr), 1);
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += DIGITS[digest[i] >> 4];
        text += DIGITS[digest[i] & 0x0F];
    }
    return text;
}

TEST(Sha256Test, DigestOfFilesAroundTheReadSize) {
    test_support::TempDir dir;
    const std::size_t mib = 1024 * 1024;
    // The sizes cover an empty file, one byte, one byte short of 1 MiB, exactly 1 MiB, and two
    // full MiB followed by a tail of 7 bytes.
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, mib - 1, mib, 2 * mib + 7}) {
        SCOPED_TRACE(size);
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i) {
            // The product alone would repeat every 256 bytes; the shifted index alters it every
            // 512. Byte 0 is 0, while byte 512 is 1: 512 * 131 has a low byte of 0, and 512 >> 9
            // is 1.
            bytes[i] = static_cast<char>((i * 131) ^ (i >> 9));
        }
        const fs::path file = dir.path() / "f.bin";
        write_bytes(file, bytes);
        EXPECT_EQ(ok(get_sha256_hash(file)), reference_sha256(bytes));
    }
    EXPECT_EQ(ok(get_sha256_hash(dir.path() / "f.bin")).size(), 64U);
    EXPECT_FALSE(get_sha256_hash(dir.path() / "missing.bin").has_value());
}

// The digest the sha256sum tool prints for the file.
std::string sha256sum_tool(const fs::path& file) {
    // The quotes keep a path with spaces as one argument for the shell.
    const std::string command = "/usr/bin/sha256sum '" + file.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    // EXPECT_NE does not leave the function, so a null pipe must be caught here before it is read.
    if (pipe == nullptr) {
        return {};
    }
    char digest[65] = {};
    // The tool prints 64 hex digits followed by the file name; reading stops after the digits.
    const std::size_t read = std::fread(digest, 1, 64, pipe);
    // pclose waits for the tool and gives its exit status, so a run that failed is reported.
    EXPECT_EQ(::pclose(pipe), 0);
    return std::string(digest, read);
}

TEST(Sha256Test, AgreesWithTheSha256sumTool) {
    test_support::TempDir dir;
    std::string random(3 * 1024 * 1024, '\0');
    // The fixed seed gives the same 3 MiB of bytes on every run, so a failure can be repeated.
    std::mt19937 bits(53);
    std::ranges::generate(random, [&] { return static_cast<char>(bits()); });
    const std::pair<const char*, std::string> files[] = {
        {"empty", ""}, {"abc", "abc"}, {"random", random}};
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        const fs::path file = dir.path() / name;
        write_bytes(file, bytes);
        EXPECT_EQ(ok(get_sha256_hash(file)), sha256sum_tool(file));
    }
    // A digest written out in full ties the result to a known value, whatever the tool prints.
    EXPECT_EQ(ok(get_sha256_hash(dir.path() / "abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace razuvod::app::model
