#include "extensions/HelpCenter.h"

#include "utils/DeploymentSettings.h"

#include <QDesktopServices>

QString helpCenterHomeUrl()
{
    return QStringLiteral("https://") + DeploymentSettings::current().helpCentreHost
        + QStringLiteral("/hc/pt-br/");
}

bool canOpenUrl(const QString& url)
{
    const QUrl parsed(url, QUrl::StrictMode);
    const QString scheme = parsed.scheme();
    return parsed.isValid() && !parsed.host().isEmpty()
        && (scheme == QLatin1String("https") || scheme == QLatin1String("http"));
}

bool openUrlIfPossible(const QString& url)
{
    if (!canOpenUrl(url))
        return false;
    return QDesktopServices::openUrl(QUrl(url, QUrl::StrictMode));
}

void openHelpCenterHome()
{
    openUrlIfPossible(helpCenterHomeUrl());
}
