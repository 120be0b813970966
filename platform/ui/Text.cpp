/*
 * Upper-cases UTF-8 text by a round trip through QString's UTF-16.
 */
#include "platform/ui/Text.h"

#include <QString>

namespace ui {

std::string upperCase(const std::string& text) { return QString::fromStdString(text).toUpper().toStdString(); }

} // namespace ui
