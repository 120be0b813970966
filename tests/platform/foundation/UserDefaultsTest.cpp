/*
 * Tests the preference store through property list files on disk. Values set by the program lie
 * over registered defaults, and only the set values reach the file, by synchronize(), by
 * destruction, by a delayed write or at process exit. Tests confirm a write by opening a second
 * instance on the same path or by reading the file directly, so values cached in the first
 * instance cannot hide a missing write. Apart from the standard instance, each works in its own
 * temporary directory.
 */
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Folders.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

using fnd::PropertyList;
using fnd::UserDefaults;
using fnd::Value;

// A missing file gives a marker text instead of an empty string, so it cannot be mistaken for the
// empty file that one of the damaged cases expects to find.
std::string slurp(const std::string& path) {
    auto bytes = fnd::FileManager::defaultManager().contentsAtPath(path);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<missing>");
}

TEST(UserDefaults, TypedReadsUseThePlatformConversions) {
    vtest::TempDir dir;
    UserDefaults d(dir.file("defaults.plist"));
    // The setters take the value first and the key second. With two strings a swap would still
    // compile.
    d.setObject("YES", "yes");
    d.setObject("1", "one");
    d.setObject("NO", "no");
    d.setObject("12", "twelve");
    d.setObject(" 0.5", "half");
    d.setInteger(3, "int");
    d.setDouble(2.75, "real");
    d.setBool(true, "flag");
    d.setObject(Value::array({1, 2}), "list");

    EXPECT_TRUE(d.boolForKey("yes"));
    EXPECT_TRUE(d.boolForKey("one"));
    EXPECT_FALSE(d.boolForKey("no"));
    EXPECT_EQ(d.integerForKey("twelve"), 12);
    EXPECT_DOUBLE_EQ(d.doubleForKey("half"), 0.5);
    EXPECT_DOUBLE_EQ(d.doubleForKey("int"), 3.0);
    // The fraction is dropped, not rounded: 2.75 reads as 2.
    EXPECT_EQ(d.integerForKey("real"), 2);
    EXPECT_FLOAT_EQ(d.floatForKey("real"), 2.75f);
    EXPECT_EQ(d.integerForKey("flag"), 1);
    EXPECT_EQ(d.stringForKey("int"), "3");
    EXPECT_EQ(d.stringForKey("twelve"), "12");
    // Numbers convert to text, but a list has no text form, so the result is an empty optional
    // rather than an empty string.
    EXPECT_FALSE(d.stringForKey("list"));
    EXPECT_EQ(d.arrayForKey("list")->size(), 2u);
    EXPECT_FALSE(d.dictionaryForKey("list"));

    // Absent keys read as nothing.
    EXPECT_EQ(d.integerForKey("absent"), 0);
    EXPECT_EQ(d.doubleForKey("absent"), 0.0);
    EXPECT_FALSE(d.boolForKey("absent"));
    EXPECT_FALSE(d.stringForKey("absent"));
    EXPECT_TRUE(d.objectForKey("absent").isNull());

    d.removeObjectForKey("int");
    EXPECT_EQ(d.integerForKey("int"), 0);
}

TEST(UserDefaults, RegisteredDefaultsAnswerButAreNeverWritten) {
    vtest::TempDir dir;
    std::string path = dir.file("defaults.plist");
    UserDefaults d(path);
    d.registerDefaults(Value::Dictionary{{"scrubbing.volume", 0.5}, {"timebar.visible", true}});
    // A second registration replaces just the keys it names, so timebar.visible from the first one
    // still answers below.
    d.registerDefaults(Value::Dictionary{{"scrubbing.volume", 0.25}});
    EXPECT_DOUBLE_EQ(d.doubleForKey("scrubbing.volume"), 0.25);
    EXPECT_TRUE(d.boolForKey("timebar.visible"));
    d.setDouble(0.8, "scrubbing.volume");
    EXPECT_DOUBLE_EQ(d.doubleForKey("scrubbing.volume"), 0.8);
    d.removeObjectForKey("scrubbing.volume");
    // Removing the set value 0.8 uncovers the registered 0.25 again.
    EXPECT_DOUBLE_EQ(d.doubleForKey("scrubbing.volume"), 0.25);
    d.setBool(false, "gestures.zoom");
    ASSERT_TRUE(d.synchronize());
    auto file = PropertyList::valueWithContentsOfFile(path);
    ASSERT_TRUE(file);
    // The registered keys are missing from the file, while dictionaryRepresentation() below
    // includes them.
    EXPECT_EQ(*file, Value::dictionary({{"gestures.zoom", false}}));
    EXPECT_EQ(d.dictionaryRepresentation()["timebar.visible"], Value(true));
}

TEST(UserDefaults, PersistAcrossInstancesAndKeepOutsideEdits) {
    vtest::TempDir dir;
    std::string path = dir.file("defaults.plist");
    {
        UserDefaults first(path);
        first.setObject("pipewire", "audio.backend");
        EXPECT_TRUE(first.synchronize());
        // Set after the last synchronize(), so only the destructor at the end of this scope can
        // write it.
        first.setInteger(7, "written.at.destruction");
    }
    UserDefaults second(path);
    EXPECT_EQ(second.stringForKey("audio.backend"), "pipewire");
    EXPECT_EQ(second.integerForKey("written.at.destruction"), 7);

    // Another program edits the file; our next write keeps its key and the re-read shows it.
    Value outside = *PropertyList::valueWithContentsOfFile(path);
    // The instance named second loaded the file before this edit and does not know the key. Its
    // write must merge its own change into the current file instead of replacing it with what it
    // holds.
    outside.set("scrubbing.snap-to-zeroes", true);
    ASSERT_TRUE(PropertyList::writeToFile(outside, path));
    second.setBool(true, "timebar.visible");
    ASSERT_TRUE(second.synchronize());
    EXPECT_TRUE(second.boolForKey("scrubbing.snap-to-zeroes"));
    UserDefaults third(path);
    EXPECT_TRUE(third.boolForKey("scrubbing.snap-to-zeroes"));
    EXPECT_TRUE(third.boolForKey("timebar.visible"));
    EXPECT_EQ(third.stringForKey("audio.backend"), "pipewire");
}

TEST(UserDefaults, UnreadableFileReadsEmptyAndIsKeptUntilAGoodWrite) {
    auto goodData = PropertyList::dataFromValue(Value::dictionary({{"keep", 1}, {"more", "text"}}));
    ASSERT_TRUE(goodData);
    std::string good(goodData->begin(), goodData->end());
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"garbage", "\x01\x02 not a property list"},
        {"truncated", good.substr(0, good.size() / 2)},
        {"an array", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>"},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vtest::TempDir dir;
        std::string path = dir.file("defaults.plist");
        ASSERT_TRUE(fnd::FileManager::defaultManager().writeAtomically(path, c.bytes));
        fnd::LogCapture log;
        UserDefaults d(path);
        // The truncated case once held keep = 1, and a partial read must not let it through.
        EXPECT_EQ(d.integerForKey("keep"), 0);
        EXPECT_TRUE(log.contains("Cannot read the user defaults"));
        EXPECT_FALSE(d.synchronize()); // nothing to write: the file stays as it was
        EXPECT_EQ(slurp(path), c.bytes);

        d.setInteger(2, "new");
        // Now there is a change to store, so the write goes ahead, and the unreadable bytes are
        // kept beside it under the .damaged name checked below.
        EXPECT_TRUE(d.synchronize());
        EXPECT_EQ(UserDefaults(path).integerForKey("new"), 2);
        EXPECT_EQ(slurp(path + ".damaged"), c.bytes);
    }
}

TEST(UserDefaults, RefusesValuesAPropertyListCannotHold) {
    vtest::TempDir dir;
    UserDefaults d(dir.file("defaults.plist"));
    fnd::LogCapture log;
    // A null nested inside the array is enough to refuse the whole value; nothing is stored for
    // the key.
    d.setObject(Value::array({1, Value()}), "bad");
    EXPECT_TRUE(d.objectForKey("bad").isNull());
    EXPECT_TRUE(log.contains("User default bad not set"));
    // With no file and no change this succeeds, unlike the unreadable file above, where the same
    // call returns false.
    EXPECT_TRUE(d.synchronize());
}

TEST(UserDefaults, WrittenOneSecondAfterAChange) {
    vtest::TempDir dir;
    std::string path = dir.file("defaults.plist");
    fnd::RunLoop& loop = fnd::RunLoop::main();
    loop.discardPendingWork();
    loop.useVirtualClock();
    {
        // This instance uses the delayed write, which runs on the main loop, so virtual time must
        // be in place before the first change.
        UserDefaults d(path, true);
        d.setInteger(1, "a");
        d.setInteger(2, "b"); // one write for both
        loop.advance(0.9);
        EXPECT_FALSE(fnd::FileManager::defaultManager().entryExists(path));
        // The total is now 1.1 s, past the one second delay that 0.9 s had not reached.
        loop.advance(0.2);
        EXPECT_EQ(UserDefaults(path).integerForKey("b"), 2);
        EXPECT_EQ(loop.pendingPerformCount(&d), 0u);
        d.setInteger(3, "c");
        // The finished write leaves the instance able to schedule another for the next change.
        EXPECT_EQ(loop.pendingPerformCount(&d), 1u);
    }
    // Destruction cancelled the perform and wrote the change itself.
    EXPECT_EQ(UserDefaults(path).integerForKey("c"), 3);
    loop.discardPendingWork();
    // The main loop outlives this test, so later ones would otherwise find its clock standing
    // still.
    loop.useSystemClock();
}

TEST(UserDefaults, StandardInstanceLivesInPreferencesAndWritesAtExit) {
    std::string path = fnd::Folders::preferences() + "/defaults.plist";
    // Writing at exit can only be seen from outside, so a child process sets the value and ends.
    // Its memory is separate from the parent's, which leaves the file as the only way for 42 to
    // come back.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        UserDefaults::standardUserDefaults().setInteger(42, "written.at.exit");
        // Runs the exit handlers and static destructors that the write relies on; _exit() would
        // skip them. It also keeps the child from going on with the remaining tests.
        std::exit(0);
    }
    int status = 0;
    // The child must have ended before the file is read, or its write might not have happened yet.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(UserDefaults::standardUserDefaults().path(), path);
    EXPECT_EQ(UserDefaults(path).integerForKey("written.at.exit"), 42);
}

} // namespace
