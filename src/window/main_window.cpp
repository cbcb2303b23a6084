#include "window/main_window.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "page/page_messages.h"

namespace glintora {

std::optional<std::string_view> window_failure_text(WindowFailure kind,
                                                    std::string_view platform_text) {
    switch (kind) {
        case WindowFailure::program_ending:
            return std::nullopt;
        case WindowFailure::runtime_missing:
            return kWebViewRuntimeMissingText;
        case WindowFailure::other:
            break;
    }
    return platform_text;
}

std::string window_failure_log_line(const WindowError& error) {
    std::string line = "could not open window: ";
    if (error.kind != WindowFailure::runtime_missing) {
        return line + error.message;
    }
    line += kWebViewRuntimeMissingLogText;
    if (!error.message.empty()) {
        line += " (" + error.message + ")";
    }
    return line;
}

MainWindow::~MainWindow() {
    *alive_ = nullptr;
    destroy();
}

void MainWindow::show(const std::optional<std::string>& page) {
    if (error_shown_) {
        errors_.bring_to_front();  // the box that is up answers this request too
        return;
    }
    if (creating_) {
        // A request while the web view is still being built (its creation
        // lets the main thread's messages run) asks for the same window.
        if (page) {
            page_asked_while_creating_ = page;
        }
        return;
    }
    if (!window_) {
        create(page);
        return;
    }
    window_->bring_to_front();
    if (page) {
        send_navigate(*page);
    }
}

void MainWindow::create(const std::optional<std::string>& page) {
    creating_ = true;
    page_asked_while_creating_ = page;
    std::weak_ptr<MainWindow*> owner = alive_;
    // The window reports its closing through this slot, set once the
    // factory has returned it.
    auto created = std::make_shared<const WebViewWindow*>(nullptr);
    WebViewEvents events{[this](std::string_view text) {
                             // Nothing runs inside the web view's callback; a failed post
                             // drops the text.
                             (void)main_thread_.post_page_request(std::string(text));
                         },
                         [owner, created] {
                             if (const auto self = owner.lock(); self && *self) {
                                 (*self)->window_closed(*created);
                             }
                         },
                         [owner] {
                             if (const auto self = owner.lock(); self && *self) {
                                 (*self)->show(std::nullopt);
                             }
                         }};
    WindowOpening opening = factory_.create_window(std::move(events));
    creating_ = false;
    const std::optional<std::string> navigate_to = std::exchange(page_asked_while_creating_, {});
    if (!opening) {
        log_line(window_failure_log_line(opening.error()));
        if (const auto text = window_failure_text(opening.error().kind, factory_.failure_text())) {
            error_shown_ = true;
            errors_.show_error("Glintora", *text);
            error_shown_ = false;
        }
        return;
    }
    window_ = opening.take_window();
    *created = window_.get();
    for (std::string& script : std::exchange(pending_, {})) {
        window_->run_script(std::move(script));
    }
    if (navigate_to) {
        send_navigate(*navigate_to);
    }
}

void MainWindow::destroy() {
    // Taken out of the slot first: the window's own teardown may report
    // its closing.
    auto window = std::move(window_);
    window.reset();
}

void MainWindow::run_script(std::string script) {
    if (window_) {
        window_->run_script(std::move(script));
    } else {
        pending_.push_back(std::move(script));
    }
}

void MainWindow::send_navigate(const std::string& page) {
    run_script(page_delivery_script(nlohmann::json{{"type", "navigate"}, {"page", page}}));
}

void MainWindow::window_closed(const WebViewWindow* window) {
    if (window != nullptr && window == window_.get()) {
        destroy();
    }
}

}  // namespace glintora
