#include "exception/AppException.h"
#include "utils/DeploymentSettings.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

TEST(DeploymentSettingsTest, TimeoutsAreDecimalSecondsWithDefaultsAndNonsenseIsRefused)
{
    QTemporaryDir folder;
    const auto load = [&](const QString& identity, const QString& backend) {
        const QString path = folder.filePath(QStringLiteral("deployment.ini"));
        QFile::remove(path);
        QSettings file(path, QSettings::IniFormat);
        file.setValue(QStringLiteral("identity/host"), QStringLiteral("id.example"));
        if (!identity.isNull())
            file.setValue(QStringLiteral("identity/timeoutSeconds"), identity);
        if (!backend.isNull())
            file.setValue(QStringLiteral("backend/timeoutSeconds"), backend);
        file.sync();
        DeploymentSettings::load(path);
    };

    load(QString(), QString());
    EXPECT_EQ(DeploymentSettings::current().identityTimeout, 30s);
    EXPECT_EQ(DeploymentSettings::current().backendTimeout, 90s);
    load(QStringLiteral("0.25"), QStringLiteral(" 120 "));
    EXPECT_EQ(DeploymentSettings::current().identityTimeout, 250ms);
    EXPECT_EQ(DeploymentSettings::current().backendTimeout, 120s);

    for (const char* wrong : {"0", "-1", "abc", "3601", "nan", "inf"}) {
        EXPECT_THROW(load(QString::fromLatin1(wrong), QStringLiteral("1")), AppException) << wrong;
        EXPECT_THROW(load(QStringLiteral("1"), QString::fromLatin1(wrong)), AppException) << wrong;
        // The settings in force stay as they were.
        EXPECT_EQ(DeploymentSettings::current().identityTimeout, 250ms);
    }
}
