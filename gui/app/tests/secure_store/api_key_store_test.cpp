/*
 * Checks how one API key is saved, read back and deleted, per machine and login name, through a
 * store that combines an optional secret service with a JSON file. The fixture writes a fixed
 * machine identifier into a temporary directory and builds stores over it, so a test can swap the
 * user, the identifier or the backend between two calls. State passes between stores only through
 * that directory and the shared in-memory service. Later tests use the desktop's real service and
 * the application commands. The identifier must exist before a store is used, because the item's
 * label is derived from it.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../commands/call_recorder.hpp"
#include "commands/command_table.hpp"
#include "crypt/storage_cipher.hpp"
#include "error/engine_error.hpp"
#include "error/error.hpp"
#include "host/headless_host.hpp"
#include "log/testing/log_capture.hpp"
#include "secure_store/api_key_store.hpp"
#include "secure_store/secret_file.hpp"
#include "secure_store/secret_service.hpp"
#include "testing/ok.hpp"
#include "testing/temp_dir.hpp"

namespace razuvod::app::secure_store {
namespace {

using test_support::ok;
using test_support::TempDir;

// Made once with: printf '%s' "${UUID}openai_api_key" | openssl dgst -sha512
constexpr std::string_view UUID = "0123456789abcdef0123456789abcdef";
// Belongs to UUID above: a change to one needs the other made again, or lookups by LABEL miss the
// stored item.
constexpr std::string_view LABEL = "Razuvod OnlineAI API Key-dE46F8A50ACE4B58EB822E02ADB7FDFCE";

// A secret service kept in memory, reachable or not.
class MemoryService final : public SecretBackend {
  public:
    // Only available() reflects this flag. The other methods work regardless, so a caller has to
    // ask available() first, and items survive a spell of being unreachable.
    bool reachable = true;
    std::map<std::pair<std::string, std::string>, SecretBytes> items;

    bool available() override { return reachable; }
    // A missing item is a success holding nullopt, which keeps "no key" apart from a failed
    // lookup.
    Result<std::optional<SecretBytes>> find(std::string_view service,
                                            std::string_view account) override {
        const auto found = items.find({std::string(service), std::string(account)});
        if (found == items.end()) {
            return std::nullopt;
        }
        return found->second;
    }
    Result<void> store(std::string_view service, std::string_view account,
                       const SecretBytes& secret) override {
        // Assigning through the index replaces an earlier secret, so repeated stores for one
        // service and account leave a single item.
        items[{std::string(service), std::string(account)}] = secret;
        return {};
    }
    Result<void> clear(std::string_view service, std::string_view account) override {
        items.erase({std::string(service), std::string(account)});
        return {};
    }
};

// Binary mode keeps the bytes unchanged for exact comparison. A file that can't be opened yields
// an empty string, not an error.
std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ApiKeyStoreTest : public log::testing::LogCaptureTest {
  protected:
    void SetUp() override {
        LogCaptureTest::SetUp();
        // The stream is a temporary, so the file is flushed and closed when this statement ends.
        // The trailing newline must not count towards the label, as LABEL was made without one.
        std::ofstream(dir_.path() / "machine-id") << UUID << "\n";
    }

    // The store over the secret file alone, or over `service` and the file.
    ApiKeyStore keys(SecretBackend* service = nullptr, std::string user = "alice") {
        // Stays null when no service is given, which leaves the store with the file alone.
        std::unique_ptr<SecretBackend> owned_service;
        if (service != nullptr) {
            // The store owns its backend, while the test must keep its service to inspect it and
            // reuse it in later stores; the forwarder is what gets owned and destroyed.
            owned_service = std::make_unique<ForwardingBackend>(*service);
        }
        return {.store = std::make_shared<SecretStore>(std::move(owned_service),
                                                       std::make_unique<SecretFile>(secret_file())),
                .machine_id = {{dir_.path() / "machine-id"}},
                .login_name = [user]() -> Result<std::string> { return user; }};
    }

    std::filesystem::path secret_file() const { return dir_.path() / SECRET_FILE_NAME; }

    // Lets several stores of one test share one backend.
    class ForwardingBackend final : public SecretBackend {
      public:
        explicit ForwardingBackend(SecretBackend& target) : target_(target) {}
        bool available() override { return target_.available(); }
        Result<std::optional<SecretBytes>> find(std::string_view s, std::string_view a) override {
            return target_.find(s, a);
        }
        Result<void> store(std::string_view s, std::string_view a, const SecretBytes& b) override {
            return target_.store(s, a, b);
        }
        Result<void> clear(std::string_view s, std::string_view a) override {
            return target_.clear(s, a);
        }

      private:
        // Not owned: the service has to outlive the stores built over it.
        SecretBackend& target_;
    };

    TempDir dir_;
};

// False both for an error of another type, where the downcast gives null, and for another kind of
// Error.
bool is_app_error(const ErrorStack& stack, Error::Kind kind) {
    const auto* error = downcast<Error>(stack.error());
    return error != nullptr && error->kind() == kind;
}

TEST_F(ApiKeyStoreTest, TheLabelIsFixedForAMachine) {
    EXPECT_EQ(ok(get_openai_api_key_service_name({{dir_.path() / "machine-id"}})), LABEL);
}

TEST_F(ApiKeyStoreTest, KeysRoundTripByteForByteInTheFile) {
    const ApiKeyStore store = keys();
    EXPECT_EQ(ok(get_openai_api_key(store)), std::nullopt);
    // Covers an empty key, whitespace that trimming would lose, a long key and multi-byte UTF-8.
    // An empty key must come back as a key, not as nullopt.
    for (const std::string& key : {std::string(""), std::string(" sk-padded \n"),
                                   std::string(5000, 'x'), std::string("鍵🔑キー")}) {
        ok(set_openai_api_key(key, store));
        EXPECT_EQ(ok(get_openai_api_key(store)), key);
    }
    // One item, holding the last key, under the label and the login name.
    const auto items = nlohmann::json::parse(file_text(secret_file()))["items"];
    ASSERT_EQ(items.size(), 1U);
    EXPECT_EQ(items[0]["service"], LABEL);
    EXPECT_EQ(items[0]["account"], "alice");
    EXPECT_EQ(std::filesystem::status(secret_file()).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(ApiKeyStoreTest, TheKeyIsInNeitherFileNorLog) {
    const std::string key = "sk-proj-VerySecretValue42";
    const ApiKeyStore store = keys();
    ok(set_openai_api_key(key, store));
    ok(get_openai_api_key(store));
    EXPECT_EQ(file_text(secret_file()).find(key), std::string::npos);
    // The shorter fragment also catches a leak of just part of the key.
    EXPECT_EQ(file_text(secret_file()).find("VerySecret"), std::string::npos);
    for (const auto& event : events()) {
        EXPECT_EQ(event.message.find("VerySecret"), std::string::npos) << event.message;
    }
}

TEST_F(ApiKeyStoreTest, AnotherUserOrMachineFindsNoKey) {
    ok(set_openai_api_key("sk-alice", keys()));
    EXPECT_EQ(ok(get_openai_api_key(keys(nullptr, "bob"))), std::nullopt);
    // Replaces the identifier, so the next store derives another label and misses the item saved
    // for alice.
    std::ofstream(dir_.path() / "machine-id") << "another-machine\n";
    EXPECT_EQ(ok(get_openai_api_key(keys())), std::nullopt);
}

TEST_F(ApiKeyStoreTest, AnEmptySecretCountsAsNoKey) {
    // Goes straight to the file and so bypasses encryption. A saved empty key differs from this,
    // since it reads back as an empty string.
    ok(SecretFile(secret_file()).store(LABEL, "alice", {}));
    EXPECT_EQ(ok(get_openai_api_key(keys())), std::nullopt);
}

TEST_F(ApiKeyStoreTest, ASecretOfAnotherConstantFailsToRead) {
    ApiKeyStore foreign = keys();
    // Label and account stay the same, so the item is found but can't be decrypted. That must be
    // an error, not nullopt, and its text must not show the key.
    foreign.key_constant = "Other77";
    ok(set_openai_api_key("sk-written-elsewhere", foreign));
    const auto read = get_openai_api_key(keys());
    ASSERT_FALSE(read);
    EXPECT_TRUE(is_app_error(read.error(), Error::Kind::FailedToGetOpenAIAPIKey));
    EXPECT_EQ(read.error().to_string().find("sk-written"), std::string::npos);
}

TEST_F(ApiKeyStoreTest, AnUnreadableFileFailsTheReadAndIsKept) {
    std::ofstream(secret_file()) << "{not json";
    const auto read = get_openai_api_key(keys());
    ASSERT_FALSE(read);
    EXPECT_TRUE(is_app_error(read.error(), Error::Kind::FailedToGetOpenAIAPIKey));
    // Writing has to fail as well, since replacing the unparsable file would destroy whatever it
    // held.
    EXPECT_FALSE(set_openai_api_key("k", keys()));
    EXPECT_EQ(file_text(secret_file()), "{not json");
}

TEST_F(ApiKeyStoreTest, DeletingRemovesTheKeyAndDeletingNothingSucceeds) {
    const ApiKeyStore store = keys();
    ok(delete_openai_api_key(store));
    ok(set_openai_api_key("sk-1", store));
    ok(delete_openai_api_key(store));
    EXPECT_EQ(ok(get_openai_api_key(store)), std::nullopt);
    ok(delete_openai_api_key(store));
}

TEST_F(ApiKeyStoreTest, WithoutAMachineIdEveryOperationFails) {
    std::filesystem::remove(dir_.path() / "machine-id");
    const ApiKeyStore store = keys();
    // The missing identifier surfaces as an EngineError, not as the FailedToGetOpenAIAPIKey that
    // an unreadable secret gives.
    const auto is_uuid_failure = [](const ErrorStack& stack) {
        const auto* error = downcast<engine::EngineError>(stack.error());
        return error != nullptr &&
               error->kind() == engine::EngineError::Kind::FailedToGetMachineUUID;
    };
    EXPECT_TRUE(is_uuid_failure(get_openai_api_key(store).error()));
    EXPECT_TRUE(is_uuid_failure(set_openai_api_key("k", store).error()));
    EXPECT_TRUE(is_uuid_failure(delete_openai_api_key(store).error()));
}

TEST_F(ApiKeyStoreTest, AReachableServiceIsAskedFirstAndTakesOverTheFilesItem) {
    MemoryService service;
    service.reachable = false;
    ok(set_openai_api_key("sk-in-file", keys(&service)));
    service.reachable = true;
    // The service is reachable but empty, so the read falls back to the file.
    EXPECT_EQ(ok(get_openai_api_key(keys(&service))), "sk-in-file");

    ok(set_openai_api_key("sk-in-service", keys(&service)));
    EXPECT_EQ(service.items.size(), 1U);
    // Storing in the service also drops the file's item, leaving an empty list in the file, so no
    // stale copy remains.
    EXPECT_EQ(nlohmann::json::parse(file_text(secret_file()))["items"].size(), 0U);
    EXPECT_EQ(ok(get_openai_api_key(keys(&service))), "sk-in-service");

    service.reachable = false;
    // Now both places hold a key: the service still has "sk-in-service" and the file has the newer
    // one.
    ok(set_openai_api_key("sk-in-file-again", keys(&service)));
    service.reachable = true;
    // Must clear both places. With only the service cleared, the read below would return
    // "sk-in-file-again".
    ok(delete_openai_api_key(keys(&service)));
    EXPECT_TRUE(service.items.empty());
    EXPECT_EQ(ok(get_openai_api_key(keys(&service))), std::nullopt);
}

// The desktop's Secret Service, where one runs (scripts/test.sh starts gnome-keyring).
TEST_F(ApiKeyStoreTest, KeysRoundTripInTheSecretService) {
    SecretService probe;
    if (!probe.available()) {
        GTEST_SKIP() << "no Secret Service on the session bus";
    }
    ApiKeyStore store = keys();
    // The temporary directory's name goes into the account, which keeps this test's items apart
    // from a real user's key in the same service.
    const std::string user = "razuvod-test-" + dir_.path().filename().string();
    store.login_name = [user]() -> Result<std::string> { return user; };
    store.store = std::make_shared<SecretStore>(std::make_unique<SecretService>(),
                                                std::make_unique<SecretFile>(secret_file()));
    for (const std::string& key : {std::string(""), std::string(3000, 'y'), std::string("鍵🔑")}) {
        ok(set_openai_api_key(key, store));
        EXPECT_EQ(ok(get_openai_api_key(store)), key);
    }
    // The service's binary secret is the ciphertext, not the key.
    const auto secret = ok(probe.find(LABEL, user));
    ASSERT_TRUE(secret);
    // The last key is 7 bytes in UTF-8 (3 + 4), so 16 stored bytes can't be the plain text.
    EXPECT_EQ(secret->size(), 16U);
    // With the service reachable from the start, the file is never created.
    EXPECT_FALSE(std::filesystem::exists(secret_file()));
    ok(delete_openai_api_key(store));
    EXPECT_EQ(ok(probe.find(LABEL, user)), std::nullopt);
    ok(delete_openai_api_key(store));
}

TEST_F(ApiKeyStoreTest, TheCommandsAnswerThroughTheDefaultStore) {
    // The commands take no store argument, so the default is replaced. The null service keeps them
    // off the desktop's real one.
    set_default_secret_store(
        std::make_shared<SecretStore>(nullptr, std::make_unique<SecretFile>(secret_file())));
    HeadlessHost host(commands::command_table());
    const auto answer = [&](std::string name, std::string payload = "{}") {
        return testing::call(host, std::move(name), payload);
    };
    // The commands read this machine's own identifier.
    if (!engine::crypt::get_machine_uuid()) {
        GTEST_SKIP() << "this machine has no machine-id";
    }
    EXPECT_EQ(answer("settings_is_openai_api_key_available"), (Answer{true, "false"}));
    EXPECT_EQ(answer("settings_delete_openai_api_key"), (Answer{true, "null"}));
    // An empty key still counts as available, as the next answer shows: what matters is that an
    // item exists, not how long the key is.
    EXPECT_EQ(answer("settings_set_openai_api_key", R"({"apiKey": ""})"), (Answer{true, "null"}));
    EXPECT_EQ(answer("settings_is_openai_api_key_available"), (Answer{true, "true"}));
    EXPECT_EQ(answer("settings_delete_openai_api_key"), (Answer{true, "null"}));
    EXPECT_EQ(answer("settings_is_openai_api_key_available"), (Answer{true, "false"}));
    const Answer hours = answer("settings_get_openai_api_monthly_available_hours");
    // This command is rejected, and its JSON carries an error message in place of a value.
    EXPECT_FALSE(hours.resolved);
    EXPECT_EQ(nlohmann::json::parse(hours.json)["message"],
              "Feature is not enabled: online AI monthly available hours");
    // The default store points into this test's temporary directory, so it must not stay in place
    // for later tests.
    set_default_secret_store(nullptr);
}

}  // namespace
}  // namespace razuvod::app::secure_store
