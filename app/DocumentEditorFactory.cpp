#include "app/DocumentEditorFactory.h"

#include "app/ProjectBrowserEditor.h"
#include "editor/DocumentController.h"
#include "platform/ui/controllers/NavigationController.h"

void installDocumentEditor() {
    ProjectEditorFactory factory = ProjectEditorFactory::placeholder();
    factory.make = [](const std::optional<std::string>& name, bool pad) -> ui::ViewControllerPtr {
        return std::make_shared<DocumentController>(pad ? "DocumentController_Pad7" : "DocumentController_Phone7",
                                                    name);
    };
    // A file handed over while an editor is open reaches the browser, which imports it once the
    // editor has saved and closed.
    auto otherScreens = factory.saveAndExit;
    factory.saveAndExit = [otherScreens](ui::ViewController& screen) {
        if (auto* editor = dynamic_cast<DocumentController*>(&screen)) {
            editor->saveAndExit();
            // Leaving the screen is the tablet and phone forms' part: back to the screen below.
            if (ui::NavigationController* nav = editor->navigationController()) {
                auto& stack = nav->viewControllers();
                for (std::size_t i = 1; i < stack.size(); ++i)
                    if (stack[i].get() == editor) {
                        nav->popToViewController(stack[i - 1].get(), true);
                        break;
                    }
            }
            return true;
        }
        return otherScreens && otherScreens(screen);
    };
    ProjectEditorFactory::install(std::move(factory));
}
