/*
 * Checks how a sequence moves into another project's folder: waves outside it are hard linked in,
 * or copied when linking fails, and the blocks are rebuilt on the new files. The tests share one
 * fixture of two temporary folders and judge results by directory listings, by hard-link counts
 * and by comparing samples with the source sequence. Link count is the main evidence: 2 means both
 * folders name one file, 1 means a separate copy. Failures are forced through the file manager's
 * hooks, so no full disk or second device is needed for them.
 */
#include "core/storage/OrvelWaveSequence.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "tests/core/storage/SequenceFixtures.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

using namespace vtest;

namespace {

/** A saved staircase wave named `name` in `folder`, as a project's audio file is. */
std::shared_ptr<OrvelWave3> namedWave(const std::string& folder, const std::string& name, std::uint32_t frames,
                                      std::uint32_t channels, std::uint32_t first = 0) {
    std::vector<float> data(std::size_t(frames) * channels);
    for (std::uint32_t i = 0; i < frames; ++i)
        for (std::uint32_t c = 0; c < channels; ++c)
            data[i * channels + c] = c ? stairRight(first + i) : stairLeft(first + i);
    const StreamDescription d = StreamDescription::workingFormat(channels);
    if (!OrvelWave3::writeData(data.data(), frames, &d, folder + "/" + name))
        return nullptr;
    // The wave is opened from the finished file under its exact name, because the tests look for
    // that name in the target folder afterwards.
    return OrvelWave3::waveWithContentsOfFile(name, folder);
}

// Gives 0 when stat fails, so a missing file can't be mistaken for an unlinked copy, which counts
// 1.
std::uint64_t linkCount(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_nlink : 0;
}

std::vector<std::string> names(const std::string& folder) {
    std::vector<std::string> v;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        v.push_back(e.path().filename().string());
    // Directory iteration has no defined order, so the names are sorted before they are compared
    // with a literal list.
    std::sort(v.begin(), v.end());
    return v;
}

/** A two-project fixture: a sequence of two waves of project A, a silence block, and a wave
    already inside project B. */
struct TwoProjects {
    // The folders are declared before the waves because members are built in order and the waves
    // need their paths; they are also destroyed last.
    TempDir a{"a"}, b{"b"};
    std::shared_ptr<OrvelWave3> one = namedWave(a.path(), "One.wav", 100, 2);
    std::shared_ptr<OrvelWave3> two = namedWave(a.path(), "Two.wav", 100, 2, 500);
    std::shared_ptr<OrvelWave3> home = namedWave(b.path(), "Home.wav", 100, 2, 900);
    // The five blocks hold 20 + 5 + 30 + 10 + 10 = 75 frames. One.wav appears twice, at both ends,
    // to show whether its two blocks share one new wave. The final 2 selects the right channel, so
    // samples are read as one float per frame.
    std::shared_ptr<const OrvelWaveSequence> seq = OrvelWaveSequence::sequenceWithBlocks(
        {one->sliceBlockFrom(10, 20), OrvelWaveBlock::blockOfSilenceLength(5, 2, a.path()), two->sliceBlockFrom(0, 30),
         home->sliceBlockFrom(50, 10), one->sliceBlockFrom(90, 10)},
        one->audioDescription(), 2);
};

} // namespace

TEST(RemapTest, HardLinksOutsideWavesIntoTheFolder) {
    TwoProjects p;
    auto moved = p.seq->remapIntoDocumentFolder(p.b.path());
    ASSERT_TRUE(moved);
    ASSERT_NE(moved, p.seq);
    EXPECT_EQ(names(p.b.path()), (std::vector<std::string>{"Home.wav", "One.wav", "Two.wav"}));
    EXPECT_EQ(linkCount(p.b.file("One.wav")), 2u);
    EXPECT_EQ(linkCount(p.b.file("Two.wav")), 2u);

    ASSERT_EQ(moved->blocks().size(), p.seq->blocks().size());
    for (std::size_t i = 0; i < moved->blocks().size(); ++i) {
        const auto& nb = moved->blocks()[i];
        const auto& ob = p.seq->blocks()[i];
        EXPECT_EQ(nb->startIndex(), ob->startIndex());
        EXPECT_EQ(nb->frameCount(), ob->frameCount());
        EXPECT_EQ(nb->isSilence(), ob->isSilence());
        if (auto w = nb->waveOrNil()) {
            EXPECT_EQ(std::filesystem::path(w->fullPath()).parent_path(), p.b.path());
            EXPECT_TRUE(w->saved());
        }
    }
    EXPECT_EQ(moved->blocks()[0]->waveOrNil(), moved->blocks()[4]->waveOrNil()) << "one new wave per old wave";
    EXPECT_EQ(moved->blocks()[1], p.seq->blocks()[1]) << "silence is kept";
    EXPECT_EQ(moved->blocks()[3], p.seq->blocks()[3]) << "a wave already inside is kept";
    EXPECT_EQ(moved->extractType(), 2);
    EXPECT_EQ(samplesOf(*moved, 1), samplesOf(*p.seq, 1));

    // Everything inside now: the same object comes back.
    EXPECT_EQ(moved->remapIntoDocumentFolder(p.b.path()), moved);
    auto homeOnly = OrvelWaveSequence::sequenceWithWave(p.home);
    EXPECT_EQ(homeOnly->remapIntoDocumentFolder(p.b.path()), homeOnly);
}

TEST(RemapTest, NumbersTheNameOnAClash) {
    TwoProjects p;
    // Both the plain name and its first numbered form are occupied, so the search has to go on to
    // 3 rather than stop after one try.
    for (const char* taken : {"One.wav", "One 2.wav"})
        ASSERT_TRUE(fnd::FileManager::defaultManager().writeAtomically(p.b.file(taken), std::string_view("x")));
    auto moved = OrvelWaveSequence::sequenceWithWave(p.one)->remapIntoDocumentFolder(p.b.path());
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->blocks()[0]->waveOrNil()->filename(), "One 3.wav");
    EXPECT_EQ(linkCount(p.b.file("One 3.wav")), 2u);
    EXPECT_EQ(samplesOf(*moved, 2), stairs2(0, 100));

    // A folder whose name only starts like the target's is not inside it.
    TempDir parent;
    // "Audio2" begins with "Audio", so a plain string prefix test would take Near.wav as already
    // inside and leave it where it is.
    const std::string audio = parent.file("Audio"), audio2 = parent.file("Audio2");
    std::filesystem::create_directory(audio);
    std::filesystem::create_directory(audio2);
    auto near = namedWave(audio2, "Near.wav", 10, 1);
    auto remapped = OrvelWaveSequence::sequenceWithWave(near)->remapIntoDocumentFolder(audio);
    ASSERT_TRUE(remapped);
    EXPECT_EQ(std::filesystem::path(remapped->blocks()[0]->waveOrNil()->fullPath()).parent_path(), audio);
}

TEST(RemapTest, CopiesWhereLinkingFails) {
    TwoProjects p;
    // A refused link (a file the user does not own, another device): copied instead.
    fnd::FileManager::Hooks hooks;
    hooks.link = [](const char*, const char*) {
        errno = EPERM;
        return -1;
    };
    fnd::FileManager refusing(hooks);
    auto copied = p.seq->remapIntoDocumentFolder(p.b.path(), refusing);
    ASSERT_TRUE(copied);
    // Each folder has its own file now, so both counts are 1; the samples must still match.
    EXPECT_EQ(linkCount(p.b.file("One.wav")), 1u);
    EXPECT_EQ(linkCount(p.a.file("One.wav")), 1u);
    EXPECT_EQ(samplesOf(*copied, 1), samplesOf(*p.seq, 1));

    // A real second filesystem, when there is one.
    const std::string shm = "/dev/shm";
    struct stat s1 {}, s2 {};
    // The skip ends the test here, after the forced-refusal checks above have already run. Equal
    // st_dev values mean one filesystem, where a link would succeed and prove nothing about
    // copying.
    if (::stat(shm.c_str(), &s1) != 0 || ::stat(p.b.path().c_str(), &s2) != 0 || s1.st_dev == s2.st_dev)
        GTEST_SKIP() << "no second filesystem beside " << p.b.path();
    std::string templ = shm + "/velmora-remap-XXXXXX";
    // mkdtemp replaces the X characters in place, so templ holds the real folder name from here
    // on.
    ASSERT_TRUE(mkdtemp(templ.data()));
    {
        // The inner scope releases the waves and sequences before their folder is removed.
        auto far = namedWave(templ, "Far.wav", 50, 2, 77);
        auto moved = OrvelWaveSequence::sequenceWithWave(far)->remapIntoDocumentFolder(p.b.path());
        ASSERT_TRUE(moved);
        EXPECT_EQ(linkCount(p.b.file("Far.wav")), 1u);
        EXPECT_EQ(samplesOf(*moved, 2), stairs2(77, 50));
    }
    removeTree(templ);
}

TEST(RemapTest, FailsWithoutLeavingFilesWhenNeitherLinkNorCopyWorks) {
    TwoProjects p;
    fnd::FileManager::Hooks hooks;
    int links = 0;
    // The counter is captured by reference so that it lasts across calls. The first call makes a
    // real link, which gives the failing remap something to undo.
    hooks.link = [&links](const char* from, const char* to) {
        // The first wave links; the second is refused, and its copy fails for want of space.
        if (links++ == 0)
            return ::link(from, to);
        errno = EXDEV;
        return -1;
    };
    hooks.write = [](int, const void*, std::size_t) -> ssize_t {
        errno = ENOSPC;
        return -1;
    };
    fnd::FileManager full(hooks);
    fnd::LogCapture log;
    EXPECT_EQ(p.seq->remapIntoDocumentFolder(p.b.path(), full), nullptr);
    EXPECT_EQ(names(p.b.path()), (std::vector<std::string>{"Home.wav"})) << "no partial link or copy left";
    // Back to 1 because the link made for the first wave was taken away again, while the original
    // stayed.
    EXPECT_EQ(linkCount(p.a.file("One.wav")), 1u);
}

TEST(RemapTest, FlattensWhenASourceFileIsMissing) {
    TwoProjects p;
    // The file goes after the waves were opened, and the sequence is still read below to get the
    // expected samples.
    ASSERT_TRUE(fnd::FileManager::defaultManager().removeItem(p.a.file("Two.wav")));
    fnd::LogCapture log;
    auto flat = p.seq->remapIntoDocumentFolder(p.b.path());
    ASSERT_TRUE(flat);
    EXPECT_TRUE(log.contains("Flattening due to missing file entries"));
    ASSERT_EQ(flat->blocks().size(), 1u);
    auto wave = flat->blocks()[0]->waveOrNil();
    ASSERT_TRUE(wave);
    EXPECT_EQ(std::filesystem::path(wave->fullPath()).parent_path(), p.b.path());
    EXPECT_EQ(wave->channels(), 2u);
    // The right channel (the sequence's extract) of every block, into both channels.
    const std::vector<float> right = samplesOf(*p.seq, 1);
    // The first block starts at frame 10 of One.wav, so the right channel begins 10.5, 11.5 and
    // the flattened wave must begin 10.5, 10.5, 11.5, 11.5.
    std::vector<float> both;
    for (float v : right) {
        both.push_back(v);
        both.push_back(v);
    }
    EXPECT_EQ(samplesOf(*flat, 2), both);
    // Nothing was linked before the flattening.
    for (const auto& n : names(p.b.path()))
        EXPECT_TRUE(n == "Home.wav" || n.rfind("Sequence ", 0) == 0) << n;
}
