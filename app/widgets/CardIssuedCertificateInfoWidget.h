#pragma once

#include <QFrame>

class QLabel;

// The installed certificate in brief: holder, serial number and validity.
class CardIssuedCertificateInfoWidget : public QFrame {
    Q_OBJECT
public:
    CardIssuedCertificateInfoWidget(const QString& holder, const QString& serialNumber, const QString& validFrom,
                                    const QString& validUntil, QWidget* parent = nullptr);

    // The value shown beside the label, e.g. value("Titular:").
    QString value(const QString& label) const;
};
