// Shows each control of the toolkit in a real window. --screenshot FILE.png renders the window
// once it has been laid out and drawn, writes the PNG and quits.
#include "display/Drawing.h"
#include "display/GradientView.h"
#include "display/RoundRectView.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Window.h"

#include <cstdio>
#include <cstring>
#include <string>

using namespace ui;

namespace {

std::shared_ptr<Label> caption(const std::string& text, Rect frame) {
    auto l = View::make<Label>(frame);
    l->setText(text);
    l->setFont(Font::boldSystemFontOfSize(14));
    l->setTextColor(Color::grey(0.2));
    l->setBackgroundColor(Color::clear());
    return l;
}

ViewPtr buildGallery(Rect bounds) {
    auto root = View::make<GradientView>(bounds);
    Colour top(0.93f, 0.95f, 0.98f, 1), bottom(0.75f, 0.8f, 0.88f, 1);
    ::Gradient g(top, bottom);
    root->setGradient(&g);
    root->setBottomRight({0, bounds.height()});
    root->setContentMode(ContentMode::Redraw);

    double y = 20;
    auto row = [&](const std::string& name, const ViewPtr& v, double height) {
        root->addSubview(caption(name, {20, y, 180, height}));
        Rect f = v->frame();
        v->setFrame({220, y + (height - f.height()) / 2, f.width(), f.height()});
        root->addSubview(v);
        y += height + 14;
    };

    auto title = View::make<Label>(Rect{0, 0, 300, 30});
    title->setText("Velmora toolkit");
    title->setFont(Font::fontWithName("TrebuchetMS-Bold", 24));
    title->setBackgroundColor(Color::clear());
    title->setShadowColor(Color::grey(1, 0.8));
    title->setShadowOffset({0, 1});
    row("Label", title, 30);

    auto button = View::make<Button>(Rect{0, 0, 120, 36}, Button::Type::RoundedRect);
    button->setTitle("Play");
    button->setTitle("Playing", ControlStateHighlighted);
    row("Button", button, 36);

    auto sw = View::make<Switch>(Rect{});
    sw->setOn(true);
    row("Switch", sw, 31);

    auto slider = View::make<Slider>(Rect{0, 0, 240, 30});
    slider->setValue(0.35);
    row("Slider", slider, 30);

    auto progress = View::make<ProgressView>(ProgressView::Style::Default);
    progress->setFrame({0, 0, 240, 4});
    progress->setProgress(0.6);
    row("Progress", progress, 20);

    auto spinnerBack = View::make<RoundRectView>(Rect{0, 0, 48, 48});
    spinnerBack->setFillColour(Color::grey(0, 0.75));
    spinnerBack->setBorderRadius(10);
    auto spinner = View::make<ActivityIndicatorView>(ActivityIndicatorView::Style::WhiteLarge);
    spinner->setCenter({24, 24});
    spinner->startAnimating();
    spinnerBack->addSubview(spinner);
    row("Activity", spinnerBack, 48);

    auto panel = View::make<RoundRectView>(Rect{0, 0, 240, 60});
    panel->setFillColour(Color(0.091, 0.465, 0.755, 0.25));
    panel->setBorderRadius(12);
    auto size = View::make<Label>(Rect{12, 10, 216, 40});
    size->setText("Size " + ByteSizeString(12345678));
    size->setTextColor(DetailTextColour());
    size->setBackgroundColor(Color::clear());
    panel->addSubview(size);
    row("Rounded panel", panel, 60);

    auto image = View::make<ImageView>(Rect{0, 0, 240, 40});
    {
        ImageContext ic({9, 9}, false);
        auto& c = ic.context();
        c.setFillColor(Color(0.2, 0.6, 0.3));
        c.fillPath(Path::roundedRect({0, 0, 9, 9}, 4));
        image->setImage(ic.image()->stretchableImage(4, 4));
    }
    row("Stretched image", image, 40);

    auto faded = View::make<View>(Rect{0, 0, 240, 30});
    faded->setAlpha(0.5);
    for (int i = 0; i < 2; ++i) {
        auto block = View::make({double(i) * 60, 0, 120, 30});
        block->setBackgroundColor(Color(0.8, 0.1, 0.1));
        faded->addSubview(block);
    }
    row("Group opacity", faded, 30);
    return root;
}

} // namespace

int main(int argc, char** argv) {
    std::string shot;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--screenshot") == 0 && i + 1 < argc) shot = argv[++i];

    QtRunLoopHost host;
    auto window = View::make<Window>(Rect{0, 0, 560, 560});
    window->setRootView(buildGallery(window->bounds()));
    window->makeKeyAndVisible();
    WindowHost shown(window);
    shown.show();

    if (!shot.empty()) {
        auto& loop = fnd::RunLoop::main();
        loop.performSelector(&shown, "screenshot", 0.3, [&] {
            auto img = shown.grab();
            bool ok = img && img->writePNG(shot);
            std::fprintf(stderr, ok ? "Wrote %s\n" : "Could not write %s\n", shot.c_str());
            QtRunLoopHost::quit(ok ? 0 : 1);
        }, fnd::RunLoopMode::Common);
    }
    return host.exec();
}
