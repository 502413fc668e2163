#pragma once
#include <QMessageBox>

#include "app/frontend.h"

namespace brenvik::ui {

// A box with the request's text, caption, icon and buttons; parentless when it has no owner.
QMessageBox* make_message_box(const app::MessageBoxRequest& request, QWidget* owner = nullptr);

// Shows the box without a nested event loop: application modal, deleted when closed.
QMessageBox* show_message_box_async(const app::MessageBoxRequest& request, QWidget* owner = nullptr);

}  // namespace brenvik::ui
