#pragma once

#include "platform/foundation/UndoManager.h"

/** The project's undo manager: announces each naming of an action, each undo and each redo
    (synchronously, on the calling thread, with the manager as object) so the tablet editor can
    enable its undo and redo buttons. */
class NotifyingUndoManager : public fnd::UndoManager {
public:
    static constexpr const char* kRegistered = "com.brantolux.undomgr.registered";
    static constexpr const char* kUndo = "com.brantolux.undomgr.undo";
    static constexpr const char* kRedo = "com.brantolux.undomgr.redo";

    void setActionName(std::string name) override;
    void undo() override;
    void redo() override;
};
