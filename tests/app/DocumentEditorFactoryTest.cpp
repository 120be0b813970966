// The program's wiring: the browser opens a project in the document editor, in both forms, and the
// shell's save-and-close reaches it.

#include "app/AppDelegate.h"
#include "app/DocumentEditorFactory.h"
#include "app/ProjectBrowser.h"
#include "app/ProjectBrowserEditor.h"
#include "core/model/Document.h"
#include "editor/DocumentController.h"
#include "editor/NewRecordingController.h"
#include "platform/audio/units/AudioDevices.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Animation.h"
#include "platform/ui/controllers/NavigationController.h"

#include <gtest/gtest.h>

namespace {

// Runs each test twice, once for each form of the program. The parameter goes straight to
// `makeApplicationDelegate`: false builds the phone form and true the pad form, as the suffixes at
// the end name them.
class DocumentEditorFactoryTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        auto& loop = fnd::RunLoop::main();
        loop.discardPendingWork();
        loop.useVirtualClock();
        ui::Animator::setCompletesImmediately(true);
        fnd::UserDefaults::standardUserDefaults().setBool(true, "tutorial.quickstart");
        // The installed editor factory is shared by the whole process, so `TearDown` puts the
        // placeholder back.
        installDocumentEditor();
    }
    // The delegate goes first, then a second of virtual time runs whatever its closing left
    // behind, and the remainder is dropped. Projects are deleted last, after that work is over, so
    // that the next form starts without this one's "Song" or "Take".
    void TearDown() override {
        delegate.reset();
        auto& loop = fnd::RunLoop::main();
        loop.advance(1.0);
        loop.discardPendingWork();
        ui::Animator::setCompletesImmediately(false);
        ProjectEditorFactory::install(ProjectEditorFactory::placeholder());
        for (const auto& e : Document::documentList()) Document(e["name"].stringValue()).deletePermanently();
    }
    std::unique_ptr<AppDelegateShared> delegate;
};

TEST_P(DocumentEditorFactoryTest, ProjectsOpenInTheEditorAndCloseOnRequest) {
    {
        // The project is saved and marked closed, and this object is gone at the end of the block.
        // The browser therefore has to open it from disk by name.
        Document d("Song");
        d.ensureDocumentExists();
        d.save();
        d.markAsClosed();
    }
    delegate = makeApplicationDelegate(GetParam());
    delegate->applicationDidFinishLaunchingWithOptions(fnd::Value());
    auto& loop = fnd::RunLoop::main();
    // Launch work can pass between the background queue and the main loop. Each round waits for
    // the low-priority queue and then turns the loop, so results handed over in one round can lead
    // to further work in the next.
    for (int i = 0; i < 5; ++i) {
        fnd::Dispatch::waitForGlobalQueue(fnd::Dispatch::Priority::Low, 5);
        loop.runOnce();
    }
    auto* nav = delegate->viewController();
    // The browser is the bottom controller of the stack, so it is taken from the front; the editor
    // pushed later is found at the top.
    auto* browser = dynamic_cast<DocumentBrowser*>(nav->viewControllers().front().get());
    ASSERT_NE(browser, nullptr);
    browser->openDocument(std::string("Song"));
    loop.advance(1.0);
    auto* editor = dynamic_cast<DocumentController*>(nav->topViewController());
    ASSERT_NE(editor, nullptr) << "the browser pushes the document editor";
    ASSERT_NE(editor->document(), nullptr);
    EXPECT_EQ(editor->document()->name(), "Song");
    EXPECT_TRUE(editor->document()->isOpened());
    // The request goes through the shared factory and not to the editor directly, so the installed
    // wiring is what gets tested.
    EXPECT_TRUE(ProjectEditorFactory::shared().saveAndExit(*editor));
    loop.advance(1.0);
    // The old editor may already be destroyed, so its pointer is compared and never dereferenced.
    // With the browser back on top the cast gives null, which also differs from it.
    EXPECT_NE(dynamic_cast<DocumentController*>(nav->topViewController()), editor);
}

TEST_P(DocumentEditorFactoryTest, ARecordingScreenHearsInterruptionsWhileItLives) {
    delegate = makeApplicationDelegate(GetParam());
    delegate->applicationDidFinishLaunchingWithOptions(fnd::Value());
    aud::AudioDevices::useManual();
    Document d("Take");
    d.ensureDocumentExists();
    // The count is taken relative to this value, since the launched program may have listeners of
    // its own.
    const std::size_t before = delegate->interruptionListenerCount();
    {
        // The screen receives the address of `d`, which is declared outside the block and so
        // outlives it.
        auto screen = std::make_shared<NewRecordingController>("NewRecordingController7", &d);
        screen->view();
        EXPECT_EQ(delegate->interruptionListenerCount(), before + 1);
        // The fan-out reaches the screen (nothing records, so nothing is marked interrupted).
        delegate->beginInterruption();
        EXPECT_FALSE(screen->wasInterrupted());
    }
    EXPECT_EQ(delegate->interruptionListenerCount(), before) << "a gone screen leaves the listeners";
    // Sent again with the screen gone: a listener left registered would be called here after its
    // destruction.
    delegate->beginInterruption();
    aud::AudioDevices::useManual(false);
}

INSTANTIATE_TEST_SUITE_P(Forms, DocumentEditorFactoryTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Pad" : "Phone"; });

} // namespace
