/*
 * Builds help-centre links from the deployment settings' host and hands web links to the system
 * browser. Only links that parse strictly, with an http or https scheme and a host, are passed on.
 */
#include "extensions/HelpCenter.h"

#include "utils/DeploymentSettings.h"

#include <QDesktopServices>

QString helpCenterUrl(const QString& path)
{
    return QStringLiteral("https://") + DeploymentSettings::current().helpCentreHost + path;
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

void openHelpCenterPage(const QString& path)
{
    openUrlIfPossible(helpCenterUrl(path));
}

void openHelpCenterHome()
{
    openHelpCenterPage(HelpCenterPage::home);
}
