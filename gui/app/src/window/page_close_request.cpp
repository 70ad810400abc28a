/*
 * Pairs a script evaluation with a one-shot GLib timer: ask() starts both, and whichever ends
 * first decides. A non-zero timer_ is the sign that a request is open. The timer and answered()
 * both clear it before they quit, so the loser finds zero or never fires. The evaluation's
 * callback reaches the request through a weak reference, since the evaluation may outlast it.
 */
#include "window/page_close_request.hpp"

#include <glib.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include "window/main_thread.hpp"

namespace razuvod::app::shell {
namespace {

// The page shim answers true once the page's close handler has the request.
constexpr std::string_view REQUEST_SCRIPT =
    "window.__razuvod ? window.__razuvod.__closeRequested() : false;";

}  // namespace

// What an evaluation's callback needs; the request may be gone by the time it runs.
struct PageCloseRequest::Answer {
    // Expires with the request, whose self_ is the lasting owner of the pointer.
    std::weak_ptr<PageCloseRequest*> request;

    static void arrived(GObject* source, GAsyncResult* result, gpointer data) {
        expect_main_thread();
        // Takes over the object allocated in ask(), so it is freed however this callback ends.
        std::unique_ptr<Answer> answer(static_cast<Answer*>(data));
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        // Only a JavaScript boolean counts: a truthy object or undefined does not take the
        // request. The value is null when the evaluation failed.
        const bool taken =
            value != nullptr && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
        if (value != nullptr)
            g_object_unref(value);
        // Copied before the error that owns the text is cleared.
        const std::string failure = error != nullptr ? error->message : "";
        g_clear_error(&error);
        if (auto request = answer->request.lock())
            (*request)->answered(taken, failure);
    }
};

PageCloseRequest::PageCloseRequest(Quit quit_without_page)
    : quit_without_page_(std::move(quit_without_page)),
      self_(std::make_shared<PageCloseRequest*>(this)) {}

PageCloseRequest::~PageCloseRequest() {
    stop_timer();
}

void PageCloseRequest::ask(WebKitWebView* web_view) {
    expect_main_thread();
    if (timer_ == 0) {
        timer_ = g_timeout_add_seconds(
            static_cast<guint>(ANSWER_BOUND.count()),
            [](gpointer data) -> gboolean {
                auto* request = static_cast<PageCloseRequest*>(data);
                // Returning G_SOURCE_REMOVE ends this source, so its id is forgotten first and
                // stop_timer() cannot remove it a second time.
                request->timer_ = 0;
                request->quit_without_page_(fmt::format(
                    "the page did not take the close request within {} s", ANSWER_BOUND.count()));
                return G_SOURCE_REMOVE;
            },
            this);
    }
    // The script is sent even when the timer already runs, so repeated requests can have several
    // answers under way; the first to arrive settles them.
    webkit_web_view_evaluate_javascript(web_view, REQUEST_SCRIPT.data(),
                                        static_cast<gssize>(REQUEST_SCRIPT.size()), nullptr,
                                        nullptr, nullptr, Answer::arrived, new Answer{self_});
}

void PageCloseRequest::answered(bool taken, const std::string& failure) {
    expect_main_thread();
    if (timer_ == 0)
        return;  // already past its bound
    stop_timer();
    if (taken)
        return;
    // An empty failure means the script ran but did not answer true.
    quit_without_page_(failure.empty()
                           ? "the page has no close handling"
                           : fmt::format("the page failed the close request: {}", failure));
}

void PageCloseRequest::stop_timer() {
    if (timer_ != 0)
        g_source_remove(timer_);
    timer_ = 0;
}

}  // namespace razuvod::app::shell
