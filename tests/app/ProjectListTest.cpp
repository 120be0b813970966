/*
 * Checks how the project list groups projects into age sections, words their durations, rescans
 * the documents folder and fills rows with details. The grouping and wording tests call static
 * functions with hand-made values, while the other two create real documents on disk and read them
 * back through a data source. Background results land only when the main run loop runs, so those
 * tests pump the loop before they look. The fixture starts each test with an empty documents
 * folder and the UTC time zone, and afterwards drains the background queue before it resets the
 * run loop and its clock.
 */
#include "app/ProjectListDataSource.h"
#include "core/model/Document.h"
#include "display/Drawing.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Folders.h"
#include "platform/foundation/FourCC.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Controls.h"
#include "platform/ui/View.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

/** Seconds since 2001 of a UTC calendar time. */
double utc(int y, int mo, int d, int h = 12, int mi = 0, int s = 0) {
    // std::tm counts years from 1900 and months from 0, so July 2023 is stored as 123 and 6.
    // timegm reads the fields as UTC whatever the machine's own zone, which keeps the day
    // boundaries in the cases fixed.
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    return fnd::Date::fromUnixSeconds(double(timegm(&t))).timeIntervalSinceReferenceDate;
}

ProjectListItem item(const std::string& name, double timestamp) {
    return std::make_shared<fnd::Value>(fnd::Value::dictionary({{"name", name}, {"timestamp", fnd::Date{timestamp}}}));
}

class ProjectListTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Work left on the main loop by an earlier test could otherwise run inside this one. The
        // zone must be UTC because the section cases build their times with utc(), and a different
        // zone would move midnight.
        fnd::RunLoop::main().discardPendingWork();
        DocumentBrowserDataSource::setTimeZone("UTC");
        auto& fm = fnd::FileManager::defaultManager();
        const std::string documents = fnd::Folders::documents();
        for (const std::string& name : fm.contentsOfDirectory(documents).value_or(std::vector<std::string>{}))
            fm.removeItem(fnd::appendingPathComponent(documents, name));
    }
    void TearDown() override {
        // The order matters: a background job may post its result to the main loop, so the queue
        // has to finish first, then one turn of the loop delivers what was posted, and the rest is
        // dropped. The clock goes back to system time for tests that don't use a virtual one.
        fnd::Dispatch::waitForGlobalQueue(fnd::Dispatch::Priority::Low, 10);
        fnd::RunLoop::main().runOnce();
        fnd::RunLoop::main().discardPendingWork();
        fnd::RunLoop::main().useSystemClock();
        DocumentBrowserDataSource::setTimeZone("");
    }
};

} // namespace

TEST_F(ProjectListTest, SectionsByAge) {
    struct Case {
        double now, stamp;
        const char* title;
    };
    const double july31 = utc(2023, 7, 31);
    // Ages are measured from 23:59:59 of the current day, and each limit belongs to the younger
    // section: 86,400 s is still Today, 86,401 s is Yesterday. Between the week sections and
    // Earlier the calendar month matters too. An age of 30 days is This Month for 1 July seen on
    // 31 July, but Last Month for 11 July seen on 10 August.
    const Case cases[] = {
        {july31, utc(2023, 7, 31, 0, 0, 0), "Today"},         // 86,399 s before 23:59:59
        {july31, utc(2023, 7, 30, 23, 59, 59), "Today"},      // exactly 86,400 s
        {july31, utc(2023, 7, 30, 23, 59, 58), "Yesterday"},
        {july31, utc(2023, 7, 29, 23, 59, 59), "Yesterday"},  // 172,800 s
        {july31, utc(2023, 7, 26), "This Week"},
        {july31, utc(2023, 7, 20), "Last Week"},
        {utc(2023, 8, 10), utc(2023, 7, 21, 23, 59, 59), "This Month"},  // 20 days, previous month
        {utc(2023, 8, 10), utc(2023, 7, 11, 23, 59, 59), "Last Month"},  // 30 days, previous month
        {july31, utc(2023, 7, 1, 23, 59, 59), "This Month"},             // 30 days, this month
        {july31, utc(2023, 6, 21, 23, 59, 59), "Last Month"},            // 40 days
        {utc(2023, 8, 10), utc(2023, 7, 1, 23, 59, 59), "Last Month"},   // 40 days, any month
        {july31, utc(2023, 6, 1), "Last Month"},                         // 60 days, previous month
        {utc(2023, 3, 1), utc(2022, 12, 31), "Earlier"},                 // 60 days, two months back
        {utc(2023, 1, 15), utc(2022, 12, 1), "Last Month"},              // the previous month wraps to 12
        {utc(2023, 5, 31), utc(2023, 5, 1, 0, 0, 1), "This Month"},
        {july31, utc(2022, 7, 31), "Earlier"},                           // a year back, same month
    };
    // breakUpSections takes no time argument, so the current time has to be set through the run
    // loop's clock before each call.
    auto& clock = fnd::RunLoop::main().useVirtualClock();
    for (const Case& c : cases) {
        clock.set(c.now);
        auto sections = DocumentBrowserDataSource::breakUpSections({item("p", c.stamp)});
        ASSERT_EQ(sections.size(), 1u);
        EXPECT_EQ(sections[0].title, c.title) << fnd::Date{c.stamp}.description() << " at " << fnd::Date{c.now}.description();
    }

    // Newest first: sections in table order, none empty; an empty list gives none.
    clock.set(july31);
    // Measured from the end of 31 July, a and b are Today, c is about 11.5 days old and so Last
    // Week, and d and e are Earlier. The titles in between get no section because nothing falls in
    // them.
    auto sections = DocumentBrowserDataSource::breakUpSections(
        {item("a", utc(2023, 7, 31, 9)), item("b", utc(2023, 7, 31, 8)), item("c", utc(2023, 7, 20)),
         item("d", utc(2023, 1, 2)), item("e", utc(2021, 1, 2))});
    ASSERT_EQ(sections.size(), 3u);
    EXPECT_EQ(sections[0].title, "Today");
    EXPECT_EQ(sections[0].items.size(), 2u);
    EXPECT_EQ(sections[1].title, "Last Week");
    EXPECT_EQ(sections[2].title, "Earlier");
    EXPECT_EQ(sections[2].items.size(), 2u);
    EXPECT_TRUE(DocumentBrowserDataSource::breakUpSections({}).empty());
    // The seven titles above, counted from 0 by age, put Earlier at 6. Nothing is older than that
    // section, so even an item stamped at the 2001 reference date must not break out of it.
    EXPECT_FALSE(DocumentBrowserDataSource::shouldBreakFor(*item("x", 0), 6, utc(2023, 7, 31, 23, 59, 59)));
}

TEST_F(ProjectListTest, DurationTexts) {
    // Fractions are cut, not rounded, so 59.9 stays 0:59 and 3599.9 does not tip over into an
    // hour. Minutes are unpadded below an hour, both fields gain two digits from 3600 on, and a
    // negative length shows as 0:00.
    const std::pair<float, const char*> labels[] = {
        {59.9f, "0:59"}, {0, "0:00"}, {600, "10:00"}, {3599.9f, "59:59"}, {3600, "01:00:00"}, {3661.5f, "01:01:01"},
        {-4, "0:00"}};
    for (auto [seconds, text] : labels) EXPECT_EQ(DocumentBrowserDataSource::formatDurationLabel(seconds), text) << seconds;
    // Speech starts at the largest unit that isn't zero and then names each smaller one, zeros
    // included: 7322 is 2 x 3600 + 2 x 60 + 2. The singular is used for exactly 1.
    const std::pair<float, const char*> speech[] = {
        {1, "1 second"},           {0, "0 seconds"},
        {59.5f, "59 seconds"},     {61, "1 minute 1 second"},
        {120, "2 minutes 0 seconds"}, {3600, "1 hour 0 minutes 0 seconds"},
        {7322, "2 hours 2 minutes 2 seconds"}};
    for (auto [seconds, text] : speech) EXPECT_EQ(DocumentBrowserDataSource::formatDurationSpeech(seconds), text) << seconds;
}

TEST_F(ProjectListTest, RescansInstallInRequestOrderAndDetailsComeFromTheNewestVersion) {
    Document saved("Saved Song");
    saved.ensureDocumentExists();
    ASSERT_TRUE(saved.save());
    Document("Never Saved").ensureDocumentExists();

    auto source = std::make_shared<DocumentBrowserDataSource>();
    EXPECT_FALSE(source->hasEverUpdated());
    EXPECT_EQ(source->numberOfSections(), 0u);
    bool done = false;
    // This request is made before "Newest" exists and may finish after the direct rescan below.
    // Its completion must still be called, but its older list must not be installed over the newer
    // one.
    source->backgroundRescanThen([&] { done = true; });
    Document("Newest").ensureDocumentExists();
    source->rescan();  // newer than the background rebuild, which must not replace it
    // The completion arrives through the main loop, so waiting without running the loop would
    // never see it. The limit of 10 turns a lost completion into a failure instead of a hang.
    ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return done; }, 10));
    EXPECT_TRUE(source->hasEverUpdated());
    ASSERT_EQ(source->numberOfSections(), 1u);
    EXPECT_EQ(source->titleForHeaderInSection(0), "Today");
    ASSERT_EQ(source->numberOfItemsInSection(0), 3u);
    // The list runs newest first, so the project made last is in row 0. Had the earlier rebuild
    // won, this row would hold another project.
    EXPECT_EQ((*source->itemAtIndexPath(0, 0))["name"].stringValue(), "Newest");
    EXPECT_FALSE(source->itemAtIndexPath(0, 3));
    EXPECT_FALSE(source->itemAtIndexPath(1, 0));

    // Details are read from a saved version. "Never Saved" has a document but no save, so it gives
    // null just as a missing project does. The details carry no name of their own.
    fnd::Value details = DocumentBrowserDataSource::readDetailsFor("Saved Song");
    ASSERT_FALSE(details.isNull());
    EXPECT_TRUE(details["name"].isNull());
    EXPECT_EQ(details["tracks"].integerValue(), 0);
    EXPECT_FALSE(details["file-size"].isNull());
    EXPECT_TRUE(DocumentBrowserDataSource::readDetailsFor("Never Saved").isNull());
    EXPECT_TRUE(DocumentBrowserDataSource::readDetailsFor("Missing").isNull());
}

TEST_F(ProjectListTest, RowsFadeInTheirDetailsAndReusedRowsKeepTheirNewProject) {
    // With animations completing at once, a label's alpha goes straight to 1 when its details
    // arrive, which the wait further down relies on.
    ui::Animator::setCompletesImmediately(true);
    Document saved("Saved Song");
    saved.ensureDocumentExists();
    ASSERT_TRUE(saved.save());
    Document("Never Saved").ensureDocumentExists();
    auto source = std::make_shared<DocumentBrowserDataSource>();
    source->rescan();
    ASSERT_EQ(source->numberOfItemsInSection(0), 2u);
    // The two projects are made almost together, so either may come first. The row is looked up by
    // name, and 1 - savedRow is then the other project.
    const std::uint32_t savedRow = (*source->itemAtIndexPath(0, 0))["name"].stringValue() == "Saved Song" ? 0 : 1;

    // A tall grid item: name at (H - 82) / 2, "Duration:" on its own line, size flush right.
    auto tall = std::make_shared<ui::View>(ui::Rect{0, 0, 320, 145});
    auto cell = std::make_shared<ui::View>(ui::Rect{0, 0, 320, 145});
    source->createContentInView(true, *tall, cell.get(), 0, savedRow);
    auto label = [](ui::View& v, const char (&tag)[5]) { return dynamic_cast<ui::Label*>(v.viewWithTag(fnd::fourCC(tag))); };
    ASSERT_TRUE(label(*tall, "labl"));
    EXPECT_EQ(label(*tall, "labl")->text(), "Saved Song");
    EXPECT_EQ(label(*tall, "labl")->frame(), (ui::Rect{10, 31.5, 300, 20}));
    EXPECT_EQ(label(*tall, "date")->frame().origin.y, 53.5);
    EXPECT_EQ(label(*tall, "time")->frame().origin.y, 93.5);
    EXPECT_NEAR(label(*tall, "size")->frame().maxX(), 320, 1e-9);
    // The details are still pending here because the main loop hasn't run since the row was built.
    // Until they land, the track label is empty and transparent.
    EXPECT_EQ(label(*tall, "trck")->alpha(), 0);
    EXPECT_EQ(label(*tall, "trck")->text(), "");
    ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return label(*tall, "trck")->alpha() == 1; }, 10));
    EXPECT_EQ(label(*tall, "trck")->text(), "0");
    const fnd::Value& savedItem = *source->itemAtIndexPath(0, savedRow);
    EXPECT_FALSE(savedItem["tracks"].isNull());
    const std::string sizeText = ByteSizeString(std::uint32_t(savedItem["file-size"].integerValue()));
    EXPECT_EQ(label(*tall, "size")->text(), sizeText);
    EXPECT_EQ(cell->accessibilityLabel(), "Saved Song");
    EXPECT_EQ(cell->accessibilityHint(),
              "0 tracks, 0 seconds, " + sizeText + ", " + label(*tall, "date")->text() + ".");

    // A compact phone row reused at once for another project: the first read must not land.
    auto row = std::make_shared<ui::View>(ui::Rect{0, 0, 480, 60});
    // The old source already holds the details in its items, so a new source is needed to make the
    // row start another read.
    source = std::make_shared<DocumentBrowserDataSource>();
    source->rescan();
    source->createContentInView(true, *row, nullptr, 0, savedRow);
    EXPECT_EQ(label(*row, "labl")->frame().origin.y, 1);
    EXPECT_EQ(label(*row, "time")->frame().origin.y, 43);
    EXPECT_GT(label(*row, "time")->frame().origin.x, label(*row, "trck")->frame().maxX());
    // Passing false reuses the labels already in the row. The read for "Saved Song" is still under
    // way and now belongs to a project this row no longer shows.
    source->createContentInView(false, *row, nullptr, 0, 1 - savedRow);
    EXPECT_EQ(label(*row, "labl")->text(), "Never Saved");
    // Waiting for the queue finishes the read, and one turn of the loop delivers it. The result
    // must go into its list item but leave the row's labels with the values of the unsaved
    // project.
    fnd::Dispatch::waitForGlobalQueue(fnd::Dispatch::Priority::Low, 10);
    fnd::RunLoop::main().runOnce();
    EXPECT_EQ(label(*row, "trck")->text(), "");
    EXPECT_EQ(label(*row, "time")->text(), "0:00");
    EXPECT_EQ(label(*row, "size")->text(), ByteSizeString(0));
    EXPECT_FALSE((*source->itemAtIndexPath(0, savedRow))["tracks"].isNull());  // its details still arrived
    ui::Animator::setCompletesImmediately(false);
}
