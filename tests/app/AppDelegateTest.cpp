// The application shell: lifecycle mapping against a fake state source, launch set-up of the
// audio session and defaults, the interruption fan-out, the clipboard and the URL hand-over.

#include "app/AppDelegate.h"
#include "app/AppDelegateLifecycle.h"
#include "app/ProjectBrowserEditor.h"
#include "app/ProjectBrowserPad.h"
#include "core/model/Document.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Folders.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Window.h"
#include "platform/ui/controllers/NavigationController.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Writes each lifecycle callback down as a word, so one vector comparison checks order, repeats
// and absences together.
class Recorder : public ApplicationEvents {
public:
    std::vector<std::string> calls;
    void applicationDidBecomeActive() override { calls.push_back("active"); }
    void applicationWillResignActive() override { calls.push_back("resign"); }
    void applicationDidEnterBackground() override { calls.push_back("background"); }
    void applicationWillEnterForeground() override { calls.push_back("foreground"); }
    void applicationWillTerminate() override { calls.push_back("terminate"); }
    void applicationDidReceiveMemoryWarning() override { calls.push_back("memory"); }
};

using S = ApplicationState;

TEST(AppLifecycleTest, WindowStatesBecomeTheLifecycleCalls) {
    // Each case gets a fresh lifecycle. The expected calls show that it starts in the foreground
    // but not active: a first Active gives no "foreground", and a first Hidden gives "background"
    // without "resign".
    struct Case {
        const char* name;
        std::vector<S> states;
        std::vector<std::string> calls;
    } cases[] = {
        {"focus", {S::Active}, {"active"}},
        {"refocus", {S::Active, S::Inactive, S::Active}, {"active", "resign", "active"}},
        {"repeats change nothing", {S::Active, S::Active, S::Inactive, S::Inactive}, {"active", "resign"}},
        {"minimised while active", {S::Active, S::Hidden}, {"active", "resign", "background"}},
        {"restored", {S::Active, S::Hidden, S::Active}, {"active", "resign", "background", "foreground", "active"}},
        {"restored without focus", {S::Hidden, S::Inactive}, {"background", "foreground"}},
        {"hidden twice", {S::Hidden, S::Hidden}, {"background"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder r;
        ApplicationLifecycle life(&r);
        // One state can produce several calls. Active then Hidden must resign before entering the
        // background, and the way back mirrors it: foreground first, then active.
        for (S s : c.states) life.stateChanged(s);
        EXPECT_EQ(r.calls, c.calls);
    }
}

TEST(AppLifecycleTest, TerminatesOnceAndThenIgnoresStates) {
    Recorder r;
    ApplicationLifecycle life(&r);
    int quits = 0;
    life.setTerminationHandler([&] { ++quits; });
    life.stateChanged(S::Active);
    life.terminate();
    life.terminate();
    // Without the terminated state this would add "resign" and "background", and the next line
    // "memory".
    life.stateChanged(S::Hidden);
    life.simulateMemoryWarning();
    EXPECT_EQ(r.calls, (std::vector<std::string>{"active", "terminate"}));
    EXPECT_EQ(quits, 1);
}

TEST(AppLifecycleTest, MemoryPressureWarnsAboveTenPercentAtMostOnceAMinute) {
    Recorder r;
    ApplicationLifecycle life(&r);
    // The threshold includes 10 itself, and the second argument is the time in seconds. 9.99 is
    // too low; 10.0 at 100 warns; 159 is only 59 s later and stays silent; 160 completes the
    // minute and warns again. The simulated warning skips the interval, which makes three.
    life.memoryPressure(9.99, 0);
    life.memoryPressure(10.0, 100);
    life.memoryPressure(50.0, 159);
    life.memoryPressure(50.0, 160);
    life.simulateMemoryWarning();
    EXPECT_EQ(r.calls, (std::vector<std::string>{"memory", "memory", "memory"}));

    vtest::TempDir dir;
    // The stream is a temporary, so the file is flushed and closed at the end of the statement,
    // before readPressure opens it. The two lines carry different avg10 values to show that 12.50
    // comes from the "some" line and not from "full".
    std::ofstream(dir.file("memory")) << "some avg10=12.50 avg60=3.00 avg300=1.00 total=123\n"
                                         "full avg10=0.00 avg60=0.00 avg300=0.00 total=0\n";
    // The fallback of -1 turns an empty result into an ordinary failed comparison.
    EXPECT_DOUBLE_EQ(ApplicationLifecycle::readPressure(dir.file("memory")).value_or(-1), 12.5);
    std::ofstream(dir.file("bad")) << "nonsense\n";
    EXPECT_FALSE(ApplicationLifecycle::readPressure(dir.file("bad")));
    EXPECT_FALSE(ApplicationLifecycle::readPressure(dir.file("missing")));
}

// Several listeners can write to one log, each entry prefixed with the listener's name, so the log
// shows the order across listeners. The log is held by raw pointer and has to outlive them.
class Listener : public AudioSessionInterruptionListener {
public:
    explicit Listener(std::string n, std::vector<std::string>* log) : name(std::move(n)), log_(log) {}
    std::string name;
    // Runs after the entry is logged, in the middle of the fan-out, which lets a test change the
    // registrations while listeners are being told.
    std::function<void()> onBegan;
    void audioSessionInterruptionBegan() override {
        log_->push_back(name + " began");
        if (onBegan) onBegan();
    }
    void audioSessionInterruptionEnded(bool resume) override {
        log_->push_back(name + (resume ? " resume" : " stay"));
    }

private:
    std::vector<std::string>* log_;
};

// The run loop, animator, audio session and user defaults are shared by the whole process, so the
// fixture puts them into a known state before each test and clears what it can afterwards. Tests
// own the delegate through this fixture.
class AppDelegateTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto& loop = fnd::RunLoop::main();
        // Leftover work from an earlier test would otherwise run in this test's first turn. The
        // virtual clock then lets delays pass through advance instead of real waiting.
        loop.discardPendingWork();
        loop.useVirtualClock();
        ui::Animator::setCompletesImmediately(true);
        aud::AudioSessionTestHooks::reset();
        aud::AudioSessionTestHooks::setInput(false, 0);
        // The placeholder factory is what lets the import test expect a
        // ProjectPlaceholderController on top of the stack.
        ProjectEditorFactory::install(ProjectEditorFactory::placeholder());
        fnd::UserDefaults::standardUserDefaults().setBool(true, "tutorial.quickstart");
    }
    void TearDown() override {
        // The delegate goes first, so that work its teardown posts gets a turn; whatever is still
        // queued after that is thrown away before the audio session is reset.
        delegate.reset();
        fnd::RunLoop::main().runOnce();
        fnd::RunLoop::main().discardPendingWork();
        aud::AudioSessionTestHooks::reset();
        ui::Animator::setCompletesImmediately(false);
        for (const auto& entry : Document::documentList()) Document(entry["name"].stringValue()).deletePermanently();
    }
    // Finishes with one turn, so work posted during launch is done before the test looks at the
    // result. Tests that need services in place before launch do these steps by hand.
    void launch(bool pad = true) {
        delegate = makeApplicationDelegate(pad);
        delegate->applicationDidFinishLaunchingWithOptions(fnd::Value());
        fnd::RunLoop::main().runOnce();
    }
    std::unique_ptr<AppDelegateShared> delegate;
};

TEST_F(AppDelegateTest, LaunchSetsUpTheSessionAndFollowsInputAvailability) {
    int cloud = 0, pasteboard = 0;
    delegate = makeApplicationDelegate(true);
    // Set before launch because launch itself calls the first and third services, once each. The
    // middle one is the URL handler, left null here.
    delegate->setServices({[&] { ++cloud; }, nullptr, [&] { ++pasteboard; }});
    EXPECT_EQ(AppDelegateShared::get(), delegate.get());
    EXPECT_TRUE(delegate->applicationDidFinishLaunchingWithOptions(
        fnd::Value::dictionary({{"url", "velmora://signin?token=secret"}})));
    EXPECT_EQ(cloud, 1);
    EXPECT_EQ(pasteboard, 1);

    auto& session = aud::AudioSession::sharedInstance();
    EXPECT_EQ(session.delegate(), delegate.get());
    EXPECT_EQ(session.preferredHardwareSampleRate(), 44100.0);
    EXPECT_EQ(session.category(), kAudioSessionCategory_MediaPlayback) << "no microphone at launch";
    EXPECT_EQ(session.defaultToSpeaker(), 1u);
    EXPECT_FALSE(session.isActive());
    EXPECT_NE(delegate->window(), nullptr);
    EXPECT_EQ(ui::Window::keyWindow(), delegate->window());

    auto& defaults = fnd::UserDefaults::standardUserDefaults();
    EXPECT_TRUE(defaults.boolForKey("scrubbing.snap-to-zeroes"));
    defaults.synchronize();
    // A second instance on the same path sees only what synchronize wrote. The setting reads true
    // above because a registered default is a fallback held in memory.
    fnd::UserDefaults fromDisk(defaults.path());
    EXPECT_TRUE(fromDisk.objectForKey("scrubbing.snap-to-zeroes").isNull()) << "registered, never written";

    int posted = 0;
    // The block refers to a local counter, so the observer has to be removed before the test
    // returns.
    fnd::NotificationCenter::defaultCenter().addObserver(
        this, AppDelegateShared::kInputAvailabilityNotification, nullptr, [&](const fnd::Notification&) { ++posted; });
    // The override is switched off by hand first. Otherwise the value 1 set at launch would
    // satisfy the later check even if the category change had applied nothing.
    UInt32 off = 0;
    AudioSessionSetProperty(kAudioSessionProperty_OverrideCategoryDefaultToSpeaker, sizeof off, &off);
    aud::AudioSessionTestHooks::setInput(true, 1);
    fnd::RunLoop::main().runOnce();
    EXPECT_EQ(session.category(), kAudioSessionCategory_PlayAndRecord);
    EXPECT_EQ(session.defaultToSpeaker(), 1u) << "re-applied";
    EXPECT_EQ(posted, 1);
    // Losing the input takes the category back to playback and posts as well, so the count goes
    // from 1 to 2.
    aud::AudioSessionTestHooks::setInput(false, 0);
    fnd::RunLoop::main().runOnce();
    EXPECT_EQ(session.category(), kAudioSessionCategory_MediaPlayback);
    EXPECT_EQ(posted, 2);
    fnd::NotificationCenter::defaultCenter().removeObserver(this);
}

TEST_F(AppDelegateTest, InterruptionsReachEveryListenerInOrder) {
    launch();
    std::vector<std::string> log;
    auto a = std::make_shared<Listener>("a", &log);
    auto b = std::make_shared<Listener>("b", &log);
    delegate->registerInterruptionListener(a);
    delegate->registerInterruptionListener(b);
    // A repeated registration is kept as a second entry, so this listener is told twice, in the
    // order a, b, a.
    delegate->registerInterruptionListener(a);
    // A listener may unregister itself while it is told: it still hears this one call.
    b->onBegan = [&] { delegate->unregisterInterruptionListener(b.get()); };

    aud::AudioSessionTestHooks::beginInterruption();
    fnd::RunLoop::main().runOnce();
    // The second "a began" also proves that b removing itself did not make the fan-out skip the
    // entry behind it.
    EXPECT_EQ(log, (std::vector<std::string>{"a began", "b began", "a began"}));
    log.clear();
    delegate->endInterruptionWithFlags(kAudioSessionInterruptionFlags_ShouldResume);
    delegate->endInterruptionWithFlags(2);  // the should-resume bit clear
    // Two calls reach two entries each. Listener b is absent because it unregistered itself during
    // the interruption.
    EXPECT_EQ(log, (std::vector<std::string>{"a resume", "a resume", "a stay", "a stay"}));

    delegate->unregisterInterruptionListener(a.get());
    EXPECT_EQ(delegate->interruptionListenerCount(), 0u) << "one unregistration removes both entries";
    log.clear();
    delegate->beginInterruption();
    EXPECT_TRUE(log.empty());
}

// Registration and clipboard writes on a worker overlap with reads on the main thread. The log
// stays unused, since no interruption is raised here.
TEST_F(AppDelegateTest, ListenersAndClipboardFromOtherThreads) {
    launch();
    std::vector<std::string> log;
    std::thread worker([&] {
        for (int i = 0; i < 200; ++i) {
            auto l = std::make_shared<Listener>("w", &log);
            delegate->registerInterruptionListener(l);
            delegate->unregisterInterruptionListener(l.get());
            delegate->setInternalClipboard(nullptr);
        }
    });
    // The values are ignored because they depend on timing: the count may be 0 or 1 at any moment.
    // Only after the join are they settled enough to check.
    for (int i = 0; i < 200; ++i) {
        (void)delegate->interruptionListenerCount();
        (void)delegate->internalClipboard();
    }
    worker.join();
    EXPECT_EQ(delegate->interruptionListenerCount(), 0u);
    EXPECT_EQ(delegate->internalClipboard(), nullptr);
}

// An empty expected path means the URL is refused. Accepted forms are an absolute path and a file
// URL whose host is empty or localhost; escapes are decoded and ".." is resolved, so
// /tmp/../etc/z.wav becomes /etc/z.wav. A query, a cut-off escape such as "%2", an encoded NUL or
// a relative name refuses the whole URL.
TEST(AppDelegateURLTest, OnlyLocalFileURLsArePaths) {
    struct Case {
        const char* url;
        const char* path;
    } cases[] = {
        {"file:///home/a/Take%201.wav", "/home/a/Take 1.wav"},
        {"file://localhost/tmp/x.wav", "/tmp/x.wav"},
        {"/tmp/y.wav", "/tmp/y.wav"},
        {"file:///tmp/../etc/z.wav", "/etc/z.wav"},
        {"file://server/share/x.wav", ""},
        {"http://example.com/x.wav", ""},
        {"concat:/a.wav|/b.wav", ""},
        {"file:///tmp/x.wav?token=1", ""},
        {"file:///tmp/bad%2", ""},
        {"file:///tmp/nul%00.wav", ""},
        {"relative.wav", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(AppDelegateShared::localPathOfURL(c.url), c.path) << c.url;
    // Everything before the query is kept; the query and fragment, which may carry credentials,
    // become a single ellipsis.
    EXPECT_EQ(AppDelegateShared::redactedURL("velmora://auth?code=abc#x"), "velmora://auth…");
}

TEST_F(AppDelegateTest, HandedOverFilesAreCopiedIntoTheInboxAndImportedASecondLater) {
    launch();
    auto* nav = delegate->viewController();
    ASSERT_NE(nav, nullptr);
    // An editor is open over the browser.
    auto* browser = dynamic_cast<DocumentBrowser*>(nav->viewControllers().front().get());
    ASSERT_NE(browser, nullptr);
    // The test keeps its own reference, so the editor can still be asked whether it closed after
    // it has left the stack.
    auto editor = std::make_shared<ProjectPlaceholderController>(std::string("Song"));
    nav->pushViewController(editor, false);
    fnd::RunLoop::main().runOnce();

    vtest::TempDir outside;
    // The space in the name makes the path go through percent encoding here and decoding in the
    // delegate.
    std::string original = outside.file("Take 1.wav");
    std::ofstream(original) << "RIFF";
    std::string url = "file://" + fnd::standardizingPath(original);
    // Ends because the replacement contains no space, so each pass leaves one fewer.
    for (std::size_t p; (p = url.find(' ')) != std::string::npos;) url.replace(p, 1, "%20");

    // The copy and the closing of the editor are finished when this call returns; only the import
    // is delayed.
    EXPECT_TRUE(delegate->applicationOpenURL(url, "other", fnd::Value()));
    EXPECT_TRUE(editor->closed()) << "the open editor saves and closes";
    EXPECT_EQ(nav->viewControllers().size(), 1u);
    std::string inboxCopy = fnd::Folders::documents() + "/Inbox/Take 1.wav";
    EXPECT_TRUE(fnd::FileManager::defaultManager().fileExists(inboxCopy));

    // The two steps bracket the one-second delay: at 0.99 s the browser is still alone, and at
    // 1.01 s the new editor has been pushed.
    fnd::RunLoop::main().advance(0.99);
    EXPECT_EQ(nav->viewControllers().size(), 1u);
    fnd::RunLoop::main().advance(0.02);
    ASSERT_EQ(nav->viewControllers().size(), 2u);
    auto* opened = dynamic_cast<ProjectPlaceholderController*>(nav->topViewController());
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->pendingImport(), inboxCopy);
    EXPECT_TRUE(fnd::FileManager::defaultManager().fileExists(original)) << "the original is never touched";
}

TEST_F(AppDelegateTest, URLsThatCannotBeImportedAreDroppedButAnswered) {
    launch();
    auto* nav = delegate->viewController();
    std::vector<std::string> offered;
    // Claims URLs starting with "db-" and declines the rest, which then go on to the file import.
    delegate->setServices({nullptr, [&](const std::string& u) {
                               offered.push_back(u);
                               return u.rfind("db-", 0) == 0;
                           },
                           nullptr});
    vtest::TempDir outside;
    std::ofstream(outside.file("a.wav")) << "RIFF";

    // Three ways to import nothing: claimed by the cloud session, not a local file, and a folder
    // instead of a file. Each is still answered with true.
    EXPECT_TRUE(delegate->applicationHandleOpenURL("db-key://1/connect?oauth_token=x"));
    EXPECT_TRUE(delegate->applicationHandleOpenURL("http://example.com/a.wav"));
    EXPECT_TRUE(delegate->applicationHandleOpenURL("file://" + outside.path()));  // a folder
    EXPECT_EQ(offered.size(), 3u) << "the cloud session sees every URL first";
    // Two seconds is well past the one-second import delay, so an import that was merely pending
    // would have shown up.
    fnd::RunLoop::main().advance(2);
    EXPECT_EQ(nav->viewControllers().size(), 1u) << "nothing imported";

    // Without a browser on the stack nothing is imported either.
    nav->setViewControllers({std::make_shared<ui::ViewController>()});
    // This file exists and would be importable, which leaves the missing browser as the reason
    // that nothing opens.
    EXPECT_TRUE(delegate->applicationHandleOpenURL("file://" + outside.file("a.wav")));
    fnd::RunLoop::main().advance(2);
    EXPECT_EQ(nav->viewControllers().size(), 1u);
}

} // namespace
