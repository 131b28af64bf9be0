#include "core/DayLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <iostream>

#include "core/Settings.h"

namespace talvor::sign {

namespace {

// Created at load in this order and destroyed in reverse order at unload;
// one translation unit keeps the order.
const std::string logPath = buildLogPath();
DayLog processLog(logPath);

} // namespace

std::string buildLogPath()
{
    static const std::string folder = (std::filesystem::path(settings::libraryDataFolder()) / "").string();
    static const std::string fileName = "varentis_log.txt";

    char date[256];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    const size_t length =
        localtime_r(&now, &local) != nullptr ? std::strftime(date, sizeof date, "%Y%m%d", &local) : 0;
    return folder + std::string(date, length) + "_" + fileName;
}

const std::string& dayLogPath()
{
    return logPath;
}

namespace {

// The log holds the terms and the holder's request: the file is the user's
// alone, also when an earlier load left it readable by others.
const std::string& ownerOnly(const std::string& path)
{
    if (const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600); fd >= 0) {
        ::fchmod(fd, 0600);
        ::close(fd);
    }
    return path;
}

} // namespace

DayLog::DayLog(const std::string& path)
    : stream_(ownerOnly(path), std::ios::out | std::ios::trunc | std::ios::binary)
{
}

void DayLog::write(std::string_view text)
{
    const std::lock_guard hold(lock_);
    if (!stream_.is_open())
        return;
    size_t start = 0;
    for (size_t lineFeed; (lineFeed = text.find('\n', start)) != std::string_view::npos; start = lineFeed + 1)
        stream_ << text.substr(start, lineFeed - start) << "\r\n";
    stream_ << text.substr(start);
    stream_.flush();
}

DayLog& dayLog()
{
    return processLog;
}

void say(std::string_view line)
{
    const std::string whole = std::string(line) + "\n";
    {
        // One line at a time, from whichever thread says it.
        static std::mutex console;
        const std::lock_guard hold(console);
        std::cout << whole << std::flush;
    }
    dayLog().write(whole);
}

void sayFailure(std::string_view prefix, std::string_view cause)
{
    constexpr std::size_t longest = 1000;
    std::string line(prefix);
    if (cause.size() <= longest) {
        line += cause;
    } else {
        // Cut where a character begins, so the line stays UTF-8.
        std::size_t end = longest;
        while (end > 0 && (static_cast<unsigned char>(cause[end]) & 0xC0) == 0x80)
            --end;
        line += cause.substr(0, end);
        line += " [...]";
    }
    std::replace_if(line.begin(), line.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    say(line);
}

void sayFailure(std::string_view prefix, const std::exception& failure)
{
    sayFailure(prefix, std::string_view(failure.what()));
}

} // namespace talvor::sign
