/*
 * Follows a paste from an in-memory pasteboard through the paste screen into a project's audio
 * folder. The fixture plays the part of the browser: it shows the filter's screen, puts a Done
 * button on it whose action runs the final render, and hands the filter a document. A paste first
 * moves the file to the document's temporary folder and is held as the pending paste; the import
 * then finishes on the main loop, which the tests have to pump. Success applies the filter once,
 * failure applies nothing, and both clear the pending paste and remove the moved file.
 */
#include "effects/screens/AudioPasteFilter.h"
#include "effects/screens/ScreenFilters.h"

#include "core/model/Document.h"
#include "core/storage/OrvelWave3.h"
#include "core/storage/OrvelWaveSequence.h"
#include "effects/framework/FilterDatabase.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Folders.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Threading.h"
#include "platform/ui/controllers/NavigationItem.h"
#include "tests/platform/pasteboard/PasteboardFixtures.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>

namespace {

fnd::FileManager& files() { return fnd::FileManager::defaultManager(); }

/** Pumps the main loop (virtual or system clock) until pred holds or 10 s of real time pass. */
bool pumpUntil(const std::function<bool()>& pred) {
    // Each round moves the loop on by 0.1 s and then really sleeps 10 ms, which gives work on
    // other threads time to finish even when the loop's clock is virtual. A thousand such sleeps
    // make up the 10 s.
    for (int i = 0; i < 1000 && !pred(); ++i) {
        fnd::RunLoop::main().runFor(0.1);
        if (!pred()) fnd::Thread::sleepForTimeInterval(0.01);
    }
    return pred();
}

// The samples are not filled in, because the tests only compare which sequence object comes back.
// Null if the wave cannot be made.
std::shared_ptr<const OrvelWaveSequence> someSequence(const std::string& folder, std::uint32_t frames = 64) {
    const StreamDescription format = StreamDescription::workingFormat(1);
    auto wave = OrvelWave3::mutableWaveOfLength(frames, &format, "input", folder);
    return wave ? OrvelWaveSequence::sequenceWithWave(wave) : nullptr;
}

class AudioPasteTest : public ::testing::Test {
protected:
    void SetUp() override {
        VelmoraLinkScreenFilters();
        // The filter and the tests share one board over a store in memory, so what a test copies
        // is what the screen can paste, and the system's pasteboard stays out of it.
        store_ = pasteboard::makeMemoryPasteboardStore();
        board_ = std::make_shared<pasteboard::AudioPasteboard>(store_);
        paste_.setPasteboard(board_);
    }

    /** What the browser does when it shows the screen: its own Done button on the right applies
        the filter for good. */
    void showLikeTheBrowser(Document& document) {
        // The helper returns void because gtest's ASSERT macros return from the enclosing function
        // without a value. A failed ASSERT therefore ends only the helper and not the test that
        // called it.
        auto protocol = paste_.viewController();
        ASSERT_TRUE(protocol);
        screen_ = std::dynamic_pointer_cast<AudioPasteController>(protocol);
        ASSERT_TRUE(screen_);
        // No test presses this button itself, so applies_ goes up only when the code under test
        // fires its action after an import. The action holds a reference to the document, which
        // must still exist at that time.
        screen_->navigationItem().setRightBarButtonItem(ui::BarButtonItem::withSystemItem(
            ui::BarButtonSystemItem::Done, this, "applyComplexFilter:", [this, &document](ui::BarButtonItem*) {
                // The input is null because the filter makes its own audio here. The empty name
                // turns the document's audio file path into the folder the render works in.
                applied_ = FilterRun(paste_, nullptr, FilterOptionsForFinalRender(screen_->getFilterOptions()),
                                     nullptr, document.audioFilePath(""));
                ++applies_;
            }));
        // The filter gets a plain pointer to a document that is local to the test, while paste_
        // belongs to the fixture and lives longer. That is why the tests using this helper end
        // with setDocument(nullptr).
        paste_.setDocument(&document);
    }

    vtest::TempDir dir_;
    std::shared_ptr<pasteboard::PasteboardStore> store_;
    std::shared_ptr<pasteboard::AudioPasteboard> board_;
    ACPPaste paste_;
    std::shared_ptr<AudioPasteController> screen_;
    FilterResult applied_;
    int applies_ = 0;
};

} // namespace

TEST_F(AudioPasteTest, ListedAsTheTableSays) {
    auto filter = FilterDatabase::makeFilter("ACPPaste");
    ASSERT_TRUE(filter);
    EXPECT_EQ(FilterDatabase::tableMismatch(*filter), std::nullopt);
    EXPECT_TRUE(filter->isGenerator());
}

TEST_F(AudioPasteTest, WithoutAPasteTheInputPassesThrough) {
    auto input = someSequence(dir_.path());
    // The very same sequence object has to come back, for a preview as well as for a final render,
    // and a null input stays null.
    EXPECT_EQ(FilterRun(paste_, input, FilterOptionsEmpty(), nullptr, dir_.path()), input);
    EXPECT_EQ(FilterRun(paste_, input, FilterOptionsForFinalRender(FilterOptionsEmpty()), nullptr, dir_.path()), input);
    EXPECT_EQ(FilterRun(paste_, nullptr, FilterOptionsEmpty(), nullptr, dir_.path()), nullptr);
}

TEST_F(AudioPasteTest, TheScreenWritesIntoAPrivateFolder) {
    auto first = std::dynamic_pointer_cast<AudioPasteController>(paste_.viewController());
    ASSERT_TRUE(first);
    const std::string destination = first->destinationPath();
    EXPECT_EQ(fnd::lastPathComponent(destination), ACPPaste::kPasteFileName);
    const std::string folder = fnd::deletingLastPathComponent(destination);
    EXPECT_TRUE(files().isPathInside(folder, fnd::Folders::temporary()));
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    // No permission bit may be set for group or others: mode 0700 leaves 0 here, while 0755 would
    // leave 0055.
    EXPECT_EQ(st.st_mode & 0077, 0u);
    EXPECT_TRUE(first->doneButtonHidden());
    EXPECT_EQ(first->delegate(), &paste_);
    const ui::Color tint = first->view()->tintColor();
    // The comparison allows only a few units in the last place of a double, so a tint that had
    // passed through float would fail.
    EXPECT_DOUBLE_EQ(tint.r(), 0.039);
    EXPECT_DOUBLE_EQ(tint.b(), 0.997);

    // Each screen gets a folder of its own; the old one goes with its leftovers.
    std::ofstream(destination) << "left over";
    auto second = std::dynamic_pointer_cast<AudioPasteController>(paste_.viewController());
    ASSERT_TRUE(second);
    EXPECT_NE(second->destinationPath(), destination);
    EXPECT_FALSE(files().entryExists(folder));
    // The old screen is still held by this test but has lost its delegate, so a late paste from it
    // cannot reach the filter.
    EXPECT_EQ(first->delegate(), nullptr);
    EXPECT_EQ(paste_.screen(), second);
}

TEST_F(AudioPasteTest, NamesAreSafeAndUniqueInBothFolders) {
    vtest::TempDir temporary("tmp"), audio("audio");
    const std::string date = "2023-01-01 00:00:00 +0000";
    struct Case {
        const char* item;
        std::string name;
    };
    // Path separators, leading dots and control characters are dropped, which turns
    // "../../etc/passwd" into "etcpasswd". A name with nothing left falls back to "Pasted Audio",
    // and an extension already present is not doubled.
    const Case cases[] = {
        {"../x", "x " + date + ".wav"},
        {"a/b", "ab " + date + ".wav"},
        {"../../etc/passwd", "etcpasswd " + date + ".wav"},
        {"bell\a\nline\x7f\x1b", "bellline " + date + ".wav"},
        {"..", "Pasted Audio " + date + ".wav"},
        {"", "Pasted Audio " + date + ".wav"},
        {"Loop.wav", "Loop " + date + ".wav"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ACPPaste::pasteFileName(c.item, date, temporary.path(), audio.path()), c.name) << c.item;

    // Empty files are enough, as only the existence of a name counts.
    std::ofstream(temporary.file("Loop " + date + ".wav")) << "";
    EXPECT_EQ(ACPPaste::pasteFileName("Loop", date, temporary.path(), audio.path()), "Loop " + date + " [2].wav");
    std::ofstream(audio.file("Loop " + date + " [2].wav")) << "";
    // The plain name is taken in the temporary folder and [2] in the audio folder, so the first
    // name free in both is [3]. Both matter because the file keeps its name when it goes from one
    // to the other.
    EXPECT_EQ(ACPPaste::pasteFileName("Loop", date, temporary.path(), audio.path()), "Loop " + date + " [3].wav");
}

TEST_F(AudioPasteTest, APasteIsImportedAndThenApplied) {
    Document document;
    showLikeTheBrowser(document);
    pbtest::writeWav(dir_.file("clip.wav"), 2000, 2);
    ASSERT_TRUE(board_->copyFile(dir_.file("clip.wav"), "../Clip"));
    // The clip was copied after the screen was made, so the screen has to look at the board again
    // before it can paste it.
    screen_->refresh();
    fnd::LogCapture log;
    ASSERT_TRUE(screen_->paste());

    // Read before the loop is pumped, because the pending paste exists only until the import has
    // finished.
    const fnd::Value pending = paste_.lastPaste();
    const std::string moved = pending["path"].stringValue();
    EXPECT_TRUE(files().isPathInside(moved, Document::temporaryFolder()));
    EXPECT_TRUE(fnd::lastPathComponent(moved).starts_with("Clip "));
    EXPECT_EQ(pending["oldPath"].stringValue(), screen_->destinationPath());

    ASSERT_TRUE(pumpUntil([&] { return applies_ > 0; }));
    EXPECT_EQ(applies_, 1);
    ASSERT_TRUE(applied_);
    EXPECT_EQ(applied_->sampleCount(), 2000u);
    EXPECT_EQ(applied_->audioDescription()->mChannelsPerFrame, 2u);
    EXPECT_TRUE(log.contains("imported"));
    // The moved file is gone, the paste used up, the wave in the project's audio folder.
    EXPECT_FALSE(files().entryExists(moved));
    EXPECT_TRUE(paste_.lastPaste().isNull());
    EXPECT_TRUE(files().entryExists(document.audioFilePath(fnd::lastPathComponent(moved))));
    auto input = someSequence(dir_.path());
    // A second final render gets its input back unchanged, which shows that one paste is applied
    // only once.
    EXPECT_EQ(FilterRun(paste_, input, FilterOptionsForFinalRender(FilterOptionsEmpty()), nullptr, dir_.path()), input);
    paste_.setDocument(nullptr);
}

TEST_F(AudioPasteTest, AFailedImportAppliesNothing) {
    Document document;
    showLikeTheBrowser(document);
    // Audio the paste screen accepted but that no longer reads by the time the import runs.
    std::ofstream(dir_.file("broken.wav")) << "not audio at all";
    pasteboard::AudioPasteItem item;
    item.name = "Broken";
    fnd::LogCapture log;
    // Calls the delegate method directly, which hands the filter a file that the screen's own
    // paste did not have to accept.
    paste_.pasteScreenDidPaste(*screen_, item, dir_.file("broken.wav"), item.name, fnd::Value());
    const std::string moved = paste_.lastPaste()["path"].stringValue();
    // Proves that the paste was taken and is waiting. Had it been dropped at once, the wait below
    // would end immediately and the test would pass without any import.
    ASSERT_FALSE(moved.empty());
    ASSERT_TRUE(pumpUntil([&] { return paste_.lastPaste().isNull(); }));
    EXPECT_EQ(applies_, 0);
    EXPECT_FALSE(files().entryExists(moved));
    EXPECT_TRUE(log.contains("AudioPaste Failed"));
    paste_.setDocument(nullptr);
}

TEST_F(AudioPasteTest, APasteWithoutAProjectIsDropped) {
    std::ofstream(dir_.file("AudioPaste-temp.wav")) << "x";
    auto screen = std::dynamic_pointer_cast<AudioPasteController>(paste_.viewController());
    fnd::LogCapture log;
    // No document was set, so there is no project to import into: the file is deleted and no paste
    // is left pending.
    paste_.pasteScreenDidPaste(*screen, {}, dir_.file("AudioPaste-temp.wav"), "x", fnd::Value());
    EXPECT_FALSE(files().entryExists(dir_.file("AudioPaste-temp.wav")));
    EXPECT_TRUE(paste_.lastPaste().isNull());
}
