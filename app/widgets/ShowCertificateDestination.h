#pragma once

#include <QFrame>

// Tells where the copy of the certificate goes: the Downloads folder.
class ShowCertificateDestination : public QFrame {
    Q_OBJECT
public:
    explicit ShowCertificateDestination(QWidget* parent = nullptr);
};
