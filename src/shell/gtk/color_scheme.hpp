#pragma once
// Makes the page's prefers-color-scheme follow the desktop's preference, read
// from the desktop settings portal (org.freedesktop.appearance color-scheme)
// and followed live. WebKitGTK derives the page's colour scheme from GTK's
// dark-theme preference.
namespace kelvo::shell {

enum class ColorScheme { NoPreference = 0, PreferDark = 1, PreferLight = 2 };

// Main thread, after gtk_init. Without a portal the GTK theme decides.
void follow_desktop_color_scheme();

}  // namespace kelvo::shell
