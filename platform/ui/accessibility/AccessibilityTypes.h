/*
 * Defines the trait bits, the kinds of notification and the per-view record of explicit settings
 * that the accessibility code works with. Traits are single bits joined with | and tested with &,
 * so one view can carry several.
 */
#pragma once
// The accessibility vocabulary of views: traits and the notifications a screen posts.

#include "platform/ui/Geometry.h"

#include <cstdint>
#include <optional>
#include <string>

namespace ui {

using AccessibilityTraits = std::uint64_t;
inline constexpr AccessibilityTraits AccessibilityTraitNone = 0;
// The shifts are done in int and widened afterwards, so a trait at bit 31 or above would need a
// 64-bit operand.
inline constexpr AccessibilityTraits AccessibilityTraitButton = 1 << 0;
inline constexpr AccessibilityTraits AccessibilityTraitLink = 1 << 1;
inline constexpr AccessibilityTraits AccessibilityTraitImage = 1 << 2;
inline constexpr AccessibilityTraits AccessibilityTraitSelected = 1 << 3;
inline constexpr AccessibilityTraits AccessibilityTraitPlaysSound = 1 << 4;
inline constexpr AccessibilityTraits AccessibilityTraitKeyboardKey = 1 << 5;
inline constexpr AccessibilityTraits AccessibilityTraitStaticText = 1 << 6;
inline constexpr AccessibilityTraits AccessibilityTraitSummaryElement = 1 << 7;
inline constexpr AccessibilityTraits AccessibilityTraitNotEnabled = 1 << 8;
inline constexpr AccessibilityTraits AccessibilityTraitUpdatesFrequently = 1 << 9;
inline constexpr AccessibilityTraits AccessibilityTraitSearchField = 1 << 10;
inline constexpr AccessibilityTraits AccessibilityTraitStartsMediaSession = 1 << 11;
inline constexpr AccessibilityTraits AccessibilityTraitAdjustable = 1 << 12;
inline constexpr AccessibilityTraits AccessibilityTraitAllowsDirectInteraction = 1 << 13;
inline constexpr AccessibilityTraits AccessibilityTraitCausesPageTurn = 1 << 14;
// Bit 15 is skipped, so the value is 65536.
inline constexpr AccessibilityTraits AccessibilityTraitHeader = 1 << 16;

enum class AccessibilityNotification { ScreenChanged, LayoutChanged, Announcement, PageScrolled };

/** What a view was told explicitly; unset values fall back to the view class's defaults. */
struct AccessibilityInfo {
    // Unset differs from false: false is an explicit answer that overrides the class's default.
    std::optional<bool> isElement;
    std::optional<std::string> label, hint, value, identifier;
    std::optional<AccessibilityTraits> traits;
    std::optional<Rect> frame;
    // These two have no unset state; a view that was told nothing has false.
    bool elementsHidden = false;
    bool viewIsModal = false;
};

} // namespace ui
