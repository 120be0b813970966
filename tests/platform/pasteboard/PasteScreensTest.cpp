/*
 * Drives the paste and copy screens by calling their methods and pressing their buttons from code,
 * with a memory pasteboard store and WAV files in a temporary folder. The test and the
 * AudioPasteboard inside the screen share one store, so a test can change the clipboard, or read
 * its change count, without going through the screen. What a paste delivers is judged from the
 * delegate's records and the bytes on disk, what a copy delivers from the board's current item.
 * The view is built before the appearance calls, because the tests tell apart what building it
 * does and what appearing does.
 */
#include "platform/pasteboard/AudioCopyViewController.h"
#include "platform/pasteboard/AudioPasteViewController.h"

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/ui/controllers/NavigationItem.h"
#include "tests/platform/pasteboard/PasteboardFixtures.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

using namespace pasteboard;

namespace {

struct Recorder : AudioPasteViewControllerDelegate {
    void pasteScreenDidPaste(AudioPasteViewController&, const AudioPasteItem& item, const std::string& path,
                             const std::string& name, const fnd::Value& metadata) override {
        items.push_back(item);
        paths.push_back(path);
        names.push_back(name);
        // -1 marks metadata without an integer under "frames"; it differs from the 0 that stands
        // before any paste.
        frames = metadata["frames"].integer().value_or(-1);
    }
    void pasteScreenDidFinish(AudioPasteViewController&) override { ++finished; }
    std::vector<AudioPasteItem> items;
    std::vector<std::string> paths, names;
    std::int64_t frames = 0;
    int finished = 0;
};

} // namespace

TEST(AudioPasteScreen, PastesTheClipboardToItsDestination) {
    vtest::TempDir dir;
    pbtest::writeWav(dir.file("source.wav"), 300);
    auto store = makeMemoryPasteboardStore();
    auto board = std::make_shared<AudioPasteboard>(store);
    auto screen = ui::ViewController::make<AudioPasteViewController>(dir.file("AudioPaste-temp.wav"), board);
    Recorder recorder;
    screen->setDelegate(&recorder);

    // The confirming button sits on the right; Done on the left until hidden.
    EXPECT_EQ(screen->navigationItem().rightBarButtonItem(), screen->pasteButtonItem());
    EXPECT_NE(screen->navigationItem().leftBarButtonItem(), nullptr);
    screen->setDoneButtonHidden(true);
    EXPECT_EQ(screen->navigationItem().leftBarButtonItem(), nullptr);

    // Nothing to paste: the buttons are off and nobody is told.
    screen->view();
    EXPECT_FALSE(screen->pasteButton()->isEnabled());
    EXPECT_FALSE(screen->pasteButtonItem()->isEnabled());
    fnd::LogCapture quiet;
    EXPECT_FALSE(screen->paste());
    EXPECT_TRUE(recorder.paths.empty());

    // The clipboard is filled after the view was built; the checks below require the button and
    // the label to be up to date once viewWillAppear has run.
    ASSERT_TRUE(board->copyFile(dir.file("source.wav"), "Loop 1"));
    screen->viewWillAppear(false);
    EXPECT_TRUE(screen->pasteButton()->isEnabled());
    EXPECT_EQ(screen->itemLabel()->text(), "Loop 1");

    // The right-hand button pastes; a second paste replaces the first file.
    EXPECT_TRUE(screen->pasteButtonItem()->sendAction());
    screen->pasteButton()->sendActionsForControlEvents(ui::ControlEventTouchUpInside);
    ASSERT_EQ(recorder.paths.size(), 2u);
    EXPECT_EQ(recorder.paths[0], dir.file("AudioPaste-temp.wav"));
    EXPECT_EQ(recorder.names[1], "Loop 1");
    EXPECT_EQ(recorder.frames, 300);
    // Both pastes went to one path, so equal bytes show that the second replaced the file instead
    // of adding to it.
    EXPECT_EQ(pbtest::readAll(dir.file("AudioPaste-temp.wav")), pbtest::readAll(dir.file("source.wav")));

    // A failed paste tells no one and leaves no file.
    store->setRepresentations({Representation::text("audio/wav", "garbage")});
    // Clears away the file of the earlier pastes; otherwise the check for a leftover would find
    // that one.
    fnd::FileManager::defaultManager().removeItem(dir.file("AudioPaste-temp.wav"));
    EXPECT_FALSE(screen->paste());
    EXPECT_EQ(recorder.paths.size(), 2u);
    EXPECT_FALSE(screen->lastError().empty());
    EXPECT_FALSE(fnd::FileManager::defaultManager().entryExists(dir.file("AudioPaste-temp.wav")));
    // The recorder is declared after the screen and so dies first; the screen must not keep a
    // pointer to it.
    screen->setDelegate(nullptr);
}

TEST(AudioPasteScreen, AnOwnersRightButtonIsKept) {
    vtest::TempDir dir;
    auto screen = ui::ViewController::make<AudioPasteViewController>(dir.file("p.wav"),
                                                                     std::make_shared<AudioPasteboard>(makeMemoryPasteboardStore()));
    auto apply = ui::BarButtonItem::withSystemItem(ui::BarButtonSystemItem::Done);
    screen->navigationItem().setRightBarButtonItem(apply);
    // Changing the Done button must not put the paste button back in the owner's place on the
    // right.
    screen->setDoneButtonHidden(false);
    EXPECT_EQ(screen->navigationItem().rightBarButtonItem(), apply);
}

TEST(AudioCopyScreen, CopiesOnceWhenItAppears) {
    vtest::TempDir dir;
    pbtest::writeWav(dir.file("AudioCopy-temporary.wav"), 50);
    auto store = makeMemoryPasteboardStore();
    auto board = std::make_shared<AudioPasteboard>(store);
    auto screen = ui::ViewController::make<AudioCopyViewController>(dir.file("AudioCopy-temporary.wav"), board);
    screen->setItemName("Velmora Audio");
    EXPECT_NE(screen->navigationItem().leftBarButtonItem(), nullptr);
    screen->view();
    EXPECT_FALSE(screen->copied());
    screen->viewDidAppear(false);
    ASSERT_TRUE(screen->copied());
    // An unchanged count after a second appearance shows that nothing was written again, not even
    // the same item.
    const std::uint64_t count = store->changeCount();
    screen->viewDidAppear(false);
    EXPECT_EQ(store->changeCount(), count);
    auto item = board->currentItem();
    ASSERT_TRUE(item);
    EXPECT_EQ(item->name, "Velmora Audio");

    // A file that is gone cannot be copied; the screen says so.
    fnd::LogCapture log;
    auto missing = ui::ViewController::make<AudioCopyViewController>(dir.file("gone.wav"), board);
    missing->view();
    EXPECT_FALSE(missing->copy());
    EXPECT_EQ(missing->statusLabel()->text(), "The audio could not be copied.");
    EXPECT_EQ(board->currentItem()->name, "Velmora Audio");
}
