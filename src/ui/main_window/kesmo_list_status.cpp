// CKesmoDlg: the device list's "Status" column.
#include "ui/main_window/kesmo_list_status.h"

#include "credentials/credential_store.h"
#include "ui/list_ctrl_styled.h"
#include "ui/main_window/kesmo_list_health.h"

namespace brenvik::ui {

namespace {
std::string key_of(const std::string& mac, const std::string& address) { return mac.empty() ? "ip " + address : mac; }
}  // namespace

DeviceListStatus::DeviceListStatus(CListCtrlStyled& list, const DeviceListHealth& health)
    : list_(list), health_(health) {}

void DeviceListStatus::set_run(const RunProgress& run) {
  run_texts_.clear();
  for (const CameraProgress& camera : run.cameras)
    if (!camera.address.empty()) run_texts_[key_of(camera.mac, camera.address)] = status_text(camera, run.files);
}

void DeviceListStatus::clear_run() { run_texts_.clear(); }

QString DeviceListStatus::run_text_of(const std::string& mac, const std::string& address) const {
  auto found = run_texts_.find(key_of(mac, address));
  // a camera the run knew by address alone
  if (found == run_texts_.end()) found = run_texts_.find(key_of({}, address));
  return found == run_texts_.end() ? QString() : found->second;
}

void DeviceListStatus::refresh(bool running) {
  if (list_.columnCount() <= kColumn) return;
  for (int row = 0; row < list_.rowCount(); ++row) {
    const QString run = run_text_of(list_.item_text(row, 2).toStdString(), list_.item_text(row, 1).toStdString());
    // the tool tip has a line per warning; one cell holds them side by side
    const QString warnings = health_.row_warnings(row).replace(QLatin1Char('\n'), QLatin1Char(' '));
    QString text = run;
    // while its run goes on a camera shows what it is doing; warnings come back with the outcome
    const bool show_warnings = !warnings.isEmpty() && !(running && !run.isEmpty());
    if (show_warnings) text = run.isEmpty() ? warnings : run + QStringLiteral("; ") + warnings;
    if (!own_credentials_.empty()) {
      const auto mac = credentials::normalize_mac(list_.item_text(row, 2).toStdString());
      if (mac && own_credentials_.count(*mac) != 0)
        text = text.isEmpty() ? QString::fromLatin1(kOwnCredentials)
                              : QString::fromLatin1(kOwnCredentials) + QStringLiteral("; ") + text;
    }
    if (list_.item_text(row, kColumn) != text) list_.set_item_text(row, kColumn, text);
  }
}

}  // namespace brenvik::ui
