// Installing a model from a hub on 127.0.0.1: the files, the events and the replies that must
// never install anything.

#include "model/download.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "events/event_sink.hpp"
#include "events/events.hpp"
#include "events/recording_event_sink.hpp"
#include "file_bytes_fixture.hpp"
#include "hub_fixture.hpp"
#include "models/model_paths.hpp"
#include "testing/ok.hpp"
#include "testing/temp_dir.hpp"
#include "zip_fixture.hpp"

namespace razuvod::app::model {
namespace {

namespace fs = std::filesystem;
using models::AIModelType;
using testing::fixture_entry;
using testing::hub_path;
using testing::read_bytes;

// Only the identifier of a real model is used; folder_of() gives it the files a test needs.
constexpr AIModelType DOWNLOADED_MODEL = AIModelType::LLMQwen3_1_7B;

// Makes bytes that differ by position. The factor 7 alone repeats every 256 bytes, so i >> 11 adds
// one more per 2048 bytes: with seed 'a', index 0 gives 'a', and index 2048 gives 'b' because 2048
// * 7 is a multiple of 256. A block that is lost, doubled or written at the wrong place therefore
// shows up in a comparison.
std::string pattern(std::size_t size, char seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>(seed + static_cast<char>(i * 7 + (i >> 11)));
    }
    return bytes;
}

struct Progress {
    std::string file;
    std::string text;
    // From 0.0 to 1.0, or -1.0 where the event carried null because no fraction was known.
    double progress;
    bool finished;
};

class DownloadTest : public ::testing::Test {
  protected:
    void SetUp() override { events::events().mount(app); }

    // The catalogue of one model made of `entries`, fetched from the hub.
    ModelFolder folder_of(std::vector<models::HfHubFile> entries) {
        // The tests start the hub before they call this, so the address is that of a running
        // server.
        catalogue.hub_base_url = hub.base_url();
        catalogue.models = {{DOWNLOADED_MODEL, std::move(entries)}};
        return ModelFolder{catalogue, dir.path()};
    }

    fs::path models_dir() const { return models::models_dir(dir.path()); }

    std::vector<Progress> progress_events() const {
        std::vector<Progress> events;
        for (const EmittedEvent& event : sink->emitted()) {
            // Also checks that the download emits no other kind of event to the page.
            EXPECT_EQ(event.name, "download-progress-event");
            const auto payload = nlohmann::json::parse(event.payload_json);
            events.push_back(
                {payload["file"], payload["progressStr"],
                 payload["progress"].is_null() ? -1.0 : payload["progress"].get<double>(),
                 payload["isFinished"]});
        }
        return events;
    }

    // The closing event has no file and no text, a progress of 1.0 and the finished flag. It is
    // expected after failures and cancellation as well, so the page can rely on it to end its
    // display.
    void expect_only_final_event_last() const {
        const auto events = progress_events();
        // Guards back() below, which has no meaning on an empty list.
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().file, "");
        EXPECT_EQ(events.back().text, "");
        EXPECT_EQ(events.back().progress, 1.0);
        EXPECT_TRUE(events.back().finished);
        // The bound is written as i + 1 < size() to stop one short of the closing event without
        // subtracting from an unsigned size.
        for (std::size_t i = 0; i + 1 < events.size(); ++i) {
            EXPECT_FALSE(events[i].finished) << i;
        }
    }

    Result<void> download(const ModelFolder& folder) {
        // Passes an empty KeepAwake in place of the real one, so running the tests does not touch
        // the machine's sleep settings.
        return start_download(folder, DOWNLOADED_MODEL, app,
                              DownloadOptions{.keep_awake = [] { return KeepAwake(); }});
    }

    test_support::TempDir dir;
    testing::Hub hub;
    models::ModelCatalogue catalogue;
    std::shared_ptr<RecordingEventSink> sink = std::make_shared<RecordingEventSink>();
    // Built from sink, so it must stay declared after it.
    AppHandle app{std::make_shared<ManagedState>(), sink};
};

TEST_F(DownloadTest, InstallsPlainChunkedAndArchivedFiles) {
    // Exactly 1.5 MiB, so the progress text below can be compared literally; the 300 KiB of the
    // next file are rounded to 0.3 MiB.
    const std::string plain = pattern(1536 * 1024, 'a');
    const std::string chunked = pattern(300 * 1024, 'b');
    // The archive to be served lies outside the models directory, so it does not appear in the
    // listing checked below.
    const fs::path archive = dir.path() / "served.zip";
    // Two entries, the directory and the file, and both count in the unpacking progress.
    testing::write_zip(archive, {{"enc/", {}}, {"enc/weights/weight.bin", "weights"}});
    const std::string zipped = read_bytes(archive);

    // httplib sends HEAD requests to Get handlers too, so this one route answers both the question
    // for the size and the download.
    hub.server.Get(hub_path("plain.gguf"), [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(plain, "application/octet-stream");
    });
    hub.server.Get(hub_path("chunked.txt"), [&](const httplib::Request&, httplib::Response& res) {
        // A chunked reply carries no Content-Length, which forces the download to take the total
        // from the catalogue.
        res.set_chunked_content_provider("text/plain", [&](std::size_t, httplib::DataSink& out) {
            // 300 KiB go out as four pieces of 64 KiB and a last one of 44 KiB.
            for (std::size_t at = 0; at < chunked.size(); at += 64 * 1024) {
                out.write(chunked.data() + at,
                          std::min<std::size_t>(64 * 1024, chunked.size() - at));
            }
            out.done();
            return true;
        });
    });
    hub.server.Get(hub_path("enc.zip"), [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(zipped, "application/zip");
    });
    hub.start();
    models::HfHubFile packed = fixture_entry("enc.zip", "m-encoder");
    // The path is the one after unpacking, and 7 is the length of "weights".
    packed.file_hashes = {{"m-encoder/weights/weight.bin", std::nullopt, 7}};
    packed.unzip = true;
    // The archive's enc folder is replaced by the entry's local name, so enc/weights/weight.bin is
    // installed as m-encoder/weights/weight.bin.
    packed.unzip_source_path = "enc";
    const ModelFolder folder =
        folder_of({fixture_entry("plain.gguf", "m.bin"),
                   fixture_entry("chunked.txt", "m_tokens.txt", chunked.size()), packed});

    test_support::ok(download(folder));

    // Compared inside EXPECT_TRUE so that a mismatch does not print more than a megabyte of bytes.
    EXPECT_TRUE(read_bytes(models_dir() / "m.bin") == plain);
    EXPECT_TRUE(read_bytes(models_dir() / "m_tokens.txt") == chunked);
    EXPECT_EQ(read_bytes(models_dir() / "m-encoder/weights/weight.bin"), "weights");
    std::vector<std::string> names;
    // The full listing shows that neither the downloaded archive nor a .download file is left next
    // to the installed files.
    for (const auto& item : fs::directory_iterator(models_dir())) {
        names.push_back(item.path().filename().string());
    }
    // directory_iterator gives no fixed order, so the names are sorted before the comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"m-encoder", "m.bin", "m_tokens.txt"}));
    EXPECT_TRUE(models::is_available(catalogue, DOWNLOADED_MODEL, dir.path()));
    // The archived model counts with its unpacked 7 bytes, not with the size of the zip.
    EXPECT_EQ(models::get_installed_size(catalogue, DOWNLOADED_MODEL, dir.path()),
              plain.size() + chunked.size() + 7);

    const auto events = progress_events();
    expect_only_final_event_last();
    ASSERT_GE(events.size(), 4U);
    // Connecting is reported before any byte has arrived, under the local name and not the hub's.
    EXPECT_EQ(events[0].file, "m.bin");
    EXPECT_EQ(events[0].text, "接続中...");
    EXPECT_EQ(events[0].progress, 0.0);
    // Overwrites its result on each match and so ends with the last event of that file. The
    // pointer leads into events, which must not change while it is used.
    const auto last_of = [&](std::string_view file) {
        const Progress* found = nullptr;
        for (const Progress& event : events) {
            if (event.file == file) {
                found = &event;
            }
        }
        return found;
    };
    EXPECT_EQ(last_of("m.bin")->text, "1.5 MiB / 1.5 MiB");
    EXPECT_EQ(last_of("m.bin")->progress, 1.0);
    // No Content-Length: the catalogue's size is the total.
    EXPECT_EQ(last_of("m_tokens.txt")->text, "0.3 MiB / 0.3 MiB");
    EXPECT_EQ(last_of("m_tokens.txt")->progress, 1.0);
    // Unpacking is the last step reported for an archive, counted in entries and not in bytes.
    EXPECT_EQ(last_of("m-encoder")->text, "解凍中 2 / 2");
}

TEST_F(DownloadTest, ModelWhoseFilesArePresentFetchesNothing) {
    std::atomic<int> requests = 0;
    // Catches any path and only counts, so a single HEAD would already be noticed.
    hub.server.Get(R"(/.*)", [&](const httplib::Request&, httplib::Response&) { ++requests; });
    hub.start();
    models::HfHubFile other_machine = fixture_entry("x.bin", "x.bin");
    // Switched off for both architectures, the entry is skipped whatever machine runs the test;
    // its missing file must not make the model look incomplete.
    other_machine.for_x86_64 = false;
    other_machine.for_aarch64 = false;
    const ModelFolder folder = folder_of({fixture_entry("m.bin", "m.bin"), other_machine});
    fs::create_directories(models_dir());
    // Presence alone decides here: the content matches nothing in the catalogue, yet the file is
    // not fetched again.
    std::ofstream(models_dir() / "m.bin") << "any length";

    test_support::ok(download(folder));

    EXPECT_EQ(requests, 0);
    EXPECT_FALSE(fs::exists(models_dir() / "x.bin"));
    // With nothing to fetch, even the connecting message is left out and only the closing event
    // remains.
    ASSERT_EQ(progress_events().size(), 1U);
    expect_only_final_event_last();
}

// A model one of whose entries has no revision cannot be fetched at all: nothing is requested,
// not even its other entries, and the error names the model.
TEST_F(DownloadTest, ModelWithAnEntryWithoutAddressFetchesNothingAndNamesTheModel) {
    std::atomic<int> requests = 0;
    hub.server.Get(R"(/.*)", [&](const httplib::Request&, httplib::Response& res) {
        ++requests;
        res.set_content("bytes", "application/octet-stream");
    });
    hub.start();
    models::HfHubFile unpinned = fixture_entry("x.gguf", "x.bin");
    // Without a revision no address can be built for this entry.
    unpinned.revision.reset();
    // The entry that could be fetched comes first, so the test passes only if all addresses are
    // checked before the first request.
    const ModelFolder folder = folder_of({fixture_entry("m.gguf", "m.bin"), unpinned});

    const auto result = download(folder);

    ASSERT_FALSE(result.has_value());
    // The message gives the model and, in brackets, the local name of the entry at fault.
    EXPECT_EQ(result.error().error().to_string(),
              "Model has no download address: LLMQwen3_1_7B (x.bin)");
    EXPECT_EQ(requests, 0);
    EXPECT_FALSE(fs::exists(models_dir() / "m.bin"));
    // The failure still ends with the closing event, and no file was ever announced.
    ASSERT_EQ(progress_events().size(), 1U);
    expect_only_final_event_last();
}

// One served file and what the download must make of it.
struct ReplyCase {
    const char* name;
    // What "<local name>.download" holds before the download; none: no file.
    std::optional<std::string> leftover;
    // Serves the file; `full` is its whole content.
    std::function<void(httplib::Server&, const std::string& full)> serve;
    // The error text; none: the download succeeds with the whole file.
    std::optional<std::string> error;
    // What "<local name>.download" holds afterwards when the download fails; none: no file.
    std::optional<std::string> temporary_after{};
};

// The handlers copy path and the content, because they run on the server long after this function
// and the serve call have returned.
std::vector<ReplyCase> reply_cases() {
    const std::string path = hub_path("m.gguf");
    const auto serve_whole = [path](httplib::Server& server, const std::string& full) {
        server.Get(path, [full](const httplib::Request&, httplib::Response& res) {
            res.set_content(full, "application/octet-stream");
        });
    };
    std::vector<ReplyCase> cases;
    // The refusal already comes with the HEAD reply, so no temporary file is created and
    // temporary_after stays empty.
    cases.push_back({"HEAD 404", std::nullopt,
                     [path](httplib::Server& server, const std::string&) {
                         server.Get(path, [](const httplib::Request&, httplib::Response& res) {
                             res.status = 404;
                             res.set_content("<html>Not found</html>", "text/html");
                         });
                     },
                     "Couldn't download model. Response: 404"});
    // HEAD succeeds, so the temporary file is opened before GET fails. It must stay empty: the
    // HTML of an error page written there would be continued as model data by the next attempt.
    cases.push_back({"GET 500 with an HTML body", std::nullopt,
                     [path](httplib::Server& server, const std::string& full) {
                         server.Get(path,
                                    [full](const httplib::Request& req, httplib::Response& res) {
                                        // Separates the two requests that share this route.
                                        if (req.method == "HEAD") {
                                            res.set_content(full, "application/octet-stream");
                                            return;
                                        }
                                        res.status = 500;
                                        res.set_content("<html>Internal error</html>", "text/html");
                                    });
                     },
                     "Couldn't download model. Response: 500", ""});
    // The leftover is the true start of the file, as the content begins with "0123". The download
    // asks for the bytes from 4 on, httplib serves that part by itself, and the result must equal
    // the whole.
    cases.push_back(
        {"a leftover is continued from its end", std::string("0123"), serve_whole, std::nullopt});
    // The leftover is not a beginning of the file, so appending the full reply to it would give a
    // wrong file; a 200 means starting again from byte 0.
    cases.push_back({"a 200 to the Range request replaces the leftover",
                     std::string("junk that is not the file"),
                     [path](httplib::Server& server, const std::string& full) {
                         server.Get(path, [full](const httplib::Request&, httplib::Response& res) {
                             // The Range header is ignored: the whole file, chunked.
                             res.status = 200;
                             res.set_chunked_content_provider(
                                 "application/octet-stream",
                                 [full](std::size_t, httplib::DataSink& out) {
                                     out.write(full.data(), full.size());
                                     out.done();
                                     return true;
                                 });
                         });
                     },
                     std::nullopt});
    // The leftover has 307204 bytes and the file 204804, so there is nothing to continue from: a
    // range starting at the leftover's end lies beyond the file.
    cases.push_back({"a leftover longer than the file is replaced",
                     "0123" + std::string(300 * 1024, 'x'), serve_whole, std::nullopt});
    // HEAD and GET share the first route, so both are redirected and both must be followed.
    cases.push_back({"a redirect is followed", std::nullopt,
                     [path](httplib::Server& server, const std::string& full) {
                         server.Get(path, [](const httplib::Request&, httplib::Response& res) {
                             res.set_redirect("/moved/m.gguf");
                         });
                         server.Get("/moved/m.gguf",
                                    [full](const httplib::Request&, httplib::Response& res) {
                                        res.set_content(full, "application/octet-stream");
                                    });
                     },
                     std::nullopt});
    return cases;
}

TEST_F(DownloadTest, RepliesThatInstallAndRepliesThatNeverDo) {
    // Starts with the same four bytes as the leftover of the continued case, which makes that
    // leftover a valid beginning.
    const std::string full = "0123" + pattern(200 * 1024, 'c');
    for (const ReplyCase& c : reply_cases()) {
        SCOPED_TRACE(c.name);
        // A directory and a hub of its own for each case, so neither files nor routes carry over.
        test_support::TempDir case_dir;
        testing::Hub case_hub;
        c.serve(case_hub.server, full);
        case_hub.start();
        models::ModelCatalogue case_catalogue{
            case_hub.base_url(), {{DOWNLOADED_MODEL, {fixture_entry("m.gguf", "m.bin")}}}};
        const ModelFolder folder{case_catalogue, case_dir.path()};
        const fs::path local = models::models_dir(case_dir.path()) / "m.bin";
        // The name under which the download keeps unfinished data, and where it looks for
        // something to continue.
        const fs::path temporary = local.string() + ".download";
        if (c.leftover) {
            fs::create_directories(local.parent_path());
            std::ofstream(temporary, std::ios::binary) << *c.leftover;
        }

        const auto result = download(folder);

        if (!c.error) {
            ASSERT_TRUE(result.has_value()) << result.error().debug_string();
            const std::string installed = read_bytes(local);
            EXPECT_EQ(installed.size(), full.size());
            EXPECT_TRUE(installed == full);
            // After success only the final name may exist.
            EXPECT_FALSE(fs::exists(temporary));
            continue;
        }
        ASSERT_FALSE(result.has_value());
        EXPECT_NE(result.error().to_string().find(*c.error), std::string::npos)
            << result.error().to_string();
        // A failed download must never leave a file under the final name, because its mere
        // presence counts as installed.
        EXPECT_FALSE(fs::exists(local));
        if (c.temporary_after) {
            EXPECT_EQ(read_bytes(temporary), *c.temporary_after);
        } else {
            EXPECT_FALSE(fs::exists(temporary));
        }
    }
}

TEST_F(DownloadTest, ABodyCutShortIsResumedWithARangeRequest) {
    const std::string full = pattern(256 * 1024, 'd');
    // True until the connection has been broken once; the second attempt then runs through.
    std::atomic<bool> cut = true;
    std::vector<std::string> ranges;
    // The handler runs on the server's threads, so the list is written under a lock.
    std::mutex ranges_mutex;
    hub.server.Get(hub_path("m.gguf"), [&](const httplib::Request& req, httplib::Response& res) {
        // HEAD arrives here too and has no range of interest, so only GET requests are recorded.
        if (req.method == "GET") {
            std::lock_guard lock(ranges_mutex);
            ranges.push_back(req.get_header_value("Range"));
        }
        res.set_content_provider(
            full.size(), "application/octet-stream",
            [&](std::size_t offset, std::size_t length, httplib::DataSink& out) {
                // Returning false makes httplib drop the connection with the body unfinished. This
                // happens the first time the provider is asked for data at offset 1000 or later.
                if (cut && offset >= 1000) {
                    cut = false;
                    return false;
                }
                // Stops each piece at the next multiple of 1000, so the first one ends at exactly
                // 1000 and the cut falls there. From offset 262000 the remaining length of 144 is
                // the smaller value and ends the file.
                const std::size_t piece = std::min<std::size_t>(length, 1000 - offset % 1000);
                out.write(full.data() + offset, piece);
                return true;
            });
    });
    hub.start();
    const ModelFolder folder = folder_of({fixture_entry("m.gguf", "m.bin")});

    EXPECT_FALSE(download(folder).has_value());
    // The bytes that did arrive are kept, unlike after a cancellation, so that the next attempt
    // can go on from them.
    EXPECT_TRUE(read_bytes(models_dir() / "m.bin.download") == full.substr(0, 1000));
    test_support::ok(download(folder));

    EXPECT_TRUE(read_bytes(models_dir() / "m.bin") == full);
    // The first attempt asks without a range, the second for everything from byte 1000; a restart
    // from the beginning would show up as a second empty entry.
    EXPECT_EQ(ranges, (std::vector<std::string>{"", "bytes=1000-"}));
}

// A hub whose file sends one piece and then stalls until the test ends.
class StalledDownloadTest : public DownloadTest {
  protected:
    void SetUp() override {
        DownloadTest::SetUp();
        hub.server.Get(
            hub_path("first.gguf"), [&](const httplib::Request& req, httplib::Response& res) {
                if (req.method == "HEAD") {
                    // Announces 256 KiB, of which only 64 KiB are ever sent, so the transfer is
                    // plainly unfinished when it stalls.
                    res.set_header("Content-Length", std::to_string(4 * PIECE));
                    return;
                }
                res.set_chunked_content_provider(
                    "application/octet-stream", [&](std::size_t, httplib::DataSink& out) {
                        out.write(std::string(PIECE, 's').data(), PIECE);
                        {
                            // The flag is set under the mutex, so wait_until_stalled() cannot miss
                            // the change between its check and its wait.
                            std::lock_guard lock(mutex);
                            stalled = true;
                        }
                        changed.notify_all();
                        std::unique_lock lock(mutex);
                        // Keeps the connection open without data until TearDown(), so the client
                        // can end only by its own decision.
                        changed.wait(lock, [&] { return released; });
                        return false;
                    });
            });
        hub.server.Get(hub_path("second.gguf"),
                       [&](const httplib::Request&, httplib::Response& res) {
                           ++second_requests;
                           res.set_content("second", "application/octet-stream");
                       });
        // Starts the server only after its routes are in place; tests of this class must not start
        // it again.
        hub.start();
    }

    // Wakes the handler that is still waiting, so the server's thread is not held in it for ever
    // when the hub is taken down.
    void TearDown() override {
        {
            std::lock_guard lock(mutex);
            released = true;
        }
        changed.notify_all();
    }

    // Returns at once if the stall was reached before the call, because the flag is checked before
    // waiting.
    void wait_until_stalled() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return stalled; });
    }

    static constexpr std::size_t PIECE = 64 * 1024;
    std::mutex mutex;
    std::condition_variable changed;
    bool stalled = false;
    bool released = false;
    std::atomic<int> second_requests = 0;
};

TEST_F(StalledDownloadTest, CancelEndsAStalledTransferWithNullAndNoTemporaryFile) {
    const ModelFolder folder = folder_of(
        {fixture_entry("first.gguf", "first.bin"), fixture_entry("second.gguf", "second.bin")});
    // The download blocks its caller, so it gets a thread of its own while the test acts on it;
    // launch::async rules out a start delayed until get().
    auto running = std::async(std::launch::async, [&] { return download(folder); });
    // From here on the first download is certainly running, so the second one below cannot win the
    // race.
    wait_until_stalled();

    // A second download of the same model is refused at once, without an event (the first one
    // may still report its piece meanwhile, but nothing has finished).
    const auto second = download(folder);
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().error().to_string(), "Model download already running: LLMQwen3_1_7B");
    // The closing event has an empty file name, so seeing only first.bin shows that the refused
    // call did not send one and end the display of the running download.
    for (const Progress& event : progress_events()) {
        EXPECT_EQ(event.file, "first.bin");
    }

    // Arrives the way the page's own cancel request does, through the event sink.
    sink->deliver_page_event(events::CANCEL_DOWNLOAD_EVENT);
    // The server is still stalled at this point, so this returns only if the cancellation breaks
    // into the waiting transfer.
    const auto result = running.get();

    // Cancelling is not an error: the result is the plain success value, although nothing was
    // installed.
    EXPECT_TRUE(result.has_value()) << result.error().debug_string();
    // The partial data is deleted, so a later download starts from the beginning.
    EXPECT_FALSE(fs::exists(models_dir() / "first.bin.download"));
    EXPECT_FALSE(fs::exists(models_dir() / "first.bin"));
    EXPECT_FALSE(fs::exists(models_dir() / "second.bin"));
    // The cancellation ends the whole model, not just the current file, so the next entry is never
    // requested.
    EXPECT_EQ(second_requests, 0);
    expect_only_final_event_last();
}

}  // namespace
}  // namespace razuvod::app::model
