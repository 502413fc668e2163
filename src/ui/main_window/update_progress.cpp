/*
 * Keeps the window's picture of an update run and words it: RunProgress::apply folds each engine
 * event into a per-camera record indexed by the event's camera number, counting finished uploads
 * from state changes, and the counting methods and status_text read those records for the progress
 * panel and the Status column. upload_percent and time_left_text are the number formats both use.
 */
#include "ui/main_window/update_progress.h"

#include <algorithm>

#include "update/report.h"

namespace brenvik::ui {

using update::CameraState;

void RunProgress::apply(const update::CameraEvent& event) {
  // An event may name a camera not seen yet; the vector grows to it, and any cameras skipped over
  // keep their default Queued records.
  if (event.camera >= cameras.size()) cameras.resize(event.camera + 1);
  CameraProgress& camera = cameras[event.camera];
  // Only events that carry a target set address and MAC; the others keep what was known.
  if (event.target != nullptr) {
    camera.address = event.target->address.str();
    camera.mac = event.target->mac;
  }
  // an upload that ends without failing puts the camera back in the queue for the next file
  if (camera.state == CameraState::Uploading && event.state == CameraState::Queued) ++camera.files_done;
  // asked is never cleared, so validations_begun counts every camera whose validation ever began.
  if (event.state == CameraState::Validating) camera.asked = true;
  camera.state = event.state;
  // The remaining fields are overwritten by each event and so show only the latest one.
  camera.file = event.file != nullptr ? event.file : "";
  camera.sent = event.sent;
  camera.total = event.total;
  camera.file_kind = event.file_kind;
  camera.result = event.result;
  camera.outcome = event.outcome;
}

int RunProgress::validations_begun() const {
  return static_cast<int>(std::count_if(cameras.begin(), cameras.end(), [](const CameraProgress& c) { return c.asked; }));
}

int RunProgress::cameras_done() const {
  return static_cast<int>(std::count_if(cameras.begin(), cameras.end(), [this](const CameraProgress& camera) {
    switch (camera.state) {
      case CameraState::Queued:
      case CameraState::Validating:
      // With files at 0 a camera still in these states never counts as done. Example: files 2,
      // files_done 2, state Queued counts as done.
      case CameraState::Uploading: return files > 0 && camera.files_done >= files;
      default: return true;  // every later state has its uploads behind it
    }
  }));
}

int upload_percent(std::uint64_t sent, std::uint64_t total) {
  if (total == 0) return 0;
  // Capped at 100 in case sent runs past total; 50 of 200 gives 25.
  return static_cast<int>(std::min<std::uint64_t>(100, sent * 100 / total));
}

namespace {
// "upload failed, BIN: Encounter network error": the report's line without its address
QString failure_text(const CameraProgress& camera) {
  update::CameraResult result;
  result.address = camera.address;
  result.result = camera.result;
  result.file_kind = camera.file_kind;
  std::string line = update::result_line(result, false);
  const std::string lead = "IP: " + result.address.str() + ", ";
  // The Status row already shows which camera it is, so the address lead is stripped.
  if (line.starts_with(lead)) line.erase(0, lead.size());
  while (!line.empty() && line.back() == '\n') line.pop_back();
  return QString::fromStdString(line);
}
}  // namespace

QString time_left_text(long long left_ms) {
  // Rounded up and negatives taken as zero: 1 ms shows "0:01", 61001 ms is 62 s and shows "1:02".
  const long long seconds = (std::max(left_ms, 0LL) + 999) / 1000;
  return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString status_text(const CameraProgress& camera, int files) {
  switch (camera.state) {
    case CameraState::Queued:
      // Queued with every file sent means the camera waits while others still upload.
      return files > 0 && camera.files_done >= files ? QStringLiteral("sent") : QStringLiteral("queued");
    case CameraState::Validating: return QStringLiteral("validating");
    case CameraState::Uploading: {
      const QString file = QString::fromStdString(camera.file);
      if (camera.total == 0) return QStringLiteral("uploading %1").arg(file);
      return QStringLiteral("uploading %1 %2%").arg(file).arg(upload_percent(camera.sent, camera.total));
    }
    case CameraState::FlashWait: return QStringLiteral("flash wait");
    case CameraState::Restarting: return QStringLiteral("restarting");
    case CameraState::Verifying: return QStringLiteral("verifying");
    // the camera's end state as the report words it ("not seen again", "restart sent, no answer")
    case CameraState::Done:
      return camera.outcome.empty() ? QStringLiteral("done") : QString::fromStdString(camera.outcome);
    case CameraState::RestartFailed:
      return camera.outcome.empty() ? QStringLiteral("restart failed") : QString::fromStdString(camera.outcome);
    case CameraState::Failed: return failure_text(camera);
    case CameraState::NotAttempted: return QStringLiteral("not attempted");
    default: break;
  }
  // a state this window has no words for yet shows as the engine names it
  return QString::fromLatin1(update::state_name(camera.state)).replace(QLatin1Char('_'), QLatin1Char(' '));
}

}  // namespace brenvik::ui
