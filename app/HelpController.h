#pragma once

// One HTML page of the bundle ("help", "quickstart", "about"...) in a web view that offers no
// selection or edit menu, with tokens filled in: "$DEVICECATEGORY", "$DEVICE", "$VERSION",
// "$BUILD", "$IOS7TAG" in that order (the category before the model, whose token is its prefix),
// then the caller's tokens in the order they were first set. Main thread only.

#include "platform/ui/WebView.h"
#include "platform/ui/controllers/ViewController.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

/** A web view that never becomes first responder and performs no action. */
class NonInteractiveWebView : public ui::WebView {
public:
    using ui::WebView::WebView;
    bool canPerformAction(const std::string& selector, const void* sender) const override;
    bool canBecomeFirstResponder() const override { return false; }
};

class HelpController : public ui::ViewController, public ui::WebViewDelegate {
public:
    using Replacements = std::vector<std::pair<std::string, std::string>>;

    /** What the built-in tokens stand for. */
    struct DeviceFacts {
        bool phone = false;  // also when the idiom is unknown
        std::string model;
        int systemMajorVersion = 7;
        static DeviceFacts current();
    };

    HelpController(std::string title, std::string file);
    /** The help page, titled "Help". */
    HelpController();
    ~HelpController() override;

    /** Store before the page is shown: tokens are filled when the view loads. */
    void setReplacementString(std::string text, std::string token);
    const std::string& file() const { return file_; }
    const Replacements& replacements() const { return replacements_; }

    std::shared_ptr<ui::WebView> webView() const { return webView_; }
    void setWebView(std::shared_ptr<ui::WebView> webView) { webView_ = std::move(webView); }

    void viewDidLoad() override;
    void webViewDidFinishLoad(ui::WebView& webView) override;
    bool shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation o) const override;
    void flashAllScrollers();
    /** Dismisses through the parent, else the presenter; with neither, nothing. */
    void cancel();

    /** The page text with the built-in tokens, then the caller's, replaced everywhere. */
    static std::string fillTokens(std::string page, const DeviceFacts& device, const Replacements& replacements);

private:
    std::shared_ptr<ui::WebView> webView_;
    std::string file_;
    Replacements replacements_;
};
