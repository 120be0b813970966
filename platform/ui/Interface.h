#pragma once
// Interface descriptions built in code. A screen that the design names by an interface file
// ("HelpController", "AccessibleEditPanel", ...) registers a builder under that name; loading it
// makes the views, connects the owner's outlets and answers the top-level views in order.

#include "platform/ui/View.h"

#include <any>
#include <functional>
#include <string>
#include <vector>

namespace ui {

class Interface {
public:
    /** A builder gets the owner exactly as the loader passed it (a pointer in a std::any: a view
        controller passes `ViewController*`, other owners their own type) and answers the
        top-level views. */
    using Builder = std::function<std::vector<ViewPtr>(const std::any& owner)>;

    /** Registers (or replaces) the builder of an interface name. Main thread only. */
    static void registerBuilder(const std::string& name, Builder fn);
    static void unregisterBuilder(const std::string& name);
    static bool isRegistered(const std::string& name);
    /** Builds the interface for the owner; an unknown name logs and answers nothing. */
    static std::vector<ViewPtr> load(const std::string& name, const std::any& owner);
    /** The owner as T*, or null when it was passed as another type. */
    template <class T>
    static T* ownerAs(const std::any& owner) {
        if (auto p = std::any_cast<T*>(&owner)) return *p;
        return nullptr;
    }
};

} // namespace ui
