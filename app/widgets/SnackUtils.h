#pragma once

#include <QColor>
#include <QFrame>

#include <functional>

class QLabel;
class QPushButton;
class QTimer;

// A short message over the bottom of a page; it closes itself after a while.
class SnackBar : public QFrame {
    Q_OBJECT
public:
    static constexpr int durationMs = 4000;

    SnackBar(const QString& message, const QColor& backgroundColor, const QColor& textColor,
             QWidget* parent = nullptr);

    QString message() const;
    QColor backgroundColor() const { return background_; }
    QColor textColor() const { return text_; }

    // A button at the right end, in the text colour; clicking it runs the action
    // and closes the snack bar.
    void setAction(const QString& label, std::function<void()> action);
    QPushButton* actionButton() const { return actionButton_; }

    // Starts the timer that closes and deletes the snack bar.
    void start();

private:
    QColor background_;
    QColor text_;
    QLabel* label_;
    QPushButton* actionButton_ = nullptr;
    QTimer* timer_;
};

struct SnackColors {
    QColor backgroundColor = QColor::fromRgba(0xFFEEEEEE);
    QColor textColor = QColor::fromRgba(0xFF1D4F91);
};

struct SnackUtils {
    // The caller shows it on the current page.
    static SnackBar* createSnack(const QString& message, const SnackColors& colors = {});
};
