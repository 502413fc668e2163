#pragma once
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

// The port scan without any toolkit: the port table, the status texts, the probe and the scan thread.
namespace brenvik::ui {

struct PortEntry {
  int row;
  int port;
  const char* text;
};
inline constexpr std::array<PortEntry, 3> kPortTable{{{1, 21, "FTP (21)"}, {2, 80, "HTTP (80)"}, {3, 554, "RTSP (554)"}}};

enum class ConnectOutcome { Connected, TimedOut, Refused, OtherError };
const char* status_text(ConnectOutcome outcome);
// error_number is 0 for a connection, else the errno of the attempt.
ConnectOutcome outcome_of(int error_number);

// One connection attempt: address and port in, status text out. Called on the scan thread.
using PortProbe = std::function<std::string(const std::string& address, int port)>;
// A TCP connect that gives up after time_limit_ms (the platform's own limit was about 21 s).
PortProbe tcp_connect_probe(int time_limit_ms = 21000);

struct PortScanTiming {
  int pause_ms = 500;     // after each attempt
  int ok_wait_ms = 9000;  // "OK" waits this long for the scan to end
};

// Runs the three attempts on a thread of its own. The thread shares only its own record with the
// owner, so an attempt still blocked when the owner has gone touches nothing of it.
class PortScan {
 public:
  using Results = std::array<std::optional<std::string>, kPortTable.size()>;

  PortScan(std::string address, PortProbe probe, PortScanTiming timing, std::function<void()> changed);
  ~PortScan();  // stops and detaches: never waits for a blocked attempt
  PortScan(const PortScan&) = delete;
  PortScan& operator=(const PortScan&) = delete;

  void start();
  void request_stop();
  // True when the thread ended within the wait.
  bool wait_for_end(int timeout_ms);
  // No change callback runs after this returns.
  void detach();
  Results results() const;
  bool ended() const;

 private:
  struct Shared;
  std::string address_;
  PortProbe probe_;
  PortScanTiming timing_;
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace brenvik::ui
