/*
 * Gives tests a main run loop emptied of old work, with time moved by advance(), and a pixel
 * comparison with a tolerance.
 */
#pragma once
// Shared set-up: the main run loop on a virtual clock, animations running normally.
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Image.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace vtest {

class UiTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto& loop = fnd::RunLoop::main();
        // Work queued by an earlier test would otherwise run inside this one.
        loop.discardPendingWork();
        clock = &loop.useVirtualClock();
        // The setting is global and a test may leave it on, so it is reset here.
        ui::Animator::setCompletesImmediately(false);
        loop.runOnce();
    }
    void TearDown() override {
        // Work that is ready runs first; what remains is dropped.
        fnd::RunLoop::main().runOnce();
        fnd::RunLoop::main().discardPendingWork();
    }
    double now() const { return fnd::RunLoop::main().now(); }
    void advance(double s) { fnd::RunLoop::main().advance(s); }
    void turn() { fnd::RunLoop::main().runOnce(); }
    fnd::VirtualClock* clock = nullptr;
};

// The tolerance is inclusive and applies to each channel separately, alpha included.
inline bool near(ui::Image::Pixel got, ui::Image::Pixel want, int tol = 4) {
    return std::abs(got.r - want.r) <= tol && std::abs(got.g - want.g) <= tol && std::abs(got.b - want.b) <= tol &&
           std::abs(got.a - want.a) <= tol;
}

} // namespace vtest
