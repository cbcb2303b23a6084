/*
 * Drives MainWindow through opening, closing, failing and re-entrant calls, with fakes in place of
 * the platform's window, error box and main-thread queue. The factory hands each new window the
 * WebViewEvents it was given, and the tests call those events as the platform would. What the
 * windows do lands in one shared log, so a test can compare the order of creation, scripts and
 * destruction across several windows. Two hooks run code in the middle of a creation or while the
 * error box is up, which is how nested requests are tested without a message loop.
 */
#include "window/main_window.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/log.h"
#include "page/page_commands.h"
#include "support/fake_app_services.h"
#include "support/temp_dir.h"

namespace glintora {
namespace {

// Everything the fake windows did, in order, across openings.
struct WindowLog {
    // Kept by the factory and not by a window, because a window's own destruction is one of the
    // events.
    std::vector<std::string> events;
};

// The number, counted from 1 by the factory, tells a reopened window from the one before it. The
// events stay public so that a test can raise them.
struct FakeWebViewWindow : WebViewWindow {
    FakeWebViewWindow(int n, WebViewEvents e, WindowLog& l)
        : number(n), events(std::move(e)), log(l) {}
    ~FakeWebViewWindow() override { log.events.push_back(name() + " destroyed"); }
    void run_script(std::string script) override {
        log.events.push_back(name() + " script " + script);
    }
    void bring_to_front() override { log.events.push_back(name() + " to front"); }
    std::string name() const { return "window " + std::to_string(number); }

    int number;
    WebViewEvents events;
    // A reference into the factory, used even in the destructor, so the factory has to outlive its
    // windows.
    WindowLog& log;
};

struct FakeFactory : WebViewWindowFactory {
    WindowLog log;
    std::optional<std::string> failure;
    WindowFailure failure_kind = WindowFailure::other;
    // Does not own the window and is not reset when the window is destroyed. After a close it must
    // not be used until the next successful opening sets it again.
    FakeWebViewWindow* last = nullptr;
    int created = 0;
    // Counts the failed calls as well, where created counts just the windows that were built.
    int attempts = 0;
    // Runs while "creating", as the platform's nested message loop would.
    std::function<void()> during_creation;

    WindowOpening create_window(WebViewEvents events) override {
        ++attempts;
        if (during_creation) {
            // The hook is emptied before it runs, so a nested create_window would not call it
            // again and recurse.
            std::exchange(during_creation, {})();
        }
        if (failure) {
            return WindowError{failure_kind, *failure};
        }
        auto window = std::make_unique<FakeWebViewWindow>(++created, std::move(events), log);
        // Taken before the move below, which leaves the local pointer empty.
        last = window.get();
        log.events.push_back(window->name() + " created");
        return std::unique_ptr<WebViewWindow>(std::move(window));
    }
};

struct FakeErrorBox : ErrorBox {
    // Holds strings, not views: the caller's text need not last beyond the call, and the tests
    // read it afterwards.
    std::vector<std::pair<std::string, std::string>> shown;
    // Runs while the box is up, as its message loop would.
    std::function<void()> while_shown;
    void show_error(std::string_view title, std::string_view text) override {
        shown.emplace_back(title, text);
        if (while_shown) {
            // Emptied before the call, as in the factory: a second box opened from inside the hook
            // would be recorded but would not run it again.
            std::exchange(while_shown, {})();
        }
    }
    void bring_to_front() override { ++raised; }
    int raised = 0;
};

class MainWindowTest : public ::testing::Test {
  protected:
    MainWindowTest() { open_log_in(dir_.path()); }
    ~MainWindowTest() override { close_log(); }

    std::string log_text() const { return test::read_file(dir_ / "glintora.log"); }

    test::TempDir dir_;
    // The fakes are declared before window_ and so are destroyed after it. A window still open at
    // the end of a test writes its destruction into factory_.log, which has to exist then.
    FakeFactory factory_;
    FakeErrorBox errors_;
    test::FakeMainThread main_thread_;
    MainWindow window_{factory_, errors_, main_thread_};
};

// The script tests window.gx first, so it does nothing on a page that has not defined it yet. The
// keys are in alphabetical order, and the comparison is on the exact text.
const std::string kNavigateClips =
    R"(script window.gx && window.gx.recv({"page":"clips","type":"navigate"}))";
const std::string kClipSaved = R"(window.gx && window.gx.recv({"type":"clipSaved"}))";

TEST_F(MainWindowTest, ScriptsSentWhileClosedRunOnceTheWindowExistsThenTheNavigateEvent) {
    // With no window open the scripts are kept in the order they came. The opening runs them first
    // and the navigate event last.
    window_.run_script(kClipSaved);
    window_.run_script("second");
    EXPECT_FALSE(window_.is_open());
    EXPECT_EQ(window_.pending_scripts(), 2u);

    window_.show("clips");
    EXPECT_TRUE(window_.is_open());
    EXPECT_EQ(window_.pending_scripts(), 0u);
    EXPECT_EQ(factory_.log.events,
              (std::vector<std::string>{"window 1 created", "window 1 script " + kClipSaved,
                                        "window 1 script second", "window 1 " + kNavigateClips}));
    window_.run_script("third");
    EXPECT_EQ(factory_.log.events.back(), "window 1 script third");
}

TEST_F(MainWindowTest, ShowingAnOpenWindowBringsItToTheFront) {
    // Without a page a show sends no navigate event, so the second call just raises the window.
    // The third raises it and then sends the script for "general".
    window_.show(std::nullopt);
    window_.show(std::nullopt);
    window_.show("general");
    EXPECT_EQ(factory_.created, 1);
    EXPECT_EQ(
        factory_.log.events,
        (std::vector<std::string>{
            "window 1 created", "window 1 to front", "window 1 to front",
            R"(window 1 script window.gx && window.gx.recv({"page":"general","type":"navigate"}))"}));
}

TEST_F(MainWindowTest, ClosingEmptiesTheSlotAndTheNextOpeningBuildsAFreshWindow) {
    window_.show(std::nullopt);
    factory_.last->events.closed();  // the user closes it; the slot lets go at once
    EXPECT_FALSE(window_.is_open());
    EXPECT_EQ(factory_.log.events.back(), "window 1 destroyed");

    // The same script twice is kept twice and run twice; equal scripts are not merged.
    window_.run_script(kClipSaved);
    window_.run_script(kClipSaved);
    EXPECT_EQ(window_.pending_scripts(), 2u);
    window_.show(std::nullopt);
    EXPECT_EQ(factory_.created, 2);
    EXPECT_EQ(factory_.log.events,
              (std::vector<std::string>{"window 1 created", "window 1 destroyed",
                                        "window 2 created", "window 2 script " + kClipSaved,
                                        "window 2 script " + kClipSaved}));
}

TEST_F(MainWindowTest, PageMessagesGoToTheMainThreadQueueInOrder) {
    window_.show(std::nullopt);
    factory_.last->events.page_message(R"({"id":1,"cmd":"getState"})");
    // The text is passed on as it came, without being parsed, so even this reaches the queue.
    factory_.last->events.page_message("not json");
    EXPECT_EQ(main_thread_.posted,
              (std::vector<std::string>{R"({"id":1,"cmd":"getState"})", "not json"}));
    main_thread_.accepts = false;
    factory_.last->events.page_message("dropped");  // a failed post drops the text
    EXPECT_EQ(main_thread_.posted.size(), 2u);
}

TEST_F(MainWindowTest, AFailedOpeningLogsShowsTheBoxAndTriesAgainNextTime) {
    // Set before the first show, so no window is ever built until the failure is reset further
    // down.
    factory_.failure = "the WebView2 runtime is not installed";
    window_.run_script(kClipSaved);
    window_.show("general");
    EXPECT_FALSE(window_.is_open());
    EXPECT_NE(log_text().find("could not open window: the WebView2 runtime is not installed\n"),
              std::string::npos);
    ASSERT_EQ(errors_.shown.size(), 1u);
    EXPECT_EQ(errors_.shown[0].first, "Glintora");
    EXPECT_EQ(errors_.shown[0].second,
              "Glintora couldn't open its window. Make sure the Microsoft Edge WebView2 Runtime is "
              "installed (it comes with Windows 11 and up-to-date Windows 10).");
    // Neither the kept script nor the navigate event is lost or sent.
    EXPECT_EQ(window_.pending_scripts(), 1u);

    // The first box has been closed by now, so another failed try shows another one.
    window_.show(std::nullopt);
    EXPECT_EQ(errors_.shown.size(), 2u);

    factory_.failure.reset();
    // This request names no page, and the log below holds no navigate event: the "general" of the
    // failed request is not carried over, while the kept script is.
    window_.show(std::nullopt);
    EXPECT_TRUE(window_.is_open());
    EXPECT_EQ(factory_.log.events,
              (std::vector<std::string>{"window 1 created", "window 1 script " + kClipSaved}));
}

TEST_F(MainWindowTest, TheBoxSaysWhatWentWrongAndNothingWhenTheProgramIsEnding) {
    // An empty box means that no box may appear at all, which is different from a box with an
    // empty text.
    struct Case {
        WindowFailure kind;
        std::optional<std::string_view> box;
        std::string logged;
    };
    const Case cases[] = {
        {WindowFailure::other, kWindowFailedText, "could not open window: why\n"},
        // The log names the runtime and its download page as the box does.
        {WindowFailure::runtime_missing, kWebViewRuntimeMissingText,
         "could not open window: The Microsoft Edge WebView2 Runtime is not installed: get it "
         "from Microsoft's \"Microsoft Edge WebView2\" download page (the Evergreen Standalone "
         "Installer) (why)\n"},
        // Exit was chosen while it was built.
        {WindowFailure::program_ending, std::nullopt, "could not open window: why\n"},
    };
    for (const Case& c : cases) {
        errors_.shown.clear();
        // The cases share one fixture and one log file, so each remembers where the log ended and
        // looks only at what was added after that.
        const std::size_t log_before = log_text().size();
        factory_.failure = "why";
        factory_.failure_kind = c.kind;
        window_.show(std::nullopt);
        EXPECT_FALSE(window_.is_open());
        if (c.box) {
            ASSERT_EQ(errors_.shown.size(), 1u);
            EXPECT_EQ(errors_.shown[0].second, *c.box);
        } else {
            EXPECT_TRUE(errors_.shown.empty());
        }
        // Every failure is logged, whatever the box.
        const std::string added = log_text().substr(log_before);
        // Compares the end of the added text, so whatever the log puts in front of a message does
        // not matter.
        EXPECT_TRUE(added.ends_with(c.logged)) << added;
    }
    EXPECT_TRUE(kWebViewRuntimeMissingText.starts_with(
        "The Microsoft Edge WebView2 Runtime is not installed: get it from Microsoft's "
        "\"Microsoft Edge WebView2\" download page"));
    // The detail goes in parentheses after the text, as " (why)" above. An empty detail leaves out
    // the parentheses too.
    EXPECT_EQ(window_failure_log_line({WindowFailure::runtime_missing, ""}),
              "could not open window: " + std::string(kWebViewRuntimeMissingLogText));
}

TEST_F(MainWindowTest, ASecondStartWhileTheBoxIsUpStacksNoSecondBox) {
    factory_.failure = "no runtime";
    factory_.failure_kind = WindowFailure::runtime_missing;
    // Runs inside show_error, so the outer show has not returned yet and error_shown is still
    // true. Both nested requests raise the box and neither reaches the factory, which is why
    // attempts stays at 1.
    errors_.while_shown = [this] {
        EXPECT_TRUE(window_.error_shown());
        window_.show(std::nullopt);  // a second start's hand-over, from the box's loop
        window_.show("general");
    };
    window_.show(std::nullopt);
    EXPECT_EQ(factory_.attempts, 1);
    EXPECT_EQ(errors_.shown.size(), 1u);
    EXPECT_EQ(errors_.raised, 2);  // the box that is up comes forward instead
    EXPECT_FALSE(window_.error_shown());

    // Once it is closed, the next request tries again.
    factory_.failure.reset();
    window_.show(std::nullopt);
    EXPECT_TRUE(window_.is_open());
}

TEST_F(MainWindowTest, AWindowWhoseWebViewDiedAsksForANewOne) {
    window_.show(std::nullopt);
    // A copy, because closed() destroys the window that holds the original, and reopen() is called
    // after that. The events therefore have to keep working when their window is gone.
    WebViewEvents events = factory_.last->events;
    events.closed();  // it closed itself
    EXPECT_FALSE(window_.is_open());
    events.reopen();  // and the user asked for a new window
    EXPECT_TRUE(window_.is_open());
    EXPECT_EQ(factory_.created, 2);
}

TEST_F(MainWindowTest, ARequestDuringCreationOpensNoSecondWindow) {
    // Runs inside create_window, when a window is being built but none is open yet. The nested
    // show must not start a second one, so its page is remembered, and the script is kept like any
    // sent while closed. Once the window exists the script runs first and the navigate to "clips"
    // follows, although the outer request named no page.
    factory_.during_creation = [this] {
        window_.show("clips");            // a second start asks meanwhile
        window_.run_script("meanwhile");  // a reply dispatched meanwhile
    };
    window_.show(std::nullopt);
    EXPECT_EQ(factory_.created, 1);
    EXPECT_EQ(factory_.log.events,
              (std::vector<std::string>{"window 1 created", "window 1 script meanwhile",
                                        "window 1 " + kNavigateClips}));
}

TEST_F(MainWindowTest, DestroyReleasesTheWindowAndALateCloseIsHarmless) {
    window_.show(std::nullopt);
    // Copied for the same reason: destroy() takes the window and its own events with it.
    WebViewEvents events = factory_.last->events;
    window_.destroy();
    EXPECT_FALSE(window_.is_open());
    EXPECT_EQ(factory_.log.events.back(), "window 1 destroyed");
    events.closed();  // reported by the platform during its teardown
    window_.destroy();
    // Just the creation and one destruction: neither the late closed() nor the second destroy()
    // adds an event.
    EXPECT_EQ(factory_.log.events.size(), 2u);
}

TEST(MainWindowDispatch, RepliesReachTheOpenPageThroughTheDispatcher) {
    test::FakeApp app;
    FakeFactory factory;
    FakeErrorBox errors;
    MainWindow window(factory, errors, app.main_thread);
    // The real dispatcher, answering into the window instead of the fake page.
    const AppServices& fake = app.services;
    // Passed by position, so window has to stand exactly where the page belongs. The rest are the
    // fakes that app owns.
    AppServices services{fake.recorder,      fake.shell,       fake.hotkey,
                         fake.startup,       fake.platform,    window,
                         fake.exports,       fake.main_thread, fake.clips_folder,
                         fake.settings_file, fake.log_file};

    window.show(std::nullopt);
    factory.last->events.page_message(R"({"id":"a","cmd":"levels"})");
    ASSERT_EQ(app.main_thread.posted.size(), 1u);
    // The fake queue only stores what is posted, so the test takes the message out and dispatches
    // it by hand. The reply carries the request's id, "a", and reaches the window as a script.
    dispatch(app.main_thread.posted[0], app.state, services);
    EXPECT_EQ(
        factory.log.events.back(),
        R"(window 1 script window.gx && window.gx.recv({"data":[],"id":"a","ok":true,"type":"reply"}))");
}

}  // namespace
}  // namespace glintora
