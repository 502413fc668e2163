#pragma once
#include <QIcon>
#include <QPixmap>

namespace brenvik::ui {

// The application icon (resource 128): a camera drawn at the sizes a window asks for.
QIcon app_icon();
// The same drawing at one size, for the icon theme files the package installs.
QPixmap app_icon_picture(int size);

}  // namespace brenvik::ui
