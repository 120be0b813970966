/*
 * Builds one delegate for the phone or pad form and runs the application shell through it.
 * makeApplicationDelegate has to come before launch, because launch calls the services and shows
 * the window set there. A handed-over URL goes first to the cloud session, then through path
 * decoding and a copy into the Inbox, and ends as a delayed import by a project browser. The
 * interruption listeners and the audio clipboard have a mutex each, and lifecycle calls become
 * notifications.
 */
#include "app/AppDelegate.h"

#include "effects/framework/FilterLibrary.h"
#include "effects/screens/ScreenFilters.h"
#include "platform/media/PassThroughExportSession.h"
#include "platform/pasteboard/AudioPasteboard.h"

#include "app/HelpController.h"
#include "app/ProjectBrowser.h"
#include "app/cloud/Dropbox.h"
#include "app/ProjectBrowserEditor.h"
#include "app/ProjectBrowserPad.h"
#include "app/ProjectBrowserPhone.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Folders.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/SafeComponent.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Device.h"
#include "platform/ui/Window.h"
#include "platform/ui/controllers/NavigationController.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace {

std::atomic<AppDelegateShared*> gDelegate{nullptr};

void chooseCategory(bool inputAvailable) {
    aud::AudioSession::sharedInstance().setCategory(inputAvailable ? kAudioSessionCategory_PlayAndRecord
                                                                   : kAudioSessionCategory_MediaPlayback);
}

// Both callers run this after chooseCategory, so the override is set on top of the category just
// chosen.
void applySpeakerDefault() {
    UInt32 one = 1;
    AudioSessionSetProperty(kAudioSessionProperty_OverrideCategoryDefaultToSpeaker, sizeof one, &one);
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

void AudioInputAvailabilityListener(void*, AudioSessionPropertyID id, UInt32 size, const void* value) {
    if (id != kAudioSessionProperty_AudioInputAvailable) return;
    UInt32 flag = 0;
    // A missing or short value leaves the flag at 0, which selects the playback category.
    if (value && size >= sizeof flag) std::memcpy(&flag, value, sizeof flag);
    chooseCategory(flag != 0);
    applySpeakerDefault();
    fnd::NotificationCenter::defaultCenter().postNotificationName(AppDelegateShared::kInputAvailabilityNotification);
}

AppDelegateShared::AppDelegateShared() { gDelegate.store(this); }

AppDelegateShared::~AppDelegateShared() {
    // A delayed import is queued with this object as its target, so it is withdrawn before the
    // object goes.
    fnd::RunLoop::main().cancelPreviousPerformRequests(this);
    // Only a launched delegate has registered with the audio session; one that never launched
    // leaves the session alone.
    if (launched_) {
        auto& session = aud::AudioSession::sharedInstance();
        if (session.delegate() == this) session.setDelegate(nullptr);
        AudioSessionRemovePropertyListenerWithUserData(kAudioSessionProperty_AudioInputAvailable,
                                                       AudioInputAvailabilityListener, nullptr);
    }
    AppDelegateShared* self = this;
    // The pointer is cleared only if it still names this object, so a delegate made later keeps
    // its place. A failed exchange overwrites its first argument, hence the local copy.
    gDelegate.compare_exchange_strong(self, nullptr);
}

AppDelegateShared* AppDelegateShared::get() { return gDelegate.load(); }

bool AppDelegateShared::applicationDidFinishLaunchingWithOptions(const fnd::Value& options) {
    // Launch options may carry a sign-in URL with its token: only the keys are logged.
    std::string keys;
    if (const auto* d = options.dictionary())
        for (const auto& [k, v] : *d) keys += (keys.empty() ? "" : ", ") + k;
    fnd::Log("Options %@", keys.empty() ? std::string("(none)") : "{" + keys + "}");

    fnd::Value defaults = fnd::Value::dictionary({{"scrubbing.snap-to-zeroes", true}});
    fnd::UserDefaults::standardUserDefaults().registerDefaults(*defaults.dictionary());
    if (services_.cloudSession) services_.cloudSession();
    {
        // Launching empties the list, so a listener registered before this point is told of
        // nothing until it registers again.
        std::lock_guard<std::mutex> lock(listenerLock_);
        interruptionListeners_.clear();
    }
    auto& session = aud::AudioSession::sharedInstance();
    session.setDelegate(this);
    session.setPreferredHardwareSampleRate(44100.0);
    chooseCategory(session.inputAvailable());
    AudioSessionAddPropertyListener(kAudioSessionProperty_AudioInputAvailable, AudioInputAvailabilityListener, nullptr);
    applySpeakerDefault();
    if (services_.pasteboardSetUp) services_.pasteboardSetUp();
    // Set last, after the session registrations that the destructor undoes when it finds this
    // flag.
    launched_ = true;
    return true;
}

std::string AppDelegateShared::redactedURL(const std::string& url) {
    std::size_t cut = url.find_first_of("?#");
    return cut == std::string::npos ? url : url.substr(0, cut) + "…";
}

std::string AppDelegateShared::localPathOfURL(const std::string& url) {
    std::string path;
    if (url.rfind("file://", 0) == 0) {
        std::string rest = url.substr(7);
        // "file://localhost/x" and "file:///x" name local files; another host does not.
        if (rest.rfind("localhost/", 0) == 0) rest = rest.substr(9);
        if (rest.empty() || rest[0] != '/') return {};
        if (rest.find_first_of("?#") != std::string::npos) return {};
        for (std::size_t i = 0; i < rest.size(); ++i) {
            if (rest[i] == '%') {
                // Two digits must follow the percent sign. In /a%4 the sign is at index 2 and the
                // size is 4, so 2 + 2 reaches the end and the URL is refused.
                if (i + 2 >= rest.size()) return {};
                int hi = hexDigit(rest[i + 1]), lo = hexDigit(rest[i + 2]);
                if (hi < 0 || lo < 0) return {};
                // For %2F this is 2 * 16 + 15 = 47, a slash. Bytes above 127 pass through one by
                // one, so an escaped UTF-8 name keeps its encoding.
                char c = char(hi * 16 + lo);
                // A zero byte would end the path early in C file calls, which would then name a
                // different file.
                if (c == '\0') return {};
                path += c;
                i += 2;
            } else {
                path += rest[i];
            }
        }
    } else if (!url.empty() && url[0] == '/') {
        path = url;
    } else {
        return {};
    }
    return fnd::standardizingPath(path);
}

std::string AppDelegateShared::copyIntoInbox(const std::string& path) {
    auto& fm = fnd::FileManager::defaultManager();
    auto attrs = fm.attributes(path, true);
    if (!attrs || !attrs->isRegularFile) return {};
    std::string inbox = fnd::appendingPathComponent(fnd::Folders::documents(), "Inbox");
    // Only a file lying directly in the Inbox is used in place; one in a folder below it is copied
    // like any other.
    if (fm.isPathInside(path, inbox) && fnd::deletingLastPathComponent(path) == inbox) return path;
    auto inboxAttrs = fm.attributes(inbox, false);
    // A missing Inbox is accepted, since it is created next, but a link or a plain file under that
    // name stops the copy.
    if (inboxAttrs && (!inboxAttrs->isDirectory || inboxAttrs->isSymbolicLink)) return {};
    if (!fm.createDirectory(inbox, true, 0700)) return {};
    std::optional<std::string> safe = fnd::safeComponent(fnd::lastPathComponent(path), 200);
    std::string name = safe ? *safe : std::string("Imported file");
    std::string base = fnd::deletingPathExtension(name), ext = fnd::pathExtension(name);
    std::string target = fnd::appendingPathComponent(inbox, name);
    // Counting starts at 2, so a taken Take.wav leads to Take 2.wav, then Take 3.wav. The limit
    // keeps the search finite, with 9999 as the last number tried.
    for (int n = 2; fm.entryExists(target) && n < 10000; ++n) {
        std::string numbered = base + " " + std::to_string(n);
        target = fnd::appendingPathComponent(inbox, ext.empty() ? numbered : numbered + "." + ext);
    }
    if (!fm.copyItem(path, target)) return {};
    return target;
}

bool AppDelegateShared::applicationHandleOpenURL(const std::string& url) {
    if (services_.cloudHandleOpenURL && services_.cloudHandleOpenURL(url)) return true;
    std::string path = localPathOfURL(url);
    std::string copy = path.empty() ? std::string() : copyIntoInbox(path);
    if (copy.empty()) {
        fnd::Log("Ignoring %@: not a readable local file", redactedURL(url));
        return true;
    }
    requestFileImported(copy);
    return true;
}

bool AppDelegateShared::applicationOpenURL(const std::string& url, const std::string&, const fnd::Value&) {
    return applicationHandleOpenURL(url);
}

void AppDelegateShared::requestFileImported(const std::string& path) {
    ui::NavigationController* nav = viewController();
    if (!nav) return;
    std::weak_ptr<ui::ViewController> browser;
    // A copy: closing an editor changes the stack.
    std::vector<ui::ViewControllerPtr> stack = nav->viewControllers();
    for (const ui::ViewControllerPtr& vc : stack) {
        // Later entries overwrite earlier ones, so the browser nearest the top of the stack is
        // kept. Each controller that is not a browser goes to the editor factory to be saved and
        // closed.
        if (dynamic_cast<DocumentBrowser*>(vc.get())) browser = vc;
        else ProjectEditorFactory::shared().saveAndExit(*vc);
    }
    // By now the editors have been saved and closed, even though there is no browser to import the
    // file.
    if (browser.expired()) return;
    // The browser is held weakly during the wait, so if it is gone by then the import silently
    // lapses. The static cast holds because only a DocumentBrowser was stored above.
    fnd::RunLoop::main().performSelector(this, "importURL:", kImportDelay, [browser, path] {
        if (auto b = browser.lock()) static_cast<DocumentBrowser*>(b.get())->importURL(path);
    });
}

void AppDelegateShared::registerInterruptionListener(std::shared_ptr<AudioSessionInterruptionListener> listener) {
    if (!listener) return;
    std::lock_guard<std::mutex> lock(listenerLock_);
    interruptionListeners_.push_back(std::move(listener));
}

void AppDelegateShared::unregisterInterruptionListener(const AudioSessionInterruptionListener* listener) {
    std::vector<std::shared_ptr<AudioSessionInterruptionListener>> removed;  // released outside the lock
    std::lock_guard<std::mutex> lock(listenerLock_);
    // The partition moves the matches to the end and keeps the order of the rest: with A, B, C, A
    // registered, removing A leaves B, C.
    auto it = std::stable_partition(interruptionListeners_.begin(), interruptionListeners_.end(),
                                    [listener](const auto& l) { return l.get() != listener; });
    removed.assign(std::make_move_iterator(it), std::make_move_iterator(interruptionListeners_.end()));
    interruptionListeners_.erase(it, interruptionListeners_.end());
}

std::size_t AppDelegateShared::interruptionListenerCount() const {
    std::lock_guard<std::mutex> lock(listenerLock_);
    return interruptionListeners_.size();
}

// Calling listeners from a copy lets them register or unregister during the call without
// deadlocking on the mutex. The copy also keeps them alive, so one removed midway is still told in
// that round.
std::vector<std::shared_ptr<AudioSessionInterruptionListener>> AppDelegateShared::listenersCopy() const {
    std::lock_guard<std::mutex> lock(listenerLock_);
    return interruptionListeners_;
}

void AppDelegateShared::beginInterruption() {
    for (const auto& l : listenersCopy()) l->audioSessionInterruptionBegan();
}

void AppDelegateShared::endInterruptionWithFlags(UInt32 flags) {
    bool resume = (flags & kAudioSessionInterruptionFlags_ShouldResume) != 0;
    for (const auto& l : listenersCopy()) l->audioSessionInterruptionEnded(resume);
}

std::shared_ptr<const OrvelWaveSequence> AppDelegateShared::internalClipboard() const {
    std::lock_guard<std::mutex> lock(clipboardLock_);
    return internalClipboard_;
}

void AppDelegateShared::setInternalClipboard(std::shared_ptr<const OrvelWaveSequence> sequence) {
    std::shared_ptr<const OrvelWaveSequence> old;  // released outside the lock
    std::lock_guard<std::mutex> lock(clipboardLock_);
    // Assigning straight over the old sequence could destroy it while the mutex is held. Locals
    // die in reverse order, so the lock is released before old is.
    old = std::move(internalClipboard_);
    internalClipboard_ = std::move(sequence);
}

void AppDelegateShared::applicationDidBecomeActive() {
    fnd::NotificationCenter::defaultCenter().postNotificationName(kDidBecomeActiveNotification);
}

void AppDelegateShared::applicationWillResignActive() {
    fnd::NotificationCenter::defaultCenter().postNotificationName(kWillResignActiveNotification);
}

void AppDelegateShared::applicationDidEnterBackground() {
    fnd::NotificationCenter::defaultCenter().postNotificationName(kDidEnterBackgroundNotification);
    // Synchronizing after the post takes in defaults that observers write while handling it.
    fnd::UserDefaults::standardUserDefaults().synchronize();
}

void AppDelegateShared::applicationWillEnterForeground() {
    fnd::NotificationCenter::defaultCenter().postNotificationName(kWillEnterForegroundNotification);
}

void AppDelegateShared::applicationWillTerminate() {
    fnd::NotificationCenter::defaultCenter().postNotificationName(kWillTerminateNotification);
    fnd::UserDefaults::standardUserDefaults().synchronize();
}

void AppDelegateShared::applicationDidReceiveMemoryWarning() {
    fnd::NotificationCenter::defaultCenter().postNotificationName(kDidReceiveMemoryWarningNotification);
    if (ui::NavigationController* nav = viewController()) {
        nav->didReceiveMemoryWarning();
        for (const auto& vc : nav->viewControllers()) vc->didReceiveMemoryWarning();
    }
}

AppDelegateForm::~AppDelegateForm() {
    // This body runs before the window and the base's navigation controller are released, so both
    // references are still held here.
    if (window_ && ui::ViewController::rootViewController(*window_)) ui::ViewController::setRootViewController(*window_, nullptr);
}

bool AppDelegateForm::applicationDidFinishLaunchingWithOptions(const fnd::Value& options) {
    AppDelegateShared::applicationDidFinishLaunchingWithOptions(options);
    if (window_ && viewController()) {
        // The window keeps its root controller; the delegate keeps its own reference too.
        ui::ViewController::setRootViewController(*window_, std::static_pointer_cast<ui::ViewController>(
                                                                 viewController()->shared_from_this()));
        window_->makeKeyAndVisible();
    }
    return true;
}

std::unique_ptr<AppDelegateShared> makeApplicationDelegate(bool pad) {
    using Services = AppDelegateShared::Services;
    std::unique_ptr<AppDelegateShared> delegate;
    if (pad) delegate = std::make_unique<AppDelegate_Pad>();
    else delegate = std::make_unique<AppDelegate_Phone>();
    delegate->setWindow(ui::View::make<ui::Window>(ui::Screen::bounds()));
    Services services;
    services.cloudSession = [] { (void)Dropbox::session(); };
    services.cloudHandleOpenURL = [](const std::string& url) { return Dropbox::session().handleOpenURL(url); };
    services.pasteboardSetUp = [] { pasteboard::AudioPasteboard::setup(); };
    delegate->setServices(std::move(services));
    // The filters (and the two that carry screens), and the music library's export sessions.
    VelmoraInstallFilterLibrary();
    VelmoraLinkScreenFilters();
    media::PassThroughExportSession::install();
    DocumentBrowser::Screens& screens = DocumentBrowser::screens();
    // A page builder set earlier is kept; this one is only the default.
    if (!screens.page)
        screens.page = [](const std::string& title, const std::string& page,
                          const std::map<std::string, std::string>& tokens) -> ui::ViewControllerPtr {
            auto help = std::make_shared<HelpController>(title, page);
            for (const auto& [token, text] : tokens) help->setReplacementString(text, token);
            return help;
        };
    std::shared_ptr<DocumentBrowser> browser;
    if (pad) browser = std::make_shared<DocumentBrowser_Pad>();
    else browser = makePhoneDocumentBrowser();
    delegate->setViewController(std::make_shared<ui::NavigationController>(browser));
    return delegate;
}
