/*
 * Shows one bundled HTML page in a web view after filling its tokens. Constructing a controller
 * registers the interface builder, and that builder passes its web view back through setWebView.
 * viewDidLoad then reads the page, runs it through fillTokens and loads it with the controller as
 * delegate. Replacement strings stored after that point do not reach the page. When loading ends,
 * the delegate callback flashes the scroll indicators.
 */
#include "app/HelpController.h"

#include "app/ApplicationInfo.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/Log.h"
#include "platform/ui/Device.h"
#include "platform/ui/Interface.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/controllers/BarButtonItem.h"
#include "platform/ui/controllers/NavigationItem.h"

namespace {

void replaceAll(std::string& text, const std::string& token, const std::string& with) {
    // An empty token matches at each position, so the loop below would never end.
    if (token.empty()) return;
    // The search resumes behind the inserted text, so a replacement may contain its own token: "a"
    // to "aa" in "aba" gives "aabaa" and stops.
    for (std::size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + with.size()))
        text.replace(at, token.size(), with);
}

/** The interface "HelpController": a white view with the page's web view filling it. */
void registerInterface() {
    static bool registered = false;
    if (registered) return;
    registered = true;
    ui::Interface::registerBuilder("HelpController", [](const std::any& owner) {
        auto root = std::make_shared<ui::View>(ui::Rect{0, 0, 540, 620});
        root->setBackgroundColor(ui::Color::white());
        auto web = std::make_shared<NonInteractiveWebView>(root->bounds());
        web->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
        root->addSubview(web);
        // any_cast matches the exact type, so the owner must be stored as ui::ViewController*; a
        // HelpController* in the any would not be found, and webView_ would stay null.
        if (const auto* vc = std::any_cast<ui::ViewController*>(&owner))
            if (auto* help = dynamic_cast<HelpController*>(*vc)) help->setWebView(web);
        return std::vector<ui::ViewPtr>{root};
    });
}

} // namespace

bool NonInteractiveWebView::canPerformAction(const std::string& selector, const void* sender) const {
    (void)selector, (void)sender;
    return false;
}

HelpController::DeviceFacts HelpController::DeviceFacts::current() {
    const ui::Device& device = ui::Device::current();
    DeviceFacts facts;
    facts.phone = device.userInterfaceIdiom() != ui::UserInterfaceIdiom::Pad;
    facts.model = device.model();
    facts.systemMajorVersion = device.systemMajorVersion();
    return facts;
}

// The comma expression registers the builder before the base constructor receives the interface
// name.
HelpController::HelpController(std::string title, std::string file)
    : ui::ViewController((registerInterface(), "HelpController")), file_(std::move(file)) {
    setTitle(std::move(title));
    navigationItem().setRightBarButtonItem(ui::BarButtonItem::withSystemItem(
        ui::BarButtonSystemItem::Done, this, "cancel", [this](ui::BarButtonItem*) { cancel(); }));
}

HelpController::HelpController() : HelpController(fnd::L("Help"), "help") {}

HelpController::~HelpController() {
    // The web view can outlive the controller through webView(), so its pointer back is cleared
    // first.
    if (webView_) webView_->setDelegate(nullptr);
    webView_.reset();
}

void HelpController::setReplacementString(std::string text, std::string token) {
    // A token set again keeps its place and only changes its text, so the order of replacement
    // stays that of the first calls.
    for (auto& [t, value] : replacements_) {
        if (t == token) {
            value = std::move(text);
            return;
        }
    }
    replacements_.emplace_back(std::move(token), std::move(text));
}

std::string HelpController::fillTokens(std::string page, const DeviceFacts& device, const Replacements& replacements) {
    const fnd::Value info = RatePrompt::appInfo();
    replaceAll(page, "$DEVICECATEGORY", device.phone ? "iphone" : "ipad");
    replaceAll(page, "$DEVICE", device.model);
    replaceAll(page, "$VERSION", info["CFBundleShortVersionString"].stringValue());
    replaceAll(page, "$BUILD", info["CFBundleVersion"].stringValue());
    // Below version 7 the token simply vanishes: "page$IOS7TAG.css" becomes "page-7.css" on 7 and
    // later, "page.css" before.
    replaceAll(page, "$IOS7TAG", device.systemMajorVersion >= 7 ? "-7" : "");
    // These run over text that is already filled in, so a caller's token that occurs inside an
    // earlier replacement is replaced too.
    for (const auto& [token, text] : replacements) replaceAll(page, token, text);
    return page;
}

void HelpController::viewDidLoad() {
    ui::ViewController::viewDidLoad();
    const std::string path = ApplicationInfo::pathForResource(file_, "html");
    auto bytes = path.empty() ? std::nullopt : fnd::FileManager::defaultManager().contentsAtPath(path);
    // A page that cannot be read is only logged; an empty string is loaded in its place.
    if (!bytes) fnd::Log("Help: no page \"%@\"", file_);
    std::string page = bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
    page = fillTokens(std::move(page), DeviceFacts::current(), replacements_);
    if (!webView_) return;
    webView_->setDelegate(this);
    // The page's own file URL is the base, so relative links resolve beside it in the bundle.
    webView_->loadHTMLString(page, path.empty() ? std::string() : "file://" + path);
}

void HelpController::webViewDidFinishLoad(ui::WebView&) { flashAllScrollers(); }

void HelpController::flashAllScrollers() {
    if (!webView_) return;
    // Only direct subviews are looked at, not deeper ones.
    for (const auto& sub : webView_->subviews())
        if (auto* scroll = dynamic_cast<ui::ScrollView*>(sub.get())) scroll->flashScrollIndicators();
}

bool HelpController::shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation o) const {
    return ui::Device::current().isPad() || ui::isLandscape(o);
}

void HelpController::cancel() {
    if (ui::ViewController* parent = parentViewController()) parent->dismissViewControllerAnimated(true);
    else if (ui::ViewController* presenter = presentingViewController()) presenter->dismissViewControllerAnimated(true);
}
