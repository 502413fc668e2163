#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "camsim/camera.h"

namespace brenvik::camsim {

// The cameras' files under --store: one folder per camera, named by its MAC ("02a1b2-c3d4e5"),
// which stays when the camera moves. Without --store nothing is kept.
class Store {
 public:
  Store() = default;
  explicit Store(std::filesystem::path root) : root_(std::move(root)) {}
  bool enabled() const { return !root_.empty(); }
  // The camera's folder, made when missing; empty when disabled or when it can't be made.
  std::filesystem::path folder(const Camera& camera, std::string* error = nullptr) const;
  // Where uploaded files go: the folder's "uploads".
  std::filesystem::path uploads(const Camera& camera, std::string* error = nullptr) const;
  // Where an imported configuration archive is kept.
  std::filesystem::path configuration_file(const Camera& camera) const;

  // A name from a form that is safe as a file of the camera's folder: its last path element
  // ("/" and "\" both end one), "unnamed" when nothing usable is left.
  static std::string safe_file_name(std::string_view name);

 private:
  std::filesystem::path root_;
};

}  // namespace brenvik::camsim
