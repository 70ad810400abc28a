#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

typedef struct _WebKitWebView WebKitWebView;

namespace razuvod::app::shell {

// Hands a window's close request to its page, which runs the application's closing, and quits
// through the shell instead when no page takes it: the page's process is gone or hangs, its
// script fails, or it has no close handling. A page takes the request by answering true to the
// evaluated request within the bound. Main thread only.
class PageCloseRequest {
  public:
    // How long the page has to take a close request.
    static constexpr std::chrono::seconds ANSWER_BOUND{3};

    using Quit = std::function<void(std::string_view why)>;

    explicit PageCloseRequest(Quit quit_without_page);
    PageCloseRequest(const PageCloseRequest&) = delete;
    PageCloseRequest& operator=(const PageCloseRequest&) = delete;
    // Answers arriving later are ignored.
    ~PageCloseRequest();

    // Asks the page of `web_view` to take the close request. While an earlier request waits for
    // its answer, its bound stays.
    void ask(WebKitWebView* web_view);

  private:
    struct Answer;
    void answered(bool taken, const std::string& failure);
    void stop_timer();

    Quit quit_without_page_;
    unsigned timer_ = 0;  // the bound of the request waiting for its answer, 0 when none
    std::shared_ptr<PageCloseRequest*> self_;
};

}  // namespace razuvod::app::shell
