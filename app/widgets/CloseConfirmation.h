#pragma once

#include <QObject>
#include <QPointer>

class QMessageBox;
class QWidget;

// Asks before the window closes while a certificate is being issued, since
// ending the process then loses it; staying is the default. At any other
// time the window closes at once.
class CloseConfirmation : public QObject {
    Q_OBJECT
public:
    // Watches the window's closing from now on; once per window.
    static void watch(QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit CloseConfirmation(QWidget* window);
    void ask();

    QWidget* window_;
    QPointer<QMessageBox> question_;
    bool closing_ = false;
};
