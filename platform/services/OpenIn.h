#pragma once

// Handing files and web addresses to other programs of the desktop: the open-in menu offers
// the default application of a file's type and its folder; links open in the user's browser or
// mail program. Everything goes through xdg-utils with argument vectors (Spawn.h).

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace services {

/** The program that opens a type of file. */
struct FileHandler {
    std::string mimeType;     ///< "audio/x-wav"
    std::string desktopFile;  ///< "org.example.Player.desktop"
    std::string name;         ///< the desktop entry's Name, else the file name without ".desktop"
};

class OpenIn {
public:
    /** The default application for the file's type, when the desktop names one. Only absolute
        paths of existing regular files are asked about. Runs xdg-mime twice. Any thread. */
    static std::optional<FileHandler> handlerFor(const std::string& path);

    /** The menu entries for a file with that handler: "Open with <name>", then "Show in Folder". */
    static std::vector<std::string> menuTitles(const FileHandler& handler);

    /** Opens the file with its default application; false (nothing started) when the path is not
        an absolute path of a regular file. `completion` gets whether the helper succeeded, on the
        main run loop. */
    static bool openFile(const std::string& path, std::function<void(bool)> completion = {});
    /** Opens the folder holding the file in the file manager. */
    static bool showInFolder(const std::string& path, std::function<void(bool)> completion = {});

    /** Reads the Name of a desktop entry from the XDG data folders ($XDG_DATA_HOME, then
        $XDG_DATA_DIRS, each with "applications/"). */
    static std::optional<std::string> desktopEntryName(const std::string& desktopFile);
};

/** Whether openURL takes the address: an http, https or mailto URL (scheme in any case) with
    something after the colon and no white space or control characters. */
bool isOpenableURL(const std::string& url);

/** Opens a web or mail link with the desktop's handler. Other schemes (file:, javascript:, data:,
    custom ones) are refused and logged: answers false and starts nothing. `completion` gets
    whether the helper succeeded, on the main run loop. Any thread. */
bool openURL(const std::string& url, std::function<void(bool)> completion = {});

} // namespace services
