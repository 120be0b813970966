/*
 * Holds the one installed EditorServices object, made with the do-nothing defaults on first use,
 * and puts those defaults back when given null.
 */
#include "editor/EditorServices.h"

namespace {
std::shared_ptr<EditorServices>& installed() {
    static std::shared_ptr<EditorServices> services = std::make_shared<EditorServices>();
    return services;
}
} // namespace

EditorServices& EditorServices::shared() { return *installed(); }

void EditorServices::setShared(std::shared_ptr<EditorServices> services) {
    installed() = services ? std::move(services) : std::make_shared<EditorServices>();
}
