// The import browser over a real documents folder: which names are offered and in what order,
// choosing a file, and deleting files down to the "No audio files available." row.

#include "app/ImportBrowser.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Folders.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Animation.h"
#include "platform/ui/TableView.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

// Records the paths the screen asks to import, in order, and counts requests for music. The call
// for an empty folder is ignored, because the test checks the row shown in that case.
class Chooser : public ImportAudioBrowserControllerDelegate {
public:
    std::vector<std::string> chosen;
    int music = 0;
    void importControllerRequestsImportOf(ImportAudioBrowserController*, const std::string& path) override {
        chosen.push_back(path);
    }
    void importControllerHasNoFiles(ImportAudioBrowserController*) override {}
    void importControllerWantsMusicImport(ImportAudioBrowserController*) override { ++music; }
};

// Works on the real documents folder, which is emptied before and after each test, so the expected
// lists can be exact.
class ImportBrowserTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto& loop = fnd::RunLoop::main();
        loop.discardPendingWork();
        loop.useVirtualClock();
        ui::Animator::setCompletesImmediately(true);
        // clear() works on `docs`, so the folder must be known first; an empty string would make
        // it list and delete somewhere else.
        docs = fnd::Folders::documents();
        clear();
        VelmoraTableController::registerResources();
    }
    void TearDown() override {
        // Queued work runs while the test's files still exist; only then is the folder emptied.
        fnd::RunLoop::main().runOnce();
        fnd::RunLoop::main().discardPendingWork();
        ui::Animator::setCompletesImmediately(false);
        clear();
    }
    // Takes the full list before deleting, and removes folders as well as files. A folder that
    // can't be listed counts as empty.
    void clear() {
        auto& fm = fnd::FileManager::defaultManager();
        for (const auto& n : fm.contentsOfDirectory(docs).value_or(std::vector<std::string>{}))
            fm.removeItem(docs + "/" + n);
    }
    // The temporary stream closes at the end of the statement, so the file is on disk on return.
    // One letter is no audio, yet such files are offered: the name decides.
    void touch(const std::string& name) { std::ofstream(docs + "/" + name) << "x"; }
    std::string docs;
};

// Take.WAV is left out although take.wav is offered, and so are the names without an audio
// extension and the two folders. Numbers compare by value, so 2 comes before 10.
TEST_F(ImportBrowserTest, OffersImportableNamesInNaturalOrder) {
    for (const char* n : {"Take.WAV", "take.wav", "take.wave", "Take 10.wav", "Take 2.wav", "b.mp3", "c.m4r",
                          "d.aiff", "notes.txt", "noext"})
        touch(n);
    auto& fm = fnd::FileManager::defaultManager();
    fm.createDirectory(docs + "/Song.velmora");
    fm.createDirectory(docs + "/Inbox");
    std::vector<std::string> want = {"b.mp3", "c.m4r", "d.aiff", "Take 2.wav", "Take 10.wav", "take.wav", "take.wave"};
    EXPECT_EQ(ImportAudioBrowserController::scanForFiles(), want);
    EXPECT_TRUE(ImportAudioBrowserController::inboxHasFiles());
    EXPECT_EQ(ImportAudioBrowserController::validExtensions().size(), 10u);
    EXPECT_TRUE(ImportAudioBrowserController::naturalLess("Take 2.wav", "Take 10.wav"));
}

// Two row numberings meet here. The table counts its title row, so table row 1 is file 0, while
// the custom selection call starts at the first file, so its row 1 is b.wav.
TEST_F(ImportBrowserTest, ChoosingAndDeletingFiles) {
    touch("a.wav");
    touch("b.wav");
    auto screen = ImportAudioBrowserController::browseForAddingTo(nullptr);
    EXPECT_EQ(screen->title(), "Import Audio");
    EXPECT_EQ(screen->musicLibraryButton(), nullptr) << "no music folder";
    Chooser chooser;
    screen->setDelegate(&chooser);
    // No window shows this screen, so the test itself loads the view and then announces its
    // appearance, in the usual order.
    screen->view();
    screen->viewWillAppear(false);
    ui::TableView& table = *screen->tableView();
    ASSERT_EQ(screen->foundFiles().size(), 2u);
    EXPECT_EQ(table.numberOfRowsInSection(0), 3) << "the title row and two files";

    screen->customTableViewDidSelectRowAtIndexPath(table, ui::IndexPath(0, 1));
    ASSERT_EQ(chooser.chosen.size(), 1u);
    EXPECT_EQ(chooser.chosen[0], docs + "/b.wav");

    EXPECT_FALSE(screen->tableViewCanEditRowAtIndexPath(table, ui::IndexPath(0, 0))) << "the title row";
    EXPECT_TRUE(screen->tableViewCanEditRowAtIndexPath(table, ui::IndexPath(0, 1)));
    // Table row 1 is file 0.
    screen->tableViewCommitEditingStyle(table, ui::TableViewCellEditingStyle::Delete, ui::IndexPath(0, 1));
    EXPECT_FALSE(fnd::FileManager::defaultManager().fileExists(docs + "/a.wav"));
    EXPECT_EQ(screen->foundFiles(), std::vector<std::string>{"b.wav"});
    // b.wav moved up after the first deletion, so the same table row now means the last file.
    screen->tableViewCommitEditingStyle(table, ui::TableViewCellEditingStyle::Delete, ui::IndexPath(0, 1));
    EXPECT_TRUE(screen->foundFiles().empty());
    fnd::RunLoop::main().runOnce();
    EXPECT_EQ(table.numberOfRowsInSection(0), 2) << "the title row and the empty row";
    ui::TableViewCell* empty = table.cellForRowAtIndexPath(ui::IndexPath(0, 1));
    ASSERT_NE(empty, nullptr);
    ASSERT_NE(empty->textLabel(), nullptr);
    EXPECT_EQ(empty->textLabel()->text(), "No audio files available.");
    EXPECT_FALSE(screen->tableViewCanEditRowAtIndexPath(table, ui::IndexPath(0, 1)));
    // Without the title row, the empty row is row 0 in this call. The list of choices must stay at
    // the one made earlier.
    screen->customTableViewDidSelectRowAtIndexPath(table, ui::IndexPath(0, 0));
    EXPECT_EQ(chooser.chosen.size(), 1u) << "the empty row chooses nothing";
    // The chooser is declared after the screen and so destroyed before it; clearing the delegate
    // avoids a dangling pointer.
    screen->setDelegate(nullptr);
}

} // namespace
