#pragma once
// A read-only page of HTML (the subset QTextDocument knows), laid out to the view's width and
// scrolled by dragging. Relative images and links resolve against the base URL (a folder of
// the bundle); a tapped web or mail link goes to the URL opener, a tapped local page loads in
// place. Loading finishes on the next turn. Main thread only.

#include "platform/ui/View.h"

#include <functional>
#include <memory>
#include <string>

namespace ui {

class WebView;

enum class WebViewNavigationType { LinkClicked, Other };

class WebViewDelegate {
public:
    virtual ~WebViewDelegate() = default;
    virtual bool webViewShouldStartLoadWithRequest(WebView&, const std::string&, WebViewNavigationType) { return true; }
    virtual void webViewDidStartLoad(WebView&) {}
    virtual void webViewDidFinishLoad(WebView&) {}
};

class WebView : public View {
public:
    explicit WebView(const Rect& frame = {});
    ~WebView() override;

    /** Shows the page; `baseURL` (a file: URL or a folder path) resolves relative references. */
    void loadHTMLString(const std::string& html, const std::string& baseURL);
    bool isLoading() const { return loading_; }
    WebViewDelegate* delegate() const { return delegate_; }
    void setDelegate(WebViewDelegate* d) { delegate_ = d; }
    /** The page's text without markup (what a screen reader reads). */
    std::string plainText() const;
    /** The link at a point of the view, resolved, or "". */
    std::string linkAt(Point p) const;
    /** Whether the image of that (resolved) URL was found and loaded. */
    bool hasLoadedImage(const std::string& url) const;

    Size contentSize() const;
    double contentOffset() const { return offset_; }
    void setContentOffset(double y);

    /** Opens web and mail links outside the program; tests replace it. Only http, https and
        mailto URLs reach it. */
    static void setURLOpener(std::function<bool(const std::string& url)> fn);

    void layoutSubviews() override;
    void drawRect(GraphicsContext& ctx, const Rect& rect) override;
    void touchesBegan(const TouchSet& touches) override;
    void touchesMoved(const TouchSet& touches) override;
    void touchesEnded(const TouchSet& touches) override;
    void touchesCancelled(const TouchSet& touches) override;

protected:
    bool defaultIsAccessibilityElement() const override { return true; }
    std::string defaultAccessibilityValue() const override { return plainText(); }
    AccessibilityTraits defaultAccessibilityTraits() const override { return AccessibilityTraitStaticText; }

private:
    void follow(const std::string& url);
    struct Impl;
    std::unique_ptr<Impl> impl_;
    WebViewDelegate* delegate_ = nullptr;
    bool loading_ = false;
    double offset_ = 0;
    Point touchStart_;
    double offsetAtTouch_ = 0;
    bool dragged_ = false;
};

} // namespace ui
