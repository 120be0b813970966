#pragma once

#include "core/tasks/ProgressMonitorOperation.h"
#include "platform/foundation/Format.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ui {
class View;
}

/** What the long operations of the audio core show on screen, done by whoever owns the screen
    (the editor, the project browser). The core never draws: it names a view it was given and
    asks for an overlay, a sheet or an alert, so its tests run without a display.

    Main thread only. Answers come later, on the main thread, never inside the call. */
class TaskPresenter {
public:
    virtual ~TaskPresenter() = default;

    /** Shows a progress overlay over `container` that starts `operation` asynchronously, polls
        it, and closes when it reports an end, telling `delegate` (may be null). */
    virtual void runUnderProgress(std::shared_ptr<ProgressMonitorOperation> operation, ui::View *container,
                                  ProgressMonitorStyle style, std::string message,
                                  ProgressMonitorDelegate *delegate) = 0;

    /** An action sheet in `view`: `answer` gets 0 for the cancel button, then 1, 2, ... for
        `buttons` in order. */
    virtual void showActionSheet(ui::View *view, std::string title, std::string cancelButton,
                                 std::vector<std::string> buttons, std::function<void(int index)> answer) = 0;

    /** An alert with a title, a message and one button that only closes it. */
    virtual void showAlert(std::string title, std::string message, std::string button) = 0;

    /** A question with a cancel and a confirm button; `answer` gets true for the confirm button. */
    virtual void askUser(std::string title, std::string message, std::string cancelButton,
                         std::string confirmButton, std::function<void(bool confirmed)> answer) = 0;

    /** The text for a duration in seconds in the long-import questions ("10 minutes"). */
    virtual std::string durationDescription(double seconds) const {
        return fnd::format("%.1f seconds", seconds);
    }
};
