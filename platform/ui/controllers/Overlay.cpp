/*
 * Keeps a list of closable overlays, newest last, and lets a plain Escape close the newest. The
 * first add() installs the window's key interceptor, which passes the key to cancelTop() and
 * reports it unhandled when the list is empty.
 */
#include "platform/ui/controllers/Overlay.h"

#include "platform/ui/Window.h"

#include <Qt>

#include <algorithm>
#include <vector>

namespace ui::overlay {

namespace {
struct Entry {
    const void* key;
    std::function<void()> cancel;
};
std::vector<Entry>& entries() {
    static std::vector<Entry> v;
    return v;
}
void installEscape() {
    static bool done = false;
    if (done) return;
    done = true;
    Window::keyInterceptor() = [](const KeyEvent& e) {
        if (e.key != Qt::Key_Escape || e.control || e.alt) return false;
        return cancelTop();
    };
}
} // namespace

void add(const void* key, std::function<void()> cancel) {
    installEscape();
    // Adding a key again moves it to the newest place instead of listing it twice.
    remove(key);
    entries().push_back({key, std::move(cancel)});
}

void remove(const void* key) {
    auto& v = entries();
    v.erase(std::remove_if(v.begin(), v.end(), [&](const Entry& e) { return e.key == key; }), v.end());
}

bool cancelTop() {
    if (entries().empty()) return false;
    // The callback is copied and its entry removed before it runs, so it may register the same key
    // again.
    auto fn = entries().back().cancel;
    remove(entries().back().key);
    fn();
    return true;
}

bool isEmpty() { return entries().empty(); }

} // namespace ui::overlay
