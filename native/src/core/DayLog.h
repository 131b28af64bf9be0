#pragma once

// The library's day log: one file per load date in the user's roaming data
// folder, truncated at every load. The library works without it when its
// folder does not exist.

#include <exception>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>

namespace talvor::sign {

// <roaming data>/varentisco/quillon_desktop/<YYYYMMDD>_varentis_log.txt
std::string buildLogPath();

// The path computed when the library was loaded.
const std::string& dayLogPath();

class DayLog {
public:
    // Opens and truncates `path`; a path that cannot be opened leaves the log closed.
    explicit DayLog(const std::string& path);

    bool isOpen() const { return stream_.is_open(); }

    // Writes `text` and flushes; each line feed is stored as carriage return
    // and line feed. Does nothing while the log is closed. Safe from several
    // threads: token calls may run on several and say their failures at once.
    void write(std::string_view text);

private:
    std::mutex lock_;
    std::ofstream stream_;
};

// The process-wide day log, opened at load on dayLogPath().
DayLog& dayLog();

// `line` on the console, at once, and in the day log.
void say(std::string_view line);

// `prefix` + `cause` said in one line, whatever the text holds; a cause
// longer than a line should be (it may quote its input) is cut short.
void sayFailure(std::string_view prefix, std::string_view cause);
void sayFailure(std::string_view prefix, const std::exception& failure);

// Runs `work`; its failure is said (sayFailure) before it travels on.
template <class Work>
decltype(auto) sayingFailure(std::string_view prefix, Work&& work)
{
    try {
        return work();
    } catch (const std::exception& e) {
        sayFailure(prefix, e);
        throw;
    }
}

} // namespace talvor::sign
