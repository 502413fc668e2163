/*
 * Turns an app-level message request into a QMessageBox by mapping its icon and button enums to
 * Qt's and converting caption and text from std::string; the async variant shows the built box
 * without blocking.
 */
#include "message_box.h"

namespace brenvik::ui {

QMessageBox* make_message_box(const app::MessageBoxRequest& request, QWidget* owner) {
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  switch (request.icon) {
    case app::MessageIcon::Error: icon = QMessageBox::Critical; break;
    case app::MessageIcon::Warning: icon = QMessageBox::Warning; break;
    case app::MessageIcon::Information: icon = QMessageBox::Information; break;
    case app::MessageIcon::Question: icon = QMessageBox::Question; break;
    case app::MessageIcon::None: break;
  }
  QMessageBox::StandardButtons buttons = QMessageBox::Ok;
  switch (request.buttons) {
    case app::MessageButtons::Ok: buttons = QMessageBox::Ok; break;
    case app::MessageButtons::YesNo: buttons = QMessageBox::Yes | QMessageBox::No; break;
    case app::MessageButtons::OkCancel: buttons = QMessageBox::Ok | QMessageBox::Cancel; break;
  }
  // Only a request owned by MainWindow is parented to owner; any other request gives a top-level
  // box even when owner is passed.
  QWidget* parent = request.owner == app::MessageOwner::MainWindow ? owner : nullptr;
  auto* box = new QMessageBox(icon, QString::fromStdString(request.caption), QString::fromStdString(request.text),
                              buttons, parent);
  // Plain text, so any markup in the request's text is shown literally.
  box->setTextFormat(Qt::PlainText);
  return box;
}

QMessageBox* show_message_box_async(const app::MessageBoxRequest& request, QWidget* owner) {
  QMessageBox* box = make_message_box(request, owner);
  // The box deletes itself once closed, so the returned pointer must not be used after that;
  // show() returns at once, unlike exec().
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::ApplicationModal);
  box->show();
  return box;
}

}  // namespace brenvik::ui
