// CKesmoDlg: per-camera credentials from the device list's menu, and their marks in the list.
#include <algorithm>
#include <set>

#include "discovery/discovery.h"
#include "http/camera_http.h"
#include "ui/credentials_dlg.h"
#include "ui/main_window/gui_frontend.h"
#include "ui/main_window/kesmo_dlg.h"
#include "ui/main_window/kesmo_list_status.h"
#include "update/update_engine.h"
#include "update/update_job.h"

namespace brenvik::ui {

// Nothing happens without a credential store or without cameras. A cancel changes nothing. An
// accepted dialog that reports an error shows it, yet the marks are still refreshed.
void CKesmoDlg::edit_credentials(const std::vector<std::string>& macs) {
  credentials::CredentialStore* store = credential_store();
  if (store == nullptr || macs.empty()) return;
  CCredentialsDlg dialog(*store, macs, this);
  if (dialog.exec() != QDialog::Accepted) return;
  if (!dialog.error().empty()) {
    app::MessageBoxRequest box;
    box.text = "The credentials were not stored: " + dialog.error();
    box.caption = "Credentials";
    box.icon = app::MessageIcon::Error;
    frontend_->show_message(box);
  }
  refresh_credential_marks();
}

// Empty while an update phase is active or when no run exists. Target i is refused when either its
// upload result or its restart result is unauthorized. MACs are normalised, dropped when
// normalisation fails and listed once, so two targets with the same MAC that are both refused give
// one entry.
std::vector<std::string> CKesmoDlg::unauthorized_cameras() const {
  std::vector<std::string> macs;
  if (state_->update.phase.active()) return macs;
  const update::UpdateEngine* run = update::last_run(state_->update);
  if (run == nullptr) return macs;
  for (std::size_t i = 0; i < run->results().size(); ++i) {
    const bool refused = run->results()[i].result == http::kResultUnauthorized ||
                         run->restart_results()[i] == http::kResultUnauthorized;
    const auto mac = credentials::normalize_mac(run->plan().targets[i].mac);
    if (refused && mac && std::find(macs.begin(), macs.end(), *mac) == macs.end()) macs.push_back(*mac);
  }
  return macs;
}

// An empty optional from list() leaves the set empty, which clears every mark; the status column
// is redrawn afterwards.
void CKesmoDlg::refresh_credential_marks() {
  std::set<std::string> own;
  if (credential_store() != nullptr)
    if (const auto cameras = credential_store()->list())
      for (const auto& camera : *cameras) own.insert(camera.mac);
  list_status_->set_own_credentials(std::move(own));
  refresh_status_column();
}

}  // namespace brenvik::ui
