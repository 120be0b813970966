/*
 * Turns the project list on disk into dated sections and fills rows from them. A scan goes from
 * listFromDisk through breakUpSections to install, which swaps in a whole new list, so a reader
 * holding the old one is undisturbed. createContentInView fills a row with what is known and, if
 * details are missing, reads them in the background and adds them to the shared item on the main
 * queue. The object must be owned by a shared_ptr, as background work keeps it alive through
 * shared_from_this.
 */
#include "app/ProjectListDataSource.h"

#include "core/model/Document.h"
#include "display/Drawing.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/FourCC.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Font.h"
#include "platform/ui/View.h"

#include <unicode/ucal.h>
#include <unicode/udat.h>
#include <unicode/uloc.h>
#include <unicode/ustring.h>

#include <cmath>
#include <limits>
#include <mutex>

namespace {

// These tags are how a reused row finds its labels again, so they must differ from each other and
// from the 0 given to the captions.
constexpr std::int64_t kTagName = fnd::fourCC("labl");
constexpr std::int64_t kTagDate = fnd::fourCC("date");
constexpr std::int64_t kTagTracks = fnd::fourCC("trck");
constexpr std::int64_t kTagTime = fnd::fourCC("time");
constexpr std::int64_t kTagSize = fnd::fourCC("size");

// The position is the scale passed to shouldBreakFor, so the order, newest to oldest, must match
// its limits.
const char* const kTitles[DocumentBrowserDataSource::kSectionCount] = {
    "Today", "Yesterday", "This Week", "Last Week", "This Month", "Last Month", "Earlier"};

// Guards the zone id, which background scans read while the main thread may set it. Being local
// statics, both are created on first use.
std::mutex& zoneLock() {
    static std::mutex m;
    return m;
}
std::string& zoneId() {
    static std::string id;
    return id;
}

// Returns a copy, so nobody reads the shared string after the lock is released. Widening byte by
// byte suits zone ids, which are plain ASCII such as Europe/Paris.
std::u16string zoneText() {
    std::lock_guard<std::mutex> g(zoneLock());
    return std::u16string(zoneId().begin(), zoneId().end());
}

/** A calendar of the current locale in the chosen time zone. Close with ucal_close. */
UCalendar* openCalendar() {
    UErrorCode status = U_ZERO_ERROR;
    std::u16string zone = zoneText();
    // A null zone makes ICU use its default one. ICU warnings count as success; on an error the
    // result is null, which callers must check.
    UCalendar* cal = ucal_open(zone.empty() ? nullptr : reinterpret_cast<const UChar*>(zone.c_str()),
                               zone.empty() ? 0 : std::int32_t(zone.size()), uloc_getDefault(), UCAL_DEFAULT, &status);
    return U_SUCCESS(status) ? cal : nullptr;
}

// ICU counts milliseconds from 1970, the list counts seconds from 2001: 0 here becomes
// 978307200000.
double unixMs(double sinceReference) { return fnd::Date{sinceReference}.unixSeconds() * 1000.0; }

// Accepts the timestamp either as a date value or as a plain number of seconds.
double timestampOf(const fnd::Value& item) {
    if (auto d = item["timestamp"].date()) return d->timeIntervalSinceReferenceDate;
    return item["timestamp"].doubleValue();
}

/** Month numbers from 1; the count of months of the calendar. */
struct Months {
    int current = 0, previous = 0, of = 0;
};

// Moves the calendar to the given time, so one calendar can serve several calls. ICU counts months
// from 0; January gives 1 here.
int monthOf(UCalendar* cal, double time) {
    UErrorCode status = U_ZERO_ERROR;
    ucal_setMillis(cal, unixMs(time), &status);
    return ucal_get(cal, UCAL_MONTH, &status) + 1;
}

std::string byteSize(std::uint64_t bytes) {
    // ByteSizeString is given 32 bits, so larger sizes are formatted here: 5368709120 bytes give
    // "5.00 GB".
    if (bytes <= std::numeric_limits<std::uint32_t>::max()) return ByteSizeString(std::uint32_t(bytes));
    return fnd::format("%.2f GB", double(bytes) / (1024.0 * 1024.0 * 1024.0));
}

std::shared_ptr<ui::Label> addLabel(ui::View& content, const ui::Rect& frame, const ui::Font& font, ui::Color colour,
                                    ui::Color highlighted, std::int64_t tag, const std::string& text = {}) {
    auto label = std::make_shared<ui::Label>(frame);
    // A clear background lets the row's highlight show behind the text.
    label->setBackgroundColor(ui::Color::clear());
    label->setFont(font);
    label->setTextColor(colour);
    label->setHighlightedTextColor(highlighted);
    label->setTag(tag);
    label->setText(text);
    content.addSubview(label);
    return label;
}

std::shared_ptr<ui::Label> labelWithTag(ui::View& content, std::int64_t tag) {
    ui::View* v = content.viewWithTag(tag);
    if (!v) return nullptr;
    // Gets an owning pointer from the plain one; a view with this tag that is not a label gives
    // null.
    return std::dynamic_pointer_cast<ui::Label>(v->shared_from_this());
}

} // namespace

// Starts with an empty list and not a null one, so the accessors can use sections_ unchecked.
DocumentBrowserDataSource::DocumentBrowserDataSource()
    : sections_(std::make_shared<const std::vector<ProjectListSection>>()) {}

// Applies to the whole process, not to one data source.
void DocumentBrowserDataSource::setTimeZone(const std::string& id) {
    std::lock_guard<std::mutex> g(zoneLock());
    zoneId() = id;
}

// Ages are measured back from the end of today, so fixed day lengths follow calendar days: a
// project saved yesterday at 23:00:00 is 89999 seconds old and falls under Yesterday, even if it
// is now one in the morning. Without a calendar the present time is used.
double DocumentBrowserDataSource::referenceTime() {
    double now = fnd::RunLoop::main().now();
    UCalendar* cal = openCalendar();
    if (!cal) return now;
    UErrorCode status = U_ZERO_ERROR;
    ucal_setMillis(cal, unixMs(now), &status);
    ucal_set(cal, UCAL_HOUR_OF_DAY, 23);
    ucal_set(cal, UCAL_MINUTE, 59);
    ucal_set(cal, UCAL_SECOND, 59);
    ucal_set(cal, UCAL_MILLISECOND, 0);
    double ms = ucal_getMillis(cal, &status);
    ucal_close(cal);
    return U_SUCCESS(status) ? fnd::Date::fromUnixSeconds(ms / 1000.0).timeIntervalSinceReferenceDate : now;
}

// The comparisons are written as "not within the limit", so an age that is not a number passes
// through to Earlier. An age equal to the limit stays, and a time in the future has a negative age
// and stays in Today.
bool DocumentBrowserDataSource::shouldBreakFor(const fnd::Value& item, std::uint32_t scale, double midnight) {
    if (scale >= 6) return false;
    double age = midnight - timestampOf(item);
    // One, two, seven and fourteen days in seconds.
    static constexpr double kLimits[4] = {86400, 172800, 604800, 1209600};
    if (scale < 4) return !(age <= kLimits[scale]);
    UCalendar* cal = openCalendar();
    int itemMonth = 0, current = 0, months = 12;
    if (cal) {
        itemMonth = monthOf(cal, timestampOf(item));
        current = monthOf(cal, fnd::RunLoop::main().now());
        UErrorCode status = U_ZERO_ERROR;
        // The calendar's highest month counts from 0, so 11 becomes 12; calendars with more months
        // are handled too.
        months = ucal_getLimit(cal, UCAL_MONTH, UCAL_MAXIMUM, &status) + 1;
        ucal_close(cal);
    }
    // Up to 28 days always fits. Up to 62 days fits if the month number is the same, so on 31
    // March a project of 1 March stays in This Month. The upper limit is needed because a project
    // from a year ago has the same month number.
    if (scale == 4) return !(age <= 2419200 || (age <= 5356800 && itemMonth == current));
    // In January the previous month is the calendar's last, 12 in a year of twelve.
    int previous = current - 1 < 1 ? months : current - 1;
    // The same scheme with 50 and 93 days: on 31 March a project of 1 February is some 58 days old
    // and stays because its month is the previous one.
    return !(age <= 4320000 || (age <= 8035200 && itemMonth == previous));
}

// Works in one pass and relies on newest-first input, as the section index only rises. A section
// is created when its first item arrives, so none is empty: ages of half a day and ten days give
// just Today and Last Week.
std::vector<ProjectListSection> DocumentBrowserDataSource::breakUpSections(const std::vector<ProjectListItem>& items) {
    // Taken once, so the whole list is judged against the same day even if midnight passes
    // meanwhile.
    const double midnight = referenceTime();
    std::vector<ProjectListSection> result;
    std::uint32_t index = 0;
    bool open = false;
    for (const auto& item : items) {
        // May step over several sections for one item; it ends at index 6 at the latest, where
        // shouldBreakFor returns false.
        while (shouldBreakFor(*item, index, midnight)) {
            ++index;
            open = false;
        }
        if (!open) {
            result.push_back({fnd::L(kTitles[std::min(index, kSectionCount - 1)]), {}});
            open = true;
        }
        result.back().items.push_back(item);
    }
    return result;
}

std::vector<ProjectListItem> DocumentBrowserDataSource::listFromDisk() {
    std::vector<ProjectListItem> items;
    // Keeps the order of documentList, which breakUpSections depends on. Items are shared so that
    // a detail read reaches the same entry the list holds.
    for (fnd::Value& entry : Document::documentList()) items.push_back(std::make_shared<fnd::Value>(std::move(entry)));
    return items;
}

void DocumentBrowserDataSource::install(std::uint64_t generation, std::vector<ProjectListSection> sections) {
    // If scan 4 finishes after scan 5 was installed, 4 is not greater than 5 and its list is
    // dropped. The update flag is set either way.
    if (generation > installed_) {
        installed_ = generation;
        sections_ = std::make_shared<const std::vector<ProjectListSection>>(std::move(sections));
    }
    hasEverUpdated_.store(true);
}

// Takes a number above those given out before, so a background scan still under way cannot replace
// this list.
void DocumentBrowserDataSource::rescan() { install(++requested_, breakUpSections(listFromDisk())); }

void DocumentBrowserDataSource::backgroundRescanThen(std::function<void()> done) {
    // Numbered when requested and not when finished, since the order of requests decides which
    // list wins.
    std::uint64_t generation = ++requested_;
    auto self = shared_from_this();
    fnd::Dispatch::globalQueue(fnd::Dispatch::Priority::Low).async([self, generation, done = std::move(done)]() mutable {
        // Held by pointer so that the inner closure, whose captures are constant, can still move
        // the list out.
        auto sections = std::make_shared<std::vector<ProjectListSection>>(breakUpSections(listFromDisk()));
        fnd::Dispatch::mainQueue().async([self, generation, sections, done = std::move(done)] {
            self->install(generation, std::move(*sections));
            // Runs after the list and flag are set, and also when this scan's list was dropped as
            // outdated.
            if (done) done();
        });
    });
}

std::uint32_t DocumentBrowserDataSource::numberOfSections() const { return std::uint32_t(sections_->size()); }

std::string DocumentBrowserDataSource::titleForHeaderInSection(std::uint32_t section) const {
    return section < sections_->size() ? (*sections_)[section].title : std::string();
}

std::uint32_t DocumentBrowserDataSource::numberOfItemsInSection(std::uint32_t section) const {
    return section < sections_->size() ? std::uint32_t((*sections_)[section].items.size()) : 0;
}

ProjectListItem DocumentBrowserDataSource::itemAtIndexPath(std::uint32_t section, std::uint32_t row) const {
    // A path from before a rescan may point past the new list; it gives null, and
    // createContentInView then does nothing.
    if (section >= sections_->size() || row >= (*sections_)[section].items.size()) return nullptr;
    return (*sections_)[section].items[row];
}

fnd::Value DocumentBrowserDataSource::readDetailsFor(const std::string& projectName) {
    if (projectName.empty()) return {};
    Document document(projectName);
    auto versions = document.versions();
    if (versions.empty()) return {};
    fnd::Value details = document.getVersion(versions.back()["name"].stringValue(), true);
    // Details without "tracks" count as unreadable, because a null "tracks" is also how
    // createContentInView recognises an item whose details are still to be read.
    if (!details.dictionary() || details["tracks"].isNull()) return {};
    // Otherwise addDetailsToItem would overwrite the project's name with the version's.
    details.remove("name");
    return details;
}

void DocumentBrowserDataSource::addDetailsToItem(fnd::Value& item, const fnd::Value& details) {
    const fnd::Value::Dictionary* entries = details.dictionary();
    if (!entries) return;
    // Keys already in the item are replaced.
    for (const auto& [key, value] : *entries) item.set(key, value);
}

std::string DocumentBrowserDataSource::formatDurationLabel(float seconds) {
    // Negative, infinite and undefined lengths become 0, and the cap keeps the conversions to
    // whole numbers in range. Fractions are cut off: 75.9 gives "1:15", 3599 gives "59:59" and
    // 3600 gives "01:00:00".
    long total = std::isfinite(seconds) && seconds > 0 ? long(std::min(seconds, 1e9f)) : 0;
    if (total < 3600) return fnd::format("%d:%02d", int(total / 60), int(total % 60));
    return fnd::format("%02d:%02d:%02d", int(total / 3600), int(total / 60 % 60), int(total % 60));
}

std::string DocumentBrowserDataSource::formatDurationSpeech(float seconds) {
    long total = std::isfinite(seconds) && seconds > 0 ? long(std::min(seconds, 1e9f)) : 0;
    int h = int(total / 3600), m = int(total / 60 % 60), s = int(total % 60);
    auto unit = [](const char* name, int n) { return std::string(name) + (n == 1 ? "" : "s"); };
    // Starts at the largest unit needed and keeps zeros after it: 60 gives "1 minute 0 seconds",
    // 3661 gives "1 hour 1 minute 1 second".
    if (total < 3600 && total < 60) return fnd::format("%d %@", s, unit("second", s));
    if (total < 3600) return fnd::format("%d %@ %d %@", m, unit("minute", m), s, unit("second", s));
    return fnd::format("%d %@ %d %@ %d %@", h, unit("hour", h), m, unit("minute", m), s, unit("second", s));
}

std::string DocumentBrowserDataSource::formatDate(double timestamp) {
    UErrorCode status = U_ZERO_ERROR;
    std::u16string zone = zoneText();
    // ICU takes the time style first and the date style second.
    UDateFormat* f = udat_open(UDAT_SHORT, UDAT_MEDIUM, uloc_getDefault(),
                               zone.empty() ? nullptr : reinterpret_cast<const UChar*>(zone.c_str()),
                               zone.empty() ? -1 : std::int32_t(zone.size()), nullptr, -1, &status);
    if (U_FAILURE(status)) return {};
    UChar text[128], upper[128];
    std::int32_t n = udat_format(f, unixMs(timestamp), text, 128, nullptr, &status);
    udat_close(f);
    if (U_FAILURE(status)) return {};
    // Upper case follows the locale's rules, which matters for letters such as the Turkish i. A
    // text that outgrows its buffer sets an error status; the later ICU call then does nothing,
    // and the result is empty.
    std::int32_t m = u_strToUpper(upper, 128, text, n, uloc_getDefault(), &status);
    // One UTF-16 unit needs at most three bytes, so 128 of them take 384 and fit.
    char out[512];
    std::int32_t bytes = 0;
    u_strToUTF8(out, sizeof out, &bytes, upper, m, &status);
    return U_SUCCESS(status) ? std::string(out, std::size_t(bytes)) : std::string();
}

void DocumentBrowserDataSource::createContentInView(bool create, ui::View& content, ui::View* cell,
                                                    std::uint32_t section, std::uint32_t row) {
    ProjectListItem item = itemAtIndexPath(section, row);
    if (!item) return;
    const std::string tracksText = fnd::L("Tracks:"), durationText = fnd::L("Duration:");
    std::shared_ptr<ui::Label> name, date, tracks, time, size;
    if (create) {
        const ui::Rect b = content.bounds();
        const double x0 = b.origin.x, y0 = b.origin.y, W = b.size.width, H = b.size.height;
        // Height picks the layout: below 80 the track count, duration and size share one line,
        // otherwise the duration gets a fourth line.
        const bool compact = content.frame().size.height < 80;
        const ui::Font bold12 = ui::Font::boldSystemFontOfSize(12);
        const ui::Color light = ui::Color::black().withAlpha(0.5), value = ui::Color::black().withAlpha(0.75);
        const ui::Color hiLight = ui::Color::white().withAlpha(0.65), hiValue = ui::Color::white().withAlpha(0.85);
        // The taller layout is 82 high, its last line starting at 62 and being 20 high. In a
        // height of 106 it starts at 12, which centres it.
        const double x = x0 + 10, y = compact ? y0 + 1 : (H - 82) / 2;
        name = addLabel(content, {x, y, W - 20, 20}, ui::Font::boldSystemFontOfSize(ui::Font::labelFontSize()),
                        ui::Color::black(), ui::Color::white(), kTagName);
        date = addLabel(content, {x, y + 22, W - 20, 20}, bold12, light, hiLight, kTagDate);
        // Caption widths are measured from the translated text, and each value is placed after its
        // caption, so longer translations push the values along.
        auto tracksTitle = addLabel(content, {x, y + 42, bold12.sizeOfString(tracksText).width, 20}, bold12, light,
                                    hiLight, 0, tracksText);
        tracks = addLabel(content, {tracksTitle->frame().maxX() + 4, y + 42, bold12.sizeOfString("000").width, 20},
                          bold12, value, hiValue, kTagTracks);
        const double durationX = compact ? tracks->frame().maxX() + 10 : x;
        const double lineTop = compact ? y + 42 : y + 62;
        auto durationTitle = addLabel(content, {durationX, lineTop, bold12.sizeOfString(durationText).width, 20},
                                      bold12, light, hiLight, 0, durationText);
        time = addLabel(content,
                        {durationTitle->frame().maxX() + 4, lineTop, bold12.sizeOfString("000:00:00").width, 20},
                        bold12, value, hiValue, kTagTime);
        const ui::Font sizeFont = compact ? bold12 : ui::Font::systemFontOfSize(ui::Font::systemFontSize());
        const ui::Size s = sizeFont.sizeOfString("0000.00 MB");
        // Placed by its bottom edge, so that a font of another height still lines up with the text
        // beside it.
        const ui::Rect sizeFrame = compact ? ui::Rect{time->frame().maxX() + 20, lineTop + 18 - s.height, s.width, s.height}
                                           : ui::Rect{content.frame().size.width - s.width, lineTop + 19 - s.height,
                                                      s.width, s.height};
        size = addLabel(content, sizeFrame, sizeFont, DetailTextColour(), ui::Color::white().withAlpha(0.5), kTagSize);
    } else {
        name = labelWithTag(content, kTagName);
        date = labelWithTag(content, kTagDate);
        tracks = labelWithTag(content, kTagTracks);
        time = labelWithTag(content, kTagTime);
        size = labelWithTag(content, kTagSize);
        if (!name || !date || !tracks || !time || !size) return;
    }

    const fnd::Value& v = *item;
    name->setText(v["name"].stringValue());
    // A negative size is raised to 0 first, as it would turn into a huge number when made
    // unsigned.
    size->setText(byteSize(std::uint64_t(std::max<std::int64_t>(0, v["file-size"].integerValue()))));
    date->setText(formatDate(timestampOf(v)));
    time->setText(formatDurationLabel(v["duration"].floatValue()));
    tracks->setText(v["tracks"].isNull() ? std::string() : std::to_string(v["tracks"].integerValue()));
    // Recorded before the early return, so a read still running for the view's former project
    // finds another item here and leaves the labels alone.
    shown_[&content] = item;
    if (!v["tracks"].isNull()) return;

    tracks->setAlpha(0);
    time->setAlpha(0);
    size->setAlpha(0);
    auto self = shared_from_this();
    // Weak references let a row or label go away while a slow read is running.
    std::weak_ptr<ui::View> contentRef = content.weak_from_this();
    std::weak_ptr<ui::View> cellRef = cell ? cell->weak_from_this() : std::weak_ptr<ui::View>();
    std::weak_ptr<ui::Label> dateRef = date, tracksRef = tracks, timeRef = time, sizeRef = size, nameRef = name;
    // Copied now because the item may only be touched on the main thread; the background work just
    // carries the pointer to it.
    std::string projectName = v["name"].stringValue();
    fnd::Dispatch::globalQueue(fnd::Dispatch::Priority::Low).async([=] {
        fnd::Value details = readDetailsFor(projectName);
        // The texts are prepared in the background, leaving the main thread only to set them.
        auto texts = std::make_shared<std::vector<std::string>>(std::vector<std::string>{
            details["tracks"].isNull() ? std::string() : std::to_string(details["tracks"].integerValue()),
            formatDurationLabel(details["duration"].floatValue()),
            byteSize(std::uint64_t(std::max<std::int64_t>(0, details["file-size"].integerValue()))),
            formatDurationSpeech(details["duration"].floatValue())});
        int trackCount = int(details["tracks"].integerValue());
        fnd::Dispatch::mainQueue().async([=] {
            // Stored before the row is checked, so details read for a row that has moved on are
            // kept and need no second read.
            addDetailsToItem(*item, details);
            auto view = contentRef.lock();
            // The view's address is looked up only while the view is alive; a dead one ends the
            // work here.
            auto it = view ? self->shown_.find(view.get()) : self->shown_.end();
            if (it == self->shown_.end() || it->second.lock() != item) return;  // the row shows another project now
            auto t = tracksRef.lock(), d = timeRef.lock(), s = sizeRef.lock();
            if (!t || !d || !s) return;
            // The alpha changes up to the commit are animated, which fades the three labels in
            // together.
            ui::View::beginAnimations();
            t->setText((*texts)[0]);
            d->setText((*texts)[1]);
            s->setText((*texts)[2]);
            t->setAlpha(1);
            d->setAlpha(1);
            s->setAlpha(1);
            ui::View::commitAnimations();
            if (auto c = cellRef.lock()) {
                auto n = nameRef.lock();
                auto dl = dateRef.lock();
                c->setAccessibilityLabel(n ? n->text() : std::string());
                // Uses the spoken duration: two tracks of 75 seconds in total begin "2 tracks, 1
                // minute 15 seconds".
                c->setAccessibilityHint(fnd::format("%d track%@, %@, %@, %@.", trackCount, trackCount == 1 ? "" : "s",
                                                    (*texts)[3], (*texts)[2], dl ? dl->accessibilityLabel() : ""));
            }
        });
    });
}
