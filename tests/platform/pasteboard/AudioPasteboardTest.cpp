/*
 * Checks copying audio to a pasteboard and pasting it back, for an in-memory store and for the
 * system clipboard. A copy first places a file in a folder of its own and then offers it through
 * the store; a paste takes the current item, which is either a file link or raw data, and writes
 * it to a new path. Several tests put representations straight into the store, playing the part of
 * another program. The rest deal with odd names, links to things that are not audio files, failed
 * pastes and the cleaning of the copies folder.
 */
#include "platform/pasteboard/AudioPasteboard.h"
#include "platform/pasteboard/Pasteboard.h"

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Folders.h"
#include "tests/platform/pasteboard/PasteboardFixtures.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using pasteboard::AudioPasteboard;
using pasteboard::AudioPasteItem;
using pasteboard::Pasteboard;
using pasteboard::Representation;

namespace {

fnd::FileManager& files() { return fnd::FileManager::defaultManager(); }

/** A copy made through one store, pasted back through it: the bytes arrive unchanged. */
void roundTrip(const std::shared_ptr<pasteboard::PasteboardStore>& store) {
    vtest::TempDir dir;
    // 1000 frames in 2 channels, the numbers that the metadata check further down expects back.
    pbtest::writeWav(dir.file("take.wav"), 1000, 2);
    AudioPasteboard board(store);
    auto copy = board.copyFile(dir.file("take.wav"), "My Take");
    ASSERT_TRUE(copy);
    EXPECT_TRUE(files().isPathInside(*copy, AudioPasteboard::copiesFolder()));
    EXPECT_EQ(fnd::lastPathComponent(*copy), "My Take.wav");

    auto item = board.currentItem();
    ASSERT_TRUE(item);
    EXPECT_EQ(item->name, "My Take");
    // A copy made here comes back as a path to the file in the copies folder, while raw data from
    // another program comes back with a data type instead.
    EXPECT_EQ(item->filePath, *copy);
    fnd::Value metadata;
    ASSERT_TRUE(board.pasteItem(*item, dir.file("pasted.wav")));
    EXPECT_EQ(pbtest::readAll(dir.file("pasted.wav")), pbtest::readAll(dir.file("take.wav")));
    ASSERT_TRUE(AudioPasteboard::isReadableAudioFile(dir.file("pasted.wav"), &metadata));
    EXPECT_EQ(metadata["channels"].integer(), 2);
    EXPECT_EQ(metadata["frames"].integer(), 1000);

    // Another program that offers only WAV data: the data is what gets pasted.
    store->setRepresentations({Representation{"audio/x-wav", pasteboard::readWholeFile(dir.file("take.wav"), 1 << 20).value(), ""}});
    // Only the raw data is on offer now, without a name, so the item gets the default one.
    item = board.currentItem();
    ASSERT_TRUE(item);
    EXPECT_EQ(item->dataType, "audio/x-wav");
    EXPECT_EQ(item->name, "Pasted Audio");
    ASSERT_TRUE(board.pasteItem(*item, dir.file("data.wav")));
    EXPECT_EQ(pbtest::readAll(dir.file("data.wav")), pbtest::readAll(dir.file("take.wav")));

    store->clear();
    EXPECT_FALSE(board.currentItem());
}

} // namespace

TEST(AudioPasteboard, RoundTripThroughTheFakeStore) { roundTrip(pasteboard::makeMemoryPasteboardStore()); }

TEST(AudioPasteboard, RoundTripThroughTheSystemClipboard) { roundTrip(pasteboard::makeSystemPasteboardStore()); }

TEST(Pasteboard, StringsThroughBothStores) {
    for (auto store : {pasteboard::makeMemoryPasteboardStore(), pasteboard::makeSystemPasteboardStore()}) {
        Pasteboard board(store);
        // The count is compared with its own earlier value because a system clipboard need not
        // start at zero.
        const std::uint64_t before = board.changeCount();
        board.setString("http://a.example/1\r\nhttp://a.example/2");
        EXPECT_GT(board.changeCount(), before);
        EXPECT_EQ(board.string(), "http://a.example/1\r\nhttp://a.example/2");
    }
    auto fake = pasteboard::makeMemoryPasteboardStore();
    // The general pasteboard is shared by the whole process, so the fake store is taken out again
    // at the end for the tests that follow.
    Pasteboard::setGeneralPasteboardStore(fake);
    Pasteboard::generalPasteboard().setString("shared");
    EXPECT_EQ(Pasteboard(fake).string(), "shared");
    Pasteboard::setGeneralPasteboardStore(nullptr);
}

TEST(AudioPasteboard, HostileNamesNeverBecomePaths) {
    vtest::TempDir dir;
    pbtest::writeWav(dir.file("take.wav"), 10);
    auto store = pasteboard::makeMemoryPasteboardStore();
    AudioPasteboard board(store);
    const std::string folder = AudioPasteboard::copiesFolder();
    // The names try parent folders, separators, control characters, an empty name and a leading
    // dot. Copying must succeed for each of them, with a cleaned file name instead of a refusal.
    for (const char* name : {"../x", "a/b", "../../../etc/passwd", "..", "bell\a\nline\x7f", "", ".hidden"}) {
        auto copy = board.copyFile(dir.file("take.wav"), name);
        ASSERT_TRUE(copy) << name;
        EXPECT_TRUE(files().isPathInside(*copy, folder)) << *copy;
        const std::string leaf = fnd::lastPathComponent(*copy);
        EXPECT_EQ(leaf.find('/'), std::string::npos);
        // The bytes are read as unsigned, since as signed char the bytes of non-ASCII letters
        // could be negative and fail the comparison.
        for (unsigned char c : leaf) EXPECT_GE(c, 0x20) << name;
        EXPECT_NE(leaf.front(), '.') << name;
    }
    // Only the newest copy is kept.
    EXPECT_EQ(files().contentsOfDirectory(folder)->size(), 1u);

    // A name put there by another program is shown without control characters but otherwise
    // handed on as it is: it names nothing on disk here.
    store->setRepresentations({Representation::text("text/uri-list", AudioPasteboard::fileURL(dir.file("take.wav"))),
                               Representation::text(AudioPasteboard::kNameType, "../x\x01/\x1b[2J")});
    auto item = board.currentItem();
    ASSERT_TRUE(item);
    // The bytes 0x01 and 0x1b are dropped while the printable rest stays, so "[2J" remains as
    // plain text.
    EXPECT_EQ(item->name, "../x/[2J");
    EXPECT_EQ(item->filePath, dir.file("take.wav"));
}

TEST(AudioPasteboard, FileLinks) {
    struct Case {
        const char* url;
        std::optional<std::string> path;
    };
    // An empty host and "localhost" both mean this machine; another host is refused. Escapes are
    // decoded, so %20 becomes a space, but an escaped slash or zero byte is refused because it
    // would change what the path means. A broken escape such as %zz and a relative path give
    // nothing either.
    const Case cases[] = {
        {"file:///tmp/a%20b.wav", "/tmp/a b.wav"},
        {"file://localhost/tmp/x.wav", "/tmp/x.wav"},
        {"file:///tmp/%C3%A9.wav", "/tmp/\xC3\xA9.wav"},
        {"file:///tmp/a%2F..%2Fb", std::nullopt},
        {"file:///tmp/x%00.wav", std::nullopt},
        {"file:///tmp/bad%zz", std::nullopt},
        {"file://otherhost/tmp/x.wav", std::nullopt},
        {"http://example.com/x.wav", std::nullopt},
        {"file:relative.wav", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(AudioPasteboard::pathFromFileURL(c.url), c.path) << c.url;
    // These characters have a meaning in a URL or a shell. Left unescaped, the % would start an
    // escape and the # or ? would end the path, so the way back would give another name.
    const std::string odd = "/tmp/a b;'c'%#?.wav";
    EXPECT_EQ(AudioPasteboard::pathFromFileURL(AudioPasteboard::fileURL(odd)), odd);
}

TEST(AudioPasteboard, FailedPastesLeaveNothing) {
    vtest::TempDir dir;
    auto store = pasteboard::makeMemoryPasteboardStore();
    AudioPasteboard board(store);
    std::string error;

    // Not audio: the written file is removed again.
    store->setRepresentations({Representation::text("audio/wav", "RIFF but not really")});
    // The item is offered on the strength of its declared type; only the paste finds that the
    // content is not audio.
    auto item = board.currentItem();
    ASSERT_TRUE(item);
    EXPECT_FALSE(board.pasteItem(*item, dir.file("out.wav"), &error));
    EXPECT_FALSE(files().entryExists(dir.file("out.wav")));
    EXPECT_FALSE(error.empty());

    // An existing destination (or a symbolic link planted there) is never written through.
    pbtest::writeWav(dir.file("take.wav"), 10);
    store->setRepresentations({Representation::text("text/uri-list", AudioPasteboard::fileURL(dir.file("take.wav")))});
    item = board.currentItem();
    ASSERT_TRUE(item);
    std::ofstream(dir.file("victim")) << "keep";
    // The destination is a link to a file with known content, so writing through it would show up
    // as a change in that file.
    ASSERT_EQ(::symlink(dir.file("victim").c_str(), dir.file("link.wav").c_str()), 0);
    EXPECT_FALSE(board.pasteItem(*item, dir.file("link.wav")));
    EXPECT_EQ(pbtest::readAll(dir.file("victim")), "keep");
    // Cleaning up after a failure may remove only what the paste itself created, so the link that
    // was there before must survive.
    EXPECT_TRUE(files().entryExists(dir.file("link.wav")));

    // Links to folders, devices and missing files offer nothing.
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    // A pipe without a writer could block the reader and /dev/zero never ends, so such paths have
    // to be turned down before their content is read.
    for (const std::string& path : {dir.path(), dir.file("fifo"), dir.file("missing.wav"), std::string("/dev/zero")}) {
        store->setRepresentations({Representation::text("text/uri-list", "# comment\r\n" + AudioPasteboard::fileURL(path))});
        EXPECT_FALSE(board.currentItem()) << path;
    }

    // A copy of something that is not audio is refused, the clipboard unchanged.
    store->setRepresentations({Representation::text("text/plain", "unchanged")});
    // The extension says WAV, but the content decides.
    std::ofstream(dir.file("notes.wav")) << "text";
    EXPECT_FALSE(board.copyFile(dir.file("notes.wav"), "notes"));
    EXPECT_EQ(Pasteboard(store).string(), "unchanged");
}

TEST(AudioPasteboard, SetupKeepsOnlyTheOfferedCopy) {
    vtest::TempDir dir;
    pbtest::writeWav(dir.file("take.wav"), 10);
    auto store = pasteboard::makeMemoryPasteboardStore();
    // Setup takes no store and works on the general pasteboard, so the fake one has to be
    // installed there first.
    Pasteboard::setGeneralPasteboardStore(store);
    const std::string folder = AudioPasteboard::copiesFolder();
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    // Only the owner may enter or list the folder, which holds the user's audio.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    auto copy = AudioPasteboard().copyFile(dir.file("take.wav"), "offered");
    ASSERT_TRUE(copy);
    // Stands for a copy left by an earlier run, which the pasteboard no longer refers to.
    ASSERT_TRUE(files().createDirectory(folder + "/copy-stale"));
    AudioPasteboard::setup();
    EXPECT_TRUE(files().entryExists(*copy));
    EXPECT_FALSE(files().entryExists(folder + "/copy-stale"));

    // With nothing on offer, the last copy is no longer needed either, and setup must leave the
    // folder empty.
    store->clear();
    AudioPasteboard::setup();
    EXPECT_EQ(files().contentsOfDirectory(folder)->size(), 0u);
    Pasteboard::setGeneralPasteboardStore(nullptr);
}
