#pragma once

#include <vector>

namespace talvor::sign {

using Bytes = std::vector<unsigned char>;

} // namespace talvor::sign
