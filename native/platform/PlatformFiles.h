#pragma once

// Helpers shared by the stand-in services: owner-only folders and the UTF-16
// texts the services take.

#include <filesystem>
#include <string>
#include <string_view>

namespace talvor::platform::detail {

// A folder of mode 0700 (created when missing).
std::filesystem::path privateFolder(const std::filesystem::path& folder);

std::string toUtf8(std::u16string_view text);
std::u16string fromUtf8(std::string_view text);

} // namespace talvor::platform::detail
