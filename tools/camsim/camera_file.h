#pragma once
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "camsim/camera.h"

namespace brenvik::camsim {

// 10.77.(1 + i / 254).(1 + i % 254) stays inside 10.77.1.1 - 10.77.254.254
inline constexpr int kMaxGeneratedCameras = 254 * 254;

struct CameraList {
  std::vector<Camera> cameras;
  std::string error;  // empty on success
  bool ok() const { return error.empty(); }
};

// Camera i of a generated set: its address and MAC, full form, group replies, sensible values.
Camera generated_camera(std::size_t index);

// count cameras; camera numbers K, 2K, ... (counted from 1) use the basic form when basic_every is K > 0.
std::vector<Camera> generate_cameras(int count, int basic_every, ReplyMode mode);

// Eight cameras of both forms; three share 192.168.0.100, ready for an automatic assignment.
std::vector<Camera> demo_cameras();

// {"cameras": [{"ip": ..., "mac": ..., ...}, ...]}; see README.md for the keys.
CameraList parse_camera_file(std::string_view json_text);
CameraList load_camera_file(const std::filesystem::path& file);

}  // namespace brenvik::camsim
