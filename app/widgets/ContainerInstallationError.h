#pragma once

#include <QFrame>

// The failure notice of the failure screen, in error colours.
class ContainerInstallationError : public QFrame {
    Q_OBJECT
public:
    explicit ContainerInstallationError(QWidget* parent = nullptr);
};
