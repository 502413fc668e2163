#pragma once
#include <netinet/in.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "camsim/camera.h"
#include "camsim/datagrams.h"

namespace brenvik::camsim {

// The camera interface's addresses, as far as the cameras need them.
class InterfaceAddresses {
 public:
  virtual ~InterfaceAddresses() = default;
  struct Added {
    std::vector<in_addr> addresses;  // those that were missing
    std::string error;               // empty on success
  };
  // Puts on the interface those of addresses that are missing.
  virtual Added ensure(std::span<const in_addr> addresses) = 0;
  // Takes address off the interface; an error text, empty on success.
  virtual std::string release(in_addr address) = 0;
};

// What one settings datagram did to its camera: values taken, values refused with the reason.
struct SettingsOutcome {
  std::vector<std::pair<std::string, std::string>> applied;  // name, new value
  std::vector<std::pair<std::string, std::string>> kept;     // name, why the old value stays
  std::optional<in_addr> address_added;
  std::optional<in_addr> address_removed;
  std::string address_error;  // releasing the old address failed (the camera moved all the same)
};

// The simulated cameras and the addresses they stand on. Several cameras may share one address.
// Main thread only: services that run threads of their own take copies through the main loop.
class CameraSet {
 public:
  CameraSet(std::vector<Camera> cameras, InterfaceAddresses& addresses);

  std::size_t size() const { return cameras_.size(); }
  const Camera& operator[](std::size_t index) const { return cameras_[index]; }
  // For state that does not move the camera (DHCP, restart); addresses change only through apply
  // and restore_factory, which keep the interface's addresses in step.
  Camera& state(std::size_t index) { return cameras_[index]; }
  // The first camera on address that listens on port, if any.
  std::optional<std::size_t> serving(in_addr address, int port) const;
  const std::vector<Camera>& cameras() const { return cameras_; }
  std::optional<std::size_t> find(const MacAddress& mac) const;
  // Cameras that stand on address, in camera order.
  std::vector<std::size_t> at_address(in_addr address) const;

  // Puts every camera's address on the interface.
  InterfaceAddresses::Added ensure_addresses();

  // Takes the values of a settings datagram meant for camera index. A new address goes on the
  // interface first (the camera keeps its old one when that fails); the old one comes off only
  // when no other camera still stands on it. Form 1 changes the address alone.
  SettingsOutcome apply(std::size_t index, const SettingsRequest& request);

  // Moves the camera to new_address as a settings datagram would (a camera back from a restart
  // at another address); on_moved is told.
  SettingsOutcome relocate(std::size_t index, in_addr new_address);

  // Puts back the values the camera started with (its factory settings), its address included.
  SettingsOutcome restore_factory(std::size_t index);

  // Called after a camera's address changed, with its old address, for services bound to addresses.
  std::function<void(std::size_t index, in_addr old_address)> on_moved;

 private:
  // Moves the camera to new_address; its old address when it moved.
  std::optional<in_addr> move(std::size_t index, in_addr new_address, SettingsOutcome& outcome);

  std::vector<Camera> cameras_;
  std::vector<Camera> factory_;
  InterfaceAddresses& addresses_;
};

}  // namespace brenvik::camsim
