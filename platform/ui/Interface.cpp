/*
 * Keeps one map from interface names to builder functions, and makes views by looking a name up
 * and calling its builder with the owner.
 */
#include "platform/ui/Interface.h"

#include "platform/foundation/Log.h"

#include <map>

namespace ui {

namespace {
std::map<std::string, Interface::Builder>& builders() {
    // Constructed on first use, so a registration made from a static initialiser elsewhere finds
    // the map ready.
    static std::map<std::string, Interface::Builder> m;
    return m;
}
} // namespace

void Interface::registerBuilder(const std::string& name, Builder fn) { builders()[name] = std::move(fn); }

void Interface::unregisterBuilder(const std::string& name) { builders().erase(name); }

bool Interface::isRegistered(const std::string& name) { return builders().count(name) != 0; }

std::vector<ViewPtr> Interface::load(const std::string& name, const std::any& owner) {
    auto it = builders().find(name);
    if (it == builders().end()) {
        fnd::Log("Could not load the interface \"%@\"", name);
        return {};
    }
    // A copy, so a builder may register or replace builders while it runs.
    Builder fn = it->second;
    return fn(owner);
}

} // namespace ui
