/*
 * Fetches the missing files of a model into the data folder, one after another. start_download
 * claims the model and calls download_file for each file; that asks for the head to learn the
 * length, then fetch_body streams the body through a TemporaryFileReceiver into a `.download` file
 * next to the target. The final path is filled only after the body is complete, by a rename or by
 * unpacking, and a file found there counts as done. Cancel events and the task's stop token are
 * polled while the body arrives, and they differ in what happens to the partial file.
 */
#include "model/download.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>

#include "error/engine_error.hpp"
#include "error/error.hpp"
#include "error_stack/intake.hpp"
#include "file/file_descriptor.hpp"
#include "foreign/io_error.hpp"
#include "log/log.hpp"
#include "model/download_progress.hpp"
#include "model/log_target.hpp"
#include "model/unpack_archive.hpp"
#include "models/model_paths.hpp"
#include "runtime/task_context.hpp"

namespace razuvod::app::model {
namespace {

namespace fs = std::filesystem;
using models::AIModelType;
using models::HfHubFile;

// The models being downloaded in this process: one download per model.
class ActiveDownloads {
  public:
    // Marks `model` as downloading until the claim is dropped; none when it already is.
    class Claim {
      public:
        Claim(ActiveDownloads& owner, AIModelType model) : owner_(owner), model_(model) {}
        Claim(const Claim&) = delete;
        Claim& operator=(const Claim&) = delete;
        // Takes the owner's mutex, so a claim must not be dropped by code that already holds it.
        // The owner has to outlive its claims, which the static in active_downloads provides.
        ~Claim() {
            std::lock_guard lock(owner_.mutex_);
            owner_.models_.erase(model_);
        }

      private:
        ActiveDownloads& owner_;
        AIModelType model_;
    };

    std::unique_ptr<Claim> claim(AIModelType model) {
        std::lock_guard lock(mutex_);
        // insert reports false in `second` when the model is already in the set, so looking and
        // marking are one step under the lock and two callers cannot both win.
        if (!models_.insert(model).second) {
            return nullptr;
        }
        // The mutex is still held here and is not recursive, which is why the constructor of Claim
        // does not lock it.
        return std::make_unique<Claim>(*this, model);
    }

  private:
    std::mutex mutex_;
    std::set<AIModelType> models_;
};

ActiveDownloads& active_downloads() {
    // Created on the first call, which C++ makes thread-safe, and shared by all callers in the
    // process.
    static ActiveDownloads downloads;
    return downloads;
}

// The front-end's cancel events while it lives; the listener may run on any thread.
class CancelListener {
  public:
    // The handler captures a copy of the shared pointer rather than `this`. That relies on
    // `tokens_` being declared before `id_`: members are initialised in declaration order, so the
    // counter exists when the lambda copies it.
    explicit CancelListener(events::EventSink& sink)
        : sink_(sink),
          id_(sink.listen_cancel_download([tokens = tokens_] { tokens->fetch_add(1); })) {}
    CancelListener(const CancelListener&) = delete;
    CancelListener& operator=(const CancelListener&) = delete;
    ~CancelListener() { sink_.unlisten(id_); }

    // Whether a cancel event came; never waits.
    bool requested() const { return tokens_->load() > 0; }

  private:
    // Shared with the handler, which may still run once unlistened.
    std::shared_ptr<std::atomic<int>> tokens_ = std::make_shared<std::atomic<int>>(0);
    events::EventSink& sink_;
    events::EventSink::ListenerId id_;
};

bool is_cancel(const ErrorStack& stack) {
    const auto* error = dynamic_cast<const Error*>(&stack.error());
    return error != nullptr && error->kind() == Error::Kind::Cancel;
}

// The default argument is evaluated at the call, so the error carries the caller's place and not
// this function's.
ErrorStack response_error(long status, Location where = std::source_location::current()) {
    return ErrorStack::create(
        Error::other(fmt::format("Couldn't download model. Response: {}", status)), where);
}

ErrorStack transfer_error(engine::HttpError error,
                          Location where = std::source_location::current()) {
    return ErrorStack::create(
        engine::EngineError::internet(std::make_shared<const engine::HttpError>(std::move(error))),
        where);
}

// Where the body of one GET goes: the temporary file, from its start or appended to what an
// earlier download left.
class TemporaryFileReceiver final : public BodyReceiver {
  public:
    static constexpr long PARTIAL_CONTENT = 206;
    static constexpr long RANGE_NOT_SATISFIABLE = 416;

    // Complete is the starting value and stays when the receiver had no reason to stop. It does
    // not prove that the transfer succeeded, so fetch_body still checks the result of
    // request_body.
    enum class Outcome { Complete, Cancelled, Aborted, BadStatus, RangeRefused, WriteFailed };

    TemporaryFileReceiver(const HfHubFile& entry, const AppHandle& app, const FileDescriptor& file,
                          std::uint64_t resume_from, std::uint64_t total,
                          const CancelListener& cancel)
        : entry_(entry),
          app_(app),
          file_(file),
          resume_from_(resume_from),
          total_(total),
          cancel_(cancel) {}

    // Decides from the reply's head how the body is stored. With a leftover of 1000 bytes, a 206
    // starting at 1000 is appended; a 206 from another position, or a 416, gives RangeRefused; a
    // 200 carries the whole file, so the leftover is cut to nothing and written anew. Other
    // unsuccessful replies give BadStatus and leave the file as it is.
    bool begin(const ReplyHead& head) override {
        const bool continues = resume_from_ > 0 && head.status == PARTIAL_CONTENT &&
                               head.content_range_start == resume_from_;
        if (resume_from_ > 0 && !continues &&
            (head.status == PARTIAL_CONTENT || head.status == RANGE_NOT_SATISFIABLE)) {
            // The leftover cannot be continued (the file changed, or this is a part from
            // elsewhere): ask again for the whole file.
            outcome_ = Outcome::RangeRefused;
            return false;
        }
        if (!head.successful()) {
            outcome_ = Outcome::BadStatus;
            status_ = head.status;
            return false;
        }
        // Counts the bytes of the whole file, not of this reply, so the progress of a resumed
        // download goes on from the leftover.
        received_ = continues ? resume_from_ : 0;
        const off_t start = static_cast<off_t>(received_);
        // The seek is needed in both cases: a freshly opened leftover has its offset at 0, and
        // ftruncate does not move the offset.
        if ((!continues && ::ftruncate(file_.get(), 0) != 0) ||
            ::lseek(file_.get(), start, SEEK_SET) != start) {
            return write_failed();
        }
        return true;
    }

    bool receive(std::string_view piece) override {
        received_ += piece.size();
        // Both counts are turned into doubles first, since an integer division would stay 0 until
        // the end; 512 of 2048 bytes gives 0.25.
        send_download_progress(
            entry_.local_name, mib_progress_text(received_, total_), false, app_,
            static_cast<float>(static_cast<double>(received_) / static_cast<double>(total_)));
        if (auto written = write_all(file_, piece); !written) {
            write_error_ = std::move(written).error();
            return write_failed();
        }
        return keep_going();
    }

    bool keep_going() override {
        // The cancel event is asked first and wins when both have come. The order matters:
        // fetch_body deletes the temporary file for Cancelled but keeps it for Aborted.
        if (cancel_.requested()) {
            outcome_ = Outcome::Cancelled;
            return false;
        }
        if (rt::current_stop_token().stop_requested()) {
            outcome_ = Outcome::Aborted;
            return false;
        }
        return true;
    }

    Outcome outcome() const { return outcome_; }
    long status() const { return status_; }
    ErrorStack take_write_error() {
        return write_error_ ? std::move(*write_error_) : to_error_stack(IoError::last_os_error());
    }

  private:
    // `receive` stores its own error beforehand. `begin` does not, so errno is read here, and no
    // other system call may come between the failing one and this.
    bool write_failed() {
        if (!write_error_) {
            write_error_ = to_error_stack(IoError::last_os_error());
        }
        outcome_ = Outcome::WriteFailed;
        return false;
    }

    // The references are borrowed: the file and the cancel listener belong to fetch_body, which
    // makes a new receiver for each request.
    const HfHubFile& entry_;
    const AppHandle& app_;
    const FileDescriptor& file_;
    std::uint64_t resume_from_;
    std::uint64_t total_;
    const CancelListener& cancel_;
    std::uint64_t received_ = 0;
    Outcome outcome_ = Outcome::Complete;
    long status_ = 0;
    std::optional<ErrorStack> write_error_;
};

// The length to show progress against when the reply gives none: the catalogue's size of a
// single plain file, else 1.
std::uint64_t fallback_total(const HfHubFile& entry) {
    if (!entry.unzip && entry.file_hashes.size() == 1 && entry.file_hashes.front().size) {
        return *entry.file_hashes.front().size;
    }
    // 1 rather than 0, because the total is the divisor of the progress fraction.
    return 1;
}

bool path_exists(const fs::path& path) {
    std::error_code error;
    // This overload reports through the error code instead of throwing, so a path that cannot be
    // examined counts as missing.
    return fs::exists(path, error);
}

// The bytes a leftover temporary file already holds; 0 for anything else.
std::uint64_t leftover_length(const FileDescriptor& file) {
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return 0;
    }
    return static_cast<std::uint64_t>(info.st_size);
}

// Fetches the body into the temporary file; a reply that does not continue the leftover at its
// end is fetched again whole.
Result<void> fetch_body(const std::string& url, const HfHubFile& entry, const fs::path& temporary,
                        std::uint64_t total, const AppHandle& app, const DownloadOptions& options) {
    // Opened without O_TRUNC, so that an earlier leftover survives and its length can be read
    // below.
    const FileDescriptor file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
    if (!file.is_open()) {
        return std::unexpected(to_error_stack(IoError::last_os_error()));
    }
    // Lives outside the loop, so a cancel that arrives between two requests is still seen by the
    // next receiver.
    const CancelListener cancel(*app.event_sink);
    std::uint64_t resume_from = leftover_length(file);
    // Runs at most twice: RangeRefused needs a leftover, and the second round starts from 0. A
    // leftover that is already complete usually takes this way too, since a range starting at the
    // end of the file is answered with 416.
    while (true) {
        TemporaryFileReceiver receiver(entry, app, file, resume_from, total, cancel);
        auto transfer = request_body(url, resume_from, receiver, options.limits);
        // The receiver's outcome is looked at before `transfer`, so a stop it asked for is
        // reported with its own reason and not as a network error.
        switch (receiver.outcome()) {
            case TemporaryFileReceiver::Outcome::Cancelled:
                // Removing the name while the file is open is allowed on POSIX systems. The next
                // download then starts from nothing.
                if (::unlink(temporary.c_str()) != 0) {
                    return std::unexpected(to_error_stack(IoError::last_os_error()));
                }
                return fail(Error::cancel());
            case TemporaryFileReceiver::Outcome::Aborted:
                // The temporary file is kept here, so a later download can resume from it. Should
                // abort_point return, the stop is reported as a cancel.
                rt::abort_point();
                return fail(Error::cancel());
            case TemporaryFileReceiver::Outcome::BadStatus:
                return std::unexpected(response_error(receiver.status()));
            case TemporaryFileReceiver::Outcome::RangeRefused:
                resume_from = 0;
                continue;
            case TemporaryFileReceiver::Outcome::WriteFailed:
                return std::unexpected(receiver.take_write_error());
            case TemporaryFileReceiver::Outcome::Complete:
                break;
        }
        if (!transfer) {
            return std::unexpected(transfer_error(std::move(transfer).error()));
        }
        // Puts the data on disk before the caller renames the file, so a crash cannot leave the
        // final name on a file whose contents were never written.
        if (::fdatasync(file.get()) != 0) {
            return std::unexpected(to_error_stack(IoError::last_os_error()));
        }
        return {};
    }
}

}  // namespace

Result<void> download_file(const HfHubFile& entry, const ModelFolder& folder, const AppHandle& app,
                           const DownloadOptions& options) {
    const fs::path local_path = entry.get_path(folder.data_dir);
    if (path_exists(local_path)) {
        return {};
    }
    // Held until the function returns, so it also spans the unpacking.
    const KeepAwake keep_awake = options.keep_awake();
    send_download_progress(entry.local_name, "接続中...", false, app, 0.0f);
    const std::optional<std::string> url = entry.get_download_url(folder.catalogue.hub_base_url);
    if (!url) {
        return fail(Error::other(
            fmt::format("Model file has no download address yet: {}", entry.local_name)));
    }

    // Asked before any folder is made, so an address that fails leaves nothing behind on disk.
    auto head = request_head(*url, options.limits);
    if (!head) {
        return std::unexpected(transfer_error(std::move(head).error()));
    }
    if (!head->successful()) {
        return std::unexpected(response_error(head->status));
    }
    const std::uint64_t total = head->content_length.value_or(fallback_total(entry));

    const fs::path parent = local_path.parent_path();
    if (parent.empty()) {
        return fail(Error::other(fmt::format("Model path has no parent: {}", local_path.string())));
    }
    std::error_code error;
    fs::create_directories(parent, error);
    if (error) {
        return std::unexpected(to_error_stack(error));
    }

    fs::path temporary = local_path;
    // `+=` adds to the file name without a separator: `a.bin` becomes `a.bin.download`. Staying in
    // the same folder keeps both names on one file system, as rename requires.
    temporary += ".download";
    RZ_TRY(fetch_body(*url, entry, temporary, total, app, options));
    if (!entry.unzip) {
        if (::rename(temporary.c_str(), local_path.c_str()) != 0) {
            return std::unexpected(to_error_stack(IoError::last_os_error()));
        }
        return {};
    }
    // When unpacking fails, this function leaves the archive in place and returns the error; the
    // archive is removed only after success.
    RZ_TRY(unpack_archive(temporary, entry, local_path, app));
    if (::unlink(temporary.c_str()) != 0) {
        return std::unexpected(to_error_stack(IoError::last_os_error()));
    }
    RZ_INFO(LOG_TARGET, "Unzipped model file");
    return {};
}

Result<void> start_download(const ModelFolder& folder, AIModelType model, const AppHandle& app,
                            const DownloadOptions& options) {
    // Held until the function returns, whichever way it does, so the model can be started again
    // only after that.
    const auto claim = active_downloads().claim(model);
    if (!claim) {
        return fail(Error::other(
            fmt::format("Model download already running: {}", models::ai_model_type_name(model))));
    }
    // Made after the claim, so a refused second start creates no final event of its own. Locals
    // are destroyed in reverse order, so this one goes while the model is still claimed.
    const FinalDownloadEvent final_event(app);
    // A model with an entry that cannot be fetched is refused before anything is fetched.
    if (std::optional<std::string> reason =
            models::download_unavailable_reason(folder.catalogue, model)) {
        return fail(Error::other(*std::move(reason)));
    }
    RZ_INFO(LOG_TARGET, "Checking model: {} {}", models::ai_model_type_name(model),
            models::is_available(folder.catalogue, model, folder.data_dir));
    for (const HfHubFile& entry : models::get_files(folder.catalogue, model)) {
        // Files already in place are passed over, so a new start after a failure goes on with the
        // first one missing.
        if (!models::is_needed_here(entry) || path_exists(entry.get_path(folder.data_dir))) {
            continue;
        }
        RZ_INFO(LOG_TARGET, "Downloading model: {} {}", models::ai_model_type_name(model),
                entry.local_name);
        if (auto done = download_file(entry, folder, app, options); !done) {
            // A cancel ends the loop as a success: the remaining files are not fetched and those
            // already finished stay. The caller cannot tell it from a completed download by the
            // result alone.
            if (is_cancel(done.error())) {
                return {};
            }
            return std::unexpected(std::move(done).error());
        }
    }
    return {};
}

}  // namespace razuvod::app::model
