/*
 * Checks the path-text helpers and FileManager against real files in temporary folders: atomic
 * writes, exclusive creation, moves, links, removal, attributes, listings and containment.
 * Failures that are hard to provoke, such as a full disk, a crash during a write or a rename
 * between filesystems, come from managers built with one system call replaced through
 * FileManager::Hooks. The helpers slurp, put and names prepare and inspect files through the
 * default manager, so a hooked manager does not affect what they see. Several tests read errno
 * straight after a failed call, so no other call may come between.
 */
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

using fnd::FileManager;

// An unreadable file becomes a marker string, so a comparison fails with a clear message instead
// of dereferencing an empty optional.
std::string slurp(const std::string& path) {
    auto bytes = FileManager::defaultManager().contentsAtPath(path);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<missing>");
}

// The ASSERT returns from this helper only; after a failed write the test goes on and its later
// checks fail as well.
void put(const std::string& path, const std::string& text) {
    ASSERT_TRUE(FileManager::defaultManager().writeAtomically(path, text)) << path;
}

// A folder that cannot be listed looks the same as an empty one. The order is kept as returned,
// and tests compare it.
std::vector<std::string> names(const std::string& folder) {
    return FileManager::defaultManager().contentsOfDirectory(folder).value_or(std::vector<std::string>{});
}

TEST(PathText, Table) {
    struct Case {
        const char* path;
        const char* last;
        const char* parent;
        const char* ext;
        const char* noExt;
    };
    // A trailing slash is ignored, a leading dot begins a name and not an extension, and a dot in
    // a folder name does not count. Only the last extension is split off, and a double slash
    // earlier in the path survives in noExt.
    const Case cases[] = {
        {"a/Version 1.velmora-index", "Version 1.velmora-index", "a", "velmora-index", "a/Version 1"},
        {"/x/Song.velmora/", "Song.velmora", "/x", "velmora", "/x/Song"},
        {"b", "b", "", "", "b"},
        {"/b", "b", "/", "", "/b"},
        {"/", "/", "/", "", "/"},
        {"dir/.hidden", ".hidden", "dir", "", "dir/.hidden"},
        {"d.x/file", "file", "d.x", "", "d.x/file"},
        {"a//b.tar.gz", "b.tar.gz", "a", "gz", "a//b.tar"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fnd::lastPathComponent(c.path), c.last) << c.path;
        EXPECT_EQ(fnd::deletingLastPathComponent(c.path), c.parent) << c.path;
        EXPECT_EQ(fnd::pathExtension(c.path), c.ext) << c.path;
        EXPECT_EQ(fnd::deletingPathExtension(c.path), c.noExt) << c.path;
    }
    EXPECT_EQ(fnd::appendingPathComponent("/a/", "/b"), "/a/b");
    EXPECT_EQ(fnd::appendingPathComponent("/", "b"), "/b");
    EXPECT_EQ(fnd::appendingPathComponent("", "b"), "b");
    EXPECT_EQ(fnd::appendingPathExtension("a/Song", "velmora"), "a/Song.velmora");
    // Each ".." cancels the component before it. At the root it has nothing to cancel and is
    // dropped, while at the start of a relative path it has to stay.
    EXPECT_EQ(fnd::standardizingPath("/a//b/./c/../d/"), "/a/b/d");
    EXPECT_EQ(fnd::standardizingPath("/../a"), "/a");
    EXPECT_EQ(fnd::standardizingPath("../a/.."), "..");
}

TEST(FileManager, AtomicWriteReplacesWithoutTruncatingTheOldInode) {
    vtest::TempDir dir;
    FileManager& fm = FileManager::defaultManager();
    std::string path = dir.file("index");
    put(path, "old contents");
    // An unusual mode, so the check below shows that the replacement takes over the old file's
    // permissions.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);

    // A reader that opened the old file (as a mapping would) keeps seeing it whole.
    int reader = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);
    // The open descriptor holds on to the old inode. Had the write reused that inode, the read
    // below would return the new bytes.
    put(path, "new");
    char buf[32] = {};
    // "old contents" is 12 bytes, and the zeroed buffer ends the string for the comparison.
    ASSERT_EQ(::pread(reader, buf, sizeof buf, 0), 12);
    EXPECT_STREQ(buf, "old contents");
    ::close(reader);

    EXPECT_EQ(slurp(path), "new");
    EXPECT_EQ(fm.attributes(path)->permissions, 0640u);
    // The listing also proves that no temporary file stays behind after a successful write.
    EXPECT_EQ(names(dir.path()), std::vector<std::string>{"index"});
}

TEST(FileManager, FailedWriteKeepsTheOldFileAndLeavesNoTemporary) {
    vtest::TempDir dir;
    std::string path = dir.file("defaults.plist");
    put(path, "good");
    // Each write fails as on a full disk, without touching the file.
    FileManager full(FileManager::Hooks{.write = [](int, const void*, std::size_t) -> ssize_t {
        errno = ENOSPC;
        return -1;
    }});
    fnd::LogCapture log;
    EXPECT_FALSE(full.writeAtomically(path, std::string(1000, 'x')));
    // The errno of the failed write must survive whatever cleanup follows it.
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_TRUE(log.contains("Cannot write"));
    EXPECT_EQ(slurp(path), "good");
    EXPECT_EQ(names(dir.path()), std::vector<std::string>{"defaults.plist"});
    // A missing folder fails cleanly too.
    EXPECT_FALSE(FileManager::defaultManager().writeAtomically(dir.file("no/such/file"), "x"));
}

TEST(FileManager, WriterKilledMidWriteLeavesTheOldFile) {
    vtest::TempDir dir;
    std::string path = dir.file("index");
    put(path, "version one");
    // The hook writes n / 2 bytes of whatever it is given, so the large text leaves a substantial
    // partial file when the process dies.
    std::string replacement(1 << 20, 'n');

    // The writer runs in a child because SIGKILL cannot be caught: no destructor or cleanup gets
    // to run, just as in a real crash.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Write half of the new bytes, then die as a crash would.
        FileManager dying(FileManager::Hooks{.write = [](int fd, const void* bytes, std::size_t n) -> ssize_t {
            ssize_t done = ::write(fd, bytes, n / 2);
            (void)done;
            ::raise(SIGKILL);
            return -1;
        }});
        // Should this return, the child leaves through _exit, which skips the exit handlers
        // inherited from the test runner, and the WIFSIGNALED check in the parent fails.
        dying.writeAtomically(path, replacement);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    // Only the target is checked, since a killed process cannot remove its own temporary file.
    EXPECT_EQ(slurp(path), "version one");
}

TEST(FileManager, CreateExclusiveRefusesAnyExistingName) {
    vtest::TempDir dir;
    FileManager& fm = FileManager::defaultManager();
    // The caller owns the returned descriptor and has to close it.
    int fd = fm.createExclusive(dir.file("a.wav"));
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_LT(fm.createExclusive(dir.file("a.wav")), 0);
    EXPECT_EQ(errno, EEXIST);
    // A planted link is not followed to create its target.
    ASSERT_EQ(::symlink(dir.file("target").c_str(), dir.file("link.wav").c_str()), 0);
    // The link dangles, so following it would create the target. The link's own name already
    // counts as taken.
    EXPECT_LT(fm.createExclusive(dir.file("link.wav")), 0);
    EXPECT_FALSE(fm.entryExists(dir.file("target")));
}

TEST(FileManager, MoveRenamesAndRefusesToReplace) {
    vtest::TempDir dir;
    FileManager& fm = FileManager::defaultManager();
    put(dir.file("a"), "A");
    put(dir.file("b"), "B");
    // Both files must survive the refusal; the next move still needs "a".
    EXPECT_FALSE(fm.moveItem(dir.file("a"), dir.file("b")));
    EXPECT_EQ(slurp(dir.file("b")), "B");
    EXPECT_TRUE(fm.moveItem(dir.file("a"), dir.file("c")));
    EXPECT_FALSE(fm.entryExists(dir.file("a")));
    EXPECT_EQ(slurp(dir.file("c")), "A");
    // replaceItem is the call that may overwrite, where moveItem refuses.
    EXPECT_TRUE(fm.replaceItem(dir.file("c"), dir.file("b")));
    EXPECT_EQ(slurp(dir.file("b")), "A");
    EXPECT_FALSE(fm.moveItem(dir.file("missing"), dir.file("d")));
}

/** A manager whose renames across the two folders' "devices" fail as they do between filesystems. */
FileManager crossDevice() {
    // Only rename is replaced; the fallback's copying and removing work on real files. Renames of
    // names with ".vtmp-" must go through, because the fallback puts its finished copy in place
    // that way, and failing them too would leave a move no way to succeed.
    return FileManager(FileManager::Hooks{.rename = [](const char* from, const char* to, bool noReplace) {
        // Renames of the fallback's own temporary file stay on one device.
        if (std::strstr(from, ".vtmp-")) {
            // RENAME_NOREPLACE makes the kernel check and rename in one step and fail if the
            // target exists; a plain rename overwrites it.
            return noReplace ? ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) : ::rename(from, to);
        }
        errno = EXDEV;
        return -1;
    }});
}

TEST(FileManager, MoveAcrossDevicesCopiesThenRemoves) {
    vtest::TempDir src;
    vtest::TempDir dst;
    FileManager fm = crossDevice();

    put(src.file("take.wav"), "samples");
    EXPECT_TRUE(fm.moveItem(src.file("take.wav"), dst.file("take.wav")));
    EXPECT_FALSE(fm.entryExists(src.file("take.wav")));
    EXPECT_EQ(slurp(dst.file("take.wav")), "samples");

    // A whole folder, with a link inside copied as a link.
    ASSERT_TRUE(fm.createDirectory(src.file("Song.velmora/Audio")));
    put(src.file("Song.velmora/Audio/x.wav"), "x");
    put(src.file("Song.velmora/Version 1.velmora-index"), "index");
    // The link text is relative, so in the copied folder it resolves to the copied Audio/x.wav.
    ASSERT_EQ(::symlink("Audio/x.wav", src.file("Song.velmora/alias").c_str()), 0);
    EXPECT_TRUE(fm.moveItem(src.file("Song.velmora"), dst.file("Song.velmora")));
    EXPECT_FALSE(fm.entryExists(src.file("Song.velmora")));
    EXPECT_EQ(slurp(dst.file("Song.velmora/Audio/x.wav")), "x");
    EXPECT_EQ(slurp(dst.file("Song.velmora/Version 1.velmora-index")), "index");
    // Passing false asks about the link itself; following it would describe the regular file it
    // points to.
    EXPECT_TRUE(fm.attributes(dst.file("Song.velmora/alias"), false)->isSymbolicLink);

    // No replacing unless asked; the source survives a refused move.
    put(src.file("b"), "new");
    put(dst.file("b"), "old");
    // The source may be removed only once the copy has its final name, so a refused move leaves
    // both files as they were.
    EXPECT_FALSE(fm.moveItem(src.file("b"), dst.file("b")));
    EXPECT_EQ(slurp(src.file("b")), "new");
    EXPECT_EQ(slurp(dst.file("b")), "old");
    EXPECT_TRUE(fm.replaceItem(src.file("b"), dst.file("b")));
    EXPECT_EQ(slurp(dst.file("b")), "new");
    EXPECT_FALSE(fm.entryExists(src.file("b")));
    // Besides the moved items, this shows that the fallback leaves no temporary file in the
    // destination.
    EXPECT_EQ(names(dst.path()), (std::vector<std::string>{"Song.velmora", "b", "take.wav"}));
}

TEST(FileManager, MoveToAnotherRealFilesystem) {
    FileManager& fm = FileManager::defaultManager();
    vtest::TempDir src;
    auto shm = fm.attributes("/dev/shm");
    // The order matters: shm has to be tested before it is dereferenced. The test needs a device
    // different from the temporary folder's, otherwise a plain rename would do.
    if (!shm || shm->device == fm.attributes(src.path())->device || ::access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "/dev/shm is not a separate writable filesystem here";
    // The process id keeps simultaneous runs from using the same name.
    std::string dst = "/dev/shm/velmora-move-" + std::to_string(::getpid());
    put(src.file("a.wav"), "audio");
    EXPECT_TRUE(fm.moveItem(src.file("a.wav"), dst));
    EXPECT_EQ(slurp(dst), "audio");
    EXPECT_FALSE(fm.entryExists(src.file("a.wav")));
    // The file lies outside both temporary folders, so the test removes it itself.
    EXPECT_TRUE(fm.removeItem(dst));
}

TEST(FileManager, LinkFallsBackToCopyWhereLinksAreRefused) {
    vtest::TempDir dir;
    FileManager& real = FileManager::defaultManager();
    put(dir.file("wave.wav"), "frames");
    ASSERT_TRUE(real.linkItem(dir.file("wave.wav"), dir.file("linked.wav")));
    // Equal inodes prove a hard link; the refused cases below expect different inodes, which prove
    // a copy.
    EXPECT_EQ(real.attributes(dir.file("linked.wav"))->inode, real.attributes(dir.file("wave.wav"))->inode);

    // Each of these means that the filesystem or its limits rule out a link here, not that the
    // source or destination is wrong, so copying is a valid answer.
    for (int err : {EXDEV, EPERM, EMLINK, EOPNOTSUPP}) {
        FileManager refusing(FileManager::Hooks{.link = [err](const char*, const char*) {
            errno = err;
            return -1;
        }});
        std::string to = dir.file("copy-" + std::to_string(err) + ".wav");
        ASSERT_TRUE(refusing.linkItem(dir.file("wave.wav"), to)) << err;
        EXPECT_EQ(slurp(to), "frames");
        EXPECT_NE(real.attributes(to)->inode, real.attributes(dir.file("wave.wav"))->inode);
    }
    // A missing source or an existing destination is a failure, not a copy.
    EXPECT_FALSE(real.linkItem(dir.file("missing.wav"), dir.file("m.wav")));
    // An existing destination must not set off the copy, which could overwrite it.
    EXPECT_FALSE(real.linkItem(dir.file("wave.wav"), dir.file("linked.wav")));
    EXPECT_FALSE(real.entryExists(dir.file("m.wav")));
}

TEST(FileManager, RemoveNeverCrossesASymlink) {
    vtest::TempDir outside;
    vtest::TempDir dir;
    FileManager& fm = FileManager::defaultManager();
    put(outside.file("keep.wav"), "keep");
    ASSERT_TRUE(fm.createDirectory(outside.file("folder")));
    put(outside.file("folder/inner.wav"), "inner");

    ASSERT_TRUE(fm.createDirectory(dir.file("Song.velmora/Audio")));
    put(dir.file("Song.velmora/Audio/a.wav"), "a");
    // Three links lead outside: one to a file and one to a folder inside the tree, and one that is
    // itself the item to remove. Removal must delete the links and leave what they point to.
    ASSERT_EQ(::symlink(outside.file("keep.wav").c_str(), dir.file("Song.velmora/Audio/b.wav").c_str()), 0);
    ASSERT_EQ(::symlink(outside.file("folder").c_str(), dir.file("Song.velmora/linked").c_str()), 0);
    ASSERT_EQ(::symlink(outside.path().c_str(), dir.file("top").c_str()), 0);

    EXPECT_TRUE(fm.removeItem(dir.file("Song.velmora")));
    EXPECT_FALSE(fm.entryExists(dir.file("Song.velmora")));
    EXPECT_TRUE(fm.removeItem(dir.file("top")));
    EXPECT_FALSE(fm.entryExists(dir.file("top")));

    EXPECT_EQ(slurp(outside.file("keep.wav")), "keep");
    EXPECT_EQ(slurp(outside.file("folder/inner.wav")), "inner");

    EXPECT_FALSE(fm.removeItem(dir.file("missing")));
    EXPECT_EQ(errno, ENOENT);
    // This path names the parent of the temporary folder, so accepting it would delete far more
    // than the test owns.
    EXPECT_FALSE(fm.removeItem(dir.file("..")));
}

TEST(FileManager, AttributesHave64BitSizesAndNanosecondTimes) {
    vtest::TempDir dir;
    FileManager& fm = FileManager::defaultManager();
    std::string path = dir.file("big");
    int fd = fm.createExclusive(path);
    ASSERT_GE(fd, 0);
    // 5 * 2^30 = 5368709120 bytes, more than a 32-bit size can hold.
    const std::uint64_t five = 5ull << 30;
    // The filesystem may refuse a file this large; the size check is then skipped while the time
    // checks still run.
    bool sized = ::ftruncate(fd, off_t(five)) == 0;
    // Version order depends on sub-second times.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 123456789}};
    ASSERT_EQ(::futimens(fd, times), 0);
    ::close(fd);

    auto a = fm.attributes(path);
    ASSERT_TRUE(a);
    if (sized) {
        EXPECT_EQ(a->size, five);
    }
    // Seconds and nanoseconds join into one integer: 1000000000 * 10^9 + 123456789.
    EXPECT_EQ(a->modificationNs, 1000000000123456789ll);
    // The date counts seconds from a later starting point than modificationNs, giving
    // 21692800.123456789 here. The tolerance allows for the limited precision of a double at this
    // size.
    EXPECT_NEAR(a->modificationDate(), 1000000000.123456789 - 978307200.0, 1e-6);
    EXPECT_TRUE(a->isRegularFile);
    EXPECT_GT(fm.freeSpace(dir.path()).value_or(0), 0u);
    EXPECT_FALSE(fm.attributes(dir.file("missing")));

    // Reads are capped; a folder is not a file.
    put(dir.file("small"), "12345");
    // The cap is inclusive and never shortens a file: five bytes fail with a cap of 4 and are read
    // whole with a cap of 5.
    EXPECT_FALSE(fm.contentsAtPath(dir.file("small"), 4));
    EXPECT_EQ(fm.contentsAtPath(dir.file("small"), 5)->size(), 5u);
    EXPECT_FALSE(fm.contentsAtPath(dir.path()));
}

TEST(FileManager, CreateDirectoryAndListing) {
    vtest::TempDir dir;
    FileManager& fm = FileManager::defaultManager();
    EXPECT_TRUE(fm.createDirectory(dir.file("a/b/c")));
    // Creating a folder that already exists counts as success.
    EXPECT_TRUE(fm.createDirectory(dir.file("a/b/c")));
    // With false, missing parents are not created, and "x" does not exist.
    EXPECT_FALSE(fm.createDirectory(dir.file("x/y"), false));
    put(dir.file("a/file"), "");
    EXPECT_FALSE(fm.createDirectory(dir.file("a/file")));
    put(dir.file("a/Z"), "");
    // Names are in byte order, so upper-case "Z" comes before lower-case "b".
    EXPECT_EQ(names(dir.file("a")), (std::vector<std::string>{"Z", "b", "file"}));
    EXPECT_FALSE(fm.contentsOfDirectory(dir.file("a/file")));
    // Starts as true, so the check below shows that the call really writes false for a file.
    bool isDir = true;
    EXPECT_TRUE(fm.fileExists(dir.file("a/file"), &isDir));
    EXPECT_FALSE(isDir);
    EXPECT_TRUE(fm.isDirectory(dir.file("a/b")));
}

TEST(FileManager, IsPathInsideResolvesLinksAndDots) {
    vtest::TempDir base;
    FileManager& fm = FileManager::defaultManager();
    std::string root = base.file("root");
    ASSERT_TRUE(fm.createDirectory(root + "/sub"));
    ASSERT_TRUE(fm.createDirectory(base.file("root2")));
    // "escape" lies inside root but leads to root's parent, while "alias" lies outside and leads
    // into root/sub. Judging by the text of the path would get both wrong.
    ASSERT_EQ(::symlink(base.path().c_str(), (root + "/escape").c_str()), 0);
    ASSERT_EQ(::symlink((root + "/sub").c_str(), base.file("alias").c_str()), 0);

    struct Case {
        std::string child;
        bool inside;
    };
    // Root counts as inside itself, and the tail of a path need not exist yet. "root2" shares its
    // first letters with "root" without being inside, and "new/../../x" climbs out through a
    // folder that does not exist.
    const Case cases[] = {
        {root, true},
        {root + "/sub", true},
        {root + "/not-yet/file.wav", true},
        {root + "/sub/../x", true},
        {root + "/../root2", false},
        {base.file("root2/file"), false},
        {root + "/escape/root2", false},
        {root + "/escape", false},
        {base.file("alias/file"), true},
        {root + "/new/../../x", false},
    };
    for (const Case& c : cases) EXPECT_EQ(fm.isPathInside(c.child, root), c.inside) << c.child;
}

} // namespace
