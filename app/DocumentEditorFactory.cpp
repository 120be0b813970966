#include "app/DocumentEditorFactory.h"

#include "app/AppDelegate.h"
#include "app/ApplicationInfo.h"
#include "app/EditorServices.h"
#include "app/ProjectBrowserEditor.h"
#include "editor/DocumentController.h"
#include "editor/DocumentController_Pad.h"
#include "editor/DocumentController_Phone.h"
#include "editor/EditorFormsInterface.h"
#include "editor/NewRecordingController.h"
#include "platform/ui/Device.h"

#include <cstdlib>
#include <map>

namespace {

/** A recording screen as one of the application's interruption listeners, for as long as it lives. */
class RecordingInterruptions final : public AudioSessionInterruptionListener {
public:
    explicit RecordingInterruptions(NewRecordingController* screen)
        : screen_(screen), alive_(screen->weak_from_this()) {}
    void audioSessionInterruptionBegan() override {
        if (!alive_.expired()) screen_->audioSessionInterruptionBegan();
    }
    void audioSessionInterruptionEnded(bool shouldResume) override {
        if (!alive_.expired()) screen_->audioSessionInterruptionEnded(shouldResume);
    }

private:
    NewRecordingController* screen_;
    std::weak_ptr<ui::ViewController> alive_;
};

void registerRecordingScreen(NewRecordingController* screen, bool on) {
    static std::map<NewRecordingController*, std::shared_ptr<RecordingInterruptions>> registered;
    AppDelegateShared* app = AppDelegateShared::get();
    auto it = registered.find(screen);
    if (on) {
        if (it != registered.end()) return;
        auto listener = std::make_shared<RecordingInterruptions>(screen);
        registered.emplace(screen, listener);
        if (app) app->registerInterruptionListener(listener);
        return;
    }
    if (it == registered.end()) return;
    if (app) app->unregisterInterruptionListener(it->second.get());
    registered.erase(it);
}

} // namespace

void installDocumentEditor() {
    // Every editor shares the application's clipboard (cut in one project, paste in another).
    static std::shared_ptr<const OrvelWaveSequence> withoutDelegate;
    DocumentController::setClipboardStore(
        [] {
            AppDelegateShared* app = AppDelegateShared::get();
            return app ? app->internalClipboard() : withoutDelegate;
        },
        [](DocumentController::ClipSequence clip) {
            if (AppDelegateShared* app = AppDelegateShared::get()) app->setInternalClipboard(std::move(clip));
            else withoutDelegate = std::move(clip);
        });
    DocumentController::setClipboardProbe([] { return DocumentController::getClipboard() != nullptr; });
    ApplicationEditorServices::install();
    // A recording in progress hears of interruptions (another program taking the device, a stall).
    NewRecordingController::setInterruptionRegistrar(registerRecordingScreen);
    setEditorApplicationNameSource([] { return ApplicationInfo::infoDictionary()["CFBundleDisplayName"].stringValue(); });
    ProjectEditorFactory factory = ProjectEditorFactory::placeholder();
    factory.make = [](const std::optional<std::string>& name, bool pad) -> ui::ViewControllerPtr {
        // The system-7 look has interfaces of its own.
        const bool seven = std::atoi(ui::Device::current().systemVersion().c_str()) >= 7;
        if (pad) return std::make_shared<DocumentController_Pad>(seven ? "DocumentController_Pad7" : "DocumentController_Pad", name);
        return std::make_shared<DocumentController_Phone>(seven ? "DocumentController_Phone7" : "DocumentController_Phone",
                                                          name);
    };
    // A file handed over while an editor is open reaches the browser, which imports it once the
    // editor has saved and closed.
    auto otherScreens = factory.saveAndExit;
    factory.saveAndExit = [otherScreens](ui::ViewController& screen) {
        if (auto* editor = dynamic_cast<DocumentController*>(&screen)) {
            // The form saves and leaves the screen: the tablet fades back, the phone pops.
            editor->saveAndExit();
            return true;
        }
        return otherScreens && otherScreens(screen);
    };
    ProjectEditorFactory::install(std::move(factory));
}
