#pragma once

/** Makes the project browser open projects in the document editor (the tablet or phone form by the
    device), and lets the shell ask open editors to save and close. Main thread, once at start-up. */
void installDocumentEditor();
