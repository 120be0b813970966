// The shared drawing functions, the gradient and rounded views, derived images and templates.
#include "display/Drawing.h"
#include "display/GradientView.h"
#include "display/ImageUtilities.h"
#include "display/RoundRectView.h"
#include "display/TokenReplacement.h"

#include "platform/foundation/RunLoop.h"
#include "platform/ui/Device.h"

#include <gtest/gtest.h>

using namespace ui;

namespace {
// Each channel is compared on its own, alpha included, and the tolerance is inclusive: with the
// default of 4, 251 passes for 255 and 250 does not. One channel out of range fails the pixel,
// however close the others are.
bool near(Image::Pixel a, Image::Pixel b, int tol = 4) {
    return std::abs(a.r - b.r) <= tol && std::abs(a.g - b.g) <= tol && std::abs(a.b - b.b) <= tol && std::abs(a.a - b.a) <= tol;
}
} // namespace

TEST(ByteSizeString, UnitsAndThresholds) {
    struct Case { std::uint64_t bytes; const char* text; };
    // The unit changes just above 900 of the smaller one: 921600 is 900 × 1024 and stays in KB,
    // while one byte more is 921601 / 1048576 = 0.879, shown as 0.88 MB. 943718400 is likewise
    // exactly 900 MB and stays there. 4294967295 is one byte short of 4 GiB and rounds up to 4.00.
    Case cases[] = {{921600, "900.00 KB"}, {921601, "0.88 MB"}, {0, "0.00 KB"}, {4294967295u, "4.00 GB"},
                    {1048576, "1.00 MB"}, {943718400, "900.00 MB"}, {943718401 + 1024 * 1024, "0.88 GB"},
                    {12884901888ull, "12.00 GB"}}; // projects pass 4 GiB
    for (auto& c : cases) EXPECT_EQ(ByteSizeString(c.bytes), c.text) << c.bytes;
}

TEST(CreateRoundRectPath, PlainRectangleOrCappedRadius) {
    for (float r : {0.0f, -3.0f}) {
        Path p = CreateRoundRectPath({1, 2, 30, 20}, r);
        // Stops here on a wrong count, because the next line indexes the elements.
        ASSERT_EQ(p.elements().size(), 5u);
        EXPECT_EQ(p.elements()[0].p[0], Point(1, 2));
        EXPECT_EQ(p.boundingBox(), Rect(1, 2, 30, 20));
    }
    // Starts at the middle of the top edge; a huge radius on a square gives a circle.
    Path circle = CreateRoundRectPath({0, 0, 20, 20}, 100);
    EXPECT_EQ(circle.elements()[0].p[0], Point(10, 0));
    EXPECT_TRUE(circle.contains({10, 10}));
    // The radius of 100 is capped at 10, half the side. (1, 1) is then 12.7 from the centre and
    // outside, though still within the square; (10, 1) is 9 away and inside.
    EXPECT_FALSE(circle.contains({1, 1}));
    EXPECT_FALSE(circle.contains({19, 19}));
    EXPECT_TRUE(circle.contains({10, 1}));
    // The second element (after the joining line) heads to the left edge first: anticlockwise on screen.
    Path r = CreateRoundRectPath({0, 0, 40, 20}, 5);
    EXPECT_EQ(r.elements()[1].kind, Path::Kind::Line);
    // p[2] is where the corner's curve ends: with radius 5 that is (0, 5), on the left edge one
    // radius below the corner. A path running clockwise would reach x 40 first.
    EXPECT_NEAR(r.elements()[2].p[2].x, 0, 1e-9);
    EXPECT_NEAR(r.elements()[2].p[2].y, 5, 1e-9);
}

TEST(BarAppearance, ByStyleAndDevice) {
    auto& d = Device::current();
    d.setIdiom(UserInterfaceIdiom::Pad);
    // Style 0 follows the device, giving 1 on a pad and 0 on a phone or with the idiom
    // unspecified.
    EXPECT_EQ(BarAppearance(0), 1);
    EXPECT_EQ(BarAppearance(1), 2);
    EXPECT_EQ(BarTextColour(0), Color(0.373, 0.404, 0.435, 1.0));
    // The pad's dark text has a half-transparent white shadow one point below it; the phone's
    // white text has a black one a point above.
    EXPECT_EQ(BarTextShadowColour(0), Color::grey(1, 0.5));
    EXPECT_EQ(BarTextShadowOffset(0), Size(0, 1));
    d.setIdiom(UserInterfaceIdiom::Phone);
    EXPECT_EQ(BarAppearance(0), 0);
    EXPECT_EQ(BarAppearance(2), 2);
    EXPECT_EQ(BarTextColour(0), Color::white());
    EXPECT_EQ(BarTextShadowColour(2), Color::grey(0, 0.5));
    EXPECT_EQ(BarTextShadowOffset(0), Size(0, -1));
    d.setIdiom(UserInterfaceIdiom::Unspecified);
    EXPECT_EQ(BarAppearance(0), 0);
    // The device is shared, so the forced idiom is undone before the ASSERT below, which could
    // otherwise leave the test early and pass the idiom on to later tests.
    d.resetIdiom();
    EXPECT_EQ(DetailTextColour(), Color(0.318, 0.4, 0.569, 1.0));
    auto flat = CreateFlatGradient(Color::grey(0.5));
    ASSERT_EQ(flat->stops().size(), 2u);
    EXPECT_EQ(flat->space(), Color::Space::Grey);
    EXPECT_EQ(flat->stops()[1].location, 1.0);
}

class ViewsTest : public ::testing::Test {
protected:
    void SetUp() override { fnd::RunLoop::main().useVirtualClock(); }
};

TEST_F(ViewsTest, GradientViewDrawsOnlyWithAGradientAndOnRedraw) {
    auto v = View::make<GradientView>(Rect{0, 0, 10, 40});
    // By default the end point is at x 0 and the view's full height, so the gradient runs straight
    // down and every pixel in a row has the same colour.
    EXPECT_EQ(v->bottomRight(), Point(0, 40));
    auto empty = v->renderToImage();
    EXPECT_EQ(empty->pixel(5, 20).a, 0);
    Colour red(1, 0, 0, 1), blue(0, 0, 1, 1);
    {
        ::Gradient g(red, blue);
        v->setGradient(&g);
    }  // the view keeps its own copy
    auto img = v->renderToImage();
    // The middle of row 0 is already 0.5 / 40 of the way down, which mixes in about 3 of 255 of
    // blue, so the tolerance is wider than usual.
    EXPECT_TRUE(near(img->pixel(5, 0), {255, 0, 0, 255}, 10));
    EXPECT_TRUE(near(img->pixel(5, 39), {0, 0, 255, 255}, 10));
    // Moving the end point shows only after a redraw; not extended, the rest stays clear.
    v->setBottomRight({0, 20});
    EXPECT_TRUE(near(v->renderToImage()->pixel(5, 39), {0, 0, 255, 255}, 10));
    v->setNeedsDisplay();
    auto redrawn = v->renderToImage();
    EXPECT_EQ(redrawn->pixel(5, 30).a, 0);
    // With the end point at 20, the middle of row 10 lies at 10.5 / 20 = 0.525, giving red near
    // 121 and blue near 134, both within 12 of 128.
    EXPECT_TRUE(near(redrawn->pixel(5, 10), {128, 0, 128, 255}, 12));
}

TEST_F(ViewsTest, RoundRectViewFillsItsRoundedBounds) {
    auto v = View::make<RoundRectView>(Rect{0, 0, 40, 30});
    EXPECT_FALSE(v->isOpaque());
    v->setBorderRadius(10);
    v->setFillColour(Color::red());
    auto img = v->renderToImage();
    // The middle of this pixel is about 13.4 from the corner's arc centre at (10, 10), beyond the
    // radius of 10, so it stays clear.
    EXPECT_EQ(img->pixel(0, 0).a, 0);
    EXPECT_TRUE(near(img->pixel(20, 15), {255, 0, 0, 255}));
    EXPECT_TRUE(near(img->pixel(20, 0), {255, 0, 0, 255}, 70));
    v->setBorderRadius(0);  // no redraw of its own
    EXPECT_EQ(v->renderToImage()->pixel(0, 0).a, 0);
    // The colour setter does cause a redraw, and that redraw also picks up the radius of 0 set
    // before it, so the corner turns blue.
    v->setFillColour(Color::blue());
    EXPECT_TRUE(near(v->renderToImage()->pixel(0, 0), {0, 0, 255, 255}));
}

TEST(ImageUtilities, CropGreyMaskAndGreyToAlpha) {
    // 4×4 at scale 2: left half black, right half white.
    std::vector<Image::Pixel> px;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) px.push_back(x < 2 ? Image::Pixel{0, 0, 0, 255} : Image::Pixel{255, 255, 255, 255});
    auto img = Image::fromPixels(4, 4, px, 2);
    // The inset is in points: 0.5 at scale 2 takes one pixel off each side. Columns 1 and 2
    // remain, one black and one white.
    auto crop = cropInBy(img, {0.5, 0.5});
    ASSERT_TRUE(crop);
    EXPECT_EQ(crop->pixelWidth(), 2);
    EXPECT_EQ(crop->scale(), 2);
    EXPECT_EQ(crop->pixel(0, 0).r, 0);
    EXPECT_EQ(crop->pixel(1, 0).r, 255);

    auto grey = grayscale(img);
    EXPECT_EQ(grey->kind(), Image::Kind::Grey);
    EXPECT_EQ(grey->pixelWidth(), 2);  // one pixel per point
    EXPECT_EQ(grey->scale(), 2);
    EXPECT_EQ(grayscale(img), grey);   // memoised

    auto alpha = grayToAlpha(img);
    EXPECT_TRUE(near(alpha->pixel(0, 1), {0, 0, 0, 255}));
    EXPECT_EQ(alpha->pixel(3, 1).a, 0);

    auto red = Image::filled({2, 2}, Color::red(), 2);
    auto maskedByImg = maskWithImage(red, img);
    EXPECT_EQ(maskedByImg->pixel(0, 0).a, 255);  // black shows
    EXPECT_EQ(maskedByImg->pixel(3, 0).a, 0);    // white hides
    // A second mask on the same receiver gives its own result.
    auto inverse = maskWithImage(red, Image::fromPixels(1, 1, {{255, 255, 255, 255}}));
    EXPECT_NE(inverse, maskedByImg);
    EXPECT_EQ(inverse->pixel(0, 0).a, 0);
}

TEST(ImageUtilities, TintIsMemoisedPerColourAndMultiplies) {
    auto img = Image::fromPixels(2, 1, {{255, 255, 255, 255}, {128, 128, 128, 0}});
    auto a = tintToColour(img, Color::red());
    auto b = tintToColour(img, Color::blue());
    EXPECT_NE(a, b);
    EXPECT_EQ(tintToColour(img, Color::red()), a);
    EXPECT_TRUE(near(a->pixel(0, 0), {255, 0, 0, 255}));
    EXPECT_EQ(a->pixel(1, 0).a, 0);  // keeps the shape
    purgeDerivedImages();
    EXPECT_EQ(derivedImageCount(), 0u);
    // The pointer a still holds the purged image, so a newly made one cannot have the same address
    // and the comparison is reliable.
    EXPECT_NE(tintToColour(img, Color::red()), a);
    // A fresh image never inherits an older image's entry.
    auto other = Image::fromPixels(2, 1, {{0, 0, 0, 255}, {0, 0, 0, 255}});
    EXPECT_TRUE(near(tintToColour(other, Color::red())->pixel(0, 0), {0, 0, 0, 255}));
}

TEST(TokenReplacement, OrderMissingKeysAndUpperCase) {
    EXPECT_EQ(replaceTokensWithStrings("a ${x} b", {}), "a ${x} b");
    EXPECT_EQ(replaceTokensWithStrings("${title}", {{"title", "Song"}}), "Song");
    EXPECT_EQ(replaceTokensWithStrings("${A} ${B} ${C}", {{"A", "1"}, {"B", "2"}}), "1 2 ${C}");
    // A value holding its own token is not searched again for that key, so the replacement ends
    // instead of looping.
    EXPECT_EQ(replaceTokensWithStrings("${A}${A}", {{"A", "${A}"}}), "${A}${A}");
    // Values are searched again by later keys, in the dictionary's order.
    EXPECT_EQ(replaceTokensWithStrings("${A}", {{"A", "${B}"}, {"B", "x"}}), "x");
    // B is looked for first and finds nothing; A then puts in ${B}, which no later key replaces.
    // The dictionary must keep the order it was written in, not sort its keys.
    EXPECT_EQ(replaceTokensWithStrings("${A}", {{"B", "x"}, {"A", "${B}"}}), "${B}");
    struct Case { const char* in; const char* out; };
    Case cases[] = {{"iPhone", "iPHONE"}, {"phone", "PHONE"}, {"Index", "INDEX"}, {"i", "i"}, {"", ""}, {"über", "ÜBER"}};
    for (auto& c : cases) EXPECT_EQ(iUppercaseString(c.in), c.out);
}
