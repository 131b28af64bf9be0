#pragma once

#include <filesystem>

// Makes, in the empty or missing `folder`, an NSS database with the empty
// password (as certutil -N makes it) holding `certificates` certificates as a
// user's database collects them: roots (half of them with the user's trust),
// CAs under those, other people's certificates under the CAs, and a few
// certificates of the user's own with their keys. Every certificate is
// distinct and has a nickname of its own. Throws when a tool fails.
void makePopulatedDatabase(const std::filesystem::path& folder, int certificates);
