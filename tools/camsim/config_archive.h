#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "camsim/camera.h"

namespace brenvik::camsim {

// The camera's configuration as a camera exports it: a gzip of a tar holding "camera.conf" with
// its settings, one "key=value" a line. The same settings always give the same bytes.
std::string settings_text(const Camera& camera);
std::string configuration_archive(const Camera& camera);

// gzip (RFC 1952) of data, no file name and time 0, and back; gunzip gives nullopt for bad input.
std::string gzip(std::string_view data);
std::optional<std::string> gunzip(std::string_view data);

// A ustar archive holding one regular file.
std::string tar_one(const std::string& name, std::string_view content);

// Base64 as in RFC 4648; nullopt for text that isn't.
std::optional<std::string> base64_decoded(std::string_view text);

}  // namespace brenvik::camsim
