#pragma once
#include <QString>
#include <map>
#include <set>
#include <string>

#include "discovery/device_list.h"
#include "ui/main_window/update_progress.h"

namespace brenvik::ui {

class CListCtrlStyled;
class DeviceListHealth;

// The "Status" column at the right of the device list: each camera of an update run shows its
// state during the run and its outcome after it; outside a run a row shows its warnings. The
// texts follow the camera (its MAC), not the row, since sorting moves rows.
class DeviceListStatus {
 public:
  static constexpr int kColumn = discovery::kColumnCount;
  static constexpr const char* kTitle = "Status";
  static constexpr int kWidth = 240;  // pixels of the original font, as the other columns

  DeviceListStatus(CListCtrlStyled& list, const DeviceListHealth& health);

  // The text a camera with its own entry in the credential store shows first in the column.
  static constexpr const char* kOwnCredentials = "own credentials";

  void set_run(const RunProgress& run);
  // The MACs (the store's form, "AA:BB:CC:DD:EE:FF") with their own credentials.
  void set_own_credentials(std::set<std::string> macs) { own_credentials_ = std::move(macs); }
  void clear_run();
  // Writes the column's cells that changed. running: a run is on, its cameras show their state only.
  void refresh(bool running);
  QString run_text_of(const std::string& mac, const std::string& address) const;

 private:
  CListCtrlStyled& list_;
  const DeviceListHealth& health_;
  std::map<std::string, QString> run_texts_;  // by MAC, or by address for a camera without one
  std::set<std::string> own_credentials_;
};

}  // namespace brenvik::ui
