// The filter browser over a registry of fakes: listing by mode, applying a filter without a
// screen at once, and the last options stored and brought back.
#include "effects/screens/FilterBrowserController.h"

#include "tests/platform/ui/UiFixture.h"

#include "effects/screens/VelmoraFilterController.h"
#include "platform/foundation/UserDefaults.h"

namespace {
// A filter made only of the answers the browser asks for. The three flags are, in order, has a
// screen, is a generator and is only a generator; they decide the modes that list it and what
// picking it does.
struct Fake : VelmoraFilter {
    Fake(std::string c, std::string n, std::string s, bool ui, bool gen, bool only)
        : cls(std::move(c)), name(std::move(n)), section(std::move(s)), ui_(ui), gen_(gen), only_(only) {}
    std::string className() const override { return cls; }
    std::string localizedName() const override { return name; }
    std::string localizedSection() const override { return section; }
    std::string localizedDescription() const override { return {}; }
    bool hasUI() const override { return ui_; }
    bool isGenerator() const override { return gen_; }
    bool isGeneratorOnly() const override { return only_; }
    FilterResult applyToSequence(const FilterInput&, const FilterOptionsDictionary&, ProgressProtocol*,
                                 const std::string&) override { return nullptr; }
    // Builds a new screen on each call, so values seen after a second pick must have come from the
    // stored options and not from a surviving slider.
    std::shared_ptr<VelmoraFilterControllerProtocol> viewController() override {
        auto s = ui::ViewController::make<GainScreen>();
        return s;
    }
    struct GainScreen : VelmoraFilterController {
        void viewDidLoad() override {
            // The key name is what the slider's value is stored under in the options, so the tests
            // read it back as "level".
            auto m = addMultisliderTo(addSection());
            m->setKeyName("level");
        }
    };
    std::string cls, name, section;
    bool ui_, gen_, only_;
};

// Records what the browser asks for, in order, so the tests can look at the latest request with
// back().
struct Delegate : FilterBrowserDelegate {
    void filterBrowserApplyFilter(FilterBrowserController&, VelmoraFilter& f, const FilterOptionsDictionary* o) override {
        applied.push_back(f.className());
        // A null options pointer becomes the string "nil", which keeps it apart from options that
        // were passed but are empty.
        lastOptions = o ? *o : fnd::Value("nil");
    }
    void updatePreviewOfFilter(VelmoraFilter* f, const FilterOptionsDictionary*, bool) override {
        // A null filter is the browser's way to switch the preview off.
        previews.push_back(f ? f->className() : "off");
    }
    std::shared_ptr<const WaveSequenceAccess> getSequence() override { return nullptr; }
    std::vector<std::string> applied, previews;
    fnd::Value lastOptions;
};
} // namespace

class FilterBrowserTest : public vtest::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        db = std::make_unique<FilterDatabase>(FilterDatabase::FilterList{
            std::make_shared<Fake>("Reverse", "Reverse", "Time & Space", false, false, false),
            std::make_shared<Fake>("Normalise", "Normalise", "Amplitude", true, false, false),
            std::make_shared<Fake>("ClickTrack", "Click Track", "Generate Audio", true, true, true),
            std::make_shared<Fake>("WhiteNoiseSynthesiser", "White Noise", "Generate Audio", true, true, false),
            std::make_shared<Fake>("DCOffset", "DC Offset", "technical", true, false, false)});
        db->rebuild();
        // The browser gets a raw pointer to the database, so the database must be built first and
        // stay alive longer.
        browser = ui::ViewController::make<FilterBrowserController>(db.get());
        browser->setDelegate(&delegate);
    }
    void TearDown() override {
        // The delegate member is declared last and so destroyed first. Unhooking it and letting
        // the browser go here keeps the browser from holding a pointer to a dead delegate.
        browser->setDelegate(nullptr);
        browser.reset();
        UiTest::TearDown();
    }
    std::unique_ptr<FilterDatabase> db;
    std::shared_ptr<FilterBrowserController> browser;
    Delegate delegate;
};

TEST_F(FilterBrowserTest, ListsBySectionForEachMode) {
    browser->setBrowserMode(0);
    // The order ignores case: by bytes "Time & Space" would come before "technical", as capitals
    // sort first.
    EXPECT_EQ(browser->sections(), (std::vector<std::string>{"Amplitude", "Generate Audio", "technical", "Time & Space"}));
    // Click Track is only a generator and is left out of mode 0. White Noise can do both and is
    // listed in either mode.
    ASSERT_EQ(browser->filtersInSection("Generate Audio").size(), 1u);
    EXPECT_EQ(browser->filtersInSection("Generate Audio")[0]->className(), "WhiteNoiseSynthesiser");
    EXPECT_EQ(browser->title(), "Effects");
    browser->setBrowserMode(2);
    EXPECT_EQ(browser->sections(), (std::vector<std::string>{"Generate Audio"}));
    EXPECT_EQ(browser->filtersInSection("Generate Audio").size(), 2u);
    EXPECT_EQ(browser->title(), "Create");
}

TEST_F(FilterBrowserTest, PickingAppliesOrOpensWithTheLastOptions) {
    browser->setBrowserMode(0);
    // The numbers are section and row in the sorted list above, so section 3 is "Time & Space" and
    // section 0 is "Amplitude".
    browser->pickFilter(3, 0);  // Reverse: no screen
    EXPECT_EQ(delegate.applied, std::vector<std::string>{"Reverse"});
    EXPECT_EQ(delegate.lastOptions, fnd::Value("nil"));
    EXPECT_TRUE(fnd::UserDefaults::standardUserDefaults().objectForKey("filter.lastUsed.Reverse").isNull());

    browser->pickFilter(0, 0);  // Normalise
    auto* screen = dynamic_cast<VelmoraFilterController*>(browser->filterController());
    ASSERT_TRUE(screen);
    // Setting the value does not stand for a user's change by itself; the notification sent after
    // it is what brings the preview.
    screen->allMultisliders().at(0)->setValue(0.8f);
    screen->sendChangeNotification();
    EXPECT_EQ(delegate.previews.back(), "Normalise");
    // Called directly to play the return to the list, which is when the options are stored and the
    // screen is let go.
    browser->viewWillAppear(false);  // backed out: stored, preview off
    EXPECT_EQ(delegate.previews.back(), "off");
    EXPECT_FALSE(browser->filterController());
    EXPECT_NEAR(fnd::UserDefaults::standardUserDefaults().objectForKey("filter.lastUsed.Normalise")["level"].doubleValue(),
                0.8, 1e-6);
    browser->pickFilter(0, 0);
    // The screen has to be fetched again, because the earlier pointer belongs to the screen that
    // was released on going back.
    screen = dynamic_cast<VelmoraFilterController*>(browser->filterController());
    ASSERT_TRUE(screen);
    EXPECT_FLOAT_EQ(screen->allMultisliders().at(0)->value(), 0.8f);
    browser->applyComplexFilter();
    EXPECT_EQ(delegate.applied.back(), "Normalise");
    EXPECT_NEAR(delegate.lastOptions["level"].doubleValue(), 0.8, 1e-6);
}
