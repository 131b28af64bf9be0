#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// The tests run real widgets and real network replies, so they need an
// application object and its event loop.
int main(int argc, char** argv)
{
    // Each test runs in its own process, several at once: give each its own
    // home, so preferences, logs and the certificate database never cross between tests.
    QTemporaryDir home;
    if (home.isValid()) {
        const QByteArray path = home.path().toUtf8();
        qputenv("HOME", path);
        qputenv("XDG_DATA_HOME", path + "/data");
        qputenv("XDG_CONFIG_HOME", path + "/config");
        // The library installs into this certificate database, never the user's.
        qputenv("VARENTIS_STORE_ROOT", path + "/.pki/nssdb");
    }
    QApplication application(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("varentisco"));
    QCoreApplication::setApplicationName(QStringLiteral("quillon_desktop"));
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
