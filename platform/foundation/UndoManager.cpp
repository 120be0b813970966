/*
 * Collects undo closures into groups and replays them to move between the undo and redo histories.
 * Registrations go into one open group, which moves to a history when the outermost level closes.
 * Undo and redo share replay(), which opens a group of its own so that whatever the running
 * closures register becomes the opposite step. The current state decides which history receives a
 * closed group and whether redo is cleared, so it must stay set until that group has closed.
 */
#include "platform/foundation/UndoManager.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"

#include <algorithm>

namespace fnd {

UndoManager::UndoManager() = default;

UndoManager::~UndoManager() {
    // The observer's closure holds a bare this, so it must not outlive the manager.
    if (turnObserver_) RunLoop::main().removeTurnObserver(turnObserver_);
}

bool UndoManager::onMainThread(const char *operation) const {
    if (isMainThread()) return true;
    Log("UndoManager: %@ off the main thread; ignored", operation);
    return false;
}

void UndoManager::post(const char *name) {
    NotificationCenter::defaultCenter().postNotificationName(name, this);
}

void UndoManager::registerUndo(const void *target, std::function<void()> fn) {
    if (!fn || !onMainThread("registerUndo")) return;
    if (disabled_ > 0) return;
    if (level_ == 0) {
        if (!groupsByEvent_) {
            Log("UndoManager: registerUndo with no open group; ignored");
            return;
        }
        beginUndoGrouping();
        // Set after beginUndoGrouping(), which resets the flag to false for groups opened by hand.
        eventGroup_ = true;
        // Added once and kept for later turns; closeEventGroup() does nothing when there is no
        // event group to close.
        if (!turnObserver_)
            turnObserver_ =
                RunLoop::main().addTurnObserver(TurnStage::UndoGroupClose, [this] { closeEventGroup(); });
    }
    // Only a new change makes the redo steps stale. Closures run by redo() register too, and
    // clearing here would lose the remaining redo steps after the first.
    if (state_ == State::Collecting) redoStack_.clear();
    open_->actions.push_back(Action{target, std::move(fn)});
}

void UndoManager::beginUndoGrouping() {
    if (!onMainThread("beginUndoGrouping")) return;
    if (level_ == 0) {
        open_.emplace();
        eventGroup_ = false;
    } else {
        post(UndoManagerCheckpointNotification);
    }
    ++level_;
    post(UndoManagerDidOpenUndoGroupNotification);
}

void UndoManager::endUndoGrouping() {
    if (!onMainThread("endUndoGrouping")) return;
    if (level_ == 0) {
        Log("UndoManager: endUndoGrouping with no open group; ignored");
        return;
    }
    // Both notifications go out while the group is still open, so an observer can still register a
    // last change into it.
    post(UndoManagerCheckpointNotification);
    post(UndoManagerWillCloseUndoGroupNotification);
    // Only the outermost end stores the group. With two levels open, the first end goes from 2 to
    // 1 and the actions stay in open_.
    if (--level_ == 0) closeTopLevelGroup();
    post(UndoManagerDidCloseUndoGroupNotification);
}

// Nested groups are flattened into their parent: undoing last-first over the flat list is the
// same as undoing each nested group in turn.
void UndoManager::closeTopLevelGroup() {
    Group g = std::move(*open_);
    open_.reset();
    eventGroup_ = false;
    if (g.actions.empty()) return;
    // Inverses collected during undo become a redo step; those from redo, like ordinary changes,
    // become an undo step.
    if (state_ == State::Undoing)
        pushLimited(redoStack_, std::move(g));
    else
        pushLimited(undoStack_, std::move(g));
}

void UndoManager::closeEventGroup() {
    // If a nested group is still open at the end of the turn, the level is 2 and nothing closes; a
    // later turn closes the event group once the level is back to 1.
    if (eventGroup_ && level_ == 1 && state_ == State::Collecting) endUndoGrouping();
}

void UndoManager::pushLimited(std::vector<Group> &stack, Group group) {
    stack.push_back(std::move(group));
    // The oldest groups are at the front. With a limit of 3, pushing a fourth group erases one
    // from the beginning; a limit of 0 erases none.
    if (levelsOfUndo_ > 0 && stack.size() > levelsOfUndo_)
        stack.erase(stack.begin(), stack.begin() + std::ptrdiff_t(stack.size() - levelsOfUndo_));
}

void UndoManager::setLevelsOfUndo(std::size_t levels) {
    levelsOfUndo_ = levels;
    if (levels == 0) return;
    for (auto *stack : {&undoStack_, &redoStack_})
        if (stack->size() > levels)
            stack->erase(stack->begin(), stack->begin() + std::ptrdiff_t(stack->size() - levels));
}

void UndoManager::enableUndoRegistration() {
    if (disabled_ == 0) {
        Log("UndoManager: enableUndoRegistration without a matching disable; ignored");
        return;
    }
    --disabled_;
}

void UndoManager::replay(State state, std::vector<Group> &from, const char *will, const char *did) {
    const char *op = state == State::Undoing ? "undo" : "redo";
    if (!onMainThread(op)) return;
    if (state_ != State::Collecting) {
        Log("UndoManager: %@ while undoing or redoing; ignored", op);
        return;
    }
    // Closing first makes the changes still being collected the step that is undone. Redo does not
    // do this and is refused while a group is open.
    if (state == State::Undoing && level_ == 1) endUndoGrouping();
    if (level_ > 0) {
        Log("UndoManager: %@ with a group open; ignored", op);
        return;
    }
    if (from.empty()) return;

    post(will);
    // Taken off the history before any closure runs, since a closure may change or clear that
    // history.
    Group g = std::move(from.back());
    from.pop_back();
    state_ = state;
    beginUndoGrouping();
    // The opposite step inherits the name, so undoing "Move" offers a redo called "Move".
    open_->name = g.name;
    // Actions A, B, C run as C, B, A. Their inverses are registered in that order, so the opposite
    // replay runs them for A, B, C again.
    for (auto it = g.actions.rbegin(); it != g.actions.rend(); ++it)
        it->fn();
    if (level_ > 1) {
        Log("UndoManager: an action left %d groups open; closed", level_ - 1);
        while (level_ > 1)
            endUndoGrouping();
    }
    // The level can already be 0 here, for example when a closure called removeAllActions(). The
    // state changes back only afterwards, because closing the group picks the history by it.
    if (level_ == 1) endUndoGrouping();
    state_ = State::Collecting;
    post(did);
}

void UndoManager::undo() {
    replay(State::Undoing, undoStack_, UndoManagerWillUndoChangeNotification,
           UndoManagerDidUndoChangeNotification);
}

void UndoManager::redo() {
    replay(State::Redoing, redoStack_, UndoManagerWillRedoChangeNotification,
           UndoManagerDidRedoChangeNotification);
}

bool UndoManager::canUndo() const { return !undoStack_.empty() || (open_ && !open_->actions.empty()); }

bool UndoManager::canRedo() {
    // Observers may answer the checkpoint by registering a pending change, which clears the redo
    // history, so the test has to come after it.
    post(UndoManagerCheckpointNotification);
    return !redoStack_.empty();
}

void UndoManager::setActionName(std::string name) {
    if (open_)
        open_->name = std::move(name);
    else if (!undoStack_.empty())
        undoStack_.back().name = std::move(name);
}

std::string UndoManager::undoActionName() const {
    // During a replay the open group is the opposite step, so the name comes from the history
    // instead. An empty open group is passed over, as it would be dropped on closing.
    if (open_ && state_ == State::Collecting && !open_->actions.empty()) return open_->name;
    return undoStack_.empty() ? std::string() : undoStack_.back().name;
}

std::string UndoManager::redoActionName() const {
    return redoStack_.empty() ? std::string() : redoStack_.back().name;
}

void UndoManager::removeAllActions() {
    // The closures may own objects whose release calls back here: release them last.
    auto undone = std::move(undoStack_);
    auto redone = std::move(redoStack_);
    auto open = std::move(open_);
    undoStack_.clear();
    redoStack_.clear();
    // A moved-from optional still counts as holding a value, so it needs this reset to read as no
    // group.
    open_.reset();
    level_ = 0;
    eventGroup_ = false;
}

void UndoManager::removeAllActionsWithTarget(const void *target) {
    // Holds the removed closures until the histories are consistent again, since destroying them
    // may run code that calls back here.
    std::vector<Action> removed;
    auto strip = [&](Group &g) {
        // The stable form keeps the remaining actions in order, which replay depends on.
        auto it = std::stable_partition(g.actions.begin(), g.actions.end(),
                                        [&](const Action &a) { return a.target != target; });
        removed.insert(removed.end(), std::make_move_iterator(it), std::make_move_iterator(g.actions.end()));
        g.actions.erase(it, g.actions.end());
    };
    for (auto *stack : {&undoStack_, &redoStack_}) {
        for (auto &g : *stack)
            strip(g);
        stack->erase(
            std::remove_if(stack->begin(), stack->end(), [](const Group &g) { return g.actions.empty(); }),
            stack->end());
    }
    // The open group stays open even when this empties it; closing drops it if nothing more is
    // registered.
    if (open_) strip(*open_);
}

} // namespace fnd
