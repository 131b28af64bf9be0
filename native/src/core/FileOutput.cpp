#include "core/FileOutput.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace talvor::sign {

namespace {

[[noreturn]] void fail(const std::string& what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

// Closes and, unless released, removes the temporary file.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::filesystem::path& target)
        : path_(target.string() + ".XXXXXX")
    {
        fd_ = ::mkstemp(path_.data()); // creates it with mode 0600
        if (fd_ < 0)
            fail("Cannot create " + path_);
    }
    ~TemporaryFile()
    {
        if (fd_ >= 0)
            ::close(fd_);
        if (!kept_)
            ::unlink(path_.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    void write(std::string_view content)
    {
        while (!content.empty()) {
            const ssize_t written = ::write(fd_, content.data(), content.size());
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                fail("Cannot write " + path_);
            content.remove_prefix(static_cast<size_t>(written));
        }
        if (::fsync(fd_) != 0 || ::close(std::exchange(fd_, -1)) != 0)
            fail("Cannot write " + path_);
    }

    void moveTo(const std::filesystem::path& target)
    {
        if (::rename(path_.c_str(), target.c_str()) != 0)
            fail("Cannot replace " + target.string());
        kept_ = true;
    }

private:
    std::string path_;
    int fd_ = -1;
    bool kept_ = false;
};

} // namespace

void replaceFile(const std::filesystem::path& path, std::string_view content)
{
    TemporaryFile file(path);
    file.write(content);
    file.moveTo(path);
}

} // namespace talvor::sign
