/*
 * Hands HTML to a QTextDocument, lays it out to the view's width and paints the slice that starts
 * at the scroll offset. A load resets the document and the offset, reports its start at once and
 * leaves the finish to the run loop. Touches either drag the offset or, when they barely move,
 * look up the link under the finger; that link then goes to the outside opener or loads another
 * local page in place. Painting and link lookup both use the offset to get from view to document
 * coordinates, so they must change together.
 */
#include "platform/ui/WebView.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/QtBridge.h"

#include <QAbstractTextDocumentLayout>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTextDocument>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <set>

namespace ui {

namespace {
// A single opener serves all web views: setURLOpener overwrites this static for the whole process.
std::function<bool(const std::string&)>& opener() {
    static std::function<bool(const std::string&)> fn = [](const std::string& url) {
        return QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
    };
    return fn;
}

/** Resources come only from local files; nothing is fetched from the network. */
class LocalDocument final : public QTextDocument {
public:
    std::set<std::string> loadedImages;
    QVariant loadResource(int type, const QUrl& name) override {
        QUrl url = name.isRelative() ? baseUrl().resolved(name) : name;
        if (!url.isLocalFile()) return {};
        QFile f(url.toLocalFile());
        if (!QFileInfo(f).isFile() || !f.open(QIODevice::ReadOnly)) return {};
        QByteArray data = f.readAll();
        if (type == QTextDocument::ImageResource) {
            QImage img;
            if (!img.loadFromData(data)) return {};
            // The key is the resolved URL, so hasLoadedImage must be asked for the absolute form,
            // not the src text of the page.
            loadedImages.insert(url.toString().toStdString());
            return img;
        }
        return data;
    }
};
} // namespace

struct WebView::Impl {
    LocalDocument doc;
};

WebView::WebView(const Rect& frame) : View(frame), impl_(std::make_unique<Impl>()) {
    qt::ensureApplication();
    setContentMode(ContentMode::Redraw);
    setBackgroundColor(Color::white());
    setClipsToBounds(true);
}

// The queued finishLoad block captures this, so it has to be cancelled before the view goes away.
WebView::~WebView() { fnd::RunLoop::main().cancelPreviousPerformRequests(this); }

void WebView::setURLOpener(std::function<bool(const std::string&)> fn) { opener() = std::move(fn); }

void WebView::loadHTMLString(const std::string& html, const std::string& baseURL) {
    QString base = QString::fromStdString(baseURL);
    // Without "://" the base is taken as a path. A folder needs its trailing slash: a.png resolves
    // to /pages/a.png against /pages/, but to /a.png against /pages.
    QUrl url = base.contains(QStringLiteral("://")) ? QUrl(base) : QUrl::fromLocalFile(base);
    impl_->doc.loadedImages.clear();
    // The base must be in place before setHtml, since loadResource resolves relative names against
    // it.
    impl_->doc.setBaseUrl(url);
    impl_->doc.setDocumentMargin(8);
    impl_->doc.setHtml(QString::fromStdString(html));
    // At least 1, because a view may have no width yet and QTextDocument reads -1 as no wrapping
    // at all.
    impl_->doc.setTextWidth(std::max(1.0, bounds().width()));
    offset_ = 0;
    loading_ = true;
    if (delegate_) delegate_->webViewDidStartLoad(*this);
    setNeedsDisplay();
    fnd::RunLoop::main().performSelector(this, "finishLoad", 0, [this] {
        loading_ = false;
        if (delegate_) delegate_->webViewDidFinishLoad(*this);
    });
}

std::string WebView::plainText() const { return impl_->doc.toPlainText().toStdString(); }

bool WebView::hasLoadedImage(const std::string& url) const { return impl_->doc.loadedImages.count(url) != 0; }

Size WebView::contentSize() const {
    QSizeF s = impl_->doc.size();
    return {s.width(), s.height()};
}

void WebView::setContentOffset(double y) {
    double maxY = std::max(0.0, contentSize().height - bounds().height());
    // A page 500 high in a view 200 high scrolls from 0 to 300; a page shorter than the view stays
    // at 0.
    offset_ = std::clamp(y, 0.0, maxY);
    setNeedsDisplay();
}

void WebView::layoutSubviews() {
    impl_->doc.setTextWidth(std::max(1.0, bounds().width()));
    // The new width rewraps the text and changes its height, so the old offset is clamped again.
    setContentOffset(offset_);
}

std::string WebView::linkAt(Point p) const {
    QString href = impl_->doc.documentLayout()->anchorAt(QPointF(p.x, p.y + offset_));
    if (href.isEmpty()) return {};
    return impl_->doc.baseUrl().resolved(QUrl(href)).toString().toStdString();
}

void WebView::drawRect(GraphicsContext& ctx, const Rect&) {
    Rect b = bounds();
    double scale = std::max(1.0, layer().contentsScale());
    QImage img = qt::newImage(int(std::ceil(b.width() * scale)), int(std::ceil(b.height() * scale)),
                              QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the image is moved from.
        QPainter p(&img);
        p.scale(scale, scale);
        // With an offset of 100, document row 100 lands on the image's top row.
        p.translate(0, -offset_);
        impl_->doc.drawContents(&p, QRectF(0, offset_, b.width(), b.height()));
    }
    qt::wrap(std::move(img), scale)->drawInRect(ctx, {0, 0, b.width(), b.height()});
}

void WebView::touchesBegan(const TouchSet& t) {
    if (t.empty()) return;
    touchStart_ = t.front()->locationInView(this);
    offsetAtTouch_ = offset_;
    dragged_ = false;
}

void WebView::touchesMoved(const TouchSet& t) {
    if (t.empty()) return;
    Point p = t.front()->locationInView(this);
    // Once set, this stays set until the next touch, so a finger that returns to its start still
    // opens no link.
    if (std::hypot(p.x - touchStart_.x, p.y - touchStart_.y) > 10) dragged_ = true;
    // Measured from the start of the touch: offset 50 and a finger moving from 200 up to 170 give
    // 80.
    if (dragged_) setContentOffset(offsetAtTouch_ - (p.y - touchStart_.y));
}

void WebView::touchesEnded(const TouchSet& t) {
    if (t.empty() || dragged_) return;
    std::string url = linkAt(t.front()->locationInView(this));
    if (!url.empty()) follow(url);
}

void WebView::touchesCancelled(const TouchSet&) { dragged_ = false; }

void WebView::follow(const std::string& url) {
    if (delegate_ && !delegate_->webViewShouldStartLoadWithRequest(*this, url, WebViewNavigationType::LinkClicked)) return;
    QUrl u(QString::fromStdString(url));
    QString scheme = u.scheme().toLower();
    // A URL that is neither one of these schemes nor a local file is ignored.
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("mailto")) {
        if (!opener()(url)) fnd::Log("Could not open %@", url);
        return;
    }
    if (u.isLocalFile()) {
        // Another page of the bundle replaces this one.
        QFile f(u.toLocalFile());
        if (!f.open(QIODevice::ReadOnly)) return;
        QString folder = QFileInfo(u.toLocalFile()).absolutePath() + QLatin1Char('/');
        loadHTMLString(QString::fromUtf8(f.readAll()).toStdString(), folder.toStdString());
    }
}

} // namespace ui
