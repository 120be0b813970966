// Drawing through the context: arcs, gradients, masks, stretchable caps, shadows and text, checked
// by probing pixels of offscreen images.
#include "platform/ui/GraphicsContext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace ui;

namespace {

ImagePtr render(Size s, const std::function<void(GraphicsContext&)>& draw, double scale = 1) {
    ImageContext ic(s, false, scale);
    draw(ic.context());
    return ic.image();
}

::testing::AssertionResult near(Image::Pixel got, Image::Pixel want, int tol = 3) {
    auto d = [](int a, int b) { return std::abs(a - b); };
    if (d(got.r, want.r) <= tol && d(got.g, want.g) <= tol && d(got.b, want.b) <= tol && d(got.a, want.a) <= tol)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel (" << int(got.r) << "," << int(got.g) << "," << int(got.b) << ","
                                         << int(got.a) << ") wanted (" << int(want.r) << "," << int(want.g) << ","
                                         << int(want.b) << "," << int(want.a) << ")";
}

constexpr Image::Pixel kClear{0, 0, 0, 0};
constexpr Image::Pixel kRed{255, 0, 0, 255};
constexpr Image::Pixel kBlue{0, 0, 255, 255};

} // namespace

TEST(Path, ArcsTurnByTheClockwiseRule) {
    const double pi = std::numbers::pi;
    struct Case { double a0, a1; bool cw; Point end; };
    // Angles grow from +x towards +y (down on screen); clockwise means a decreasing angle.
    Case cases[] = {
        {-pi / 2, pi, true, {-10, 0}},   // top to left, a quarter turn
        {0, pi / 2, false, {0, 10}},     // right to bottom, a quarter turn
        {0, pi / 2, true, {0, 10}},      // the long way round: three quarters
    };
    for (const auto& c : cases) {
        Path p;
        p.addArc({0, 0}, 10, c.a0, c.a1, c.cw);
        EXPECT_NEAR(p.currentPoint().x, c.end.x, 1e-9);
        EXPECT_NEAR(p.currentPoint().y, c.end.y, 1e-9);
    }
    Path quarter, three;
    quarter.addArc({0, 0}, 10, 0, pi / 2, false);
    three.addArc({0, 0}, 10, 0, pi / 2, true);
    EXPECT_EQ(quarter.elements().size(), 2u);  // move + one cubic
    EXPECT_EQ(three.elements().size(), 4u);    // move + three cubics
    Path full;
    full.addArc({0, 0}, 10, 0, 2 * pi, false);
    EXPECT_NEAR(full.boundingBox().width(), 20, 1e-9);
    EXPECT_TRUE(full.contains({0, 0}));
}

TEST(Path, RoundedRectFillsInsideTheCornersOnly) {
    auto img = render({40, 20}, [](GraphicsContext& c) {
        c.setFillColor(Color::red());
        c.fillPath(Path::roundedRect({0, 0, 40, 20}, 8));
    });
    EXPECT_TRUE(near(img->pixel(0, 0), kClear));
    EXPECT_TRUE(near(img->pixel(39, 19), kClear));
    EXPECT_TRUE(near(img->pixel(20, 10), kRed));
    EXPECT_TRUE(near(img->pixel(20, 0), kRed, 60));  // straight top edge is filled
    EXPECT_TRUE(near(img->pixel(0, 10), kRed, 60));
}

TEST(Gradient, NotExtendedLeavesBothSidesUntouched) {
    auto g = Gradient::create({Color::red(), Color::blue()});
    struct Case { GradientOptions opts; Image::Pixel before, after; };
    Case cases[] = {
        {{false, false}, kClear, kClear},
        {{true, false}, kRed, kClear},
        {{false, true}, kClear, kBlue},
        {{true, true}, kRed, kBlue},
    };
    for (const auto& cs : cases) {
        auto img = render({40, 10}, [&](GraphicsContext& c) { c.drawLinearGradient(*g, {10, 0}, {30, 0}, cs.opts); });
        EXPECT_TRUE(near(img->pixel(3, 5), cs.before));
        EXPECT_TRUE(near(img->pixel(36, 5), cs.after));
        Image::Pixel mid = img->pixel(20, 5);
        EXPECT_NEAR(mid.r, 128, 12);
        EXPECT_NEAR(mid.b, 128, 12);
    }
}

TEST(Gradient, RepeatedLocationMakesAHardEdge) {
    auto g = Gradient::create({Color::red(), Color::red(), Color::blue(), Color::blue()}, {0, 0.5, 0.5, 1});
    auto img = render({100, 4}, [&](GraphicsContext& c) { c.drawLinearGradient(*g, {0, 0}, {100, 0}); });
    EXPECT_TRUE(near(img->pixel(48, 2), kRed, 4));
    EXPECT_TRUE(near(img->pixel(51, 2), kBlue, 4));
}

TEST(Image, MasksPaintByKind) {
    auto red = Image::filled({2, 1}, Color::red());
    auto grey = Image::fromGrey(2, 1, {0, 255});
    // A grey image used as a mask shows where it is light; an image mask where it is dark.
    auto byGrey = red->masked(*grey);
    auto byMask = red->masked(*Image::maskFrom(*grey));
    EXPECT_TRUE(near(byGrey->pixel(0, 0), kClear));
    EXPECT_TRUE(near(byGrey->pixel(1, 0), kRed));
    EXPECT_TRUE(near(byMask->pixel(0, 0), kRed));
    EXPECT_TRUE(near(byMask->pixel(1, 0), kClear));
    EXPECT_NE(byGrey->serial(), byMask->serial());
}

TEST(Image, ClipToMaskFollowsTheImageOrientation) {
    // Mask: top row white, bottom row black. drawImage puts the first row at the rect's maxY, so
    // without a flip the white row lands at the bottom.
    auto mask = Image::fromGrey(1, 2, {255, 0});
    auto img = render({10, 10}, [&](GraphicsContext& c) {
        c.clipToMask({0, 0, 10, 10}, *mask);
        c.setFillColor(Color::red());
        c.fillRect({0, 0, 10, 10});
    });
    EXPECT_LT(img->pixel(5, 1).a, 20);
    EXPECT_GT(img->pixel(5, 8).a, 235);
}

TEST(Image, StretchableCapsKeepTheirPixels) {
    // 3×3: corners red, the centre column/row blue; caps (1, 1) stretch only the centre.
    std::vector<Image::Pixel> px(9, {255, 0, 0, 255});
    px[1] = px[3] = px[4] = px[5] = px[7] = {0, 0, 255, 255};
    auto img = Image::fromPixels(3, 3, px)->stretchableImage(1, 1);
    auto out = render({30, 20}, [&](GraphicsContext& c) { img->drawInRect(c, {0, 0, 30, 20}); });
    EXPECT_TRUE(near(out->pixel(0, 0), kRed, 8));
    EXPECT_TRUE(near(out->pixel(29, 19), kRed, 8));
    EXPECT_TRUE(near(out->pixel(15, 10), kBlue, 8));
    EXPECT_TRUE(near(out->pixel(15, 0), kBlue, 8));   // top edge: the stretched column
    EXPECT_TRUE(near(out->pixel(2, 10), kBlue, 8));   // left edge past the 1-pixel cap is centre
    // Left cap 0 stretches the whole width: a 2×1 red|blue image becomes a ramp.
    auto ramp = Image::fromPixels(2, 1, {{255, 0, 0, 255}, {0, 0, 255, 255}})->stretchableImage(0, 0);
    auto wide = render({20, 1}, [&](GraphicsContext& c) { ramp->drawInRect(c, {0, 0, 20, 1}); });
    EXPECT_GT(wide->pixel(1, 0).r, 200);
    EXPECT_GT(wide->pixel(18, 0).b, 200);
}

TEST(Image, UprightDrawingAndScale) {
    auto img = Image::fromPixels(1, 2, {{255, 0, 0, 255}, {0, 0, 255, 255}}, 2);
    EXPECT_EQ(img->size(), Size(0.5, 1));
    auto out = render({1, 2}, [&](GraphicsContext& c) { img->drawInRect(c, {0, 0, 1, 2}); });
    EXPECT_TRUE(near(out->pixel(0, 0), kRed, 10));
    EXPECT_TRUE(near(out->pixel(0, 1), kBlue, 10));
    auto hi = render({2, 2}, [](GraphicsContext& c) { c.setFillColor(Color::red()); c.fillRect({0, 0, 1, 1}); }, 2);
    EXPECT_EQ(hi->pixelWidth(), 4);
    EXPECT_TRUE(near(hi->pixel(1, 1), kRed));
    EXPECT_TRUE(near(hi->pixel(2, 2), kClear));
}

TEST(GraphicsContext, ClipBoundingBoxAndStateStack) {
    ImageContext ic({50, 40}, false);
    auto& c = ic.context();
    EXPECT_EQ(c.clipBoundingBox(), Rect(0, 0, 50, 40));
    c.saveGState();
    c.translateCTM(10, 5);
    c.clipToRect({0, 0, 20, 10});
    Rect box = c.clipBoundingBox();
    EXPECT_NEAR(box.minX(), 0, 1e-6);
    EXPECT_NEAR(box.width(), 20, 1e-6);
    c.setFillColor(Color::red());
    c.fillRect({-100, -100, 300, 300});
    c.restoreGState();
    EXPECT_EQ(c.clipBoundingBox(), Rect(0, 0, 50, 40));
    auto img = ic.image();
    EXPECT_TRUE(near(img->pixel(11, 6), kRed));
    EXPECT_TRUE(near(img->pixel(5, 6), kClear));
    EXPECT_TRUE(near(img->pixel(31, 6), kClear));
}

TEST(GraphicsContext, BlendModesAndAlpha) {
    auto img = render({3, 1}, [](GraphicsContext& c) {
        c.setFillColor(Color(1, 1, 0));
        c.fillRect({0, 0, 3, 1});
        c.setBlendMode(BlendMode::Multiply);
        c.setFillColor(Color(0, 1, 1));
        c.fillRect({0, 0, 1, 1});
        c.setBlendMode(BlendMode::Difference);
        c.setFillColor(Color::white());
        c.fillRect({1, 0, 1, 1});
        c.setBlendMode(BlendMode::Normal);
        c.setAlpha(0.5);
        c.setFillColor(Color::blue());
        c.fillRect({2, 0, 1, 1});
    });
    EXPECT_TRUE(near(img->pixel(0, 0), {0, 255, 0, 255}));
    EXPECT_TRUE(near(img->pixel(1, 0), {0, 0, 255, 255}));
    EXPECT_TRUE(near(img->pixel(2, 0), {128, 128, 128, 255}, 4));
}

TEST(GraphicsContext, ShadowFallsAtItsOffsetAndIsBlurred) {
    auto img = render({40, 40}, [](GraphicsContext& c) {
        c.setShadow({0, 10}, 0, Color::black());
        c.setFillColor(Color::red());
        c.fillRect({10, 5, 20, 10});
    });
    EXPECT_TRUE(near(img->pixel(20, 10), kRed));
    EXPECT_TRUE(near(img->pixel(20, 20), {0, 0, 0, 255}));
    EXPECT_TRUE(near(img->pixel(20, 30), kClear));
    auto soft = render({40, 40}, [](GraphicsContext& c) {
        c.setShadow({0, 10}, 6, Color::black());
        c.setFillColor(Color::red());
        c.fillRect({10, 5, 20, 10});
    });
    int edge = soft->pixel(20, 26).a;  // just below the shadow's hard edge at y 25
    EXPECT_GT(edge, 10);
    EXPECT_LT(edge, 200);
}

TEST(Text, PlacedFromItsTopLeftCorner) {
    Font f = Font::boldSystemFontOfSize(20);
    EXPECT_EQ(f.family(), "Liberation Sans");
    EXPECT_EQ(Font::fontWithName("TrebuchetMS-Bold", 10).family(), "DejaVu Sans Condensed");
    Size s = f.sizeOfString("HH");
    EXPECT_GT(s.width, 20);
    EXPECT_LT(s.width, 40);
    EXPECT_NEAR(s.height, 23, 3);
    auto img = render({80, 50}, [&](GraphicsContext& c) { c.drawText("HH", {10, 10}, f, Color::black()); });
    int top = 100, left = 100, bottom = -1;
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 80; ++x)
            if (img->pixel(x, y).a > 128) { top = std::min(top, y); left = std::min(left, x); bottom = std::max(bottom, y); }
    // Cap height of 20-point type sits a little below the top of the line box.
    EXPECT_NEAR(left, 11, 2);
    EXPECT_GE(top, 10);
    EXPECT_LE(top, 16);
    EXPECT_NEAR(bottom - top, 14, 2);
    // "900:00" in the condensed bold face at 10 points fits a 40-point box.
    EXPECT_LT(Font::fontWithName("TrebuchetMS-Bold", 10).sizeOfString("900:00").width, 40);
}
