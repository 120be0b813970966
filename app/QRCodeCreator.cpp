#include "app/QRCodeCreator.h"

#include "app/QRCodeEncoder.h"
#include "platform/foundation/Log.h"
#include "platform/ui/GraphicsContext.h"

ui::ImagePtr QRCodeCreator::imageForString(const std::string& text, int scale) {
    if (scale < 1) return nullptr;
    QRCodeEncoder encoder;
    // UTF-8 pairs often fall in the Shift JIS Kanji ranges, so Kanji detection stays off: a reader
    // would otherwise decode other characters than the ones given.
    bool encoded = text.empty()
                       ? encoder.encode(QRCodeEncoder::LevelL, 0, true, -1, nullptr, 0, false)
                       : encoder.encode(QRCodeEncoder::LevelL, 0, true, -1,
                                        reinterpret_cast<const std::uint8_t*>(text.data()),
                                        std::int32_t(text.size()), false);
    if (!encoded) {
        fnd::Log("QR code: %d bytes do not fit a symbol", int(text.size()));
        return nullptr;
    }
    const int n = encoder.size;
    const double side = double(n) * scale;
    ui::ImageContext image({side, side}, true, 1);
    ui::GraphicsContext& ctx = image.context();
    ctx.setFillColor(ui::Color::white());
    ctx.fillRect({0, 0, side, side});
    ctx.setFillColor(ui::Color::black());
    ctx.setShouldAntialias(false);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            if (encoder.isDark(x, y)) ctx.fillRect({double(x) * scale, double(y) * scale, double(scale), double(scale)});
    return image.image();
}
