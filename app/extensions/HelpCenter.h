#pragma once

#include <QString>
#include <QUrl>

// The help centre's home page: "https://" + help-centre host + "/hc/pt-br/".
QString helpCenterHomeUrl();

// Whether the default browser can be asked to open the link: a well-formed
// web address with a host.
bool canOpenUrl(const QString& url);

// Opens the link in the default browser only when canOpenUrl says so.
// Returns whether it was handed over.
bool openUrlIfPossible(const QString& url);

void openHelpCenterHome();
