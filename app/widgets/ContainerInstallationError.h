#pragma once

#include <QFrame>

// The failure notice of the failure screen, in error colours; with a cause,
// it says it under "Problema ocorrido.".
class ContainerInstallationError : public QFrame {
    Q_OBJECT
public:
    explicit ContainerInstallationError(const QString& cause = QString(), QWidget* parent = nullptr);
};
