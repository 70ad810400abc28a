#include "window/window_shell.hpp"

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "commands/answers.hpp"
#include "error/command_error.hpp"
#include "error/error.hpp"
#include "error_stack/result.hpp"
#include "json/tree.hpp"
#include "log/log.hpp"
#include "rag_chat/sources/commands/engine_source_jobs.hpp"
#include "setup/window_fit.hpp"
#include "shell/opener_scope.hpp"
#include "shell/os_info.hpp"
#include "shell/plugin_args.hpp"
#include "window/chat_source_asset_scope.hpp"
#include "window/embedded_assets.hpp"
#include "window/gl_renderer.hpp"
#include "window/gtk_dialog_provider.hpp"
#include "window/main_thread.hpp"
#include "window/page_close_request.hpp"
#include "window/page_recovery.hpp"
#include "window/page_shim.hpp"
#include "window/playback_asset_scope.hpp"
#include "window/shell_log_target.hpp"
#include "window/webview_event_sink.hpp"

namespace razuvod::app::shell {
namespace {

constexpr const char* MAIN_WINDOW = "main";
constexpr int DEFAULT_WIDTH = 800;
constexpr int DEFAULT_HEIGHT = 550;
// How long the window's size and place must stay unchanged before they are written.
constexpr guint WINDOW_STATE_SAVE_DELAY_MS = 500;

// A GObject reference released at the end of its scope.
template <class T>
struct GObjectRef {
    T* object = nullptr;
    explicit GObjectRef(T* taken) : object(taken) {}
    GObjectRef(const GObjectRef&) = delete;
    GObjectRef& operator=(const GObjectRef&) = delete;
    ~GObjectRef() {
        if (object != nullptr)
            g_object_unref(object);
    }
};

void finish_with_stream(WebKitURISchemeRequest* request, int status, const char* reason,
                        GInputStream* stream, gint64 length, const char* mime_type,
                        bool with_policy) {
    GObjectRef<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream, length));
    webkit_uri_scheme_response_set_status(response.object, status, reason);
    webkit_uri_scheme_response_set_content_type(response.object, mime_type);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (with_policy) {
        soup_message_headers_append(headers, "Content-Security-Policy",
                                    std::string(CONTENT_SECURITY_POLICY).c_str());
    }
    // The response takes the headers.
    webkit_uri_scheme_response_set_http_headers(response.object, headers);
    webkit_uri_scheme_request_finish_with_response(request, response.object);
}

void finish_with_status(WebKitURISchemeRequest* request, int status, const char* reason,
                        GBytes* body, const char* mime_type, bool with_policy) {
    GObjectRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(body));
    finish_with_stream(request, status, reason, stream.object,
                       static_cast<gint64>(g_bytes_get_size(body)), mime_type, with_policy);
}

void finish_with_error_status(WebKitURISchemeRequest* request, int status, const char* reason) {
    GBytes* empty = g_bytes_new_static("", 0);
    finish_with_status(request, status, reason, empty, "text/plain", true);
    g_bytes_unref(empty);
}

// An asset request's file, opened on a worker thread: the stream at its start, its length and
// its MIME type. The worker shares the scope, which a command's task may also hold.
struct AssetOpening {
    AssetOpening(std::shared_ptr<AssetScope> shared_scope, std::string path)
        : scope(std::move(shared_scope)), encoded_path(std::move(path)) {}

    std::shared_ptr<AssetScope> scope;
    std::string encoded_path;
    GObjectRef<GInputStream> stream{nullptr};
    gint64 length = 0;
    std::string mime;

    // The content type is guessed from the file's name and this many bytes of its start.
    static constexpr gsize SNIFF_BYTES = 64 * 1024;

    // False when the scope refuses the path or the file cannot be opened and read.
    bool open() {
        auto file = scope->resolve(encoded_path);
        if (!file)
            return false;
        GObjectRef<GFile> handle(g_file_new_for_path(file->c_str()));
        GFileInputStream* input = g_file_read(handle.object, nullptr, nullptr);
        if (input == nullptr)
            return false;
        stream.object = G_INPUT_STREAM(input);
        GObjectRef<GFileInfo> info(g_file_input_stream_query_info(
            input, G_FILE_ATTRIBUTE_STANDARD_SIZE, nullptr, nullptr));
        if (info.object == nullptr)
            return false;
        length = g_file_info_get_size(info.object);

        std::vector<guchar> start(SNIFF_BYTES);
        gsize read = 0;
        if (!g_input_stream_read_all(stream.object, start.data(), start.size(), &read, nullptr,
                                     nullptr) ||
            !g_seekable_seek(G_SEEKABLE(input), 0, G_SEEK_SET, nullptr, nullptr))
            return false;
        gchar* type = g_content_type_guess(file->c_str(), start.data(), read, nullptr);
        gchar* mime_type = g_content_type_get_mime_type(type);
        mime = mime_type != nullptr ? mime_type : "application/octet-stream";
        g_free(mime_type);
        g_free(type);
        return true;
    }
};

// How long the window waits, once its set-up is done, for the GL probe it started before it.
constexpr std::chrono::seconds GL_PROBE_WAIT{5};

// Where the only GL is a software rasteriser, WebKit's GPU painting runs that rasteriser on its
// painting and compositing threads: it buys nothing over WebKit's own CPU painting, and a fault
// of the rasteriser takes the page's process down. There the view paints without hardware
// acceleration, which starts none of those threads; elsewhere WebKit's default stays. A view
// under WebDriver keeps the default too: WebKit's screenshot of a view painted without
// acceleration never answers.
void choose_painting(WebKitWebView* web_view, const std::optional<std::string>& renderer,
                     bool automation) {
    expect_main_thread();
    if (!renderer) {
        RZ_INFO(SHELL_LOG_TARGET, "GL renderer unknown: WebKit's default painting");
        return;
    }
    if (!is_software_rasteriser(*renderer)) {
        RZ_INFO(SHELL_LOG_TARGET, "GL renderer {}: WebKit's default painting", *renderer);
        return;
    }
    if (automation) {
        RZ_INFO(SHELL_LOG_TARGET,
                "GL renderer {}: a software rasteriser, but WebDriver drives the window: "
                "WebKit's default painting",
                *renderer);
        return;
    }
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(web_view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    RZ_INFO(SHELL_LOG_TARGET,
            "GL renderer {}: a software rasteriser; the page paints without GPU rendering threads",
            *renderer);
}

// The window's question once its page cannot stay up.
const MessageDialogRequest PAGE_LOST_DIALOG = {
    .title = "Razuvod",
    .message =
        "ウィンドウに画面を表示できません。画面を描く処理が短い間に何度も終了しました。\n\n"
        "終了すると、録音中のものをすべて保存してからアプリケーションを終了します。",
    .kind = MessageDialogRequest::Kind::Error,
    .asks = true,
    .ok_label = "録音を保存して終了",
    .cancel_label = "もう一度表示する",
};

std::string answer_text(const Answer& answer) {
    return fmt::format("[{},{}]", answer.resolved ? "true" : "false", answer.json);
}

}  // namespace

// The GTK side of the shell: windows, their views and what each page asked of its window.
struct WindowShell::Gtk {
    struct View {
        GtkWidget* window = nullptr;
        WebKitWebView* web_view = nullptr;
        std::string label;
        bool close_held = false;  // the page handles close requests itself
    };

    WindowShell* shell = nullptr;
    std::shared_ptr<MainQueue> queue;
    WebKitWebContext* context = nullptr;
    GSimpleActionGroup* actions = nullptr;
    std::vector<View> views;
    int exit_status = 0;
    bool running = false;
    std::string automation_version;
    bool automation_view_given = false;
    bool quitting_without_page = false;
    // The pending write of a changed window state; 0 while none waits.
    guint window_state_save = 0;
    PageCloseRequest close_request{[this](std::string_view why) { quit_without_page(why); }};
    PageRecovery page_recovery;
    // The wait before the page is loaded again, or the question to come; 0 when none.
    unsigned page_recovery_source = 0;

    void exit(int status) {
        expect_main_thread();
        exit_status = status;
        if (running) {
            running = false;
            gtk_main_quit();
        }
    }

    // The quit for a close request no page took: the shutdown the page's closing runs, the
    // command "finalize_system", then exit 0. Runs once.
    void quit_without_page(std::string_view why) {
        expect_main_thread();
        if (quitting_without_page)
            return;
        quitting_without_page = true;
        RZ_WARN(SHELL_LOG_TARGET, "Quitting without the page: {}", why);
        shell->host().invoke(
            "finalize_system", Payload::from_json(json::Tree::object()),
            Resolver([queue = queue, this](Answer) { queue->push([this] { exit(0); }); }));
    }

    // Runs `step` for `web_view` from the main loop after `wait`, unless its window is gone by
    // then or the application is quitting. One step waits at a time.
    void recover_after(WebKitWebView* web_view, std::chrono::milliseconds wait,
                       void (*step)(Gtk&, WebKitWebView*)) {
        expect_main_thread();
        stop_page_recovery();
        struct Pending {
            Gtk* gtk;
            WebKitWebView* web_view;
            void (*step)(Gtk&, WebKitWebView*);
        };
        page_recovery_source = g_timeout_add_full(
            G_PRIORITY_DEFAULT, static_cast<guint>(wait.count()),
            [](gpointer data) {
                auto* pending = static_cast<Pending*>(data);
                pending->gtk->page_recovery_source = 0;
                if (pending->gtk->find(pending->web_view) != nullptr &&
                    !pending->gtk->quitting_without_page)
                    pending->step(*pending->gtk, pending->web_view);
                return G_SOURCE_REMOVE;
            },
            new Pending{this, web_view, step},
            [](gpointer data) { delete static_cast<Pending*>(data); });
    }

    void stop_page_recovery() {
        if (page_recovery_source != 0)
            g_source_remove(page_recovery_source);
        page_recovery_source = 0;
    }

    static void reload(Gtk&, WebKitWebView* web_view) { webkit_web_view_reload(web_view); }

    // The page keeps losing its process: the person is told that the window cannot show it
    // and chooses between quitting, which finishes and saves every recording first, and
    // another try.
    static void ask_after_page_deaths(Gtk& gtk, WebKitWebView* web_view) {
        if (gtk.shell->dialogs().show_message(PAGE_LOST_DIALOG)) {
            gtk.quit_without_page("the page's process kept ending");
        } else if (gtk.find(web_view) != nullptr) {
            RZ_INFO(SHELL_LOG_TARGET, "Loading the page again, as asked");
            webkit_web_view_reload(web_view);
        }
    }

    void deliver_event(const std::string& name, const std::string& payload_json) {
        expect_main_thread();
        // Names are checked to ASCII letters, digits and "-/:_" before they get here.
        const std::string script = fmt::format(
            "window.__razuvod && window.__razuvod.__event(\"{}\", {});", name, payload_json);
        for (auto& view : views)
            evaluate(view.web_view, script);
    }

    // Keeps the window's size, position and flags for the next launch.
    void remember(const View& view) {
        expect_main_thread();
        GtkWindow* window = GTK_WINDOW(view.window);
        WindowState& state = shell->window_states_[view.label];
        gtk_window_get_size(window, &state.width, &state.height);
        gtk_window_get_position(window, &state.x, &state.y);
        state.maximized = gtk_window_is_maximized(window);
        state.visible = gtk_widget_get_visible(view.window);
        state.decorated = gtk_window_get_decorated(window);
        GdkWindow* surface = gtk_widget_get_window(view.window);
        state.fullscreen = surface != nullptr &&
                           (gdk_window_get_state(surface) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    }

    // A window resized or moved keeps its state soon after the change settles, not only at
    // quit: an application ended by a signal starts again as the user left it.
    void save_window_state_soon() {
        if (window_state_save != 0)
            return;
        window_state_save = g_timeout_add(
            WINDOW_STATE_SAVE_DELAY_MS,
            +[](gpointer data) -> gboolean {
                auto* gtk = static_cast<WindowShell::Gtk*>(data);
                gtk->window_state_save = 0;
                gtk->save_window_states_now();
                return G_SOURCE_REMOVE;
            },
            this);
    }

    void save_window_states_now() {
        expect_main_thread();
        for (const auto& view : views)
            remember(view);
        const auto file = shell->settings_.data_folder / std::string(WINDOW_STATE_FILE);
        if (auto saved = save_window_states(file, shell->window_states_); !saved) {
            RZ_WARN(SHELL_LOG_TARGET, "Failed to save the window state: {}",
                    saved.error().to_string());
        }
    }

    // The view of `web_view`, or null once its window is gone.
    View* find(WebKitWebView* web_view) {
        for (auto& view : views) {
            if (view.web_view == web_view)
                return &view;
        }
        return nullptr;
    }

    static void evaluate(WebKitWebView* web_view, const std::string& script) {
        expect_main_thread();
        webkit_web_view_evaluate_javascript(web_view, script.c_str(),
                                            static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    }
};

WindowShell::WindowShell(const commands::CommandTable& table, ShellSettings settings)
    : settings_(std::move(settings)),
      queue_(std::make_shared<MainQueue>()),
      gtk_(std::make_unique<Gtk>()),
      host_(table, std::make_shared<WebviewEventSink>(
                       [queue = queue_, gtk = gtk_.get()](std::string name, std::string payload) {
                           queue->push([gtk, name = std::move(name), payload = std::move(payload)] {
                               gtk->deliver_event(name, payload);
                           });
                       })) {
    gtk_->shell = this;
    gtk_->queue = queue_;
    dialogs_ = std::make_unique<GtkDialogProvider>();
    asset_scope_->allow(chat_images_folder(settings_.data_folder));
    host_.state().manage<transcript::PlaybackScope>(
        std::make_shared<PlaybackAssetScope>(asset_scope_));
    host_.state().manage<rag_chat::chats::ChatSourceScope>(
        std::make_shared<ChatSourceAssetScope>(asset_scope_));
    host_.state().manage<rag_chat::sources::SourceJobs>(
        std::make_shared<rag_chat::sources::EngineSourceJobs>());
}

WindowShell::~WindowShell() {
    expect_main_thread();
    queue_->close();
    gtk_->stop_page_recovery();
    auto windows = gtk_->views;
    for (auto& view : windows)
        gtk_widget_destroy(view.window);
    if (gtk_->actions != nullptr)
        g_object_unref(gtk_->actions);
    if (gtk_->context != nullptr)
        g_object_unref(gtk_->context);
}

void WindowShell::custom_quit() {
    expect_main_thread();
    // Close requests go through each window's own close handling, which the page may hold.
    auto windows = gtk_->views;
    for (auto& view : windows)
        gtk_window_close(GTK_WINDOW(view.window));
    if (gtk_->views.empty())
        gtk_->exit(0);
}

namespace {

struct Callbacks {
    static void serve_page(WebKitURISchemeRequest* request, gpointer) {
        expect_main_thread();
        std::string_view path = webkit_uri_scheme_request_get_path(request);
        if (path.starts_with('/'))
            path.remove_prefix(1);
        if (path.empty())
            path = "index.html";
        const ort::EmbeddedFile* file = find_page_file(path);
        if (file == nullptr) {
            finish_with_error_status(request, 404, "Not Found");
            return;
        }
        GBytes* body = g_bytes_new_static(file->begin, file->bytes().size());
        finish_with_status(request, 200, "OK", body, std::string(page_mime_type(path)).c_str(),
                           true);
        g_bytes_unref(body);
    }

    // Asset files can be recordings of hundreds of megabytes: a worker opens the file, takes
    // its length and its first bytes for the content type, and the response hands WebKit the
    // open file, which it reads in pieces off the main thread as the page needs them.
    static void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
        expect_main_thread();
        auto* opening = new AssetOpening(*static_cast<std::shared_ptr<AssetScope>*>(data),
                                         webkit_uri_scheme_request_get_path(request));
        GTask* task = g_task_new(nullptr, nullptr, asset_opened, g_object_ref(request));
        g_task_set_task_data(task, opening,
                             [](gpointer taken) { delete static_cast<AssetOpening*>(taken); });
        g_task_run_in_thread(task, open_asset);
        g_object_unref(task);
    }

    static void open_asset(GTask* task, gpointer, gpointer data, GCancellable*) {
        auto* opening = static_cast<AssetOpening*>(data);
        bool opened = false;
        try {
            opened = opening->open();
        } catch (...) {
            opened = false;
        }
        g_task_return_boolean(task, opened ? TRUE : FALSE);
    }

    static void asset_opened(GObject*, GAsyncResult* result, gpointer data) {
        expect_main_thread();
        auto* request = static_cast<WebKitURISchemeRequest*>(data);
        auto* opening = static_cast<AssetOpening*>(g_task_get_task_data(G_TASK(result)));
        try {
            if (g_task_propagate_boolean(G_TASK(result), nullptr) != FALSE) {
                finish_with_stream(request, 200, "OK", opening->stream.object, opening->length,
                                   opening->mime.c_str(), false);
            } else {
                RZ_INFO(SHELL_LOG_TARGET, "Refused asset {}",
                        webkit_uri_scheme_request_get_uri(request));
                finish_with_error_status(request, 403, "Forbidden");
            }
        } catch (...) {
        }
        g_object_unref(request);
    }

    static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer) {
        expect_main_thread();
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
            return FALSE;
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
        if (!new_window && uri != nullptr && std::string_view(uri).starts_with(PAGE_ORIGIN)) {
            webkit_policy_decision_use(decision);
        } else {
            RZ_WARN(SHELL_LOG_TARGET, "Refused navigation to {}", uri != nullptr ? uri : "");
            webkit_policy_decision_ignore(decision);
        }
        return TRUE;
    }

    static gboolean message(WebKitUserContentManager*, JSCValue* value,
                            WebKitScriptMessageReply* reply, gpointer data);

    static gboolean delete_event(GtkWidget* window, GdkEvent*, gpointer data) {
        expect_main_thread();
        auto* gtk = static_cast<WindowShell::Gtk*>(data);
        for (auto& view : gtk->views) {
            if (view.window == window && view.close_held) {
                gtk->close_request.ask(view.web_view);
                return TRUE;
            }
        }
        return FALSE;
    }

    // The page's process ended: the view shows a stale picture and answers nothing. The page
    // is loaded again and takes up what still runs, a recording among it, as after a reload;
    // the page recovery says when, or that the window gives up on it.
    static void page_process_ended(WebKitWebView* web_view,
                                   WebKitWebProcessTerminationReason reason, gpointer data) {
        expect_main_thread();
        auto* gtk = static_cast<WindowShell::Gtk*>(data);
        const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED ? "it crashed"
                          : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                              ? "it exceeded its memory limit"
                              : "it was terminated";
        const PageRecovery::Step step = gtk->page_recovery.on_death(PageRecovery::Clock::now());
        if (step.give_up) {
            RZ_WARN(SHELL_LOG_TARGET,
                    "The page's process ended ({}), the {}th time within {} s; asking what to do",
                    why, PageRecovery::DEATHS_TO_GIVE_UP, PageRecovery::DEATH_SPAN.count());
            // Asked from the main loop, outside WebKit's signal.
            gtk->recover_after(web_view, std::chrono::milliseconds{0},
                               WindowShell::Gtk::ask_after_page_deaths);
            return;
        }
        if (step.wait.count() == 0) {
            RZ_WARN(SHELL_LOG_TARGET, "The page's process ended ({}); loading the page again", why);
            webkit_web_view_reload(web_view);
        } else {
            RZ_WARN(SHELL_LOG_TARGET,
                    "The page's process ended ({}); loading the page again in {} ms", why,
                    step.wait.count());
            gtk->recover_after(web_view, step.wait, WindowShell::Gtk::reload);
        }
    }

    static gboolean configured(GtkWidget*, GdkEvent*, gpointer data) {
        static_cast<WindowShell::Gtk*>(data)->save_window_state_soon();
        return FALSE;
    }

    static void destroyed(GtkWidget* window, gpointer data) {
        expect_main_thread();
        auto* gtk = static_cast<WindowShell::Gtk*>(data);
        for (const auto& view : gtk->views) {
            if (view.window == window)
                gtk->remember(view);
        }
        std::erase_if(gtk->views, [window](const auto& view) { return view.window == window; });
        if (gtk->views.empty())
            gtk->exit(0);
    }

    static void quit_action(GSimpleAction*, GVariant*, gpointer data) {
        expect_main_thread();
        static_cast<WindowShell::Gtk*>(data)->shell->custom_quit();
    }

    static void automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                   gpointer data) {
        expect_main_thread();
        auto* gtk = static_cast<WindowShell::Gtk*>(data);
        unsigned major = 0;
        unsigned minor = 0;
        unsigned micro = 0;
        if (std::sscanf(gtk->automation_version.c_str(), "%u.%u.%u", &major, &minor, &micro) != 3)
            RZ_WARN(SHELL_LOG_TARGET, "The automation session names no version: {}",
                    gtk->automation_version);
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, "razuvod");
        webkit_application_info_set_version(info, static_cast<guint64>(major),
                                            static_cast<guint64>(minor),
                                            static_cast<guint64>(micro));
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        // A session that follows one the driver ended (as it ends one whose page crashed)
        // drives the main view in its turn.
        gtk->automation_view_given = false;
        g_signal_connect(session, "create-web-view", G_CALLBACK(automation_web_view), gtk);
    }

    // The session drives the main view, handed out once a session; no other view is created
    // for it.
    static WebKitWebView* automation_web_view(WebKitAutomationSession*, gpointer data) {
        expect_main_thread();
        auto* gtk = static_cast<WindowShell::Gtk*>(data);
        if (gtk->automation_view_given || gtk->views.empty())
            return nullptr;
        gtk->automation_view_given = true;
        return gtk->views.front().web_view;
    }
};

}  // namespace

namespace {

// Sends answers to the page that asked, through the main-thread queue. WebKit's objects belong
// to the main thread: the reply is released there too, wherever the command's task ends.
// An answer travels as text, which the shim parses: WebKit's one reply that takes text rather
// than a JavaScript value is the error message. WebKit reads a reply's value in a context of
// its own, of another context group than any context of ours, and a value of ours read there
// corrupts its heap.
Resolver page_resolver(const std::shared_ptr<MainQueue>& queue, WebKitScriptMessageReply* reply) {
    std::shared_ptr<WebKitScriptMessageReply> held_reply(
        webkit_script_message_reply_ref(reply), [queue](WebKitScriptMessageReply* released) {
            queue->push([released] {
                expect_main_thread();
                webkit_script_message_reply_unref(released);
            });
        });
    return Resolver([queue, held_reply](Answer answer) {
        queue->push([held_reply, text = answer_text(answer)] {
            expect_main_thread();
            webkit_script_message_reply_return_error_message(held_reply.get(), text.c_str());
        });
    });
}

// Resolves with a plugin's answer; a command the plugin lacks is not found, as in the host.
void answer_plugin_call(const std::string& cmd, std::optional<std::string> answer,
                        Resolver& resolver) {
    if (answer) {
        resolver.resolve(std::move(*answer));
    } else {
        resolver.reject_with_message(fmt::format("Command {} not found", cmd));
    }
}

void open_with_default_handler(const std::string& text, Resolver& resolver) {
    auto target = check_open_target(text);
    if (!target) {
        // The page gets the refusal as a command answers a failure; the whole stack is logged.
        const std::string refusal = target.error().error().to_string();
        auto refused = change_context(std::move(target), [&] { return Error::other(refusal); });
        commands::reject_with_error(
            resolver, convert_error_stack_to_command_error(std::move(refused).error()));
        return;
    }
    std::string uri = target->text;
    if (target->kind == OpenTarget::Kind::LocalPath) {
        gchar* file_uri = g_filename_to_uri(target->text.c_str(), nullptr, nullptr);
        uri = file_uri != nullptr ? file_uri : "";
        g_free(file_uri);
    }
    GError* error = nullptr;
    if (uri.empty() || !g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
        resolver.reject_with_message(
            fmt::format("failed to open {}: {}", target->text, error ? error->message : ""));
        g_clear_error(&error);
        return;
    }
    resolver.resolve("null");
}

// The commands of the window's own plugins besides the dialogs and the system information.
constexpr std::string_view OWN_PLUGIN_COMMANDS[] = {
    "plugin:event|emit",      "plugin:window|hold_close", "plugin:process|exit",
    "plugin:process|restart", "plugin:opener|open_url",   "plugin:opener|open_path",
};

// Runs a call of the window's plugins and answers it; false for a call they do not take, which
// goes to the host. A malformed call fails with the text it is to be rejected with, before any
// of it has run.
ArgsResult<bool> run_window_plugin(WindowShell::Gtk& gtk, WebKitWebView* web_view,
                                   const std::string& cmd, const json::Tree& tree,
                                   Resolver& resolver) {
    expect_main_thread();
    const std::string_view call = cmd;
    if (call.starts_with("plugin:dialog|")) {
        answer_plugin_call(
            cmd, RZ_TRY(run_dialog_command(gtk.shell->dialogs(), call.substr(14), tree)), resolver);
        return true;
    }
    if (call.starts_with("plugin:os|")) {
        static const OsInfo info = read_os_info();
        auto answer = os_info_answer(info, call.substr(10));
        if (answer)
            RZ_TRY(PluginArgs::of(cmd, tree));  // no members, yet still an object
        answer_plugin_call(cmd, std::move(answer), resolver);
        return true;
    }
    if (std::ranges::find(OWN_PLUGIN_COMMANDS, call) == std::end(OWN_PLUGIN_COMMANDS))
        return false;

    const PluginArgs args = RZ_TRY(PluginArgs::of(cmd, tree));
    if (cmd == "plugin:event|emit") {
        gtk.shell->host().event_sink().deliver_page_event(RZ_TRY(args.text("event")));
        resolver.resolve("null");
    } else if (cmd == "plugin:window|hold_close") {
        const bool held = RZ_TRY(args.flag("held"));
        if (auto* view = gtk.find(web_view))
            view->close_held = held;
        resolver.resolve("null");
    } else if (cmd == "plugin:process|exit") {
        const int code = RZ_TRY(args.i32("code"));
        resolver.resolve("null");
        gtk.exit(code);
    } else if (cmd == "plugin:process|restart") {
        // The instance lock is closed on exec, so the new image takes it again.
        execl("/proc/self/exe", "razuvod", static_cast<char*>(nullptr));
        resolver.reject_with_message(fmt::format("failed to restart: {}", std::strerror(errno)));
    } else {
        open_with_default_handler(
            RZ_TRY(args.text(cmd == "plugin:opener|open_url" ? "url" : "path")), resolver);
    }
    return true;
}

}  // namespace

gboolean Callbacks::message(WebKitUserContentManager* manager, JSCValue* value,
                            WebKitScriptMessageReply* reply, gpointer data) {
    expect_main_thread();
    auto* gtk = static_cast<WindowShell::Gtk*>(data);
    WebKitWebView* web_view = nullptr;
    for (const auto& candidate : gtk->views) {
        if (webkit_web_view_get_user_content_manager(candidate.web_view) == manager) {
            web_view = candidate.web_view;
        }
    }
    const char* page = web_view != nullptr ? webkit_web_view_get_uri(web_view) : nullptr;
    if (page == nullptr || !std::string_view(page).starts_with(PAGE_ORIGIN)) {
        RZ_WARN(SHELL_LOG_TARGET, "Refused a command from {}",
                page != nullptr ? page : "an unknown page");
        return FALSE;  // the page's promise is rejected
    }
    // A dialog runs a nested main loop, in which the window may close and its view go: the
    // call holds the view, and the window's record is looked up again where it is needed.
    GObjectRef<WebKitWebView> held_view(WEBKIT_WEB_VIEW(g_object_ref(web_view)));
    gchar* text = jsc_value_to_json(value, 0);
    json::Tree message =
        json::Tree::parse(text != nullptr ? text : "", nullptr, /*allow_exceptions=*/false);
    g_free(text);
    Resolver resolver = page_resolver(gtk->queue, reply);
    if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
        resolver.reject_with_message("invalid command message");
        return TRUE;
    }
    const std::string cmd = message["cmd"].get<std::string>();
    json::Tree args = message.contains("args") ? message["args"] : json::Tree::object();
    // Nothing thrown may unwind through WebKit: a call that throws is answered as a command
    // body that threw.
    try {
        auto own = run_window_plugin(*gtk, web_view, cmd, args, resolver);
        if (!own) {
            resolver.reject_with_message(own.error());
        } else if (!*own) {
            gtk->shell->host().invoke(cmd, Payload::from_json(std::move(args)),
                                      std::move(resolver));
        }
    } catch (const std::exception& error) {
        commands::reject_panicked(resolver, cmd, error.what());
    } catch (...) {
        commands::reject_panicked(resolver, cmd, "unknown exception");
    }
    return TRUE;
}

int WindowShell::run(const std::function<bool()>& set_up) {
    expect_main_thread();
    // Asked now, answered while the set-up runs.
    GlRendererProbe gl_probe;
    const auto state_file = settings_.data_folder / std::string(WINDOW_STATE_FILE);
    window_states_ = load_window_states(state_file);

    gtk_->context = webkit_web_context_new_ephemeral();
    webkit_web_context_register_uri_scheme(gtk_->context, "razuvod", Callbacks::serve_page, nullptr,
                                           nullptr);
    webkit_web_context_register_uri_scheme(
        gtk_->context, "asset", Callbacks::serve_asset,
        new std::shared_ptr<AssetScope>(asset_scope_),
        [](gpointer scope) { delete static_cast<std::shared_ptr<AssetScope>*>(scope); });
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(gtk_->context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "razuvod");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "asset");
    if (settings_.automation) {
        gtk_->automation_version = settings_.version;
        webkit_web_context_set_automation_allowed(gtk_->context, TRUE);
        g_signal_connect(gtk_->context, "automation-started",
                         G_CALLBACK(Callbacks::automation_started), gtk_.get());
    }

    gtk_->actions = g_simple_action_group_new();
    GSimpleAction* quit = g_simple_action_new("custom_quit", nullptr);
    g_signal_connect(quit, "activate", G_CALLBACK(Callbacks::quit_action), gtk_.get());
    g_action_map_add_action(G_ACTION_MAP(gtk_->actions), G_ACTION(quit));
    g_object_unref(quit);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const char* allowed[] = {"razuvod://localhost/*", nullptr};
    WebKitUserScript* shim =
        webkit_user_script_new(std::string(PAGE_SHIM).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr);
    webkit_user_content_manager_add_script(content, shim);
    webkit_user_script_unref(shim);
    g_signal_connect(content, "script-message-with-reply-received::razuvod",
                     G_CALLBACK(Callbacks::message), gtk_.get());
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "razuvod",
                                                                           nullptr);

    auto* web_view = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", gtk_->context, "user-content-manager", content,
        "is-controlled-by-automation", settings_.automation ? TRUE : FALSE, nullptr));
    g_object_unref(content);
    g_signal_connect(web_view, "decide-policy", G_CALLBACK(Callbacks::decide_policy), nullptr);
    g_signal_connect(web_view, "web-process-terminated", G_CALLBACK(Callbacks::page_process_ended),
                     gtk_.get());

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Razuvod");
    const auto saved = window_states_.find(MAIN_WINDOW);
    if (saved != window_states_.end() && saved->second.width > 0 && saved->second.height > 0) {
        gtk_window_set_default_size(GTK_WINDOW(window), saved->second.width, saved->second.height);
        gtk_window_move(GTK_WINDOW(window), saved->second.x, saved->second.y);
        if (saved->second.maximized)
            gtk_window_maximize(GTK_WINDOW(window));
        if (saved->second.fullscreen)
            gtk_window_fullscreen(GTK_WINDOW(window));
        gtk_window_set_decorated(GTK_WINDOW(window), saved->second.decorated);
    } else {
        gtk_window_set_default_size(GTK_WINDOW(window), DEFAULT_WIDTH, DEFAULT_HEIGHT);
    }
    if (auto* native = dynamic_cast<GtkDialogProvider*>(dialogs_.get())) {
        native->set_parent(GTK_WINDOW(window));
    }
    gtk_widget_insert_action_group(window, "app", G_ACTION_GROUP(gtk_->actions));
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(web_view));
    g_signal_connect(window, "delete-event", G_CALLBACK(Callbacks::delete_event), gtk_.get());
    g_signal_connect(window, "destroy", G_CALLBACK(Callbacks::destroyed), gtk_.get());
    g_signal_connect(window, "configure-event", G_CALLBACK(Callbacks::configured), gtk_.get());
    gtk_->views.push_back({window, web_view, MAIN_WINDOW, false});

    gtk_widget_show_all(window);
    // No command may meet a half-built application: the page loads only after the set-up.
    if (set_up && !set_up())
        return 0;
    choose_painting(web_view, gl_probe.renderer(GL_PROBE_WAIT), settings_.automation);
    webkit_web_view_load_uri(web_view, fmt::format("{}index.html", PAGE_ORIGIN).c_str());

    gtk_->running = true;
    gtk_main();
    if (gtk_->window_state_save != 0) {
        g_source_remove(gtk_->window_state_save);
        gtk_->window_state_save = 0;
    }
    gtk_->save_window_states_now();
    return gtk_->exit_status;
}

Result<void> WindowShell::fit_windows() {
    expect_main_thread();
    for (const auto& view : gtk_->views) {
        GdkWindow* surface = gtk_widget_get_window(view.window);
        GdkMonitor* monitor = surface != nullptr ? gdk_display_get_monitor_at_window(
                                                       gtk_widget_get_display(view.window), surface)
                                                 : nullptr;
        if (monitor == nullptr)
            continue;
        GdkRectangle geometry{};
        gdk_monitor_get_geometry(monitor, &geometry);
        int width = 0;
        int height = 0;
        gtk_window_get_size(GTK_WINDOW(view.window), &width, &height);
        if (width <= 0 || height <= 0 || geometry.width <= 0 || geometry.height <= 0)
            continue;
        const auto fitted = fit_window_in_logical_pixels(
            {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)},
            {static_cast<std::uint32_t>(geometry.width),
             static_cast<std::uint32_t>(geometry.height)},
            gdk_monitor_get_scale_factor(monitor));
        if (fitted) {
            gtk_window_resize(GTK_WINDOW(view.window), static_cast<int>(fitted->width),
                              static_cast<int>(fitted->height));
        }
    }
    return {};
}

Result<void> WindowShell::replace_quit_menu() {
    expect_main_thread();
    for (const auto& view : gtk_->views) {
        GtkAccelGroup* accelerators = gtk_accel_group_new();
        gtk_accel_group_connect(accelerators, GDK_KEY_q, GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE,
                                g_cclosure_new_swap(G_CALLBACK(+[](WindowShell* shell) {
                                                        shell->custom_quit();
                                                        return TRUE;
                                                    }),
                                                    this, nullptr));
        gtk_window_add_accel_group(GTK_WINDOW(view.window), accelerators);
        g_object_unref(accelerators);
    }
    return {};
}

}  // namespace razuvod::app::shell
