#pragma once
#include <QIcon>

namespace brenvik::ui {

// The application icon (resource 128): a camera drawn at the sizes a window asks for.
QIcon app_icon();

}  // namespace brenvik::ui
