#include "exception/AppException.h"
#include "pages/DefaultPage.h"
#include "pages/PageNavigator.h"
#include "states/CallbackState.h"
#include "utils/DeploymentSettings.h"
#include "utils/LogUtils.h"

#include <QApplication>
#include <QFont>
#include <QLocale>
#include <QTimer>

namespace {

// Stands in for the order lookup screen until that screen exists.
class EmptyScreen : public CallbackState {
public:
    using CallbackState::CallbackState;
    void onNextClick() override {}
    void onPrevClick() override {}
};

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    // Names the per-user folders of the preferences and the day log.
    QCoreApplication::setOrganizationName(QStringLiteral("varentisco"));
    QCoreApplication::setApplicationName(QStringLiteral("quillon_desktop"));
    QApplication::setFont(QFont(QStringLiteral("Roboto")));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));

    try {
        DeploymentSettings::load(DeploymentSettings::defaultFilePath());
    } catch (const AppException& error) {
        // Without them every request fails, and the pages say so.
        LogUtils::instance().log(error.message());
    }

    const ScreenKey key = ScreenKey::create();
    auto* firstPage = new DefaultPage(new EmptyScreen(key), key);

    PageNavigator window;
    window.setFixedSize(DefaultPage::bannerWidth + DefaultPage::contentWidth, DefaultPage::pageHeight);
    window.setWindowFlag(Qt::WindowMaximizeButtonHint, false);
    window.push(firstPage);

    // Shown once the event loop runs, so the first frame is laid out complete.
    QTimer::singleShot(0, &window, [&window] {
        window.show();
        window.raise();
        window.activateWindow();
    });
    return application.exec();
}
