#pragma once

#include <QFrame>

class QLabel;

// The inline warning of the order lookup: a pale red box with a warning icon,
// the title and the message, the message cut after five lines.
class WarningContainerProtocolWidget : public QFrame {
    Q_OBJECT
public:
    static constexpr int maxLines = 5;

    explicit WarningContainerProtocolWidget(const QString& message, QWidget* parent = nullptr);

    const QString& message() const { return message_; }
    // The text drawn, after cutting.
    QString shownMessage() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();

    QString message_;
    QLabel* messageLabel_;
};
