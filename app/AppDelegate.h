#pragma once
// The application shell: launch set-up before any screen exists (registered defaults, the cloud
// session, the audio session, the inter-application pasteboard), files and URLs handed to the
// program, the fan-out of audio-session interruptions to the objects that registered for them,
// the application-wide audio clipboard shared by every editor, and the lifecycle calls that
// become the notifications the screens observe. One delegate lives as long as the process; the
// device forms add the window and make the navigation controller its root.

#include "app/AppDelegateLifecycle.h"
#include "platform/audio/units/AudioSession.h"
#include "platform/foundation/Value.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class OrvelWaveSequence;
class DocumentBrowser;

namespace ui {
class NavigationController;
class Window;
} // namespace ui

/** Told of audio-session interruptions while registered with the application delegate. */
class AudioSessionInterruptionListener {
public:
    virtual ~AudioSessionInterruptionListener() = default;
    virtual void audioSessionInterruptionBegan() = 0;
    /** `shouldResume`: the platform says audio may resume. */
    virtual void audioSessionInterruptionEnded(bool shouldResume) = 0;
};

/** The audio session's listener for input availability ('aiav', a UInt32 flag): chooses the
    category again, re-applies the speaker default and posts the input-availability notification.
    Touches no delegate field. Main thread (the session calls it there). */
void AudioInputAvailabilityListener(void* clientData, AudioSessionPropertyID id, UInt32 size, const void* value);

class AppDelegateShared : public aud::AudioSessionDelegate, public ApplicationEvents {
public:
    // Notifications posted by the shell (no object, no user information).
    static constexpr const char* kInputAvailabilityNotification = "com.brantolux.input.availability";
    static constexpr const char* kDidBecomeActiveNotification = "ApplicationDidBecomeActiveNotification";
    static constexpr const char* kWillResignActiveNotification = "ApplicationWillResignActiveNotification";
    static constexpr const char* kDidEnterBackgroundNotification = "ApplicationDidEnterBackgroundNotification";
    static constexpr const char* kWillEnterForegroundNotification = "ApplicationWillEnterForegroundNotification";
    static constexpr const char* kWillTerminateNotification = "ApplicationWillTerminateNotification";
    static constexpr const char* kDidReceiveMemoryWarningNotification = "ApplicationDidReceiveMemoryWarningNotification";
    /** Delay between saving the open editors and importing a handed-over file. */
    static constexpr double kImportDelay = 1.0;

    /** The services of other layers that launch and the URL hand-over call. Each is optional. */
    struct Services {
        /** Creates the shared cloud session (its result is not kept). */
        std::function<void()> cloudSession;
        /** Offers a URL to the cloud session, which takes the URLs returning from its sign-in. */
        std::function<bool(const std::string& url)> cloudHandleOpenURL;
        /** Sets up the inter-application audio pasteboard. */
        std::function<void()> pasteboardSetUp;
    };

    AppDelegateShared();
    ~AppDelegateShared() override;
    AppDelegateShared(const AppDelegateShared&) = delete;
    AppDelegateShared& operator=(const AppDelegateShared&) = delete;

    /** The running application's delegate (the one made last and not yet destroyed), or null. */
    static AppDelegateShared* get();

    void setServices(Services s) { services_ = std::move(s); }
    const Services& services() const { return services_; }

    /** Launch set-up; answers true. Main thread. */
    virtual bool applicationDidFinishLaunchingWithOptions(const fnd::Value& options);

    /** Offers the URL to the cloud session; otherwise a file: URL or absolute path of a regular
        file is copied into the documents folder's "Inbox" (unless it already lies there) and that
        copy is imported. Anything else is dropped. Both always answer true. Main thread. */
    bool applicationHandleOpenURL(const std::string& url);
    bool applicationOpenURL(const std::string& url, const std::string& sourceApplication, const fnd::Value& annotation);
    /** Saves and closes every editor on the navigation stack, then 1.0 s later asks the topmost
        project browser to import the file. Without a browser nothing is imported. */
    void requestFileImported(const std::string& path);

    /** Any thread. The list keeps the listener; a listener registered twice is told twice. */
    void registerInterruptionListener(std::shared_ptr<AudioSessionInterruptionListener> listener);
    /** Removes every occurrence. Any thread. */
    void unregisterInterruptionListener(const AudioSessionInterruptionListener* listener);
    std::size_t interruptionListenerCount() const;

    // AudioSessionDelegate: tells a copy of the list taken under the lock, in its order.
    void beginInterruption() override;
    void endInterruptionWithFlags(UInt32 flags) override;

    /** The application-wide audio clipboard; null when empty. Any thread. */
    std::shared_ptr<const OrvelWaveSequence> internalClipboard() const;
    void setInternalClipboard(std::shared_ptr<const OrvelWaveSequence> sequence);

    ui::NavigationController* viewController() const { return viewController_.get(); }
    void setViewController(std::shared_ptr<ui::NavigationController> nav) { viewController_ = std::move(nav); }
    virtual ui::Window* window() const = 0;
    virtual void setWindow(std::shared_ptr<ui::Window> window) = 0;

    // ApplicationEvents: the lifecycle calls, each posting its notification.
    void applicationDidBecomeActive() override;
    void applicationWillResignActive() override;
    void applicationDidEnterBackground() override;
    void applicationWillEnterForeground() override;
    void applicationWillTerminate() override;
    void applicationDidReceiveMemoryWarning() override;

    /** Copies a handed-over file into Documents/Inbox under a free name; answers the copy's path,
        or "" when the source is not a regular file or the copy failed. A file already inside
        the Inbox is answered as it is. */
    static std::string copyIntoInbox(const std::string& path);
    /** The local path of a file: URL or an absolute path; "" for anything else. */
    static std::string localPathOfURL(const std::string& url);
    /** The URL with its query and fragment replaced by "…", for logs. */
    static std::string redactedURL(const std::string& url);

private:
    std::vector<std::shared_ptr<AudioSessionInterruptionListener>> listenersCopy() const;

    mutable std::mutex listenerLock_;
    std::vector<std::shared_ptr<AudioSessionInterruptionListener>> interruptionListeners_;
    std::shared_ptr<ui::NavigationController> viewController_;
    mutable std::mutex clipboardLock_;
    std::shared_ptr<const OrvelWaveSequence> internalClipboard_;
    Services services_;
    bool launched_ = false;
};

/** The delegate of one device form; owns the window. */
class AppDelegateForm : public AppDelegateShared {
public:
    /** Takes the navigation controller off the window, which would otherwise keep it. */
    ~AppDelegateForm() override;
    ui::Window* window() const override { return window_.get(); }
    void setWindow(std::shared_ptr<ui::Window> window) override { window_ = std::move(window); }
    /** The base launch, then the navigation controller becomes the window's root and the window
        is made key and visible. Answers true whatever the base answered. */
    bool applicationDidFinishLaunchingWithOptions(const fnd::Value& options) override;

private:
    std::shared_ptr<ui::Window> window_;
};

class AppDelegate_Phone final : public AppDelegateForm {};
class AppDelegate_Pad final : public AppDelegateForm {};

/** What the main interface file set up: the delegate of the device form with its window and a
    navigation controller rooted at that form's project browser. Main thread. */
std::unique_ptr<AppDelegateShared> makeApplicationDelegate(bool pad);
