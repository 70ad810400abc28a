#include "crash_report/before_send.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace razuvod::app::crash_report {
namespace {

using Texts = std::map<std::string, std::string>;

const PrivacyIdentifiers IDENTIFIERS{
    .user_name = "alice", .host_name = "alice-laptop", .computer_name = "Alice's Desk"};

// A report with every part filled, identifiers in every text.
Report full_report() {
    Report report;
    report.level = ReportLevel::Error;
    report.message = "alice on alice-laptop";
    report.log_entry = LogEntry{.message = "saving as alice failed",
                                .params = {"path=/home/alice/x", "host=alice-laptop"}};
    report.exceptions = {{.type = "Error", .value = "in /home/alice: Alice's Desk"}};
    report.tags = {{"sha", "0123"}, {"sys_info.memory", "15.5"}, {"custom", "x"}};
    report.contexts = {{"os", {{"name", "Linux"}}},
                       {"app", {}},
                       {"device", {}},
                       {"runtime", {}},
                       {"trace", {}},
                       {"culture", {}}};
    report.images = {{.name = "/home/u/lib/x.so?v=1#s",
                      .debug_file = "C:\\Users\\u\\x.pdb",
                      .code_file = "/usr/lib/"}};
    report.user = ReportUser{.id = "1", .username = "alice", .ip_address = {}};
    report.server_name = "alice-laptop";
    report.request =
        ReportRequest{.url = "https://example.invalid", .method = "GET", .headers = {}};
    report.breadcrumbs = {{.category = "ui", .message = "click"}};
    report.modules = {{"libfoo", "1.0"}};
    return report;
}

TEST(BeforeSend, ReportsBelowErrorAreDropped) {
    const struct {
        ReportLevel level;
        bool sent;
    } cases[] = {{ReportLevel::Debug, false},
                 {ReportLevel::Info, false},
                 {ReportLevel::Warning, false},
                 {ReportLevel::Error, true},
                 {ReportLevel::Fatal, true}};
    for (const auto& c : cases) {
        Report report = full_report();
        report.level = c.level;
        EXPECT_EQ(before_send(report, IDENTIFIERS), c.sent) << to_string(c.level);
    }
}

TEST(BeforeSend, StripsWhatIdentifiesTheUserAndKeepsTheAllowedParts) {
    Report report = full_report();
    ASSERT_TRUE(before_send(report, IDENTIFIERS));

    EXPECT_FALSE(report.server_name);
    EXPECT_FALSE(report.user);
    EXPECT_FALSE(report.request);
    EXPECT_TRUE(report.breadcrumbs.empty());
    EXPECT_TRUE(report.modules.empty());
    EXPECT_EQ(report.tags, (Texts{{"sha", "0123"}, {"sys_info.memory", "15.5"}}));
    std::vector<std::string> contexts;
    for (const auto& [name, context] : report.contexts) {
        contexts.push_back(name);
    }
    EXPECT_EQ(contexts, (std::vector<std::string>{"app", "device", "os", "runtime"}));
    EXPECT_EQ(report.contexts["os"], (Texts{{"name", "Linux"}}));

    ASSERT_EQ(report.images.size(), 1U);
    EXPECT_EQ(report.images[0].name, "x.so");
    EXPECT_EQ(report.images[0].debug_file, "x.pdb");
    EXPECT_EQ(report.images[0].code_file, "");

    // The host name is the user name and a suffix: the user name's replacement comes first.
    EXPECT_EQ(report.message, "[redacted] on [redacted]-laptop");
    EXPECT_EQ(report.log_entry->message, "saving as [redacted] failed");
    EXPECT_EQ(report.log_entry->params,
              (std::vector<std::string>{"path=/home/[redacted]/x", "host=[redacted]-laptop"}));
    EXPECT_EQ(report.exceptions[0].value, "in /home/[redacted]: [redacted]");
    EXPECT_EQ(report.exceptions[0].type, "Error");
}

TEST(PrivacyIdentifiers, RedactsEachIdentifierThatIsNotEmpty) {
    const struct {
        PrivacyIdentifiers identifiers;
        std::string text;
        std::string redacted;
    } cases[] = {
        {{"bob", "", ""}, "bob@ and bobby", "[redacted]@ and [redacted]by"},
        {{"bob", "box", ""}, "bob box Box", "[redacted] [redacted] Box"},
        {{"", "", "Office PC"}, "on Office PC", "on [redacted]"},
        {{"", "", ""}, "nothing to hide", "nothing to hide"},
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        c.identifiers.redact(text);
        EXPECT_EQ(text, c.redacted) << c.text;
    }
}

TEST(NormalizeToFileName, KeepsTheFileNameWithoutQueryOrFragment) {
    const struct {
        std::string path;
        std::string file_name;
    } cases[] = {
        {"/home/u/lib/x.so?v=1#s", "x.so"},
        {"x.so", "x.so"},
        {"C:\\Users\\u\\app.dll", "app.dll"},
        {"https://host/a/b.js#L1", "b.js"},
        {"/a/b?c/d", "b"},
        {"/usr/lib/", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        std::string path = c.path;
        normalize_to_file_name(path);
        EXPECT_EQ(path, c.file_name) << c.path;
    }
}

TEST(PrettyHostname, ReadsTheMachineInfoAssignment) {
    const struct {
        std::string text;
        std::string name;
    } cases[] = {
        {"PRETTY_HOSTNAME=\"Alice's Desk\"\nICON_NAME=computer\n", "Alice's Desk"},
        {"# comment\n  PRETTY_HOSTNAME='My \"PC\"'  \n", "My \"PC\""},
        {"PRETTY_HOSTNAME=plain\\ word", "plain word"},
        {"DEPLOYMENT=production\n", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pretty_hostname(c.text), c.name) << c.text;
    }
}

}  // namespace
}  // namespace razuvod::app::crash_report
