#pragma once

// Undo history as groups of closures. Rules:
//  1. With groupsByEvent (the default), the first registration while no group is open opens
//     one, which closes at the end of the main loop's turn: everything one event does is one step.
//  2. undo closes an open top-level group, then runs the top group's actions last-first.
//  3. While undoing, registrations form one redo group; while redoing, one undo group, and the
//     redo history is kept.
//  4. Any other registration clears the redo history. Empty groups are dropped.
//  5. setActionName names the open group, else the top undo group.
// Built on any thread; used on the main thread only (registrations elsewhere are dropped and
// logged). Notifications go through the default centre with the manager as object.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace fnd {

inline constexpr const char *UndoManagerCheckpointNotification = "UndoManagerCheckpointNotification";
inline constexpr const char *UndoManagerWillUndoChangeNotification = "UndoManagerWillUndoChangeNotification";
inline constexpr const char *UndoManagerDidUndoChangeNotification = "UndoManagerDidUndoChangeNotification";
inline constexpr const char *UndoManagerWillRedoChangeNotification = "UndoManagerWillRedoChangeNotification";
inline constexpr const char *UndoManagerDidRedoChangeNotification = "UndoManagerDidRedoChangeNotification";
inline constexpr const char *UndoManagerDidOpenUndoGroupNotification =
    "UndoManagerDidOpenUndoGroupNotification";
inline constexpr const char *UndoManagerWillCloseUndoGroupNotification =
    "UndoManagerWillCloseUndoGroupNotification";
inline constexpr const char *UndoManagerDidCloseUndoGroupNotification =
    "UndoManagerDidCloseUndoGroupNotification";

class UndoManager {
public:
    UndoManager();
    virtual ~UndoManager();
    UndoManager(const UndoManager &) = delete;
    UndoManager &operator=(const UndoManager &) = delete;

    /** Records `fn` as the inverse of what the caller is doing to `target`. The closure keeps
        what it captures (the arguments) until it runs or is removed; capture owners weakly. */
    virtual void registerUndo(const void *target, std::function<void()> fn);

    void beginUndoGrouping();
    void endUndoGrouping();
    int groupingLevel() const { return level_; }
    bool groupsByEvent() const { return groupsByEvent_; }
    void setGroupsByEvent(bool value) { groupsByEvent_ = value; }
    /** Most undo steps kept (0: no limit); the oldest go first. */
    std::size_t levelsOfUndo() const { return levelsOfUndo_; }
    void setLevelsOfUndo(std::size_t levels);
    void disableUndoRegistration() { ++disabled_; }
    void enableUndoRegistration();
    bool isUndoRegistrationEnabled() const { return disabled_ == 0; }

    virtual void undo();
    virtual void redo();
    bool canUndo() const;
    /** Posts the checkpoint notification, then answers. */
    bool canRedo();
    bool isUndoing() const { return state_ == State::Undoing; }
    bool isRedoing() const { return state_ == State::Redoing; }

    virtual void setActionName(std::string name);
    std::string undoActionName() const;
    std::string redoActionName() const;

    /** Forgets every step, open groups included. */
    virtual void removeAllActions();
    /** Removes the actions registered for `target`; groups left empty are dropped. */
    virtual void removeAllActionsWithTarget(const void *target);

    /** Steps on each history (open group not counted): for tests and menus. */
    std::size_t undoCount() const { return undoStack_.size(); }
    std::size_t redoCount() const { return redoStack_.size(); }

private:
    enum class State { Collecting, Undoing, Redoing };
    struct Action {
        const void *target;
        std::function<void()> fn;
    };
    struct Group {
        std::vector<Action> actions;
        std::string name;
    };

    void post(const char *name);
    void closeTopLevelGroup();
    void closeEventGroup();
    void pushLimited(std::vector<Group> &stack, Group group);
    void replay(State state, std::vector<Group> &from, const char *will, const char *did);
    bool onMainThread(const char *operation) const;

    std::vector<Group> undoStack_;
    std::vector<Group> redoStack_;
    std::optional<Group> open_;
    int level_ = 0;
    bool eventGroup_ = false;
    bool groupsByEvent_ = true;
    std::size_t levelsOfUndo_ = 0;
    int disabled_ = 0;
    State state_ = State::Collecting;
    std::uint64_t turnObserver_ = 0;
};

} // namespace fnd
