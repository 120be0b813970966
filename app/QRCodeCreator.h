#pragma once

#include "platform/ui/Image.h"

#include <string>

/** Images of QR codes: level L, the smallest fitting version, the mask of lowest penalty, one
    square of `scale` points per module and no quiet zone (a page showing the image gives it its
    white margin). Main thread only, like the images it makes. */
class QRCodeCreator {
public:
    /** The symbol of the string's UTF-8 bytes, n × scale points square at one pixel per point;
        null when the text does not fit version 40-L or the scale is below 1. */
    static ui::ImagePtr imageForString(const std::string& text, int scale);
    static ui::ImagePtr imageForString(const std::string& text) { return imageForString(text, 2); }
};
