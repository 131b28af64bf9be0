#pragma once

#include <QString>
#include <QUrl>

// Pages of the help centre, as paths below "https://" + the help-centre host.
namespace HelpCenterPage {
inline const QString home = QStringLiteral("/hc/pt-br/");
inline const QString anotherComputer = QStringLiteral(
    "/hc/pt-br/articles/1000000000001-Posso-instalar-meu-certificado-A1-em-mais-de-um-computador-");
inline const QString usage = QStringLiteral("/hc/pt-br/sections/1000000000002-Utilizacao");
inline const QString manualInstallation =
    QStringLiteral("/hc/pt-br/articles/1000000000003-Como-instalar-meu-certificado-A1-manualmente");
} // namespace HelpCenterPage

// "https://" + help-centre host + path.
QString helpCenterUrl(const QString& path);

// Whether the default browser can be asked to open the link: a well-formed
// web address with a host.
bool canOpenUrl(const QString& url);

// Opens the link in the default browser only when canOpenUrl says so.
// Returns whether it was handed over.
bool openUrlIfPossible(const QString& url);

// Opens one of the help centre's pages the same way.
void openHelpCenterPage(const QString& path);

void openHelpCenterHome();
