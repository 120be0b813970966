// The tablet and phone editors: the screens their interfaces build, overlays in a popover or a
// modal screen, the dismissed-overlay notification, and leaving the editor.

#include "EditorFixtures.h"

#include "core/model/NotifyingUndoManager.h"
#include "display/GradientView.h"
#include "display/PeakMeter.h"
#include "display/PlayButton.h"
#include "display/TimeBar.h"
#include "editor/DocumentController_Pad.h"
#include "editor/DocumentController_Phone.h"
#include "editor/EditorFormsInterface.h"
#include "platform/audio/units/AudioSession.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Device.h"
#include "platform/ui/Interface.h"
#include "platform/ui/controllers/BarButtonItem.h"
#include "platform/ui/controllers/NavigationBar.h"
#include "platform/ui/controllers/NavigationController.h"
#include "platform/ui/controllers/NavigationItem.h"
#include "platform/ui/controllers/Toolbar.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

/** Views of type T placed directly on the screen (the rows carry meters of their own). */
template <class T>
int countSubviews(const ui::View& v) {
    // Descendants are counted at any depth, but `v` itself is not, and a T nested in another T
    // counts as well.
    int n = 0;
    // The screen's own views, not the rows'.
    for (const auto& s : v.subviews())
        n += (dynamic_cast<const T*>(s.get()) ? 1 : 0) + (dynamic_cast<const ui::TableView*>(s.get()) ? 0 : countSubviews<T>(*s));
    // A table view is still tested as a T itself; the walk just doesn't go below it. Without that
    // stop, the track row's own meters would be added to the two mix meters the screen test
    // expects.
    return n;
}

/** Whether a fade cover lies over the layer. */
bool fading(const ui::Layer& layer) {
    // Looks at direct sublayers alone, so pass the layer the cover is laid on, such as the
    // navigation controller's view layer, not one further up.
    for (const auto& l : layer.sublayers())
        if (l->name() == "transition") return true;
    return false;
}

// Climbs from `v` through its superviews, so the cost is the depth of `v`, not the size of the
// tree. The root counts as containing itself, and a null `v` gives false.
bool contains(const ui::View& root, const ui::View* v) {
    for (const ui::View* p = v; p; p = p->superview())
        if (p == &root) return true;
    return false;
}

/** Counts dismissed-overlay posts and keeps the last object. */
struct OverlayWatcher {
    // The callback holds `this`, so a watcher must stay where it was built. Declare it before the
    // first overlay is shown, or earlier posts go uncounted.
    OverlayWatcher() {
        fnd::NotificationCenter::defaultCenter().addObserver(this, kEditorDismissedOverlayNotification, nullptr,
                                                             [this](const fnd::Notification& n) {
                                                                 ++posts;
                                                                 last = n.object;
                                                             });
    }
    // The watcher is a local that ends before TearDown takes the forms down; a post during that
    // teardown would otherwise write into a dead object.
    ~OverlayWatcher() { fnd::NotificationCenter::defaultCenter().removeObserver(this); }
    int posts = 0;
    // Compared by address and not to be followed: the overlay it names may already have been
    // released.
    const void* last = nullptr;
};

/** A form whose filter browser is a plain screen. */
template <class Form>
class BrowsingForm : public Form {
public:
    using Form::Form;
    // Builds a fresh screen per call and records the mode, so the length of `modes` tells how
    // often a browser was really built. A toggle that closes the browser must leave it unchanged.
    std::shared_ptr<ui::ViewController> filterBrowser(std::int32_t mode) override {
        modes.push_back(mode);
        return std::make_shared<ui::ViewController>();
    }
    // The 300 by 420 view is what the view button test later expects as the popover's content
    // size, so change both together.
    std::shared_ptr<ui::ViewController> viewSettingsController() {
        auto s = std::make_shared<ui::ViewController>();
        s->setView(ui::View::make(ui::Rect{0, 0, 300, 420}));
        return s;
    }
    std::vector<std::int32_t> modes;
};

// Starts with a one-track project on disk and a plain screen at the bottom of the stack. The tests
// push the form they need themselves and store it in `pad` or `phone`, which is where TearDown
// looks to release it.
class EditorFormsTest : public edtest::FormsTest<DocumentController_Pad, DocumentController_Phone> {
protected:
    // The order matters: the base SetUp creates the window and picks `projectName`, the project
    // has to be saved under that name before a form opens it, and `host` needs the window to show
    // the navigation controller.
    void SetUp() override {
        EditorTest::SetUp();
        edtest::makeProject(projectName, {2000});
        below = std::make_shared<ui::ViewController>();
        // The tablet form shows this title on its own back button, which the screen test checks.
        below->navigationItem().setTitle("Projects");
        host(below);
    }
    // A stand-alone overlay with its view already loaded. The size is a request that the tablet
    // form adjusts: 320 wide becomes 480, and a height of 1100 becomes 768 when shown from a view
    // or from nothing, while 400 stays 400. From a bar button the default 600 becomes 1024.
    std::shared_ptr<ui::ViewController> screen(double popoverHeight = 600) {
        auto s = std::make_shared<ui::ViewController>();
        s->setContentSizeForViewInPopover({320, popoverHeight});
        s->view();
        return s;
    }

    // Kept so that the tests can tell by address that leaving the editor uncovered this very
    // screen.
    std::shared_ptr<ui::ViewController> below;
};

TEST_F(EditorFormsTest, EveryInterfaceNameBuildsTheEditorScreen) {
    struct Case {
        const char* name;
        bool isPad;
    };
    // The names with and without the 7 must give the same screen for a device kind. A case removes
    // its form before the next begins, since they share one project and one navigation controller.
    for (const Case& c : {Case{"DocumentController_Pad7", true}, Case{"DocumentController_Pad", true},
                          Case{"DocumentController_Phone7", false}, Case{"DocumentController_Phone", false}}) {
        SCOPED_TRACE(c.name);
        // The base pointer serves the checks common to both kinds, while `pad` or `phone` gives
        // access to the rest. It is a second owner, so it has to be reset along with them below.
        std::shared_ptr<DocumentController> form;
        if (c.isPad)
            form = pad = push<DocumentController_Pad>(c.name);
        else
            form = phone = push<DocumentController_Phone>(c.name);
        EXPECT_TRUE(ui::Interface::isRegistered(c.name));
        ASSERT_NE(form->table(), nullptr);
        ui::View& root = *form->view();
        EXPECT_TRUE(contains(root, form->table()));
        EXPECT_EQ(countSubviews<Timeline>(root), 1) << "time bar";
        EXPECT_EQ(countSubviews<GradientView>(root), 2) << "the overview bar and the transport strip";
        EXPECT_EQ(countSubviews<PeakMeter>(root), 2) << "mix meters";
        // SetUp saved a single track of 2000 frames; the second row is the one for adding a track.
        EXPECT_EQ(form->table()->numberOfRowsInSection(0), 2) << "one track and the add-track row";

        // The play button reaches the editor's transport.
        MagicPlayButton* play = c.isPad ? pad->playButton() : phone->playButton();
        ASSERT_NE(play, nullptr);
        EXPECT_EQ(play->frame().size.width, 32);
        EXPECT_EQ(play->frame().size.height, 29);
        EXPECT_EQ(play->accessibilityLabel(), "Play Pause");
        EXPECT_TRUE(play->target() != nullptr) << "the editor attached its actions";

        if (c.isPad) {
            ui::Toolbar* bar = pad->toolbar();
            ASSERT_NE(bar, nullptr);
            // Because the toolbar hangs on the navigation bar and not in the form's own view,
            // popping the form does not by itself take it away. The check after the pop covers
            // that removal.
            EXPECT_EQ(bar->superview(), &nav->navigationBar()) << "the toolbar lies over the navigation bar";
            EXPECT_TRUE(nav->navigationItem().leftBarButtonItem() == nullptr);
            EXPECT_TRUE(pad->navigationItem().hidesBackButton());
            EXPECT_EQ(pad->backButton()->title(), "Projects");
            EXPECT_EQ(pad->titleControl()->currentTitle(), projectName);
            EXPECT_EQ(pad->viewButton()->accessibilityLabel(), "View menu");
            // The play button sits inside a bar item as its custom view, so the items are searched
            // by the view they wrap.
            bool playOnBar = false;
            for (const auto& item : bar->items()) playOnBar |= item->customView().get() == play;
            EXPECT_TRUE(playOnBar);
        } else {
            // The phone form has no toolbar of its own: it places the play button and title
            // control in the standard navigation item.
            ui::NavigationItem& item = phone->navigationItem();
            ASSERT_NE(item.rightBarButtonItem(), nullptr);
            EXPECT_EQ(item.rightBarButtonItem()->customView().get(), play);
            EXPECT_EQ(item.titleView().get(), phone->titleControl());
            EXPECT_EQ(phone->titleControl()->currentTitle(), projectName);
            EXPECT_FALSE(phone->shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation::Portrait));
            EXPECT_TRUE(phone->shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation::LandscapeLeft));
        }
        // The form is still owned here after the pop, which lets the toolbar's superview be read
        // once the editor has left the stack.
        nav->popToRootViewControllerAnimated(false);
        fnd::RunLoop::main().advance(0.1);
        if (c.isPad) {
            EXPECT_EQ(pad->toolbar()->superview(), nullptr) << "the toolbar goes with the editor";
        }
        // Dropping all the owners and then running a second of virtual time lets deferred releases
        // finish before the next case opens the same project.
        pad.reset();
        phone.reset();
        form.reset();
        fnd::RunLoop::main().advance(1.0);
    }
}

TEST_F(EditorFormsTest, TabletTitleIsCappedAndUndoButtonsFollowTheUndoManager) {
    // The longer name needs a project of its own, as SetUp saved one under the short name. The 120
    // extra letters push the title past its maximum width, so the frame must equal the cap
    // exactly.
    projectName += std::string(120, 'W');
    edtest::makeProject(projectName, {1000});
    pad = push<DocumentController_Pad>("DocumentController_Pad7");
    EXPECT_EQ(pad->titleControl()->frame().width(), DocumentController_Pad::kMaxTitleWidth);

    EXPECT_FALSE(pad->undoButton()->isEnabled());
    NotifyingUndoManager& undo = pad->undoManager();
    int undone = 0;
    // The step registers itself again when run. Run by an undo, that registration becomes the
    // redo: before `undo()` there is one undo and no redo, afterwards no undo and one redo. It
    // captures locals by reference, so it must not be run once this test body has returned.
    std::function<void()> step = [&] {
        ++undone;
        undo.registerUndo(this, step);
    };
    undo.registerUndo(this, step);
    undo.setActionName("Gain");
    EXPECT_TRUE(pad->undoButton()->isEnabled()) << "the registered notification";
    EXPECT_FALSE(pad->redoButton()->isEnabled());
    undo.undo();
    EXPECT_EQ(undone, 1);
    EXPECT_FALSE(pad->undoButton()->isEnabled());
    EXPECT_TRUE(pad->redoButton()->isEnabled());

    // A bar of the editor's own (renaming, say) shows through where the toolbar was.
    auto done = ui::BarButtonItem::withSystemItem(ui::BarButtonSystemItem::Done);
    // The toolbar stays where it is and turns transparent, and the navigation item underneath
    // supplies the Done button. A null left item is accepted.
    pad->storeAndSetLeft(nullptr, "Rename", done);
    fnd::RunLoop::main().advance(0.5);
    EXPECT_EQ(pad->toolbar()->alpha(), 0);
    EXPECT_EQ(pad->navigationItem().rightBarButtonItem(), done);
    pad->restoreToolbar();
    fnd::RunLoop::main().advance(0.5);
    EXPECT_EQ(pad->toolbar()->alpha(), 1);

    // Redo was available until now, so its being off shows that disabling overrides the undo
    // manager's state.
    pad->disableToolbar();
    EXPECT_FALSE(pad->backButton()->isEnabled());
    EXPECT_FALSE(pad->redoButton()->isEnabled());
    EXPECT_FALSE(pad->titleControl()->isEnabled());
    // Enabling must not simply switch all the buttons on: undo has nothing to run and stays off,
    // while redo comes back because the step is still waiting there.
    pad->enableToolbar();
    EXPECT_TRUE(pad->backButton()->isEnabled());
    EXPECT_FALSE(pad->undoButton()->isEnabled()) << "enabling follows the undo manager again";
    EXPECT_TRUE(pad->redoButton()->isEnabled());
}

TEST_F(EditorFormsTest, TabletShowsOverlaysInOnePopoverAndAnnouncesEachClose) {
    pad = push<DocumentController_Pad>("DocumentController_Pad7");
    OverlayWatcher watcher;

    // From nothing: the middle of the top edge; at most 768 high, 480 wide.
    pad->presentOverlay(screen(1100), nullptr);
    ui::PopoverController* first = pad->popover();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isPopoverVisible());
    EXPECT_TRUE(pad->popoverActive());
    EXPECT_EQ(pad->popoverTarget(), DocumentController_Pad::kOverlay);
    // The screen asked for 320 by 1100, so both numbers come from the form's own limits.
    EXPECT_EQ(first->popoverContentSize().width, 480);
    EXPECT_EQ(first->popoverContentSize().height, 768);
    EXPECT_EQ(first->popoverArrowDirection(), ui::PopoverArrowDirectionUp);
    // The form wraps the screen in a navigation controller. That wrapper, not the screen passed
    // in, is the object the dismissal notification carries.
    EXPECT_NE(dynamic_cast<ui::NavigationController*>(first->contentViewController()), nullptr);

    // A second overlay replaces the first.
    pad->presentOverlay(screen(400), pad->titleControl());
    ui::PopoverController* second = pad->popover();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(second->popoverContentSize().height, 400);
    // Taken before the dismissal because `popover()` is null afterwards. It serves as an address
    // to compare, nothing more.
    const void* content = second->contentViewController();

    pad->dismissOverlay();
    // Two overlays have been shown by now but there is a single post, and it names the second one.
    // Replacing an overlay is therefore not announced; closing it is.
    EXPECT_EQ(watcher.posts, 1);
    EXPECT_EQ(watcher.last, content) << "the overlay's navigation controller";
    EXPECT_EQ(pad->popover(), nullptr);
    EXPECT_EQ(pad->popoverTarget(), DocumentController_Pad::kNothing);
    pad->dismissOverlay();
    EXPECT_EQ(watcher.posts, 1) << "nothing shown, nothing announced";

    // A tap outside closes it as the user's close: announced, and the target cleared.
    pad->presentOverlayFromBarButton(screen(), *pad->actionButton());
    ASSERT_NE(pad->popover(), nullptr);
    EXPECT_EQ(pad->popover()->popoverContentSize().height, 1024);
    content = pad->popover()->contentViewController();
    // Takes the path of a tap outside, where the popover closes first and the form has to learn of
    // it, unlike `dismissOverlay`, which starts in the form.
    pad->popover()->dismissByUser();
    EXPECT_EQ(watcher.posts, 2);
    EXPECT_EQ(watcher.last, content);
    EXPECT_EQ(pad->popover(), nullptr);
    EXPECT_EQ(pad->popoverTarget(), DocumentController_Pad::kNothing);

    // Turning the tablet closes what is shown, and leaves no stale target behind.
    pad->presentOverlay(screen(), nullptr);
    // Holds the popover past the moment the form lets go of it, so its visibility can still be
    // asked.
    auto shown = pad->popover()->shared_from_this();
    pad->didRotateFromInterfaceOrientation(ui::InterfaceOrientation::Portrait);
    EXPECT_FALSE(shown->isPopoverVisible());
    EXPECT_EQ(pad->popover(), nullptr);
    EXPECT_EQ(pad->popoverTarget(), DocumentController_Pad::kNothing);
}

TEST_F(EditorFormsTest, TabletSaveAndExitClosesThePopoverSavesAndFadesBack) {
    pad = push<DocumentController_Pad>("DocumentController_Pad7");
    pad->presentOverlay(screen(), nullptr);
    auto shown = pad->popover()->shared_from_this();
    // Marks unsaved work, so that the cleared flag after leaving shows that a save took place.
    pad->document()->setModified(true);
    std::weak_ptr<DocumentController_Pad> weak = pad;
    // A bare pointer is enough while `pad` is held; it is not used after the reset below.
    ui::Toolbar* bar = pad->toolbar();

    // Establishes that no cover was there beforehand, so the one found next comes from
    // `saveAndExit`.
    ASSERT_FALSE(fading(nav->view()->layer()));
    pad->saveAndExit();
    EXPECT_TRUE(fading(nav->view()->layer())) << "the stack fades over to the screen below";
    EXPECT_FALSE(shown->isPopoverVisible());
    EXPECT_EQ(nav->topViewController(), below.get()) << "popped without animation";
    // The navigation controller itself has already finished its pop; what is still visible is the
    // separate fade cover, which is gone after the second of virtual time below.
    EXPECT_FALSE(nav->isTransitioning());
    EXPECT_EQ(bar->superview(), nullptr);
    EXPECT_FALSE(pad->document()->modified()) << "saved as it left";
    pad.reset();
    // Deferred work may still own the editor right after the reset, so the weak pointer is checked
    // once the clock has moved on.
    fnd::RunLoop::main().advance(1.0);
    EXPECT_TRUE(weak.expired()) << "nothing keeps the editor once it has left";
    EXPECT_FALSE(fading(nav->view()->layer()));
}

TEST_F(EditorFormsTest, PhoneShowsOverlaysModallyWithCancel) {
    phone = push<DocumentController_Phone>("DocumentController_Phone7");
    OverlayWatcher watcher;
    auto s = screen();
    phone->presentOverlay(s, nullptr);
    // Lets the modal presentation finish before its controller is inspected.
    fnd::RunLoop::main().advance(1.0);
    auto* modal = dynamic_cast<ui::NavigationController*>(nav->presentedViewController());
    ASSERT_NE(modal, nullptr);
    EXPECT_EQ(modal, phone->overlay());
    EXPECT_EQ(modal->topViewController(), s.get());
    EXPECT_EQ(modal->navigationBar().barStyle(), ui::BarStyle::Black);
    EXPECT_EQ(modal->navigationBar().tintColor(), ui::Color(0.875, 0.933, 1.0, 1.0));
    // Cancel is placed on the navigation item of the screen that was passed in, which the modal
    // navigation bar then shows.
    ui::BarButtonItemPtr cancel = s->navigationItem().leftBarButtonItem();
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->systemItem(), ui::BarButtonSystemItem::Cancel);

    // Sends the button's action as a tap would; a false result would mean that no target took it.
    EXPECT_TRUE(cancel->sendAction());
    fnd::RunLoop::main().advance(1.0);
    EXPECT_EQ(watcher.posts, 1);
    EXPECT_EQ(watcher.last, modal);
    EXPECT_EQ(nav->presentedViewController(), nullptr);
    EXPECT_EQ(phone->overlay(), nullptr);
    phone->dismissOverlay();
    EXPECT_EQ(watcher.posts, 1) << "nothing shown, nothing announced";

    // The export screen: a plain bar.
    phone->presentExportController(screen());
    // The export screen goes through the same `overlay()` and is announced on closing like the
    // others, which brings the count to two. What differs is the bar style.
    fnd::RunLoop::main().advance(1.0);
    ASSERT_NE(phone->overlay(), nullptr);
    EXPECT_EQ(phone->overlay()->navigationBar().barStyle(), ui::BarStyle::Default);
    phone->dismissOverlay();
    fnd::RunLoop::main().advance(1.0);
    EXPECT_EQ(watcher.posts, 2);
}

TEST_F(EditorFormsTest, PhoneStoresItsBarItemsAndPopsBackAnimated) {
    phone = push<DocumentController_Phone>("DocumentController_Phone7");
    ui::NavigationItem& item = phone->navigationItem();
    // Remembered before anything is stored, to prove later that the same item object comes back.
    const ui::BarButtonItemPtr play = item.rightBarButtonItem();
    auto done = ui::BarButtonItem::withSystemItem(ui::BarButtonSystemItem::Done);
    auto cancel = ui::BarButtonItem::withSystemItem(ui::BarButtonSystemItem::Cancel);
    // Storing twice in a row is deliberate. If the second call saved what it found on the bar,
    // Cancel and Done would replace the play button and title control as the items to restore.
    phone->storeAndSetLeft(cancel, "Rename", done);
    phone->storeAndSetLeft(cancel, "Rename", done);
    EXPECT_EQ(item.leftBarButtonItem(), cancel);
    EXPECT_EQ(item.rightBarButtonItem(), done);
    EXPECT_EQ(item.titleView(), nullptr);
    EXPECT_EQ(item.title(), "Rename");
    phone->disableToolbar();
    // Disabling reaches the item now on the bar as well as the title control, which is off the bar
    // at this point.
    EXPECT_FALSE(cancel->isEnabled());
    EXPECT_FALSE(phone->titleControl()->isEnabled());
    phone->enableToolbar();
    phone->restoreToolbar();
    EXPECT_EQ(item.leftBarButtonItem(), nullptr);
    EXPECT_EQ(item.rightBarButtonItem(), play) << "a second store keeps the editor's own items";
    EXPECT_EQ(item.titleView().get(), phone->titleControl());

    phone->saveAndExit();
    // The phone leaves with the navigation controller's own animated pop, so a transition is
    // running and no fade cover exists. The tablet does the reverse.
    EXPECT_TRUE(nav->isTransitioning()) << "the pop slides";
    EXPECT_FALSE(fading(nav->view()->layer()));
    fnd::RunLoop::main().advance(1.0);
    EXPECT_EQ(nav->topViewController(), below.get());
}

TEST_F(EditorFormsTest, RefusedMicrophoneShowsTheBlockedAlertAndNoRecordingScreen) {
    // The application name appears twice in the alert text, so a fixed one is supplied. The source
    // is shared by the whole program and is put back to null at the end.
    setEditorApplicationNameSource([] { return std::string("Velmora"); });
    for (bool isPad : {true, false}) {
        SCOPED_TRACE(isPad ? "tablet" : "phone");
        // Permission has to be refused before `recordNewTrack` is called, since that call decides
        // between the alert and the recording screen.
        aud::AudioSessionTestHooks::setRecordPermission(false);
        std::shared_ptr<DocumentController> form;
        if (isPad)
            form = pad = push<DocumentController_Pad>("DocumentController_Pad7");
        else
            form = phone = push<DocumentController_Phone>("DocumentController_Phone7");
        form->recordNewTrack(form->view());
        fnd::RunLoop::main().advance(0.5);
        auto alerts = ui::AlertView::visibleAlerts();
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0]->title(), "Microphone Blocked");
        EXPECT_EQ(alerts[0]->message(),
                  "Velmora isn't allowed to use the microphone on your " + ui::Device::current().model() +
                      ". If you'd like to record, open the system Settings, go to the Privacy section, select "
                      "Microphone, and turn on the switch next to Velmora.");
        EXPECT_EQ(alerts[0]->buttonTitleAtIndex(alerts[0]->cancelButtonIndex()), "OK");
        EXPECT_EQ(nav->presentedViewController(), nullptr);
        if (isPad) {
            EXPECT_EQ(pad->popover(), nullptr);
            EXPECT_EQ(pad->recordingScreen(), nullptr);
        } else {
            EXPECT_EQ(phone->recordingScreen(), nullptr);
        }
        // The alert must be gone before the second pass, which again expects exactly one visible.
        alerts[0]->dismissWithClickedButtonIndex(alerts[0]->cancelButtonIndex(), false);
        nav->popToRootViewControllerAnimated(false);
        pad.reset();
        phone.reset();
        form.reset();
        fnd::RunLoop::main().advance(1.0);
    }
    setEditorApplicationNameSource(nullptr);
}

TEST_F(EditorFormsTest, TabletRecordsInAPopoverThatATapOutsideCloses) {
    aud::AudioSessionTestHooks::setRecordPermission(true);
    pad = push<DocumentController_Pad>("DocumentController_Pad7");
    pad->recordNewTrack(pad->titleControl());
    fnd::RunLoop::main().advance(0.5);
    ASSERT_NE(pad->popover(), nullptr);
    ASSERT_NE(pad->recordingScreen(), nullptr);
    // Recording has a popover target of its own, apart from that of ordinary overlays, and its
    // popover keeps a width of 320 where those are widened to 480.
    EXPECT_EQ(pad->popoverTarget(), DocumentController_Pad::kRecording);
    EXPECT_EQ(pad->popover()->popoverContentSize().width, 320);
    EXPECT_EQ(pad->popover()->popoverContentSize().height, 320);
    EXPECT_EQ(pad->recordingScreen()->delegate(), pad.get());
    // Holds no ownership, so its expiry at the end shows that closing the popover released the
    // recording screen as well as hiding it.
    std::weak_ptr<ui::ViewController> screen = pad->recordingScreen()->shared_from_this();

    pad->popover()->dismissByUser();
    fnd::RunLoop::main().advance(0.5);
    EXPECT_EQ(pad->popover(), nullptr);
    EXPECT_EQ(pad->recordingScreen(), nullptr);
    EXPECT_EQ(pad->popoverTarget(), DocumentController_Pad::kNothing);
    // The one track is the one SetUp saved.
    EXPECT_EQ(pad->document()->trackCount(), 1u) << "nothing was recorded, nothing added";
    EXPECT_TRUE(screen.expired());
}

TEST_F(EditorFormsTest, PhoneRecordsModallyAndCancelDiscards) {
    aud::AudioSessionTestHooks::setRecordPermission(true);
    phone = push<DocumentController_Phone>("DocumentController_Phone7");
    // The phone presents recording as a modal screen, so it needs no sender to point at.
    phone->recordNewTrack(nullptr);
    fnd::RunLoop::main().advance(1.0);
    // A bare pointer to a screen the form owns; it must not be used after Cancel has been sent.
    NewRecordingController* recorder = phone->recordingScreen();
    ASSERT_NE(recorder, nullptr);
    auto* modal = dynamic_cast<ui::NavigationController*>(nav->presentedViewController());
    ASSERT_NE(modal, nullptr);
    EXPECT_EQ(modal->topViewController(), recorder);
    ui::BarButtonItemPtr cancel = recorder->navigationItem().leftBarButtonItem();
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->systemItem(), ui::BarButtonSystemItem::Cancel);

    EXPECT_TRUE(cancel->sendAction());
    fnd::RunLoop::main().advance(1.0);
    EXPECT_EQ(nav->presentedViewController(), nullptr);
    EXPECT_EQ(phone->recordingScreen(), nullptr);
    EXPECT_EQ(phone->document()->trackCount(), 1u);
}

TEST_F(EditorFormsTest, FilterBrowserOpensAndTheSameControlClosesIt) {
    auto form = push<BrowsingForm<DocumentController_Pad>>("DocumentController_Pad7");
    // Both pointers own the same form: `form` reaches `modes`, and `pad` lets TearDown release it.
    pad = form;
    // A sender without width, as a selection edge gives: taken as 44 wide about its place.
    auto edge = ui::View::make(ui::Rect{300, 200, 0, 40});
    // The sender has to belong to the form's view tree, since the popover is placed from its
    // position there.
    pad->view()->addSubview(edge);
    pad->showFilters(2, edge.get());
    ASSERT_NE(pad->popover(), nullptr);
    EXPECT_EQ(form->modes, std::vector<std::int32_t>{2});
    EXPECT_EQ(pad->popoverTarget(), DocumentController_Pad::kFilterBrowser);
    EXPECT_EQ(pad->popover()->popoverContentSize().width, 480);
    EXPECT_EQ(pad->popover()->popoverContentSize().height, 1024);
    // Touches on passthrough views reach them while the popover is open. That is how the control
    // that opened the browser can also be tapped to close it.
    std::vector<ui::ViewPtr> through = pad->popover()->passthroughViews();
    auto passes = [&](const ui::View* v) {
        return std::find_if(through.begin(), through.end(), [v](const ui::ViewPtr& p) { return p.get() == v; }) !=
               through.end();
    };
    EXPECT_TRUE(passes(edge.get()));
    EXPECT_TRUE(passes(pad->playButton())) << "playing the preview stays possible";
    auto shown = pad->popover()->shared_from_this();

    pad->showFilters(2, edge.get());
    EXPECT_FALSE(shown->isPopoverVisible()) << "a second tap closes the browser";
    EXPECT_EQ(pad->popover(), nullptr);
    EXPECT_EQ(pad->popoverTarget(), DocumentController_Pad::kNothing);
    // Still the single entry from the first call: the second tap closed the browser without
    // building another.
    EXPECT_EQ(form->modes.size(), 1u);

    // Opening again after the toggle shows that no state was left behind that would make this call
    // count as another closing tap.
    pad->showFilters(1, edge.get());
    ASSERT_NE(pad->popover(), nullptr);
    pad->popover()->dismissByUser();
    EXPECT_EQ(pad->popover(), nullptr);
    EXPECT_EQ(pad->popoverTarget(), DocumentController_Pad::kNothing);
}

TEST_F(EditorFormsTest, TabletViewButtonTogglesItsPopover) {
    pad = push<BrowsingForm<DocumentController_Pad>>("DocumentController_Pad7");
    OverlayWatcher watcher;
    ASSERT_TRUE(pad->viewButton()->sendAction());
    ASSERT_NE(pad->popover(), nullptr);
    EXPECT_TRUE(pad->popover()->isPopoverVisible());
    // Here the size comes from the settings screen's own view, 300 by 420, without the widening to
    // 480 that overlays get.
    EXPECT_EQ(pad->popover()->popoverContentSize().width, 300);
    EXPECT_EQ(pad->popover()->popoverContentSize().height, 420);
    ASSERT_TRUE(pad->viewButton()->sendAction());
    EXPECT_EQ(pad->popover(), nullptr) << "a second tap closes it and opens nothing";
    EXPECT_EQ(watcher.posts, 1);

    // Another overlay shown: the view button replaces it.
    pad->presentOverlay(screen(), nullptr);
    // A popover being open is not enough for the button to act as a close: it must be the button's
    // own. With another overlay up, the settings take its place, recognised by their height of
    // 420.
    ASSERT_TRUE(pad->viewButton()->sendAction());
    ASSERT_NE(pad->popover(), nullptr);
    EXPECT_EQ(pad->popover()->popoverContentSize().height, 420);
}

TEST_F(EditorFormsTest, PhoneFilterBrowserIsModalWithCancel) {
    auto form = push<BrowsingForm<DocumentController_Phone>>("DocumentController_Phone7");
    phone = form;
    phone->showFilters(0, nullptr);
    fnd::RunLoop::main().advance(1.0);
    // The flag has to follow the modal screen, set while the browser is up and cleared again once
    // Cancel has dismissed it.
    EXPECT_TRUE(phone->filtering());
    auto* modal = dynamic_cast<ui::NavigationController*>(nav->presentedViewController());
    ASSERT_NE(modal, nullptr);
    EXPECT_EQ(modal->navigationBar().barStyle(), ui::BarStyle::Black);
    // The browser is a plain controller with no buttons of its own, so the Cancel found here was
    // added by the form.
    ui::BarButtonItemPtr cancel = modal->topViewController()->navigationItem().leftBarButtonItem();
    ASSERT_NE(cancel, nullptr);
    EXPECT_TRUE(cancel->sendAction());
    fnd::RunLoop::main().advance(1.0);
    EXPECT_FALSE(phone->filtering());
    EXPECT_EQ(nav->presentedViewController(), nullptr);
}

} // namespace
