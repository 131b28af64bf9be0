// The application's window on real X servers (Xvfb) of the sizes users have,
// each test with a server of its own: every footer button and the settings
// button lie on the screen and do their work when clicked there.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// An X server on a free display, up while the object lives.
class XServer {
public:
    XServer(int width, int height)
    {
        int ready[2];
        if (pipe(ready) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            // The server writes its display number to this descriptor once it accepts clients.
            dup2(ready[1], 3);
            const int quiet = open("/dev/null", O_WRONLY);
            dup2(quiet, STDOUT_FILENO);
            dup2(quiet, STDERR_FILENO);
            const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
            execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", screen.c_str(), "-nolisten", "tcp",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(ready[1]);
        std::string number;
        char c = 0;
        while (read(ready[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(ready[0]);
        if (!number.empty())
            display_ = ":" + number;
    }

    ~XServer()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }

    // Empty when the server did not start.
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

struct DriverRun {
    int status;
    std::string output;
};

DriverRun driveWindow(const std::string& display, const char* scale, const char* mode = "")
{
    // The X platform's keyboard library hands strndup a buffer without a
    // final NUL, which strict string checks of a sanitized build refuse.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    const std::string asan = std::string(sanitizer ? sanitizer : "") + ":strict_string_checks=0";
    const std::string command = std::string("DISPLAY=") + display + " QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=" + scale
        + " ASAN_OPTIONS='" + asan + "' '" QUILLON_WINDOW_DRIVER "' " + mode + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return {-1, "cannot start the window driver"};
    DriverRun run{0, {}};
    std::array<char, 4096> buffer{};
    while (fgets(buffer.data(), buffer.size(), pipe))
        run.output += buffer.data();
    run.status = pclose(pipe);
    return run;
}

struct ScreenCase {
    const char* name;
    int width;
    int height;
    const char* scale;
};

void PrintTo(const ScreenCase& screen, std::ostream* out)
{
    *out << screen.name;
}

class RealScreenTest : public testing::TestWithParam<ScreenCase> {};

} // namespace

TEST_P(RealScreenTest, EveryFooterButtonAndTheSettingsButtonCanBeClicked)
{
    const ScreenCase& screen = GetParam();
    XServer server(screen.width, screen.height);
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    const DriverRun run = driveWindow(server.display(), screen.scale);
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.output;
    EXPECT_EQ(run.output.find("FAIL"), std::string::npos) << run.output;
    // Each button was reached.
    for (const char* button : {"the settings button", "Cancelar", "Ajuda", "Próximo", "Voltar", "Fechar"})
        EXPECT_NE(run.output.find(std::string("ok   ") + button + " does what it is for"), std::string::npos)
            << button << "\n" << run.output;
}

INSTANTIATE_TEST_SUITE_P(Screens, RealScreenTest,
                         testing::Values(ScreenCase{"Screen1024x600", 1024, 600, "1"},
                                         ScreenCase{"Screen1366x768At125", 1366, 768, "1.25"},
                                         ScreenCase{"Screen1920x1080At200", 1920, 1080, "2"}),
                         [](const testing::TestParamInfo<ScreenCase>& info) { return std::string(info.param.name); });

// Two whole roads against the sandbox backend, typed on the keyboard and
// clicked through an X server: the one whose installation fails after the
// key file became the PKCS#12 ends on a screen that says the certificate is
// not installed and where its file is; the one whose terms signature is
// refused names that on the failure screen.
TEST(RealScreenRoadTest, TheLastScreenSaysWhatBecameOfTheCertificate)
{
    XServer server(1366, 768);
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    const DriverRun run = driveWindow(server.display(), "1", "roads");
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.output;
    EXPECT_EQ(run.output.find("FAIL"), std::string::npos) << run.output;
    for (const char* held : {"the road whose installation fails ends on the screen that says where the copy is",
                             "the road whose installation fails names the cause",
                             "the failure after \"Instalar\" is named on the failure screen"})
        EXPECT_NE(run.output.find(std::string("ok   ") + held), std::string::npos) << held << "\n" << run.output;
}
