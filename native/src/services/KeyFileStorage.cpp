#include "services/KeyFileStorage.h"

#include <system_error>

#include "core/SignExceptions.h"
#include "core/FileOutput.h"
#include "services/EscapedPath.h"

namespace talvor::sign {

void replaceKeyFile(const std::string& decodedPath, std::string_view content)
{
    try {
        replaceFile(fileSystemPath(decodedPath), content);
    } catch (const std::system_error& e) {
        throw SerializeException(e.what());
    }
}

std::ifstream openKeyFile(const std::string& decodedPath)
{
    return std::ifstream(fileSystemPath(decodedPath), std::ios::in | std::ios::binary);
}

} // namespace talvor::sign
