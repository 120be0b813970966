// The editor's chrome: the command sheet and the sheet dispatcher, renaming the project in place,
// the free-space banner, tucking the sidebar, the time bar, vertical zoom, the transient text and
// the view settings.

#include "EditorFixtures.h"

#include "display/GradientView.h"
#include "display/ProgressMonitorView.h"
#include "display/RoundRectView.h"
#include "display/TimeBar.h"
#include "editor/DocumentController_Pad.h"
#include "editor/DocumentController_Phone.h"
#include "editor/ViewSettingsController.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Device.h"
#include "platform/ui/alerts/ActionSheet.h"
#include "platform/ui/controllers/BarButtonItem.h"
#include "platform/ui/controllers/NavigationController.h"
#include "platform/ui/controllers/PopoverController.h"

#include "display/InPlaceTextEditor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace {

// Checks the editor's chrome on the tablet and phone forms by pressing its buttons or calling its
// handlers, then reading views, frames and saved settings. The fixture clears the view settings,
// makes a two-track project and puts a plain controller at the root; a test then opens the form it
// needs. Animations and queued work run on the main run loop, so tests advance it before reading a
// settled state. The settings in the user defaults are shared state: commands write them, and the
// command sheet and view settings take their wording and switches from them.
constexpr double kMiB = 1024.0 * 1024.0;

/** The forms with the fields the chrome moves open to the tests. */
class ChromePad : public DocumentController_Pad {
public:
    using DocumentController_Pad::DocumentController_Pad;
    using DocumentController::overviewBar_;
    using DocumentController::timeBarSide_;
};
// The two fields hold what a sheet's button will act on, so a test can set them directly instead
// of going through the menus that fill them.
class ChromePhone : public DocumentController_Phone {
public:
    using DocumentController_Phone::DocumentController_Phone;
    using DocumentController::targetWaveView_;
    using DocumentController::pendingItem_;
};

// Returns the titles in button order, leaving out Cancel by its index and not by its text.
std::vector<std::string> titlesOf(const ui::ActionSheet& sheet) {
    std::vector<std::string> titles;
    for (int i = 0; i < sheet.numberOfButtons(); ++i)
        if (i != sheet.cancelButtonIndex()) titles.push_back(sheet.buttonTitleAtIndex(i));
    return titles;
}

/** Application services with a help screen of their own. */
class HelpServices : public EditorServices {
public:
    std::shared_ptr<ui::ViewController> makeHelpScreen() override {
        // The test keeps only a weak reference, so it can reach the help screen without keeping it
        // alive itself.
        auto help = std::make_shared<ui::ViewController>();
        made = help;
        return help;
    }
    std::weak_ptr<ui::ViewController> made;
};

// Searches depth first, looking at a subview before that subview's own children. The root itself
// is not considered, and the result is null when nothing matches. The pointer is borrowed from the
// view tree and is good only while the view stays alive.
template <class T>
T* firstSubview(const ui::View& root) {
    for (const auto& s : root.subviews()) {
        if (auto* t = dynamic_cast<T*>(s.get())) return t;
        if (auto* t = firstSubview<T>(*s)) return t;
    }
    return nullptr;
}

class ChromeTest : public edtest::FormsTest<ChromePad, ChromePhone> {
protected:
    void SetUp() override {
        EditorTest::SetUp();
        auto& d = fnd::UserDefaults::standardUserDefaults();
        // These settings outlive a single test, so they are cleared to give each test the same
        // start.
        for (const char* key : {"timebar.visible", "sidebar.tucked", "zoom.vertical"}) d.removeObjectForKey(key);
        edtest::makeProject(projectName, {3000, 2000});
        // With a plain controller at the root, a test can pop the editor off the stack and watch
        // it go.
        host(std::make_shared<ui::ViewController>());
    }
    // The probe is static and one test installs a lambda that refers to its own local variable, so
    // it must be cleared once that test is over.
    void TearDown() override {
        DocumentController::setFreeSpaceProbe({});
        FormsTest::TearDown();
    }
    // The idiom is set before the push, so the form is created and loaded as on a tablet.
    std::shared_ptr<ChromePad> openPad() {
        ui::Device::current().setIdiom(ui::UserInterfaceIdiom::Pad);
        return pad = push<ChromePad>("DocumentController_Pad7");
    }
    std::shared_ptr<ChromePhone> openPhone() {
        ui::Device::current().setIdiom(ui::UserInterfaceIdiom::Phone);
        return phone = push<ChromePhone>("DocumentController_Phone7");
    }
    // The tablet form wins over the phone, and the phone over the plain editor. A test that opens
    // both must reset the first, or cell() would still look in the tablet's table.
    DocumentController* form() const {
        if (pad) return pad.get();
        if (phone) return phone.get();
        return editor.get();
    }
    WaveCell* cell(std::int32_t i) const { return form()->waveCellAtRow(i); }
    static void tap(ui::Control& c) { c.sendActionsForControlEvents(ui::ControlEventTouchUpInside); }
    static bool setting(const char* key) { return fnd::UserDefaults::standardUserDefaults().boolForKey(key); }
};

// ---------------------------------------------------------------------------------------------
// The command sheet

TEST_F(ChromeTest, CommandSheetListsTheDevicesCommandsAndASecondTapOnlyClosesIt) {
    // The tablet: the action button.
    openPad();
    ASSERT_TRUE(pad->actionButton()->sendAction());
    ui::ActionSheet* first = pad->commandSheet();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->tag(), DocumentController::kCommandSheetTag);
    EXPECT_EQ(titlesOf(*first),
              (std::vector<std::string>{"Rename Project", "Mix Down Tracks", "Quick Export", "Help"}));
    // The sheet is held so that its visibility can still be read after the form has let it go.
    std::shared_ptr<ui::View> keep = first->shared_from_this();
    pad->actionButton()->sendAction();
    fnd::RunLoop::main().advance(1.0);
    EXPECT_FALSE(first->isVisible());
    EXPECT_EQ(pad->commandSheet(), nullptr) << "the second tap opened no new sheet";
    nav->popToRootViewControllerAnimated(false);
    fnd::RunLoop::main().advance(1.0);
    // Without this, form() would keep returning the tablet's editor after the phone's is opened.
    pad.reset();

    // The phone: the title button, with buttons that follow the view settings.
    struct Case {
        bool tucked, timebar, zoom;
        std::vector<std::string> variable;
    };
    // The titles name what a tap would do, the opposite of the present state: a tucked sidebar
    // offers "Show Side Bar".
    const Case cases[] = {
        {false, false, false, {"Hide Side Bar", "Show Time Bar", "Zoom Vertically & Show Volume"}},
        {true, true, true, {"Show Side Bar", "Hide Time Bar", "Unzoom Vertically"}},
    };
    openPhone();
    auto* title = dynamic_cast<ui::Control*>(phone->titleControl());
    ASSERT_NE(title, nullptr);
    for (const Case& c : cases) {
        auto& d = fnd::UserDefaults::standardUserDefaults();
        // The settings are written before the tap because the sheet opened by it must show them.
        // The second round checks that the wording is worked out anew at each opening.
        d.setBool(c.tucked, "sidebar.tucked");
        d.setBool(c.timebar, "timebar.visible");
        d.setBool(c.zoom, "zoom.vertical");
        tap(*title);
        ui::ActionSheet* sheet = phone->commandSheet();
        ASSERT_NE(sheet, nullptr);
        std::vector<std::string> expected{"Rename Project", "Mix Down Tracks", "Quick Export"};
        expected.insert(expected.end(), c.variable.begin(), c.variable.end());
        // This makes eight commands, with vertical zoom at index 5 and Help at index 7; other
        // tests send those indices directly.
        expected.insert(expected.end(), {"Zoom Out", "Help"});
        EXPECT_EQ(titlesOf(*sheet), expected);
        keep = sheet->shared_from_this();
        tap(*title);
        fnd::RunLoop::main().advance(1.0);
        EXPECT_FALSE(sheet->isVisible());
        EXPECT_EQ(phone->commandSheet(), nullptr) << "the title's second tap only closes";
    }
}

TEST_F(ChromeTest, ASheetStillClosingWhenItsEditorGoesReportsToNoOne) {
    openPad();
    pad->actionButton()->sendAction();
    ASSERT_NE(pad->commandSheet(), nullptr);
    // A strong reference keeps the sheet alive past its editor, which is the situation under test.
    std::shared_ptr<ui::ActionSheet> sheet =
        std::static_pointer_cast<ui::ActionSheet>(pad->commandSheet()->shared_from_this());
    pad->actionButton()->sendAction(); // its popover now fades out
    std::weak_ptr<DocumentController> weak = pad;
    nav->popToRootViewControllerAnimated(false);
    pad.reset();
    // Long enough for the popped editor to be released, but far shorter than the second given
    // below for the fade to finish. The weak pointer proves that the editor is really gone.
    fnd::RunLoop::main().advance(0.01);
    ASSERT_TRUE(weak.expired());
    // The sheet's delegate was the editor, so it must be cleared before the rest of the fade runs.
    EXPECT_EQ(sheet->delegate(), nullptr);
    fnd::RunLoop::main().advance(1.0);
    EXPECT_FALSE(sheet->isVisible());
}

TEST_F(ChromeTest, SheetDispatcherRoutesByTagAndCancelDoesNothingButForTheCloudSheet) {
    openPhone();
    ui::View* root = phone->view();
    // Builds a sheet with the phone as its delegate and shows it, so that dismissing it goes
    // through the real dispatcher. The tag alone tells the dispatcher which kind of sheet it is.
    auto sheetTagged = [&](std::uint32_t tag, std::vector<std::string> buttons) {
        auto sheet = ui::ActionSheet::make("", phone.get(), "Cancel", "Delete", std::move(buttons));
        sheet->setTag(tag);
        sheet->showInView(root);
        return sheet;
    };
    // Read before the zoom, as the measure for the doubled height below.
    const std::int32_t rowHeight = phone->defaultRowHeight();

    // 'cmnd': Cancel does nothing; the sixth command (the phone's vertical zoom) zooms.
    auto cmnd = sheetTagged(DocumentController::kCommandSheetTag, {"a", "b", "c", "d", "e", "f"});
    cmnd->dismissWithClickedButtonIndex(cmnd->cancelButtonIndex(), false);
    EXPECT_FALSE(setting("zoom.vertical"));
    cmnd = sheetTagged(DocumentController::kCommandSheetTag, {"a", "b", "c", "d", "e"});
    // Dispatch goes by index and not by title: counting from 0, index 5 is the sixth command,
    // where the phone's own sheet has vertical zoom.
    cmnd->dismissWithClickedButtonIndex(5, false);
    EXPECT_TRUE(setting("zoom.vertical"));
    EXPECT_EQ(phone->table()->rowHeight(), 2.0 * rowHeight);

    // 'gear': Cancel leaves the track; the destructive button deletes it.
    ASSERT_NE(cell(0), nullptr);
    phone->targetWaveView_ = cell(0)->waveView().get();
    auto gear = sheetTagged(DocumentController::kTrackNameTag, {});
    gear->dismissWithClickedButtonIndex(gear->cancelButtonIndex(), false);
    EXPECT_EQ(phone->document()->trackCount(), 2u);
    // The target is set again so that this case doesn't depend on whether Cancel kept it. Index 0
    // is the destructive button, and the count falls from 2 to 1.
    phone->targetWaveView_ = cell(0)->waveView().get();
    gear = sheetTagged(DocumentController::kTrackNameTag, {});
    gear->dismissWithClickedButtonIndex(0, false);
    EXPECT_EQ(phone->document()->trackCount(), 1u);

    // 'dbox' hears even Cancel: the remembered remote item is let go.
    phone->pendingItem_ = fnd::Value::dictionary({{"path", "/a.wav"}});
    auto dbox = sheetTagged(DocumentController::kDropboxSheetTag, {"Use existing file"});
    dbox->dismissWithClickedButtonIndex(dbox->cancelButtonIndex(), false);
    EXPECT_TRUE(phone->pendingItem_.isNull());
}

// ---------------------------------------------------------------------------------------------
// Renaming the project in place

TEST_F(ChromeTest, ProjectTitleRefusesIllegalCharactersAndAnUnusableName) {
    // A second project on disk supplies the name that is already in use.
    edtest::makeProject(projectName + " Taken", {100});
    openPad();
    auto* title = dynamic_cast<ui::Control*>(pad->titleControl());
    ASSERT_NE(title, nullptr);
    tap(*title);
    InPlaceTextEditor* ed = pad->titleEditor();
    ASSERT_NE(ed, nullptr);
    EXPECT_EQ(ed->tag(), DocumentController::kProjectTitleTag);
    EXPECT_EQ(ed->text(), projectName);

    // A tilde or a space first, and a slash anywhere, never reach the title.
    ed->setSelectedRange({0, 0});
    // insertText() returns false when the text is refused, and the title stays as it was.
    EXPECT_FALSE(ed->insertText("~"));
    EXPECT_FALSE(ed->insertText(" x"));
    ed->setSelectedRange({3, 0});
    EXPECT_FALSE(ed->insertText("a/b"));
    EXPECT_EQ(ed->text(), projectName);
    // The same tilde that was refused at position 0 is accepted at position 3, so only its place
    // at the front is illegal.
    EXPECT_TRUE(ed->insertText("~"));
    EXPECT_EQ(ed->text(), projectName.substr(0, 3) + "~" + projectName.substr(3));

    // Cleared: the message, and Return does nothing.
    ed->selectAll();
    EXPECT_TRUE(ed->deleteBackward());
    EXPECT_EQ(ed->text(), "");
    EXPECT_EQ(ed->message(), "Your project must have a name.");
    // The handler returns false here, and also for a Return that is accepted, as the track-name
    // test shows. Whether the name was taken must therefore be read from isDismissed().
    EXPECT_FALSE(pad->textFieldShouldReturn(*ed));
    EXPECT_FALSE(ed->isDismissed());
    EXPECT_EQ(pad->document()->name(), projectName);

    // A name in use is said so; one trailing space may stand while typing.
    EXPECT_TRUE(ed->insertText(projectName + " Taken"));
    EXPECT_EQ(ed->message(), "This name is already in use.");
    // Return is refused for a name in use as well: the editor stays open for another try.
    pad->textFieldShouldReturn(*ed);
    EXPECT_FALSE(ed->isDismissed());
    ed->selectAll();
    EXPECT_TRUE(ed->insertText(projectName + " New "));
    EXPECT_EQ(ed->text(), projectName + " New ");
    EXPECT_EQ(ed->message(), "");

    // Return renames the project (the legal form) and the title shows it.
    pad->textFieldShouldReturn(*ed);
    // The trailing space is dropped on Return, so a typed "New " is stored and shown as "New".
    EXPECT_TRUE(ed->isDismissed());
    EXPECT_EQ(pad->document()->name(), projectName + " New");
    EXPECT_EQ(pad->titleControl()->currentTitle(), projectName + " New");
    // Keeps the fixture's name in step with the project, which now exists under the new one.
    projectName += " New";
}

TEST_F(ChromeTest, TrackNameMessageAsksForAName) {
    openPad();
    auto label = std::make_shared<ui::Label>(ui::Rect{10, 10, 100, 20});
    label->setText("Bass");
    pad->view()->addSubview(label);
    auto ed = InPlaceTextEditor::editorWithTarget(label, *pad);
    // The text is set from code, and the rename handler is then called directly; it sets the
    // message for an empty name and clears it for a usable one.
    ed->setText("");
    pad->inplaceRenamedTrack(*ed);
    EXPECT_EQ(ed->message(), "Tracks must have a name.");
    ed->setText("Drums");
    pad->inplaceRenamedTrack(*ed);
    EXPECT_EQ(ed->message(), "");
    // The tag tells the shared Return handler that this is a track name and not the project title.
    ed->setTag(DocumentController::kTrackNameTag);
    EXPECT_FALSE(pad->textFieldShouldReturn(*ed));
    EXPECT_EQ(label->text(), "Drums") << "the track-name editor confirms on Return";
}

// ---------------------------------------------------------------------------------------------
// The banner

TEST_F(ChromeTest, FreeSpaceBannerUnder300MebibytesAndLeavesAtOrAbove) {
    struct Case {
        double width, mebibytes;
        const char* message; // null: no banner
    };
    const Case cases[] = {
        {480, 299.9, "Your computer has under 300 MB of space left!"},
        {1024, 12.4, "Your computer has under 12 MB of space left! Free some up before continuing."},
        {480, 300.0, nullptr},
    };
    auto editor = open();
    double free = 0;
    // The probe captures the variable by reference, so each round of the loop changes the reading
    // without installing a new probe.
    DocumentController::setFreeSpaceProbe([&free] { return std::optional<double>(free); });
    // Looks the banner up afresh at each call, because a pointer kept from an earlier round might
    // refer to a banner that has left.
    auto banner = [&] { return dynamic_cast<MyTaggedToolbar*>(editor->view()->viewWithTag(DocumentController::kWarningTag)); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mebibytes);
        ui::Rect f = editor->view()->frame();
        f.size.width = c.width;
        // The width must be in place before the check, since the message is chosen by it.
        editor->view()->setFrame(f);
        free = c.mebibytes * kMiB;
        editor->checkFreeSpace();
        fnd::RunLoop::main().advance(1.0);
        if (!c.message) {
            EXPECT_EQ(banner(), nullptr) << "the shown banner left";
            continue;
        }
        ASSERT_NE(banner(), nullptr);
        EXPECT_EQ(banner()->key(), "space");
        EXPECT_EQ(banner()->frame().origin.y, 0);
        auto* label = dynamic_cast<ui::Label*>(banner()->viewWithTag(DocumentController::kWarningMessageTag));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), c.message);
    }
}

TEST_F(ChromeTest, AnotherWarningWaitsForTheShownBannerToLeave) {
    auto editor = open();
    // Collects all the banners among the direct subviews, where a lookup by tag would return just
    // one and hide a duplicate.
    auto banners = [&] {
        std::vector<MyTaggedToolbar*> found;
        for (const auto& s : editor->view()->subviews())
            if (auto* b = dynamic_cast<MyTaggedToolbar*>(s.get()); b && b->tag() == DocumentController::kWarningTag)
                found.push_back(b);
        return found;
    };
    editor->asyncWarning("First", "one");
    // The key, not the text, decides whether a warning is the same one. Two warnings with key
    // "one" share a banner that shows the later text.
    editor->asyncWarning("First again", "one");
    fnd::RunLoop::main().advance(1.0);
    ASSERT_EQ(banners().size(), 1u);
    auto* label = dynamic_cast<ui::Label*>(banners()[0]->viewWithTag(DocumentController::kWarningMessageTag));
    EXPECT_EQ(label->text(), "First again") << "the same key only changes the text";

    editor->asyncWarning("Second", "two");
    // One second is enough for the first banner to leave but not for the second to appear, so at
    // this point there is none. Two more seconds bring the second.
    fnd::RunLoop::main().advance(1.0);
    EXPECT_TRUE(banners().empty()) << "the first has gone, the second not yet come";
    fnd::RunLoop::main().advance(2.0);
    ASSERT_EQ(banners().size(), 1u);
    EXPECT_EQ(banners()[0]->key(), "two");
    // Okay sends it away.
    ASSERT_EQ(banners()[0]->items().size(), 2u);
    EXPECT_EQ(banners()[0]->items()[1]->title(), "Okay");
    banners()[0]->items()[1]->sendAction();
    fnd::RunLoop::main().advance(1.0);
    EXPECT_TRUE(banners().empty());
}

// ---------------------------------------------------------------------------------------------
// The sidebar and the time bar

TEST_F(ChromeTest, TuckingTwiceReturnsEveryControlTheTimeBarSideAndTimeline) {
    openPad();
    ASSERT_NE(cell(0), nullptr);
    const std::vector<std::int64_t> tags{rowtag::gear, rowtag::type, rowtag::timg, rowtag::mute, rowtag::labl,
                                         rowtag::gutr, rowtag::grad, rowtag::dial, rowtag::peak, rowtag::wave};
    // Maps each tag to its view's frame in the given row. A tag without a view is left out, so the
    // size check below matters: otherwise a control missing both before and after would compare as
    // equal.
    auto frames = [&](WaveCell& cell) {
        std::map<std::int64_t, ui::Rect> m;
        for (std::int64_t t : tags)
            if (ui::View* v = cell.contentView()->viewWithTag(t)) m[t] = v->frame();
        return m;
    };
    ASSERT_EQ(frames(*cell(0)).size(), tags.size());
    const auto rowBefore = frames(*cell(0));
    Timeline* line = firstSubview<Timeline>(*pad->view());
    ASSERT_NE(line, nullptr);
    // The frames are copied before the first toggle, so the way back can be compared exactly and a
    // drift of even one point would show.
    const ui::Rect lineBefore = line->frame(), sideBefore = pad->timeBarSide_->frame();
    ui::View* handle = pad->sidebarWidget();
    ASSERT_NE(handle, nullptr);
    const ui::Rect handleBefore = handle->frame();

    pad->toggleSidebar();
    fnd::RunLoop::main().advance(1.0);
    EXPECT_TRUE(setting("sidebar.tucked"));
    const auto tucked = frames(*cell(0));
    // The row's controls move left by 128. The wave moves by the same amount and grows by 128, so
    // its right edge stays put: an x of 200 with width 600 would become 72 and 728, still ending
    // at 800.
    EXPECT_EQ(tucked.at(rowtag::gear).origin.x, rowBefore.at(rowtag::gear).origin.x - 128);
    EXPECT_EQ(tucked.at(rowtag::wave).origin.x, rowBefore.at(rowtag::wave).origin.x - 128);
    EXPECT_EQ(tucked.at(rowtag::wave).size.width, rowBefore.at(rowtag::wave).size.width + 128);
    // The timeline shifts and widens as the waves do, which keeps its marks lined up with them.
    EXPECT_EQ(line->frame().origin.x, lineBefore.origin.x - 128);
    EXPECT_EQ(line->frame().size.width, lineBefore.size.width + 128);
    // The handle moves by 96, which is 32 less than the row's controls, and its arrow turns to
    // point right.
    EXPECT_EQ(handle->frame().origin.x, handleBefore.origin.x - 96);
    EXPECT_EQ(dynamic_cast<ui::Label*>(handle->viewWithTag(rowtag::indi))->text(), "\u2192");

    // A row made while tucked comes tucked.
    pad->document()->addTrack(VelmoraTrack::trackWithOwner(
        pad->document(), OrvelWaveSequence::sequenceWithWave(edtest::stairs(pad->document()->audioFilePath(""), 500)), "New"));
    fnd::RunLoop::main().advance(1.0);
    ASSERT_NE(cell(2), nullptr);
    EXPECT_EQ(frames(*cell(2)).at(rowtag::gear).origin.x, tucked.at(rowtag::gear).origin.x);
    EXPECT_EQ(frames(*cell(2)).at(rowtag::wave), tucked.at(rowtag::wave));

    pad->toggleSidebar();
    fnd::RunLoop::main().advance(1.0);
    EXPECT_FALSE(setting("sidebar.tucked"));
    EXPECT_EQ(frames(*cell(0)), rowBefore);
    // Row 2 has never been seen untucked, so it is compared with row 0's original wave frame.
    EXPECT_EQ(frames(*cell(2)).at(rowtag::wave), rowBefore.at(rowtag::wave));
    EXPECT_EQ(line->frame(), lineBefore);
    EXPECT_EQ(pad->timeBarSide_->frame(), sideBefore);
    EXPECT_EQ(handle->frame(), handleBefore);
    EXPECT_EQ(dynamic_cast<ui::Label*>(handle->viewWithTag(rowtag::indi))->text(), "\u2190");
}

TEST_F(ChromeTest, ReplacedToolbarUntucksTheSidebarUntilRestored) {
    openPhone();
    phone->toggleSidebar();
    fnd::RunLoop::main().advance(1.0);
    ASSERT_TRUE(setting("sidebar.tucked"));
    auto done = ui::BarButtonItem::withSystemItem(ui::BarButtonSystemItem::Done);
    // Replacing the toolbar untucks the sidebar and also changes the saved setting, so the former
    // state has to be remembered until restoreToolbar() puts it back.
    phone->storeAndSetLeft(nullptr, "Mix Down", done);
    fnd::RunLoop::main().advance(1.0);
    EXPECT_FALSE(setting("sidebar.tucked"));
    // Disabling only blocks touches on the buttons; it is separate from replacing the toolbar.
    phone->disableToolbar();
    EXPECT_FALSE(phone->playButton()->isUserInteractionEnabled());
    phone->enableToolbar();
    EXPECT_TRUE(phone->playButton()->isUserInteractionEnabled());
    phone->restoreToolbar();
    fnd::RunLoop::main().advance(1.0);
    EXPECT_TRUE(setting("sidebar.tucked"));
    // With nothing left to restore, a repeated call must not toggle the sidebar again.
    phone->restoreToolbar();
    fnd::RunLoop::main().advance(1.0);
    EXPECT_TRUE(setting("sidebar.tucked")) << "a second restore changes nothing";
}

TEST_F(ChromeTest, TimeBarMovesTheTablesTopAndVerticalZoomDoublesRows) {
    openPad();
    GradientView* bar = pad->overviewBar_.get();
    ASSERT_NE(bar, nullptr);
    EXPECT_FALSE(bar->isUserInteractionEnabled()) << "hidden when the view loads";
    const ui::Rect table = pad->table()->frame(), hidden = bar->frame();
    pad->toggleOverviewBar();
    fnd::RunLoop::main().advance(1.0);
    EXPECT_TRUE(setting("timebar.visible"));
    EXPECT_TRUE(bar->isUserInteractionEnabled());
    // The bar slides down by its own height, and the table's top gives way by the same amount. The
    // table's bottom holds, so it loses that height.
    EXPECT_EQ(bar->frame().origin.y, hidden.origin.y + hidden.height());
    EXPECT_EQ(pad->table()->frame().origin.y, table.origin.y + hidden.height());
    EXPECT_EQ(pad->table()->frame().maxY(), table.maxY()) << "the table keeps its bottom";
    pad->toggleOverviewBar();
    fnd::RunLoop::main().advance(1.0);
    EXPECT_EQ(pad->table()->frame(), table);
    EXPECT_EQ(bar->frame(), hidden);

    const double h = pad->defaultRowHeight();
    // A height of 0 would make the doubled and the normal height equal, and the checks below would
    // prove nothing.
    ASSERT_GT(h, 0);
    pad->setVerticalZoom(true);
    fnd::RunLoop::main().advance(0.1);
    EXPECT_TRUE(setting("zoom.vertical"));
    EXPECT_EQ(pad->table()->rowHeight(), 2 * h);
    ASSERT_NE(cell(0), nullptr);
    // The cell is measured as well as the table's setting, since the rows on screen must take the
    // new height too.
    EXPECT_EQ(cell(0)->frame().height(), 2 * h);
    pad->setVerticalZoom(false);
    fnd::RunLoop::main().advance(0.1);
    EXPECT_EQ(cell(0)->frame().height(), h);
}

// ---------------------------------------------------------------------------------------------
// Transient text and the view settings

TEST_F(ChromeTest, TransientTextFadesOverTheTableAndLeaves) {
    auto editor = open();
    // The qualified name calls DocumentController's own version, even if the test's editor class
    // overrides it.
    editor->DocumentController::transientTextNotification("Rewind");
    RoundRectView* bubble = firstSubview<RoundRectView>(*editor->view());
    ASSERT_NE(bubble, nullptr);
    auto* label = firstSubview<ui::Label>(*bubble);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), "Rewind");
    // The bubble is 20 wider than its label, so its width follows the text.
    EXPECT_EQ(bubble->frame().width(), label->frame().width() + 20);
    const ui::Rect t = editor->table()->frame();
    EXPECT_NEAR(bubble->center().x, t.midX(), 0.5);
    EXPECT_NEAR(bubble->center().y, t.midY(), 0.5);
    // The raw bubble pointer must not be used once time moves on. The weak pointer shows that the
    // view was freed and not merely taken out of the tree.
    std::weak_ptr<ui::View> weak = bubble->shared_from_this();
    fnd::RunLoop::main().advance(3.0);
    EXPECT_EQ(firstSubview<RoundRectView>(*editor->view()), nullptr);
    EXPECT_TRUE(weak.expired());
}

TEST_F(ChromeTest, ViewSettingsShowTheSettingsAndReachTheEditor) {
    openPad();
    // Set before the view button is tapped, so the switch must come up showing it.
    fnd::UserDefaults::standardUserDefaults().setBool(true, "zoom.vertical");
    ASSERT_NE(pad->viewButton(), nullptr);
    pad->viewAction(*pad->viewButton());
    ASSERT_NE(pad->popover(), nullptr);
    auto* popNav = dynamic_cast<ui::NavigationController*>(pad->popover()->contentViewController());
    ASSERT_NE(popNav, nullptr);
    auto* settings = dynamic_cast<ViewSettingsController*>(popNav->topViewController());
    ASSERT_NE(settings, nullptr);
    fnd::RunLoop::main().advance(1.0);
    EXPECT_EQ(settings->title(), "View");
    EXPECT_TRUE(settings->sidebar()->isOn()) << "on while the sidebar is not tucked";
    EXPECT_FALSE(settings->timebar()->isOn());
    EXPECT_TRUE(settings->verticalZoom()->isOn());

    // The switch is the reverse of the saved key: sidebar off means "sidebar.tucked" is true. The
    // value is set first and the event sent by hand, as the editor learns of the change through
    // the event.
    settings->sidebar()->setOn(false);
    settings->sidebar()->sendActionsForControlEvents(ui::ControlEventValueChanged);
    settings->timebar()->setOn(true);
    settings->timebar()->sendActionsForControlEvents(ui::ControlEventValueChanged);
    settings->verticalZoom()->setOn(false);
    settings->verticalZoom()->sendActionsForControlEvents(ui::ControlEventValueChanged);
    fnd::RunLoop::main().advance(1.0);
    EXPECT_TRUE(setting("sidebar.tucked"));
    EXPECT_TRUE(setting("timebar.visible"));
    EXPECT_TRUE(pad->overviewBar_->isUserInteractionEnabled());
    EXPECT_FALSE(setting("zoom.vertical"));
    EXPECT_EQ(pad->table()->rowHeight(), pad->defaultRowHeight());

    // The button works as a toggle. The popover is gone as soon as the call returns, with no need
    // to advance the clock.
    pad->viewAction(*pad->viewButton());
    EXPECT_EQ(pad->popover(), nullptr) << "the view button's second tap closes";
}

TEST_F(ChromeTest, CommandsOpenTheTitleEditorAndHelpAndOverlaysLeaveWithTheEditor) {
    auto services = std::make_shared<HelpServices>();
    // The shared services are replaced before the phone form opens, so its Help command gets the
    // screen made here.
    EditorServices::setShared(services);
    openPhone();
    phone->commandSheetDidDismissWithButtonIndex(0);
    ASSERT_NE(phone->titleEditor(), nullptr) << "Rename Project edits the title in place";
    EXPECT_EQ(phone->titleEditor()->target().get(), phone->titleControl());
    phone->titleEditor()->dismiss();
    fnd::RunLoop::main().advance(1.0);

    // Index 7 is Help on the phone: three project commands, three view commands and Zoom Out take
    // 0 to 6.
    phone->commandSheetDidDismissWithButtonIndex(7);
    fnd::RunLoop::main().advance(1.0);
    auto help = services->made.lock();
    ASSERT_NE(help, nullptr);
    auto* helpNav = help->navigationController();
    ASSERT_NE(helpNav, nullptr);
    EXPECT_EQ(helpNav->modalPresentationStyle(), ui::ModalPresentationStyle::FormSheet);
    EXPECT_NE(helpNav->presentingViewController(), nullptr);
    helpNav->dismissViewControllerAnimated(false);
    // The services are shared across tests, so the replacement is taken out again.
    EditorServices::setShared(nullptr);

    // Cloud-download overlays leave with their editor and no longer report to it.
    auto overlay = std::make_shared<ProgressMonitorView>(ui::Rect{0, 0, 100, 100}, nullptr,
                                                         ProgressMonitorCancellable, phone.get());
    // The tag marks the view as a fetch overlay for removeProgressMonitors().
    overlay->setTag(DocumentController::kFetchOverlayTag);
    phone->view()->addSubview(overlay);
    phone->removeProgressMonitors();
    EXPECT_EQ(overlay->superview(), nullptr);
    // The overlay holds its delegate as a plain pointer and can outlive the editor, as it does
    // here through the test's own reference, so the pointer must be cleared on removal.
    EXPECT_EQ(overlay->delegate(), nullptr);
}

} // namespace
