#pragma once
// What the editor asks of the application's own screens and services (help, import sources,
// export, the cloud). The application installs its implementation at launch; without one the
// editor offers none of them. Main thread only.

#include <memory>

namespace ui {
class ViewController;
}

class EditorServices {
public:
    virtual ~EditorServices() = default;
    /** The help screen, or null when the application has none. */
    virtual std::shared_ptr<ui::ViewController> makeHelpScreen() { return nullptr; }

    /** The installed services; never null (a default offers nothing). */
    static EditorServices& shared();
    static void setShared(std::shared_ptr<EditorServices> services);
};
