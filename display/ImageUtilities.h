#pragma once
// Derived images: crop, grey copy, mask, grey-to-alpha and tint. All but the crop are memoised
// in one process-wide cache that a memory warning may empty; entries are keyed by the images'
// serial numbers, which are never reused, so a new image never meets an old image's result.

#include "platform/ui/Color.h"
#include "platform/ui/Image.h"

/** The part dx in from the left and right and dy in from the top and bottom (points). */
ui::ImagePtr cropInBy(const ui::ImagePtr& image, ui::Size inset);
/** A grey copy without alpha, one pixel per point, tagged with the image's scale. */
ui::ImagePtr grayscale(const ui::ImagePtr& image);
/** The image masked by `mask` used as an image mask (its dark parts show the image). */
ui::ImagePtr maskWithImage(const ui::ImagePtr& image, const ui::ImagePtr& mask);
/** Black wherever the image is dark, transparent wherever it is white. */
ui::ImagePtr grayToAlpha(const ui::ImagePtr& image);
/** The image's shape and shading multiplied by the colour. */
ui::ImagePtr tintToColour(const ui::ImagePtr& image, const ui::Color& colour);

/** Empties the memo (memory warnings). */
void purgeDerivedImages();
std::size_t derivedImageCount();
