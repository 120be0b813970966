/*
 * Keeps track of the one responder that gets keys and actions first, and supplies the default
 * behaviour of the chain. The base methods for touches, keys, actions and undo handle nothing
 * themselves: they ask the next responder, and at the end of the chain the answer is false or
 * null.
 */
#include "platform/ui/Responder.h"

#include "platform/ui/View.h"

namespace ui {

namespace {
// Shared by all windows and not owning; the destructor clears it so that it does not outlive its
// responder.
Responder* gFirst = nullptr;
}

Point Touch::locationInView(const View* v) const { return v ? v->convertPointFromView(windowLocation, nullptr) : windowLocation; }
Point Touch::previousLocationInView(const View* v) const {
    return v ? v->convertPointFromView(previousWindowLocation, nullptr) : previousWindowLocation;
}

Responder::~Responder() {
    if (gFirst == this) gFirst = nullptr;
}

Responder* Responder::firstResponder() { return gFirst; }

bool Responder::becomeFirstResponder() {
    if (gFirst == this) return true;
    if (!canBecomeFirstResponder()) return false;
    // The candidate's own willingness is checked first, so an unwilling one does not cost the
    // current holder its place. If the holder refuses, it stays.
    if (gFirst && !gFirst->resignFirstResponder()) return false;
    gFirst = this;
    return true;
}

bool Responder::resignFirstResponder() {
    // Succeeds even when this is not the first responder; gFirst is then left alone.
    if (!canResignFirstResponder()) return false;
    if (gFirst == this) gFirst = nullptr;
    return true;
}

void Responder::touchesBegan(const TouchSet& t) { if (auto* n = nextResponder()) n->touchesBegan(t); }
void Responder::touchesMoved(const TouchSet& t) { if (auto* n = nextResponder()) n->touchesMoved(t); }
void Responder::touchesEnded(const TouchSet& t) { if (auto* n = nextResponder()) n->touchesEnded(t); }
void Responder::touchesCancelled(const TouchSet& t) { if (auto* n = nextResponder()) n->touchesCancelled(t); }
bool Responder::keyPressed(const KeyEvent& e) { auto* n = nextResponder(); return n && n->keyPressed(e); }

bool Responder::canPerformAction(const std::string& sel, const void* sender) const {
    auto* n = nextResponder();
    return n && n->canPerformAction(sel, sender);
}

bool Responder::performAction(const std::string& sel, const void* sender) {
    auto* n = nextResponder();
    return n && n->performAction(sel, sender);
}

fnd::UndoManager* Responder::undoManager() const {
    auto* n = nextResponder();
    return n ? n->undoManager() : nullptr;
}

Responder* Responder::targetForAction(const std::string& sel, const void* sender) {
    for (Responder* r = this; r; r = r->nextResponder()) {
        // A responder answers for itself when the one after it does not.
        Responder* n = r->nextResponder();
        // The base canPerformAction also speaks for the responders after it, so one yes does not
        // show who acts. If only the second of three handles "copy:", the first is passed over
        // because its successor also says yes, and the second is returned because the third says
        // no.
        bool here = r->canPerformAction(sel, sender);
        bool later = n && n->canPerformAction(sel, sender);
        if (here && !later) return r;
        if (!here) return nullptr;
    }
    return nullptr;
}

} // namespace ui
