#include "app/ProjectBrowserEditor.h"

#include "core/model/Document.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Log.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Font.h"
#include "platform/ui/controllers/NavigationController.h"
#include "platform/ui/controllers/NavigationItem.h"

#include <algorithm>

ProjectEditorFactory& ProjectEditorFactory::shared() {
    static ProjectEditorFactory factory = placeholder();
    return factory;
}

void ProjectEditorFactory::install(ProjectEditorFactory factory) {
    ProjectEditorFactory fallback = placeholder();
    if (!factory.make) factory.make = fallback.make;
    if (!factory.saveAndExit) factory.saveAndExit = fallback.saveAndExit;
    if (!factory.importFileURL) factory.importFileURL = fallback.importFileURL;
    shared() = std::move(factory);
}

ProjectEditorFactory ProjectEditorFactory::placeholder() {
    ProjectEditorFactory f;
    f.make = [](const std::optional<std::string>& name, bool) -> ui::ViewControllerPtr {
        return std::make_shared<ProjectPlaceholderController>(name);
    };
    f.saveAndExit = [](ui::ViewController& screen) {
        auto* p = dynamic_cast<ProjectPlaceholderController*>(&screen);
        if (!p) return false;
        p->saveAndExit();
        return true;
    };
    f.importFileURL = [](ui::ViewController& screen, const std::string& path) {
        if (auto* p = dynamic_cast<ProjectPlaceholderController*>(&screen)) p->importFileURL(path);
    };
    return f;
}

ProjectPlaceholderController::ProjectPlaceholderController(std::optional<std::string> name) {
    if (name) {
        document_ = std::make_shared<Document>(*name);
        document_->load();
    } else {
        // A new project exists on disk at once, so the browser lists it when the screen closes.
        document_ = std::make_shared<Document>();
        document_->ensureDocumentExists();
        document_->save();
    }
    document_->markAsOpened();
    setTitle(document_->name());
}

ProjectPlaceholderController::~ProjectPlaceholderController() {
    // A screen dropped without saveAndExit still balances markAsOpened, but nothing is saved here.
    if (!closed_ && document_) document_->markAsClosed();
}

std::string ProjectPlaceholderController::trackText() const {
    return fnd::format("Tracks: %u", unsigned(document_ ? document_->trackCount() : 0));
}

void ProjectPlaceholderController::loadView() {
    auto root = ui::View::make(ui::Rect{0, 0, 1024, 704});
    root->setBackgroundColor(ui::Color::grey(0.92));
    root->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
    auto label = [&](double y, double size, bool bold) {
        auto l = ui::View::make<ui::Label>(ui::Rect{20, y, 984, 30});
        l->setFont(bold ? ui::Font::boldSystemFontOfSize(size) : ui::Font::systemFontOfSize(size));
        l->setBackgroundColor(ui::Color::clear());
        l->setTextAlignment(ui::TextAlignment::Center);
        l->setAutoresizingMask(ui::FlexibleWidth);
        root->addSubview(l);
        return l;
    };
    nameLabel_ = label(120, 24, true);
    tracksLabel_ = label(160, 17, false);
    importLabel_ = label(200, 14, false);
    importLabel_->setTextColor(ui::Color::grey(0, 0.6));
    setView(root);
    refresh();
}

void ProjectPlaceholderController::viewWillAppear(bool) { refresh(); }

void ProjectPlaceholderController::refresh() {
    // A file can arrive before the view is loaded. The path then waits in pendingImport_ until
    // loadView, which ends with its own refresh.
    if (!nameLabel_) return;
    nameLabel_->setText(document_->name());
    tracksLabel_->setText(trackText());
    importLabel_->setText(pendingImport_.empty() ? std::string() : "Import: " + pendingImport_);
}

void ProjectPlaceholderController::saveAndExit() {
    // A second call does nothing. Setting closed_ first also keeps the destructor from closing the
    // document again.
    if (closed_) return;
    closed_ = true;
    if (document_->modified() && !document_->save()) fnd::Log("Could not save %@", document_->name());
    document_->markAsClosed();
    ui::NavigationController* nav = navigationController();
    if (!nav) return;
    // This copy of the stack holds a pointer to the screen, which keeps it alive until the method
    // returns.
    auto stack = nav->viewControllers();
    if (!stack.empty() && stack.back().get() == this) {
        nav->popViewControllerAnimated(false);
        return;
    }
    // Another screen lies on top, so a pop would remove the wrong one. Filtering keeps the order
    // of the rest: [browser, editor, page] becomes [browser, page].
    stack.erase(std::remove_if(stack.begin(), stack.end(), [this](const auto& vc) { return vc.get() == this; }),
                stack.end());
    nav->setViewControllers(stack, false);
}

void ProjectPlaceholderController::importFileURL(const std::string& path) {
    pendingImport_ = path;
    fnd::Log("Import requested: %@", path);
    refresh();
}
