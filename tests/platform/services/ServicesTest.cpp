/*
 * Tests the starting of programs, mail, link opening, open-in and the network check without the
 * desktop's own mail and link tools. Tests that run a program put a folder of shell scripts at the
 * front of PATH; a script appends its arguments to a log, and the test reads the log back to see
 * what arrived. Results come as a return value or through a callback, for which a test has to run
 * the main loop. The text conversion and routing checks work from tables or written files instead.
 */
#include "platform/services/Mail.h"
#include "platform/services/OpenIn.h"
#include "platform/services/Reachability.h"
#include "platform/services/Spawn.h"

#include "platform/foundation/RunLoop.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string& path, const std::string& text, mode_t mode = 0644) {
    // The unnamed stream is closed at the end of this statement, so the text is complete on disk
    // before the mode is set and a script can be run.
    std::ofstream(path, std::ios::binary) << text;
    ::chmod(path.c_str(), mode);
}

/** Stub helpers on a PATH of their own: each writes its arguments, NUL-terminated, to a file named
    after it, and answers what its script says. */
class StubPath : public ::testing::Test {
protected:
    void SetUp() override {
        // Copied into a string at once, because the setenv below may invalidate the pointer getenv
        // gave.
        const char* old = std::getenv("PATH");
        oldPath_ = old ? old : "";
        // The stub folder comes first, so a stub hides an installed program of the same name,
        // while tools such as sleep are still found in the old PATH.
        setenv("PATH", (bin_.path() + ":" + oldPath_).c_str(), 1);
    }
    void TearDown() override { setenv("PATH", oldPath_.c_str(), 1); }

    /** A stub that records its arguments and then runs `then` (shell text of the stub itself). */
    void stub(const std::string& name, const std::string& then = "exit 0") {
        // The script appends to its log, and writing a stub anew does not clear it, so a test that
        // runs a program twice must pick out the last entries.
        writeFile(bin_.file(name),
                  "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done >> '" + log(name) + "'\n" + then + "\n",
                  0755);
    }
    std::string log(const std::string& name) const { return logs_.file(name + ".args"); }
    std::vector<std::string> arguments(const std::string& name) const {
        std::vector<std::string> args;
        const std::string all = readFile(log(name));
        std::size_t start = 0;
        // Cuts at each NUL, which keeps empty arguments: the bytes a, NUL, NUL, b, NUL give "a",
        // "" and "b". Text without a closing NUL is dropped.
        for (std::size_t nul; (nul = all.find('\0', start)) != std::string::npos; start = nul + 1)
            args.push_back(all.substr(start, nul - start));
        return args;
    }

    vtest::TempDir bin_{"bin"}, logs_{"logs"};
    std::string oldPath_;
};

} // namespace

TEST_F(StubPath, ArgumentsReachTheProgramWhole) {
    stub("velmora-stub", "echo out; exit 3");
    // A shell would act on the quotes, the semicolon, the command substitutions and the star; the
    // text must arrive unchanged as one argument.
    const std::string hostile = "Bob's Song; rm -rf ~ && echo $(id) `x` \"q\" *";
    const services::SpawnResult r = services::runProgram({"velmora-stub", hostile, "", "--flag"});
    EXPECT_TRUE(r.started);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitStatus, 3);
    EXPECT_FALSE(r.succeeded());
    EXPECT_EQ(r.firstLine(), "out");
    EXPECT_EQ(arguments("velmora-stub"), (std::vector<std::string>{hostile, "", "--flag"}));
}

TEST_F(StubPath, MissingProgramsAndTheTimeLimit) {
    const services::SpawnResult missing = services::runProgram({"velmora-no-such-program"});
    EXPECT_FALSE(missing.started);
    EXPECT_FALSE(services::runProgram({}).started);

    // A program that outlives the limit is killed; one that exits while a child keeps its output
    // open is not waited for.
    stub("velmora-sleeper", "exec sleep 30");
    // With exec the script itself becomes sleep, so the kill hits the sleeping process and leaves
    // no child behind. Signal 9 below is SIGKILL.
    const services::SpawnResult slow = services::runProgram({"velmora-sleeper"}, 0.2);
    EXPECT_TRUE(slow.timedOut);
    EXPECT_EQ(slow.signal, 9);
    // The background sleep inherits the output and holds it open for 3 seconds, as long as the
    // limit, so waiting for the end of output would risk a timeout.
    stub("velmora-forker", "sleep 3 & echo parent; exit 0");
    const services::SpawnResult forker = services::runProgram({"velmora-forker"}, 3.0);
    EXPECT_FALSE(forker.timedOut);
    EXPECT_TRUE(forker.succeeded());
    EXPECT_EQ(forker.firstLine(), "parent");
}

TEST_F(StubPath, SpawnReportsOnTheMainLoop) {
    stub("velmora-stub", "exit 0");
    bool reported = false, onMain = false;
    services::spawn({"velmora-stub", "x"}, [&](const services::SpawnResult& r) {
        reported = r.succeeded();
        onMain = fnd::isMainThread();
    });
    // The callback arrives through the main loop, so the test has to run it, here for at most 10
    // seconds. A failed program leaves reported false and also ends in this assertion.
    ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return reported; }, 10.0));
    EXPECT_TRUE(onMain);
}

TEST_F(StubPath, MailGoesToXdgEmailAsText) {
    stub("xdg-mime", "echo mail.desktop");
    stub("xdg-email");
    EXPECT_TRUE(services::Mail::canSendMail());

    bool done = false, opened = false;
    const std::string subject = "I've shared \"Bob's; Song\" with you";
    // The body covers several conversions at once: &nbsp; becomes a space, the end of the
    // paragraph a line break and &#39; an apostrophe. The link's address follows its text in
    // brackets with %27 left alone, and the closing break is trimmed.
    services::Mail::compose(subject, "<p>Hello&nbsp;there,</p><a href='https://x.example/a%27b'>Bob&#39;s</a><br />",
                            [&](bool ok) {
                                done = true;
                                opened = ok;
                            });
    ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return done; }, 10.0));
    EXPECT_TRUE(opened);
    const std::vector<std::string> args = arguments("xdg-email");
    // The first call was the version probe of canSendMail.
    ASSERT_GE(args.size(), 6u);
    // The log also holds the probe's arguments, so at least one entry must precede the five of the
    // compose call; taking the last five skips them.
    const std::vector<std::string> sent(args.end() - 5, args.end());
    EXPECT_EQ(sent, (std::vector<std::string>{"--utf8", "--subject", subject, "--body",
                                              "Hello there,\nBob's (https://x.example/a%27b)"}));
}

TEST_F(StubPath, NoMailWithoutAHandler) {
    stub("xdg-mime", "exit 0"); // answers no handler
    stub("xdg-email");
    EXPECT_FALSE(services::Mail::canSendMail());
    stub("xdg-mime", "exit 4");
    EXPECT_FALSE(services::Mail::canSendMail());
}

TEST(MailText, HtmlBecomesReadableText) {
    struct Case {
        const char* html;
        const char* text;
    };
    // The rows fix these rules: head, style, script and comments vanish, runs of white space
    // shrink to one space, a link's address is not repeated when it equals the text, and an
    // unknown entity stays as written. &#233; comes out as the two UTF-8 bytes C3 A9.
    const Case cases[] = {
        {"<html><head><title>T</title><style>p{}</style></head><body>Hi <b>you</b></body></html>", "Hi you"},
        {"a\n   b\t\tc", "a b c"},
        {"one<br>two<BR/>three", "one\ntwo\nthree"},
        {"<p>para one</p>\n<p>para two</p>", "para one\npara two"},
        {"<ul><li>x</li><li>y</li></ul>", "x\ny"},
        {"<a href='http://a.example/'>http://a.example/</a>", "http://a.example/"},
        {"<a href=\"http://a.example/\">site</a>!", "site (http://a.example/)!"},
        {"<a href='mailto:x@y'></a>", "mailto:x@y"},
        {"&lt;tag&gt; &amp; &quot;q&quot; &#233;&#x263A; &bogus; & alone", "<tag> & \"q\" \xC3\xA9\xE2\x98\xBA &bogus; & alone"},
        {"<!-- hidden <b> -->shown<script>var a = '<p>';</script>", "shown"},
        {"unterminated <b", "unterminated"},
    };
    for (const Case& c : cases) EXPECT_EQ(services::Mail::textFromHTML(c.html), c.text) << c.html;
}

TEST(OpenURL, OnlyWebAndMailLinks) {
    struct Case {
        const char* url;
        bool openable;
    };
    const Case cases[] = {
        {"http://example.com/", true},     {"HTTPS://example.com/a?b=c", true},
        {"mailto:someone@example.com", true}, {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},    {"data:text/html,hi", false},
        {"dropbox-app://auth", false},     {"ftp://example.com/", false},
        {"http:", false},                  {"https:/nohost", false},
        {"http://exa mple.com/", false},   {"http://example.com/\n--help", false},
        {"-http://x", false},              {"", false},
        {"example.com", false},
    };
    for (const Case& c : cases) EXPECT_EQ(services::isOpenableURL(c.url), c.openable) << c.url;
}

TEST_F(StubPath, OpenURLAndOpenInStartOnlyWhatTheyMay) {
    stub("xdg-open");
    EXPECT_FALSE(services::openURL("file:///etc/passwd"));
    bool done = false;
    EXPECT_TRUE(services::openURL("https://example.com/a'b", [&](bool ok) { done = ok; }));
    ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return done; }, 10.0));
    // An exact match of the whole log also shows that the refused file link never reached
    // xdg-open.
    EXPECT_EQ(arguments("xdg-open"), (std::vector<std::string>{"https://example.com/a'b"}));

    // Open-in asks for the type and its default application, and names it from its desktop entry.
    vtest::TempDir data("data");
    ::mkdir((data.path() + "/applications").c_str(), 0755);
    writeFile(data.path() + "/applications/player.desktop", "[Desktop Entry]\nType=Application\nName=Sound Player\n");
    setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    // $2 is the kind of query, so one script answers both questions; the type comes from here and
    // not from the file's content.
    stub("xdg-mime", "case \"$2\" in filetype) echo audio/x-wav;; default) echo player.desktop;; esac");
    vtest::TempDir files("files");
    writeFile(files.file("-a song; 'x'.wav"), "RIFF");
    auto handler = services::OpenIn::handlerFor(files.file("-a song; 'x'.wav"));
    // Cleared before the assertion, which returns at once on failure and would leave the variable
    // set for later tests.
    unsetenv("XDG_DATA_HOME");
    ASSERT_TRUE(handler);
    EXPECT_EQ(handler->mimeType, "audio/x-wav");
    EXPECT_EQ(handler->name, "Sound Player");
    EXPECT_EQ(services::OpenIn::menuTitles(*handler),
              (std::vector<std::string>{"Open with Sound Player", "Show in Folder"}));
    EXPECT_FALSE(services::OpenIn::handlerFor("relative.wav"));
    EXPECT_FALSE(services::OpenIn::handlerFor(files.path()));

    // Still true from the link above; without the reset the loop could stop before xdg-open had
    // run.
    done = false;
    EXPECT_TRUE(services::OpenIn::openFile(files.file("-a song; 'x'.wav"), [&](bool ok) { done = ok; }));
    ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return done; }, 10.0));
    EXPECT_EQ(arguments("xdg-open").back(), files.file("-a song; 'x'.wav"));
    EXPECT_FALSE(services::OpenIn::openFile(files.file("missing.wav")));

    // No handler for the type: no menu.
    stub("xdg-mime", "case \"$2\" in filetype) echo audio/x-wav;; esac");
    EXPECT_FALSE(services::OpenIn::handlerFor(files.file("-a song; 'x'.wav")));
}

TEST(Reachability, RoutesAndNames) {
    vtest::TempDir dir;
    const std::string none = dir.file("none");
    writeFile(dir.file("v4"), "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\n"
                              "eth0\t0000A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\n");
    EXPECT_FALSE(services::Reachability::hasDefaultRoute(dir.file("v4"), none));
    writeFile(dir.file("v4"), "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\n"
                              "eth0\t00000000\t0100A8C0\t0003\t0\t0\t100\t00000000\n");
    EXPECT_TRUE(services::Reachability::hasDefaultRoute(dir.file("v4"), none));
    const std::string zeros(32, '0');
    // A zero destination on its own is not enough: this row belongs to lo and has no next hop, and
    // must not count.
    writeFile(dir.file("v6"), zeros + " 00 " + zeros + " 00 " + zeros + " ffffffff 00000001 00000000 00200200 lo\n");
    EXPECT_FALSE(services::Reachability::hasDefaultRoute(none, dir.file("v6")));
    writeFile(dir.file("v6"), zeros + " 00 " + zeros + " 00 fe800000000000000000000000000001 00000400 00000001 "
                                  "00000000 00000003 wlan0\n");
    EXPECT_TRUE(services::Reachability::hasDefaultRoute(none, dir.file("v6")));
    EXPECT_FALSE(services::Reachability::hasDefaultRoute(none, none));

    EXPECT_TRUE(services::Reachability::resolves("localhost"));
    for (const char* bad : {"", "a b", "evil\nhost", "a/b"}) EXPECT_FALSE(services::Reachability::resolves(bad)) << bad;
    // One character over the 253 that a DNS name may have in text form.
    EXPECT_FALSE(services::Reachability::resolves(std::string(254, 'a')));
}
