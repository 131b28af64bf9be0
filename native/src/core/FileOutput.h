#pragma once

#include <filesystem>
#include <string_view>

namespace talvor::sign {

// Writes `content` as the file at `path`, readable by its owner only. The bytes
// go to a new file in the same folder first, which then takes the place of
// `path`, so a failure never leaves a truncated key file behind; what a killed
// write of the same path left is removed. Failure: std::system_error, with
// `path` as it was.
void replaceFile(const std::filesystem::path& path, std::string_view content);

} // namespace talvor::sign
