#include "crash_report/endpoint.hpp"

#include <gtest/gtest.h>

#include <string>

#include "crash_report/obfuscated_text.hpp"

namespace razuvod::app::crash_report {
namespace {

TEST(Endpoint, GivesTheEnvelopeAddressAndKey) {
    const struct {
        std::string text;
        std::string url;
        std::string key;
    } cases[] = {
        {"https://k3y@reports.example.com/42", "https://reports.example.com/api/42/envelope/",
         "k3y"},
        {"http://key:secret@127.0.0.1:8080/base/path/7",
         "http://127.0.0.1:8080/base/path/api/7/envelope/", "key"},
    };
    for (const auto& c : cases) {
        const Result<Endpoint> endpoint = parse_endpoint(c.text);
        ASSERT_TRUE(endpoint) << c.text;
        EXPECT_EQ(endpoint->envelope_url, c.url);
        EXPECT_EQ(endpoint->public_key, c.key);
    }
}

TEST(Endpoint, RefusesIncompleteTextsWithoutRepeatingThem) {
    for (const std::string text :
         {"", "reports.example.com/42", "ftp://sekrit@host/1", "https://host/1", "https://@host/1",
          "https://sekrit@/1", "https://sekrit@host", "https://sekrit@host/",
          "https://sekrit@host/1?x=1"}) {
        const Result<Endpoint> endpoint = parse_endpoint(text);
        ASSERT_FALSE(endpoint) << text;
        EXPECT_EQ(endpoint.error().debug_string().find("sekrit"), std::string::npos);
    }
}

TEST(ObfuscatedText, KeepsNoPlainCharacterAndRevealsTheText) {
    constexpr auto hidden = obfuscate("https://key@host/1");
    const std::string bytes(hidden.bytes.begin(), hidden.bytes.end());
    EXPECT_EQ(bytes.find("key"), std::string::npos);
    EXPECT_EQ(bytes.find("host"), std::string::npos);
    EXPECT_EQ(hidden.reveal(), "https://key@host/1");
    EXPECT_EQ(obfuscate("").reveal(), "");
}

}  // namespace
}  // namespace razuvod::app::crash_report
