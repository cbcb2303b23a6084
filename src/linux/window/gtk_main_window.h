// The main window on Linux: a GTK 3 window holding a WebKitGTK web view
// that shows the page from the "app" scheme, plays clips over the "clip"
// scheme and carries page messages through a script message handler.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "base/result.h"
#include "page/clip_paths.h"
#include "page/embedded_assets.h"
#include "window/main_window.h"
#include "window/page_addresses.h"
#include "window/page_scripts.h"

namespace glintora {

class ClipMediaServer;

struct GtkWebViewConfig {
    // The web view's own data (storage, caches): the settings folder joined
    // with "WebView".
    std::filesystem::path data_folder;
    // The page's files.
    std::span<const EmbeddedAsset> assets;
    // Where clip media is read from; outlives every window.
    const ClipsFolder* clips_folder = nullptr;
    // Refused and new-window addresses go here; outlives every window.
    UrlOpener* opener = nullptr;
    // Lets WebDriver drive the window. Only tests ask for it.
    bool allow_automation = false;
};

class GtkWebViewWindow final : public WebViewWindow {
  public:
    static Result<std::unique_ptr<GtkWebViewWindow>> create(const GtkWebViewConfig& config,
                                                            WebViewEvents events);
    ~GtkWebViewWindow() override;
    GtkWebViewWindow(const GtkWebViewWindow&) = delete;
    GtkWebViewWindow& operator=(const GtkWebViewWindow&) = delete;

    void run_script(std::string script) override;
    void bring_to_front() override;

    GtkWindow* window() const { return GTK_WINDOW(window_); }
    WebKitWebView* web_view() const { return view_; }

  private:
    GtkWebViewWindow(const GtkWebViewConfig& config, WebViewEvents events);
    Result<void> build(const GtkWebViewConfig& config);
    void evaluate(const std::string& script);
    void report_closed();

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static void on_realize(GtkWidget*, gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self);
    static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                    WebKitHitTestResult*, gpointer self);
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                          gpointer self);
    static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                  gpointer self);
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                      gpointer self);
    static WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer view);

    WebViewEvents events_;
    UrlOpener* opener_;
    WebKitWebContext* context_ = nullptr;          // owned
    WebKitUserContentManager* content_ = nullptr;  // owned
    GtkWidget* window_ = nullptr;                  // owned (one reference)
    WebKitWebView* view_ = nullptr;                // the window's child
    std::unique_ptr<ClipMediaServer> media_;
    ScriptGate gate_;
    bool closed_ = false;
    int crash_reloads_ = 0;
};

class GtkWebViewWindowFactory final : public WebViewWindowFactory {
  public:
    explicit GtkWebViewWindowFactory(GtkWebViewConfig config) : config_(std::move(config)) {}
    WindowOpening create_window(WebViewEvents events) override;
    std::string_view failure_text() const override { return kLinuxWindowFailedText; }

  private:
    GtkWebViewConfig config_;
};

// The error box as a modal GTK message dialog.
class GtkErrorBox final : public ErrorBox {
  public:
    void show_error(std::string_view title, std::string_view text) override;
    void bring_to_front() override;

  private:
    GtkWidget* dialog_ = nullptr;  // while one runs
};

// Addresses opened with the desktop's default handler (GIO).
class GioUrlOpener final : public UrlOpener {
  public:
    void open_url(const std::string& url) override;
};

// The program's main window on Linux: the page compiled into the program,
// the web view's data in the settings folder, clips from the current clips
// folder, outside addresses to the desktop's handler. Made on the main
// thread at start-up, before other threads run (it sets an environment
// variable that the web processes inherit).
class ProgramMainWindow {
  public:
    explicit ProgramMainWindow(MainThreadQueue& main_thread);
    MainWindow& window() { return window_; }

  private:
    GioUrlOpener opener_;
    GtkErrorBox errors_;
    GtkWebViewWindowFactory factory_;
    MainWindow window_;
};

}  // namespace glintora
