// Start-up of a program as the X server sees it: the time from starting the
// process to its first top-level window being mapped, and to the first drawing
// into that window, with the process's peak resident memory (VmHWM) read at
// each of those moments and once more a second after the first frame, when
// what the program starts beside its first frame (connections, settings) has
// had its time too. The yardstick and the application are started in
// turn, so that both meet the same load on the machine, and the ratios of
// their times are printed at the end.
//
//   startup_bench [--runs N] [--cpu C[,C...]] YARDSTICK APPLICATION
//
// DISPLAY names an X server on which nothing else opens windows (bench/startup
// starts one). --cpu pins both programs to those CPUs. The CPU time the
// process's threads used until the first frame is printed too. Both run in the current
// folder with the current environment.

#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

struct Sample {
    double mappedMs = 0;
    double drawnMs = 0;
    double cpuMs = 0;
    long mappedKiB = 0;
    long drawnKiB = 0;
    long settledKiB = 0; // a second after the first frame
};

constexpr std::chrono::seconds settleTime{1};

long peakResidentKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return 0;
}

// CPU time the process's threads have run so far: steadier than the clock
// on a machine that others use too.
double cpuMilliseconds(pid_t pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    double total = 0;
    for (const auto& task : std::filesystem::directory_iterator(tasks)) {
        std::ifstream schedstat(task.path() / "schedstat");
        unsigned long long runNs = 0;
        if (schedstat >> runNs)
            total += runNs / 1e6;
    }
    return total;
}

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

class ScreenWatch {
public:
    ScreenWatch()
        : connection_(xcb_connect(nullptr, nullptr))
    {
        if (xcb_connection_has_error(connection_))
            throw std::runtime_error("cannot connect to the X server named by DISPLAY");
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;

        const xcb_query_extension_reply_t* damage = xcb_get_extension_data(connection_, &xcb_damage_id);
        if (!damage || !damage->present)
            throw std::runtime_error("the X server has no DAMAGE extension");
        damageNotify_ = damage->first_event + XCB_DAMAGE_NOTIFY;
        free(xcb_damage_query_version_reply(connection_, xcb_damage_query_version(connection_, 1, 1), nullptr));

        const char name[] = "_NET_WM_PID";
        auto* atom = xcb_intern_atom_reply(connection_, xcb_intern_atom(connection_, 0, sizeof name - 1, name), nullptr);
        if (!atom)
            throw std::runtime_error("cannot intern _NET_WM_PID");
        pidAtom_ = atom->atom;
        free(atom);

        // Creations and mappings of every top-level window.
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(connection_);
    }

    ~ScreenWatch() { xcb_disconnect(connection_); }

    // Starts the program, waits for its first window to be drawn and then for
    // the settling time.
    Sample run(const std::string& program, const std::vector<int>& cpus)
    {
        const Clock::time_point start = Clock::now();
        const pid_t pid = fork();
        if (pid < 0)
            throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
        if (pid == 0) {
            if (!cpus.empty()) {
                cpu_set_t set;
                CPU_ZERO(&set);
                for (int cpu : cpus)
                    CPU_SET(cpu, &set);
                sched_setaffinity(0, sizeof set, &set);
            }
            // What the program prints is not part of the measure.
            const int quiet = open("/dev/null", O_WRONLY);
            dup2(quiet, STDOUT_FILENO);
            dup2(quiet, STDERR_FILENO);
            execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }

        Sample sample;
        std::optional<xcb_window_t> window;
        bool drawn = false;
        const auto deadline = start + std::chrono::seconds(20);
        while (!drawn) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            int status = 0;
            if (left <= 0 || waitpid(pid, &status, WNOHANG) == pid) {
                stop(pid);
                throw std::runtime_error(program + (left <= 0 ? ": no window drawn in time" : ": ended before drawing a window"));
            }
            pollfd fd{xcb_get_file_descriptor(connection_), POLLIN, 0};
            poll(&fd, 1, static_cast<int>(std::min<long long>(left, 50)));
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
                const std::unique_ptr<xcb_generic_event_t, decltype(&free)> owned(event, &free);
                const uint8_t type = event->response_type & 0x7f;
                if (type == XCB_CREATE_NOTIFY) {
                    // Watched from its creation on: the first drawing may follow the mapping at once.
                    auto* created = reinterpret_cast<xcb_create_notify_event_t*>(event);
                    if (created->parent == root_ && !created->override_redirect) {
                        // Its own mapping reaches us even after a window manager reparents it.
                        const uint32_t structure = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
                        xcb_change_window_attributes(connection_, created->window, XCB_CW_EVENT_MASK, &structure);
                        const xcb_damage_damage_t damage = xcb_generate_id(connection_);
                        xcb_damage_create(connection_, damage, created->window, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
                        xcb_flush(connection_);
                    }
                } else if (type == XCB_MAP_NOTIFY && !window) {
                    auto* mapped = reinterpret_cast<xcb_map_notify_event_t*>(event);
                    if (!mapped->override_redirect && windowPid(mapped->window) == pid) {
                        sample.mappedMs = millisecondsSince(start);
                        sample.mappedKiB = peakResidentKiB(pid);
                        window = mapped->window;
                    }
                } else if (type == damageNotify_ && window) {
                    auto* damaged = reinterpret_cast<xcb_damage_notify_event_t*>(event);
                    if (damaged->drawable == *window && !drawn) {
                        sample.drawnMs = millisecondsSince(start);
                        sample.drawnKiB = peakResidentKiB(pid);
                        sample.cpuMs = cpuMilliseconds(pid);
                        drawn = true;
                    }
                }
            }
        }
        const auto settled = Clock::now() + settleTime;
        while (Clock::now() < settled) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid)
                throw std::runtime_error(program + ": ended within a second of its first frame");
            drain(settled);
        }
        sample.settledKiB = peakResidentKiB(pid);
        stop(pid);
        return sample;
    }

private:
    // Waits up to `until` for events and drops them.
    void drain(Clock::time_point until)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        pollfd fd{xcb_get_file_descriptor(connection_), POLLIN, 0};
        poll(&fd, 1, static_cast<int>(std::clamp<long long>(left, 0, 50)));
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_))
            free(event);
    }

    std::optional<pid_t> windowPid(xcb_window_t window)
    {
        auto* reply = xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 0, window, pidAtom_, XCB_ATOM_CARDINAL, 0, 1), nullptr);
        std::optional<pid_t> pid;
        if (reply && xcb_get_property_value_length(reply) == 4)
            pid = static_cast<pid_t>(*static_cast<uint32_t*>(xcb_get_property_value(reply)));
        free(reply);
        return pid;
    }

    static void stop(pid_t pid)
    {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }

    xcb_connection_t* connection_;
    xcb_window_t root_ = 0;
    uint8_t damageNotify_ = 0;
    xcb_atom_t pidAtom_ = 0;
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double minimum(const std::vector<double>& values)
{
    return *std::min_element(values.begin(), values.end());
}

template<typename Field>
std::vector<double> column(const std::vector<Sample>& samples, Field field)
{
    std::vector<double> values;
    for (const Sample& sample : samples)
        values.push_back(static_cast<double>(sample.*field));
    return values;
}

void usage()
{
    std::fprintf(stderr, "usage: startup_bench [--runs N] [--cpu C[,C...]] YARDSTICK APPLICATION\n");
    std::exit(2);
}

} // namespace

int main(int argc, char** argv)
{
    int runs = 15;
    std::vector<int> cpus;
    std::vector<std::string> programs;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--runs" && i + 1 < argc)
            runs = std::atoi(argv[++i]);
        else if (argument == "--cpu" && i + 1 < argc) {
            std::stringstream list(argv[++i]);
            for (std::string cpu; std::getline(list, cpu, ',');)
                cpus.push_back(std::atoi(cpu.c_str()));
        }
        else if (argument.rfind("--", 0) == 0)
            usage();
        else
            programs.push_back(argument);
    }
    if (programs.size() != 2 || runs < 1)
        usage();

    try {
        ScreenWatch watch;
        // Once each unmeasured, so both start from warm file caches.
        watch.run(programs[0], cpus);
        watch.run(programs[1], cpus);

        std::vector<Sample> yardstick;
        std::vector<Sample> application;
        std::printf("%4s  %40s  %40s\n", "run", "yardstick mapped/drawn (VmHWM drawn/+1 s)",
                    "application mapped/drawn (VmHWM drawn/+1 s)");
        for (int run = 1; run <= runs; ++run) {
            yardstick.push_back(watch.run(programs[0], cpus));
            application.push_back(watch.run(programs[1], cpus));
            const Sample& y = yardstick.back();
            const Sample& a = application.back();
            std::printf("%4d  %7.1f/%7.1f ms (%5.1f/%5.1f MiB)  %7.1f/%7.1f ms (%5.1f/%5.1f MiB)\n", run, y.mappedMs,
                        y.drawnMs, y.drawnKiB / 1024.0, y.settledKiB / 1024.0, a.mappedMs, a.drawnMs,
                        a.drawnKiB / 1024.0, a.settledKiB / 1024.0);
            std::fflush(stdout);
        }

        const auto report = [&](const char* what, double Sample::*field) {
            const std::vector<double> y = column(yardstick, field);
            const std::vector<double> a = column(application, field);
            std::printf("%s: yardstick min %.1f / median %.1f ms, application min %.1f / median %.1f ms; "
                        "ratio %.2fx (min) / %.2fx (median)\n",
                        what, minimum(y), median(y), minimum(a), median(a), minimum(a) / minimum(y),
                        median(a) / median(y));
        };
        report("first window mapped", &Sample::mappedMs);
        report("first frame drawn  ", &Sample::drawnMs);
        report("CPU time to the first frame", &Sample::cpuMs);
        const auto memory = [&](const char* what, long Sample::*field) {
            const double y = median(column(yardstick, field)) / 1024.0;
            const double a = median(column(application, field)) / 1024.0;
            std::printf("VmHWM at %s (median): yardstick %.1f MiB, application %.1f MiB, difference %+.1f MiB\n",
                        what, y, a, a - y);
        };
        memory("the first window mapped ", &Sample::mappedKiB);
        memory("the first frame drawn   ", &Sample::drawnKiB);
        memory("a second after the frame", &Sample::settledKiB);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "startup_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
