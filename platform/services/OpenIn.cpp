/*
 * Finds the program that opens a file and starts it, and opens folders and links, through the
 * desktop's xdg helpers. The handler is found in steps: the file's type, the default desktop entry
 * for that type, then the name shown for that entry. The opening functions check their input
 * first; on refusal they return false and never call the completion, while true means only that
 * the helper was handed to spawn and the completion gets the outcome.
 */
#include "platform/services/OpenIn.h"

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Folders.h"
#include "platform/foundation/Log.h"
#include "platform/services/Spawn.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>

namespace services {

namespace {

bool isRegularFileAt(const std::string& path) {
    // An absolute path begins with "/", so the helpers cannot take it for an option.
    if (path.empty() || path.front() != '/') return false;
    auto attributes = fnd::FileManager::defaultManager().attributes(path);
    return attributes && attributes->isRegularFile;
}

std::function<void(const SpawnResult&)> reporting(std::function<void(bool)> completion) {
    return [completion = std::move(completion)](const SpawnResult& r) {
        if (completion) completion(r.succeeded());
    };
}

// The order is the precedence: the user's folder comes before the shared ones, and
// desktopEntryName takes the first usable name. Relative entries are dropped.
std::vector<std::string> dataFolders() {
    std::vector<std::string> folders;
    const char* home = std::getenv("XDG_DATA_HOME");
    folders.push_back(home && *home == '/' ? std::string(home)
                                           : fnd::appendingPathComponent(fnd::Folders::home(), ".local/share"));
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    std::string list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
    std::size_t start = 0;
    // For "/a:/b" the parts end at 2 and 5; start then becomes 6, past the length of 5, and the
    // loop stops.
    while (start <= list.size()) {
        std::size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        std::string dir = list.substr(start, end - start);
        if (!dir.empty() && dir.front() == '/') folders.push_back(dir);
        start = end + 1;
    }
    return folders;
}

} // namespace

std::optional<std::string> OpenIn::desktopEntryName(const std::string& desktopFile) {
    // Only a bare file name is accepted, so the lookup stays directly inside each "applications"
    // folder.
    if (desktopFile.empty() || desktopFile.find('/') != std::string::npos) return std::nullopt;
    for (const std::string& folder : dataFolders()) {
        std::ifstream in(fnd::appendingPathComponent(fnd::appendingPathComponent(folder, "applications"), desktopFile));
        if (!in) continue;
        std::string line;
        bool inEntry = false;
        while (std::getline(in, line)) {
            if (!line.empty() && line.front() == '[') {
                // Other groups, such as those for actions, can have a "Name=" of their own, so
                // only lines in the main group count.
                inEntry = line.rfind("[Desktop Entry]", 0) == 0;
                continue;
            }
            // The "=" right after "Name" leaves out translated entries such as "Name[de]=". An
            // empty name is passed over, and if none is found the next folder is tried.
            if (inEntry && line.rfind("Name=", 0) == 0) {
                std::string name = line.substr(5);
                while (!name.empty() && (name.back() == '\r' || name.back() == ' ')) name.pop_back();
                if (!name.empty()) return name;
            }
        }
    }
    return std::nullopt;
}

std::optional<FileHandler> OpenIn::handlerFor(const std::string& path) {
    if (!isRegularFileAt(path)) return std::nullopt;
    const SpawnResult type = runProgram({"xdg-mime", "query", "filetype", path});
    const std::string mime = type.firstLine();
    // A MIME type contains a "/", so output without one is not used for the second query.
    if (!type.succeeded() || mime.empty() || mime.find('/') == std::string::npos) return std::nullopt;
    const SpawnResult handler = runProgram({"xdg-mime", "query", "default", mime});
    const std::string desktop = handler.firstLine();
    if (!handler.succeeded() || desktop.empty()) return std::nullopt;
    FileHandler h;
    h.mimeType = mime;
    h.desktopFile = desktop;
    // Without a name in the entry, the file name serves without its 8-character ending:
    // "viewer.desktop" gives "viewer". A file called just ".desktop" keeps its whole name, so the
    // title is not left blank.
    h.name = desktopEntryName(desktop).value_or(
        desktop.size() > 8 && desktop.ends_with(".desktop") ? desktop.substr(0, desktop.size() - 8) : desktop);
    return h;
}

std::vector<std::string> OpenIn::menuTitles(const FileHandler& handler) {
    return {"Open with " + handler.name, "Show in Folder"};
}

bool OpenIn::openFile(const std::string& path, std::function<void(bool)> completion) {
    if (!isRegularFileAt(path)) return false;
    spawn({"xdg-open", path}, reporting(std::move(completion)));
    return true;
}

bool OpenIn::showInFolder(const std::string& path, std::function<void(bool)> completion) {
    if (!isRegularFileAt(path)) return false;
    // Opens the parent folder without selecting the file. The file itself must still exist, even
    // though only its folder is opened.
    spawn({"xdg-open", fnd::deletingLastPathComponent(path)}, reporting(std::move(completion)));
    return true;
}

bool isOpenableURL(const std::string& url) {
    const std::size_t colon = url.find(':');
    // Something must follow the colon, so "mailto:" alone is refused.
    if (colon == std::string::npos || colon + 1 >= url.size()) return false;
    std::string scheme = url.substr(0, colon);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    if (scheme != "http" && scheme != "https" && scheme != "mailto") return false;
    // The bytes are read as unsigned so that those from 0x80 up, as in UTF-8 text, pass; as
    // negative values they would count as control characters.
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7F) return false;
    // Web links need "//" after the scheme, so "http:page" is refused; mailto has no such part.
    if (scheme != "mailto" && url.compare(colon + 1, 2, "//") != 0) return false;
    return true;
}

bool openURL(const std::string& url, std::function<void(bool)> completion) {
    if (!isOpenableURL(url)) {
        // Logs the scheme only, cut to 32 characters, which keeps the rest of the link out of the
        // log. Without a colon the first 32 characters are logged.
        fnd::Log("Not opening a link of this kind: %@", url.substr(0, std::min<std::size_t>(url.find(':'), 32)));
        return false;
    }
    spawn({"xdg-open", url}, reporting(std::move(completion)));
    return true;
}

} // namespace services
