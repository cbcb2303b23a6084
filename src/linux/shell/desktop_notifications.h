// Desktop notifications over D-Bus (org.freedesktop.Notifications): the
// same titles and texts as the Windows balloons. A click on one of ours
// (its default action) is reported on the main thread.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "shell/shell_platform.h"

namespace glintora {

class DesktopNotifications {
  public:
    // `bus` is the session bus (may be null: notifications are then
    // dropped); `icon` the image shown with them.
    DesktopNotifications(GDBusConnection* bus, std::string icon, std::function<void()> clicked);
    ~DesktopNotifications();
    DesktopNotifications(const DesktopNotifications&) = delete;
    DesktopNotifications& operator=(const DesktopNotifications&) = delete;

    void show(const Notice& notice);

  private:
    static void on_signal(GDBusConnection*, const char*, const char*, const char*, const char* name,
                          GVariant* parameters, gpointer self);
    static void on_shown(GObject* bus, GAsyncResult* result, gpointer self);

    GDBusConnection* bus_;
    std::string icon_;
    std::function<void()> clicked_;
    guint subscription_ = 0;
    std::optional<bool> body_markup_;  // asked on the first notification
    std::set<std::uint32_t> ours_;
    // Cleared on destruction so late replies find nobody to tell.
    std::shared_ptr<DesktopNotifications*> self_;
};

}  // namespace glintora
