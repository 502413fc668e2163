#pragma once
#include <filesystem>
#include <optional>
#include <vector>

namespace brenvik::app {

// A folder as the served-folder rule compares it: links followed as far as the path exists, no
// trailing separator ("/a/b/" and "/a/b" are one folder).
std::filesystem::path resolved_folder(const std::filesystem::path& path);

// Whether inside is folder itself or lies below it, component by component. Both as
// resolved_folder gives them.
bool folder_holds(const std::filesystem::path& folder, const std::filesystem::path& inside);

// The first of the folders that holds path (either resolved here), or nullopt.
std::optional<std::filesystem::path> folder_holding(const std::vector<std::filesystem::path>& folders,
                                                    const std::filesystem::path& path);

}  // namespace brenvik::app
