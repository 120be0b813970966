/*
 * Reads and writes text through a store. The shared instance looks up the installed store at each
 * call and falls back to one system store, made at the first need and then kept for later calls.
 */
#include "platform/pasteboard/Pasteboard.h"

#include <memory>

namespace pasteboard {

namespace {

std::shared_ptr<PasteboardStore>& installedStore() {
    static std::shared_ptr<PasteboardStore> store;
    return store;
}

} // namespace

Pasteboard& Pasteboard::generalPasteboard() {
    static std::unique_ptr<Pasteboard> general;
    static std::shared_ptr<PasteboardStore> system;
    std::shared_ptr<PasteboardStore> wanted = installedStore();
    if (!wanted) {
        if (!system) system = makeSystemPasteboardStore();
        wanted = system;
    }
    // A change of store replaces the object, so a reference from an earlier call must not be kept
    // across the change.
    if (!general || general->store_ != wanted) general = std::make_unique<Pasteboard>(wanted);
    return *general;
}

void Pasteboard::setGeneralPasteboardStore(std::shared_ptr<PasteboardStore> store) {
    installedStore() = std::move(store);
}

// A null store becomes a new memory store, so the methods use store_ without a check.
Pasteboard::Pasteboard(std::shared_ptr<PasteboardStore> store)
    : store_(store ? std::move(store) : makeMemoryPasteboardStore()) {}

std::optional<std::string> Pasteboard::string() const {
    for (const char* type : {kUtf8TextType, kTextType})
        if (auto bytes = store_->dataForType(type, kTextLimit)) return std::string(bytes->begin(), bytes->end());
    return std::nullopt;
}

void Pasteboard::setString(const std::string& text) {
    store_->setRepresentations({Representation::text(kTextType, text), Representation::text(kUtf8TextType, text)});
}

} // namespace pasteboard
