/*
 * Lets the base class finish each operation before posting its notification, so an observer that
 * queries the manager from the callback finds the change already made.
 */
#include "core/model/NotifyingUndoManager.h"

#include "platform/foundation/NotificationCenter.h"

void NotifyingUndoManager::setActionName(std::string name) {
    fnd::UndoManager::setActionName(std::move(name));
    fnd::NotificationCenter::defaultCenter().postNotificationName(kRegistered, this);
}

void NotifyingUndoManager::undo() {
    fnd::UndoManager::undo();
    fnd::NotificationCenter::defaultCenter().postNotificationName(kUndo, this);
}

void NotifyingUndoManager::redo() {
    fnd::UndoManager::redo();
    fnd::NotificationCenter::defaultCenter().postNotificationName(kRedo, this);
}
