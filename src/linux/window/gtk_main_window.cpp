/*
 * Builds the program's window around one WebKit view and ties their signals to the owner's events.
 * Building prepares the web context, message handler, media server and injected bridge script,
 * then the view and the window, and loads the start page last. Scripts from the program pass a
 * gate that holds them back until the page has loaded; messages from the page come in as strings.
 * Addresses that may not load inside are handed to the opener. Closing is reported once, and the
 * owner may delete the window object during that report.
 */
#include "linux/window/gtk_main_window.h"

#include <gdk/gdkx.h>
// Xlib's macro would shadow glintora::Status below.
#undef Status

#include <mutex>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/durable_file.h"
#include "base/log.h"
#include "base/utf8_text.h"
#include "linux/base/gobject_ptr.h"
#include "linux/base/launch_context.h"
#include "linux/window/gtk_compositing.h"
#include "linux/window/webkit_media_server.h"
#include "linux/window/webkit_protocols.h"
#include "window/window_size.h"

namespace glintora {
namespace {

// The same colour as in the window's CSS in build(); change both together, or the window and the
// empty view will differ while the page loads.
constexpr GdkRGBA kBackground{15.0 / 255.0, 17.0 / 255.0, 21.0 / 255.0, 1.0};
constexpr int kMaxCrashReloads = 3;

// The display scale beyond GTK's own whole-number scale: the font
// resolution over 96.
float display_scale() {
    // GTK reports -1 when no resolution is set, which counts as scale 1. A resolution of 120 gives
    // 120 / 96 = 1.25.
    GdkScreen* screen = gdk_screen_get_default();
    const double resolution = screen != nullptr ? gdk_screen_get_resolution(screen) : -1.0;
    return resolution > 0.0 ? static_cast<float>(resolution) / 96.0f : 1.0f;
}

GObjectPtr<GdkPixbuf> icon_from_assets(std::span<const EmbeddedAsset> assets) {
    for (const EmbeddedAsset& asset : assets) {
        if (asset.path != "/logo.png") {
            continue;
        }
        GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
        const bool loaded =
            gdk_pixbuf_loader_write(loader.get(), asset.bytes.data(), asset.bytes.size(), nullptr);
        // Closed even after a failed write, as a loader must be closed before its last reference
        // goes. Closing also ends the decoding, so a cut-off image shows up here.
        const bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
        GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
        if (!loaded || !closed || pixbuf == nullptr) {
            return nullptr;
        }
        // The loader owns the pixbuf and is released on return, so the caller needs a reference of
        // its own.
        return GObjectPtr<GdkPixbuf>(GDK_PIXBUF(g_object_ref(pixbuf)));
    }
    return nullptr;
}

// Editing actions keep the context menu useful in text fields; the rest
// (reload, back, open or download a link, image or video) would take the
// page elsewhere or save files behind the program's back.
bool is_editing_action(WebKitContextMenuAction action) {
    switch (action) {
        case WEBKIT_CONTEXT_MENU_ACTION_COPY:
        case WEBKIT_CONTEXT_MENU_ACTION_CUT:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
        case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
        case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
        case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
        case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
        case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
        case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
        case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
        case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
            return true;
        // Separators, custom entries and actions that a later WebKit adds land here too, so a new
        // action stays out of the menu until it is listed above.
        default:
            return false;
    }
}

void ignore_script_result(GObject*, GAsyncResult*, gpointer) {}

void log_once_without_gpu() {
    static std::once_flag once;
    std::call_once(once, [] {
        log_line("window: no GPU render node, the page is drawn without GL compositing");
    });
}

// WebKit's media player reads only the address schemes this variable lists
// (web addresses by default): the web processes, which inherit it, must
// play clip media and nothing from outside. Set once, before the first web
// process starts.
void allow_clip_media_in_player() {
    static std::once_flag once;
    std::call_once(once, [] {
        // TRUE replaces a value inherited from the user's environment, which could otherwise let
        // other schemes through.
        g_setenv(kWebProcessMediaVariable, "clip,blob,mediastream,mediasourceblob", TRUE);
    });
}

// Returns a context that the caller owns. The data manager's local reference ends here, as the
// context holds its own. The protocols are registered before the context is handed out, so they
// are in place before a view loads its first address.
WebKitWebContext* new_web_context(const std::filesystem::path& data_folder,
                                  std::span<const EmbeddedAsset> assets,
                                  const ClipsFolder& clips_folder) {
    const std::string data = utf8_from_path_lossy(data_folder);
    const std::string cache = utf8_from_path_lossy(data_folder / "cache");
    GObjectPtr<WebKitWebsiteDataManager> data_manager(webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
    WebKitWebContext* context =
        webkit_web_context_new_with_website_data_manager(data_manager.get());
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    register_local_protocols(context, assets, clips_folder);
    return context;
}

// One web context for the program's life: reopening the window then only
// makes a view (and its web process, which ends with it) instead of new
// network and storage processes. Kept until exit on purpose; a different
// folder or page (tests) replaces it. Returns a new reference.
WebKitWebContext* shared_web_context(const std::filesystem::path& data_folder,
                                     std::span<const EmbeddedAsset> assets,
                                     const ClipsFolder& clips_folder) {
    struct Kept {
        std::filesystem::path data_folder;
        const EmbeddedAsset* assets = nullptr;
        std::size_t asset_count = 0;
        const ClipsFolder* clips_folder = nullptr;
        WebKitWebContext* context = nullptr;
    };
    static Kept kept;
    // The page and the clips folder are compared by address, not by content: an equal asset list
    // stored elsewhere counts as a different page and gets a new context.
    const bool same = kept.context != nullptr && kept.data_folder == data_folder &&
                      kept.assets == assets.data() && kept.asset_count == assets.size() &&
                      kept.clips_folder == &clips_folder;
    if (!same) {
        // Drops just the reference kept here. A window still open on the old context has its own,
        // so that context lives until the window goes.
        if (kept.context != nullptr) {
            g_object_unref(kept.context);
        }
        kept = {data_folder, assets.data(), assets.size(), &clips_folder,
                new_web_context(data_folder, assets, clips_folder)};
    }
    return WEBKIT_WEB_CONTEXT(g_object_ref(kept.context));
}

}  // namespace

// The constructor only stores its arguments, and the work that can fail is in build(). After a
// failure the half-built window is destroyed without reporting `closed`, since the destructor
// marks it closed first.
Result<std::unique_ptr<GtkWebViewWindow>> GtkWebViewWindow::create(const GtkWebViewConfig& config,
                                                                   WebViewEvents events) {
    std::unique_ptr<GtkWebViewWindow> window(new GtkWebViewWindow(config, std::move(events)));
    if (auto built = window->build(config); !built) {
        return built.error();
    }
    return window;
}

GtkWebViewWindow::GtkWebViewWindow(const GtkWebViewConfig& config, WebViewEvents events)
    : events_(std::move(events)), opener_(config.opener) {}

// Makes everything in dependency order: the environment variable before a web process can start,
// the context and content manager before the view that takes them, and the signal handlers before
// the load and the first showing that trigger them. The steps that can return an error come first,
// before a GTK or WebKit object exists.
Result<void> GtkWebViewWindow::build(const GtkWebViewConfig& config) {
    if (gdk_display_get_default() == nullptr) {
        return Error{"no display to open a window on"};
    }
    // Owner-only: the web view's data (cache, storage) is the user's own.
    if (Status made = create_folders(config.data_folder, FileAccess::owner_only); !made) {
        return Error{"the web view's folder " + utf8_from_path_lossy(config.data_folder) +
                     " cannot be created: " + made.message()};
    }

    allow_clip_media_in_player();
    const ClipsFolder& clips_folder =
        config.clips_folder ? *config.clips_folder : current_clips_folder();
    // A driven window gets a context of its own: an automation session
    // belongs to the context it started on.
    context_ = config.allow_automation
                   ? new_web_context(config.data_folder, config.assets, clips_folder)
                   : shared_web_context(config.data_folder, config.assets, clips_folder);
    // Connected before the view exists. The view is made below, without a return to the main loop
    // in between, so it is there when a session starts.
    if (config.allow_automation) {
        webkit_web_context_set_automation_allowed(context_, TRUE);
        g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
    }

    content_ = webkit_user_content_manager_new();
    const std::string detailed_signal =
        "script-message-received::" + std::string(kWebKitMessageHandler);
    // Connected before the handler is registered, so that a message cannot arrive with nobody
    // listening. The signal's detail and the registered name must be the same text.
    g_signal_connect(content_, detailed_signal.c_str(), G_CALLBACK(on_script_message), this);
    webkit_user_content_manager_register_script_message_handler(
        content_, std::string(kWebKitMessageHandler).c_str());
    // Media elements get clip media over the loopback server; without it
    // the clip scheme still serves everything else.
    std::string clip_base(clip_base_url(WebViewKind::webkit));
    // The server is kept in `media_` for the window's life, because the page goes on using its
    // address. On failure `clip_base` stays the clip scheme's own address.
    if (auto media = ClipMediaServer::start(clips_folder)) {
        media_ = std::move(*media);
        clip_base = media_->base_url();
    } else {
        log_line("clip media server: " + media.message());
    }
    // The script carries the media address chosen above into the page. It runs at document start,
    // before the page's own scripts, and in the top frame alone, so a nested frame is not given
    // the bridge or the address.
    const std::string bridge = webkit_bridge_script(clip_base);
    WebKitUserScript* script =
        webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, script);
    webkit_user_script_unref(script);

    // Both the gesture setting here and the autoplay policy below let the page start playback by
    // itself. The settings object is completed, compositing included, before the view is made with
    // it.
    GObjectPtr<WebKitSettings> settings(webkit_settings_new_with_settings(
        "enable-developer-extras", FALSE, "enable-javascript", TRUE,
        "media-playback-requires-user-gesture", FALSE, "javascript-can-open-windows-automatically",
        FALSE, "enable-back-forward-navigation-gestures", FALSE,
        "enable-write-console-messages-to-stdout", FALSE, nullptr));
    if (choose_compositing(settings.get())) {
        log_once_without_gpu();
    }
    GObjectPtr<WebKitWebsitePolicies> policies(
        webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));
    // The new view has a floating reference, which the window takes when the view is added to it.
    // `view_` is therefore a borrowed pointer that lives as long as the window's content.
    view_ = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content_, "settings",
        settings.get(), "website-policies", policies.get(), "is-controlled-by-automation",
        config.allow_automation ? TRUE : FALSE, nullptr));
    webkit_web_view_set_background_color(view_, &kBackground);
    // Clip media is read from the page's origin as well as played.
    const std::string clip_pattern = std::string(clip_base_url(WebViewKind::webkit)) + "*";
    // WebKit expects the list to end with null.
    const gchar* allowlist[] = {clip_pattern.c_str(), nullptr};
    webkit_web_view_set_cors_allowlist(view_, allowlist);

    // GTK already applies its whole-number scale, so this covers just the font part. At 120 dpi
    // the page is zoomed by 1.25, and the window sizes below are computed with the same 1.25.
    const float scale = display_scale();
    // The page follows the display scale as the window does.
    webkit_web_view_set_zoom_level(view_, scale);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), this);
    g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // GTK itself owns a toplevel's first reference and drops it when the window is destroyed. This
    // second one keeps `window_` valid until the destructor releases it.
    g_object_ref(window_);
    gtk_window_set_title(GTK_WINDOW(window_), "Glintora");
    const WindowSize size = initial_window_size(scale);
    gtk_window_set_default_size(GTK_WINDOW(window_), size.width, size.height);
    const WindowSize minimum = minimum_window_size(scale);
    GdkGeometry hints{};
    hints.min_width = minimum.width;
    hints.min_height = minimum.height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
    if (const auto icon = icon_from_assets(config.assets)) {
        gtk_window_set_icon(GTK_WINDOW(window_), icon.get());
    }
    GObjectPtr<GtkCssProvider> css(gtk_css_provider_new());
    gtk_css_provider_load_from_data(css.get(), "window { background-color: rgb(15,17,21); }", -1,
                                    nullptr);
    // Added to this window's own style context, so other windows and dialogs keep their theme's
    // background.
    gtk_style_context_add_provider(gtk_widget_get_style_context(window_),
                                   GTK_STYLE_PROVIDER(css.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_signal_connect(window_, "realize", G_CALLBACK(on_realize), this);
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
    // Adding the view makes the window its owner, so destroying the window takes the view with it.
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

    // Loading starts after the signals are connected, so the gate sees this load from its start.
    webkit_web_view_load_uri(view_, std::string(start_url(WebViewKind::webkit)).c_str());
    gtk_widget_show_all(window_);
    gtk_window_present(GTK_WINDOW(window_));
    return {};
}

// Handlers are disconnected before the window is destroyed; otherwise its "destroy" signal would
// call back into an object that is going away. The pointers are checked because build() may have
// stopped before making them. The content manager and context are released last, after the view
// that uses them.
GtkWebViewWindow::~GtkWebViewWindow() {
    closed_ = true;
    if (content_ != nullptr) {
        g_signal_handlers_disconnect_by_data(content_, this);
        webkit_user_content_manager_unregister_script_message_handler(
            content_, std::string(kWebKitMessageHandler).c_str());
    }
    if (context_ != nullptr) {
        g_signal_handlers_disconnect_by_data(context_, this);
    }
    if (view_ != nullptr) {
        g_signal_handlers_disconnect_by_data(view_, this);
    }
    if (window_ != nullptr) {
        g_signal_handlers_disconnect_by_data(window_, this);
        gtk_widget_destroy(window_);
        g_object_unref(window_);
    }
    if (content_ != nullptr) {
        g_object_unref(content_);
    }
    if (context_ != nullptr) {
        g_object_unref(context_);
    }
}

// Runs the script at once when the gate gives it back. Otherwise it waits there, and
// on_load_changed runs it when the load finishes.
void GtkWebViewWindow::run_script(std::string script) {
    if (auto now = gate_.pass(std::move(script))) {
        evaluate(*now);
    }
}

// The null world means the page's own, so the script sees the page's functions. The length is
// passed along, and the outcome goes to a callback that ignores it, so a failing script is not
// reported to the caller.
void GtkWebViewWindow::evaluate(const std::string& script) {
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, ignore_script_result, nullptr);
}

void GtkWebViewWindow::bring_to_front() {
    // Presenting also restores a minimised window.
    gtk_window_deiconify(GTK_WINDOW(window_));
    gtk_window_present(GTK_WINDOW(window_));
}

// Reached from both the close button and the window's destruction. The flag is set before the
// owner is told, so a second signal during that call does nothing. The call may delete this
// object, so nothing may touch a member after it.
void GtkWebViewWindow::report_closed() {
    if (closed_) {
        return;
    }
    closed_ = true;
    // The owner releases this object here.
    if (events_.closed) {
        events_.closed();
    }
}

gboolean GtkWebViewWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    // `self` may be gone once this returns.
    static_cast<GtkWebViewWindow*>(self)->report_closed();
    // TRUE also stops GTK's default handler, which would destroy the window a second time.
    return TRUE;  // the owner has destroyed the window
}

// Covers a window destroyed by something other than its close button. The destructor disconnects
// this before its own destroy call.
void GtkWebViewWindow::on_destroy(GtkWidget*, gpointer self) {
    static_cast<GtkWebViewWindow*>(self)->report_closed();
}

// Waits for "realize" because the GdkWindow does not exist earlier. On Wayland the type check
// fails and nothing is done.
void GtkWebViewWindow::on_realize(GtkWidget* widget, gpointer) {
    // A dark title bar where the window manager honours the variant.
    GdkWindow* window = gtk_widget_get_window(widget);
    if (window != nullptr && GDK_IS_X11_WINDOW(window)) {
        gdk_x11_window_set_theme_variant(window, const_cast<char*>("dark"));
    }
}

// Each new load shuts the gate first, so after a reload scripts wait for the new page instead of
// running in one that is being replaced. When the load finishes, the scripts that waited are run
// in the order the gate returns them.
void GtkWebViewWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    auto* window = static_cast<GtkWebViewWindow*>(self);
    if (event == WEBKIT_LOAD_STARTED) {
        window->gate_.close();
    } else if (event == WEBKIT_LOAD_FINISHED) {
        for (const std::string& script : window->gate_.open()) {
            window->evaluate(script);
        }
    }
}

// TRUE tells WebKit that the decision has been made here, FALSE leaves it to the default handling.
// A navigation the rules allow goes ahead in the view; another is refused and its address offered
// to the opener, or just dropped when there is none.
gboolean GtkWebViewWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                            WebKitPolicyDecisionType type, gpointer self) {
    auto* window = static_cast<GtkWebViewWindow*>(self);
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(
                    WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri =
                webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            const std::string_view url = uri != nullptr ? uri : "";
            // The type is tested first, so a request for a new window is refused even when its
            // address would be allowed in this one.
            if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
                allow_navigation(url, WebViewKind::webkit) == NavigationDecision::allow) {
                webkit_policy_decision_use(decision);
                return TRUE;
            }
            // Never inside the window, where the bridge is.
            webkit_policy_decision_ignore(decision);
            if (window->opener_ != nullptr) {
                open_outside(url, *window->opener_);
            }
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
            // Nothing is downloaded: what the view cannot show is dropped.
            if (!webkit_response_policy_decision_is_mime_type_supported(
                    WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }
            return FALSE;
        default:
            return FALSE;
    }
}

GtkWidget* GtkWebViewWindow::on_create(WebKitWebView*, WebKitNavigationAction* action,
                                       gpointer self) {
    // A script's window.open: never a window of ours, the address goes
    // outside.
    auto* window = static_cast<GtkWebViewWindow*>(self);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (window->opener_ != nullptr && uri != nullptr) {
        open_outside(uri, *window->opener_);
    }
    // Null tells WebKit that no view was made, so the page's window.open gets no window to script.
    return nullptr;
}

gboolean GtkWebViewWindow::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                           WebKitHitTestResult*, gpointer) {
    // Removing an entry changes the menu's own list, so the loop walks a copy of it. The copy
    // holds just the pointers, and `item->next` stays valid after its entry has been removed.
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    for (GList* item = items; item != nullptr; item = item->next) {
        auto* entry = static_cast<WebKitContextMenuItem*>(item->data);
        if (!is_editing_action(webkit_context_menu_item_get_stock_action(entry))) {
            webkit_context_menu_remove(menu, entry);
        }
    }
    g_list_free(items);
    // TRUE suppresses the menu, so a click where no editing action applies does not pop up an
    // empty one.
    return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

// Loads the start page again, which starts a new web process, and the load's own signals shut and
// reopen the gate. The count stops an endless loop when the page itself brings the process down:
// with a limit of 3, the fourth end leaves the view as it is.
void GtkWebViewWindow::on_web_process_terminated(WebKitWebView* view,
                                                 WebKitWebProcessTerminationReason, gpointer self) {
    auto* window = static_cast<GtkWebViewWindow*>(self);
    log_line("the window's web process ended");
    if (window->crash_reloads_ < kMaxCrashReloads) {
        ++window->crash_reloads_;
        webkit_web_view_load_uri(view, std::string(start_url(WebViewKind::webkit)).c_str());
    }
}

void GtkWebViewWindow::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                         gpointer self) {
    auto* window = static_cast<GtkWebViewWindow*>(self);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    // A page can post values of other types, such as numbers or objects; those are dropped without
    // a reply, as are messages when the owner gave no receiver.
    if (!jsc_value_is_string(value) || !window->events_.page_message) {
        return;
    }
    gchar* text = jsc_value_to_string(value);
    // The text is freed right after this call, so a receiver must not keep a pointer into it.
    window->events_.page_message(text != nullptr ? text : "");
    g_free(text);
}

// Names the program to the automation client, then offers the window's view for the session.
// WebKit asks for that view through "create-web-view", and the view travels there as the signal's
// data in place of `this`.
void GtkWebViewWindow::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                             gpointer self) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "Glintora");
    webkit_application_info_set_version(info, 0, 4, 3);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    // Tied to the view, so a session that outlives the window does not
    // call back into it.
    g_signal_connect_object(session, "create-web-view", G_CALLBACK(on_automation_create_web_view),
                            static_cast<GtkWebViewWindow*>(self)->view_, GConnectFlags{});
}

WebKitWebView* GtkWebViewWindow::on_automation_create_web_view(WebKitAutomationSession*,
                                                               gpointer view) {
    // The session drives the window's own view.
    return WEBKIT_WEB_VIEW(view);
}

// Builds a new window from the stored configuration at each call, so a closed window can be opened
// again. The move turns the concrete pointer into the interface the shared window code works with.
WindowOpening GtkWebViewWindowFactory::create_window(WebViewEvents events) {
    auto window = GtkWebViewWindow::create(config_, std::move(events));
    if (!window) {
        return window.error();
    }
    return std::unique_ptr<WebViewWindow>(std::move(*window));
}

// Blocks until the user answers, but GTK's main loop keeps running inside gtk_dialog_run. Other
// events can therefore call bring_to_front() meanwhile, which is why `dialog_` is set around the
// call and cleared before the dialog is destroyed.
void GtkErrorBox::show_error(std::string_view title, std::string_view text) {
    const std::string message(text);
    // The text goes through "%s" so that a percent sign in it is not read as a format.
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                               GTK_BUTTONS_OK, "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), std::string(title).c_str());
    dialog_ = dialog;
    gtk_dialog_run(GTK_DIALOG(dialog));
    dialog_ = nullptr;
    gtk_widget_destroy(dialog);
}

void GtkErrorBox::bring_to_front() {
    // Null except while show_error is waiting, so a call at other times does nothing.
    if (dialog_ != nullptr) {
        gtk_window_present(GTK_WINDOW(dialog_));
    }
}

// The factory's configuration keeps the address of `opener_`, and the window is given the factory
// and the error box, so those members must stay in place while a window is open. The environment
// variable is set this early because changing the environment while other threads read it is not
// safe; the later call from build() then does nothing.
ProgramMainWindow::ProgramMainWindow(MainThreadQueue& main_thread)
    : factory_(GtkWebViewConfig{settings_folder() / "WebView", embedded_assets(),
                                &current_clips_folder(), &opener_, false}),
      window_(factory_, errors_, main_thread) {
    // Made at start-up, before the recorder's threads exist.
    allow_clip_media_in_player();
}

// Opens the address with the desktop's default program for its scheme. The result is discarded and
// no error is asked for, so the caller does not learn whether a program was started.
void GioUrlOpener::open_url(const std::string& url) {
    (void)g_app_info_launch_default_for_uri(url.c_str(), launch_context().get(), nullptr);
}

}  // namespace glintora
