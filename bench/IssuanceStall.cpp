// How long the UI thread stops handling events during whole issuances: the
// password screen in the application's window, drawn and filled in, then
// "Instalar", and the run to the success screen against the local sandbox
// backend with the real native library, which is loaded at start-up as the
// application does. A 5 ms timer on the UI thread notes how late each of its
// ticks comes; the worst lateness of a run is its longest stall, printed
// beside the goal of 50 ms. After each issuance the same timer runs as long
// again in the idle window (the success screen, the sandbox still up): its
// worst lateness is what the machine itself adds, printed beside. The first
// issuance is printed on its own beside its idle window, with its goal: under
// 50 ms and within 30 ms of that window's. Each run gets a sandbox of its own
// (an order is issued only once). The window is drawn on the offscreen
// platform unless QT_QPA_PLATFORM says otherwise; HOME, the data folders and
// the certificate database are below the run's own temporary folder.
//
//   issuance_stall [runs, default 5]

#include "footer/FooterWidget.h"
#include "pages/CertificateInstalledScreen.h"
#include "pages/ConfirmPasswordScreen.h"
#include "pages/DefaultPage.h"
#include "pages/PageNavigator.h"
#include "repository/CspRepository.h"
#include "services/IssueService.h"
#include "support/Await.h"
#include "support/IssuanceSetUp.h"
#include "support/SandboxProcess.h"
#include "utils/DeploymentSettings.h"
#include "widgets/PasswordField.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>

namespace {

constexpr int tickMs = 5;
constexpr double goalMs = 50;
// The first issuance's stall over the idle window's, at most.
constexpr double goalOverIdleMs = 30;
constexpr std::chrono::minutes runLimit{3};

// The worst lateness of a 5 ms timer's ticks while it runs.
class StallMeter
{
public:
    StallMeter()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(tickMs);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_worstNs = std::max(m_worstNs, now - m_lastNs - qint64(tickMs) * 1000000);
            m_lastNs = now;
        });
        m_clock.start();
        m_lastNs = m_clock.nsecsElapsed();
        m_timer.start();
    }
    double worstMs() const { return m_worstNs / 1e6; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_lastNs = 0;
    qint64 m_worstNs = 0;
};

// Runs the event loop until the condition holds (checked every tick) or the
// time is up; whether it holds. The thread waits for its events as the
// application's loop does: QTest's waits sleep between rounds of events,
// which would count as stalls.
bool runUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (condition())
            loop.quit();
    });
    check.start(tickMs);
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    if (!condition())
        loop.exec();
    return condition();
}

void runFor(std::chrono::milliseconds time)
{
    runUntil([] { return false; }, time);
}

struct Run {
    double seconds = 0;
    double worstStallMs = 0;
    double idleWorstMs = 0; // in the idle window, for as long as the issuance took
};

// One issuance through the window; nothing when it did not reach the
// success screen.
std::optional<Run> issueOnce(const QString& workFolder)
{
    SandboxProcess sandbox;
    const QString started = sandbox.start();
    if (!started.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(started));
        return std::nullopt;
    }
    DeploymentSettings::load(sandbox.settingsFile());
    const QString assets = test_support::installCaAssets(sandbox.outFolder());
    if (!assets.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(assets));
        return std::nullopt;
    }
    QDir::setCurrent(workFolder);
    // As the application does at start-up.
    CspRepository::instance().preload();

    auto& backend = IssueService::instance();
    const OrderInformation order =
        test_support::await(backend.getOrderInformation(QStringLiteral("1000001"), QStringLiteral("senha123")));
    const QString terms = test_support::await(backend.getTut(order.data->id.value())).data->tutContent.value();

    PageNavigator window;
    window.setWindowTitle(QStringLiteral("Talvor Varentis"));
    const ScreenKey key = ScreenKey::create();
    auto* screen = new ConfirmPasswordScreen(key, terms, order);
    window.push(new DefaultPage(screen, key));
    window.show();
    // The screen is drawn and then filled in, as a person would, before
    // "Instalar" is pressed.
    if (!runUntil([&window] { return window.firstFrameDrawn(); }, std::chrono::seconds(10))) {
        std::fprintf(stderr, "the password screen was never drawn\n");
        return std::nullopt;
    }
    const QString password = QStringLiteral("Reinst#2026");
    screen->passwordField()->setText(password);
    screen->confirmationField()->setText(password);
    auto* footer = window.topPage()->findChild<FooterWidget*>();
    if (!runUntil([footer] { return footer->nextButton()->isEnabled(); }, std::chrono::seconds(10))) {
        std::fprintf(stderr, "\"Instalar\" never became enabled\n");
        return std::nullopt;
    }
    runFor(std::chrono::milliseconds(500));

    QElapsedTimer clock;
    clock.start();
    const StallMeter meter;
    footer->nextButton()->click();
    const bool done = runUntil([&window] { return window.depth() == 2; }, runLimit);
    Run run{clock.nsecsElapsed() / 1e9, meter.worstMs()};
    if (!done || !qobject_cast<CertificateInstalledScreen*>(window.topPage()->screen())) {
        std::fprintf(stderr, "the issuance did not reach the success screen\n");
        return std::nullopt;
    }
    const StallMeter idle;
    runFor(std::chrono::milliseconds(qint64(run.seconds * 1000)));
    run.idleWorstMs = idle.worstMs();
    return run;
}

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    QTemporaryDir home;
    if (!home.isValid() || runs < 1) {
        std::fprintf(stderr, "usage: issuance_stall [runs >= 1]\n");
        return 2;
    }
    const QByteArray homePath = home.path().toUtf8();
    qputenv("HOME", homePath);
    qputenv("XDG_DATA_HOME", homePath + "/data");
    qputenv("XDG_CONFIG_HOME", homePath + "/config");
    qputenv("VARENTIS_STORE_ROOT", homePath + "/.pki/nssdb");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QApplication application(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("varentisco"));
    QCoreApplication::setApplicationName(QStringLiteral("quillon_desktop"));
    const QString workFolder = home.filePath(QStringLiteral("work"));
    const QString library = QDir().mkpath(workFolder) ? test_support::installNativeLibrary(workFolder)
                                                      : QStringLiteral("cannot make ") + workFolder;
    if (!library.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(library));
        return 1;
    }

    double worst = 0;
    double idleWorst = 0;
    std::optional<Run> first;
    for (int i = 1; i <= runs; ++i) {
        const std::optional<Run> run = issueOnce(workFolder);
        if (!run)
            return 1;
        if (!first)
            first = run;
        worst = std::max(worst, run->worstStallMs);
        idleWorst = std::max(idleWorst, run->idleWorstMs);
        std::printf("issuance %d: %.1f s, longest UI-thread stall %.1f ms; idle window as long: %.1f ms\n", i,
                    run->seconds, run->worstStallMs, run->idleWorstMs);
        std::fflush(stdout);
    }
    // The first issuance of a session is the one that finds the library
    // loaded at start-up or not.
    const bool firstMet = first->worstStallMs < goalMs && first->worstStallMs - first->idleWorstMs <= goalOverIdleMs;
    std::printf("first issuance: longest UI-thread stall %.1f ms, the idle window's after it %.1f ms (%+.1f ms); goal: "
                "under %.0f ms and within %.0f ms of the idle window's, %s\n",
                first->worstStallMs, first->idleWorstMs, first->worstStallMs - first->idleWorstMs, goalMs, goalOverIdleMs,
                firstMet ? "met" : "missed");
    std::printf("longest UI-thread stall over %d issuances: %.1f ms (a %d ms timer's worst lateness); goal: under "
                "%.0f ms, %s (%.2fx the goal)\n",
                runs, worst, tickMs, goalMs, worst < goalMs ? "met" : "missed", worst / goalMs);
    std::printf("the same timer's worst lateness in the idle window, as long in all: %.1f ms (the machine's own)\n",
                idleWorst);
    return 0;
}
