/*
 * Checks that open waves are shared per path through one process-wide database. Waves enter it by
 * being opened or created; lookups, listing, bulk unmapping and removal are then observed through
 * returned pointers, mapping state and captured log lines. Because the database is shared between
 * tests, the checks look for a test's own waves instead of expecting a fixed number of entries.
 */
#include "core/storage/OrvelWave3.h"
#include "core/storage/OrvelWaveDatabase.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "tests/core/storage/WaveFixtures.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace wavefix;

namespace {

const StreamDescription kStereo = StreamDescription::workingFormat(2);

// Counts matching lines, not matches: a line that holds the fragment twice still adds one.
std::size_t countLines(const fnd::LogCapture& log, const std::string& fragment) {
    auto lines = log.lines();
    return std::size_t(std::count_if(lines.begin(), lines.end(),
                                     [&](const std::string& l) { return l.find(fragment) != std::string::npos; }));
}

// Writes a stereo float file and returns the bare name, not the full path, so the call can stand
// directly as the first argument of waveWithContentsOfFile.
std::string fixture(const vtest::TempDir& dir, const std::string& name, std::uint32_t frames = 16) {
    WavSpec spec;
    spec.samples = floatBytes(staircase(frames, 2));
    writeFile(dir.file(name), wavImage(spec));
    return name;
}

} // namespace

TEST(WaveDatabase, OneObjectPerPathAndTheFileIsReadOnce) {
    vtest::TempDir dir;
    fixture(dir, "a.wav");
    fnd::LogCapture log;
    auto first = OrvelWave3::waveWithContentsOfFile("a.wav", dir.path());
    ASSERT_TRUE(first);
    auto second = OrvelWave3::waveWithContentsOfFile("a.wav", dir.path());
    EXPECT_EQ(first, second);
    EXPECT_EQ(countLines(log, "Register " + dir.file("a.wav")), 1u);
    EXPECT_EQ(countLines(log, "Lookup " + dir.file("a.wav")), 2u);
    EXPECT_EQ(first->filename(), "a.wav");
    EXPECT_EQ(first->fullPath(), dir.file("a.wav"));
    EXPECT_EQ(OrvelWaveDatabase::sharedInstance().lookupWaveForPath(dir.file("a.wav")), first);

    // Once the last holder lets go, the path opens a new object.
    first.reset();
    // Both pointers have to go: while either one is held, the lookup below would still find the
    // wave.
    second.reset();
    EXPECT_FALSE(OrvelWaveDatabase::sharedInstance().lookupWaveForPath(dir.file("a.wav")));
    auto third = OrvelWave3::waveWithContentsOfFile("a.wav", dir.path());
    ASSERT_TRUE(third);
    // The capture spans the whole test, so this is a running total: one registration for the first
    // object and one for the third.
    EXPECT_EQ(countLines(log, "Register " + dir.file("a.wav")), 2u);
}

TEST(WaveDatabase, ListsPrintsAndUnmapsAllButTheKeptNames) {
    vtest::TempDir dir;
    auto a = OrvelWave3::waveWithContentsOfFile(fixture(dir, "a.wav"), dir.path());
    auto b = OrvelWave3::waveWithContentsOfFile(fixture(dir, "b.wav"), dir.path());
    auto c = OrvelWave3::mutableWaveOfLength(8, &kStereo, "c", dir.path());
    ASSERT_TRUE(a && b && c);
    auto& db = OrvelWaveDatabase::sharedInstance();
    auto all = db.waves();
    for (const auto& w : {a, b, c}) EXPECT_NE(std::find(all.begin(), all.end(), w), all.end());
    all.clear();

    fnd::LogCapture log;
    db.debugPrint();
    EXPECT_TRUE(log.contains(dir.file("a.wav") + " -> <OrvelWave3 " + dir.file("a.wav") + ">"));

    // The set is matched against the file name without its folder, so "b.wav" is enough to keep b.
    db.unmapWavesExcept(std::set<std::string>{"b.wav"});
    EXPECT_FALSE(a->isMapped());
    EXPECT_TRUE(b->isMapped());
    EXPECT_TRUE(log.contains("Keeping <OrvelWave3 " + dir.file("b.wav") + "> [b.wav]"));
    EXPECT_TRUE(log.contains("Unmapping <OrvelWave3 " + dir.file("a.wav") + "> [a.wav]"));

    // An empty set keeps nothing, so b, spared by the call above, is unmapped now.
    db.unmapWavesExcept(std::unordered_set<std::string>{});
    EXPECT_FALSE(b->isMapped());
    // The created wave handed out no raw pointer, so it unmaps too; every wave maps back on demand.
    EXPECT_FALSE(c->isMapped());
    // Room for 16 stereo frames, 16 * 2 = 32 floats. The write has to map b in again to fill it.
    std::vector<float> into(32);
    EXPECT_EQ(b->write(16, into.data()), 16u);
    // Index 31 is frame 15, channel 1, where the staircase holds 15 + 1 / 4.
    EXPECT_EQ(into[31], 15.25f);
}

TEST(WaveDatabase, ADyingWaveLeavesAnotherWavesEntryAndFileAlone) {
    vtest::TempDir dir;
    auto& db = OrvelWaveDatabase::sharedInstance();
    auto unsaved = OrvelWave3::mutableWaveOfLength(4, &kStereo, "dying", dir.path());
    auto other = OrvelWave3::waveWithContentsOfFile(fixture(dir, "other.wav"), dir.path());
    ASSERT_TRUE(unsaved && other);
    // Copied now, because the wave cannot be asked for its path once it has been released.
    const std::string path = unsaved->fullPath();
    // Someone else now answers for the path.
    db.registerWave(other, path);
    fnd::LogCapture log;
    // An unsaved wave normally takes its file with it. Here the entry for the path belongs to
    // other, so both the entry and the file have to stay.
    unsaved.reset();
    EXPECT_EQ(db.lookupWaveForPath(path), other);
    EXPECT_TRUE(fnd::FileManager::defaultManager().fileExists(path));
    EXPECT_TRUE(log.contains("another wave holds it"));

    // By now other is registered under two paths; removing one entry must not touch the one for
    // its own file.
    db.unregisterWaveForPath(path);
    EXPECT_FALSE(db.lookupWaveForPath(path));
    EXPECT_EQ(db.lookupWaveForPath(other->fullPath()), other);
    db.registerWave(other, "");  // an empty path registers nothing
    EXPECT_FALSE(db.lookupWaveForPath(""));
}
