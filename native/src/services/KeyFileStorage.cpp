#include "services/KeyFileStorage.h"

#include <system_error>

#include "core/SignExceptions.h"
#include "core/FileOutput.h"
#include "services/EscapedPath.h"

namespace talvor::sign {

void replaceKeyFile(const std::string& latin1Path, std::string_view content)
{
    try {
        replaceFile(fileSystemPath(latin1Path), content);
    } catch (const std::system_error& e) {
        throw SerializeException(e.what());
    }
}

std::ifstream openKeyFile(const std::string& latin1Path)
{
    return std::ifstream(fileSystemPath(latin1Path), std::ios::in | std::ios::binary);
}

} // namespace talvor::sign
