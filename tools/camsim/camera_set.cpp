/*
 * Keeps the simulated cameras together with the interface addresses they stand on. Every address
 * change goes through move, which puts the new address on the interface before the camera takes
 * it, and releases the old one only when no camera is left on it. apply, relocate and
 * restore_factory wrap move in a SettingsOutcome and call on_moved only once the camera has moved.
 * factory_ holds the starting cameras for restore_factory to read back.
 */
#include "camsim/camera_set.h"

namespace brenvik::camsim {

// cameras_ is declared before factory_, so it is filled first and factory_ copies the moved-in
// cameras; swapping the two declarations would copy a vector not yet built.
CameraSet::CameraSet(std::vector<Camera> cameras, InterfaceAddresses& addresses)
    : cameras_(std::move(cameras)), factory_(cameras_), addresses_(addresses) {}

// Scans in camera order, so among cameras sharing an address the lowest index with the port open
// wins.
std::optional<std::size_t> CameraSet::serving(in_addr address, int port) const {
  for (std::size_t i = 0; i < cameras_.size(); ++i)
    if (cameras_[i].ip.s_addr == address.s_addr && cameras_[i].port_open(port)) return i;
  return std::nullopt;
}

std::optional<in_addr> CameraSet::move(std::size_t index, in_addr new_address, SettingsOutcome& outcome) {
  Camera& camera = cameras_[index];
  // Adding first means a failure leaves camera.ip as it was, with the refusal in kept.
  // added.addresses is non-empty only when the address was missing, so address_added marks only an
  // address this call put on.
  if (auto added = addresses_.ensure(std::span(&new_address, 1)); !added.error.empty()) {
    outcome.kept.emplace_back("ip", "can't put " + address_text(new_address) + " on the interface: " + added.error);
    return std::nullopt;
  } else if (!added.addresses.empty()) {
    outcome.address_added = new_address;
  }
  const in_addr old_address = camera.ip;
  camera.ip = new_address;
  outcome.applied.emplace_back("ip", address_text(new_address));
  if (at_address(old_address).empty()) {
    if (auto error = addresses_.release(old_address); error.empty())
      outcome.address_removed = old_address;
    else
      outcome.address_error = "can't take " + address_text(old_address) + " off the interface: " + error;
  }
  return old_address;
}

SettingsOutcome CameraSet::relocate(std::size_t index, in_addr new_address) {
  SettingsOutcome outcome;
  if (cameras_[index].ip.s_addr == new_address.s_addr) return outcome;
  const auto old_address = move(index, new_address, outcome);
  if (old_address && on_moved) on_moved(index, *old_address);
  return outcome;
}

SettingsOutcome CameraSet::restore_factory(std::size_t index) {
  SettingsOutcome outcome;
  const Camera before = cameras_[index];
  Camera& camera = cameras_[index];
  camera = factory_[index];
  // The present address goes back so that move compares against it and releases the right one. If
  // the factory address can't be added, the camera stays where it was but keeps its other factory
  // values.
  camera.ip = before.ip;
  const std::pair<const char*, std::pair<std::string, std::string>> texts[] = {
      {"dns1", {before.dns1, camera.dns1}},          {"dns2", {before.dns2, camera.dns2}},
      {"gateway", {before.gateway, camera.gateway}}, {"mask", {before.mask, camera.mask}},
      {"host_name", {before.host_name, camera.host_name}},
      {"http_port", {std::to_string(before.http_port), std::to_string(camera.http_port)}},
      {"dhcp", {before.dhcp ? "on" : "off", camera.dhcp ? "on" : "off"}}};
  // Only values that actually changed reach applied.
  for (const auto& [name, values] : texts)
    if (values.first != values.second) outcome.applied.emplace_back(name, values.second);
  std::optional<in_addr> old_address;
  if (factory_[index].ip.s_addr != before.ip.s_addr) old_address = move(index, factory_[index].ip, outcome);
  if (old_address && on_moved) on_moved(index, *old_address);
  return outcome;
}

std::optional<std::size_t> CameraSet::find(const MacAddress& mac) const {
  for (std::size_t i = 0; i < cameras_.size(); ++i)
    if (cameras_[i].mac == mac) return i;
  return std::nullopt;
}

std::vector<std::size_t> CameraSet::at_address(in_addr address) const {
  std::vector<std::size_t> found;
  for (std::size_t i = 0; i < cameras_.size(); ++i)
    if (cameras_[i].ip.s_addr == address.s_addr) found.push_back(i);
  return found;
}

InterfaceAddresses::Added CameraSet::ensure_addresses() {
  std::vector<in_addr> needed;
  for (const auto& camera : cameras_) needed.push_back(camera.ip);
  return addresses_.ensure(needed);
}

SettingsOutcome CameraSet::apply(std::size_t index, const SettingsRequest& request) {
  SettingsOutcome outcome;
  Camera& camera = cameras_[index];

  auto take = [&](const char* name, const SettingsField<std::string>& field, std::string& value) {
    if (!field.value) {
      outcome.kept.emplace_back(name, field.problem);
    } else if (*field.value != value) {
      value = *field.value;
      outcome.applied.emplace_back(name, value);
    }
  };

  // on_moved is held back until every field has been taken, so services see the camera with all
  // its new values.
  std::optional<in_addr> old_address;
  if (!request.ip.value) {
    outcome.kept.emplace_back("ip", request.ip.problem);
  } else if (request.ip.value->s_addr != camera.ip.s_addr) {
    old_address = move(index, *request.ip.value, outcome);
  }

  if (request.form == 2) {
    take("dns1", request.dns1, camera.dns1);
    take("dns2", request.dns2, camera.dns2);
    take("gateway", request.gateway, camera.gateway);
    take("mask", request.mask, camera.mask);
    take("host_name", request.host_name, camera.host_name);
    if (!request.http_port.value) {
      outcome.kept.emplace_back("http_port", request.http_port.problem);
    } else if (*request.http_port.value != camera.http_port) {
      camera.http_port = *request.http_port.value;
      outcome.applied.emplace_back("http_port", std::to_string(camera.http_port));
    }
  }

  if (old_address && on_moved) on_moved(index, *old_address);
  return outcome;
}

}  // namespace brenvik::camsim
