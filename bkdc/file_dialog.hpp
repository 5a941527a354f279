#pragma once
// An open-file dialog through the desktop's file chooser (zenity), run on its own thread.
// The callback receives a null list when the chooser failed, an empty list when the user
// cancelled, or a list holding the chosen path.

#include <string>

namespace bkdc {

using FileDialogCallback = void (*)(void* userdata, const char* const* files, int filter);

// True when DISPLAY or WAYLAND_DISPLAY names a display to open windows on.
bool display_named();
// True when a chooser program is on PATH and a display to show it on is named.
bool file_chooser_available();
// Starts the chooser; the callback runs on another thread once it closes. False when none is
// available (the callback is not called). `error` receives the failure text for a null list.
bool show_open_file_dialog(FileDialogCallback callback, void* userdata, const std::string& filter_name,
                           const std::string& pattern);
// The text of the last chooser failure.
std::string file_dialog_error();

}  // namespace bkdc
