#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;

// The progress overlay: a white layer over the whole page with the progress
// picture and the message, drawn at 80 % opacity. While shown it takes all mouse
// input and holds the keyboard focus, so nothing below it can be triggered.
class ProgressWidget : public QWidget {
    Q_OBJECT
public:
    explicit ProgressWidget(const QString& message, QWidget* parent = nullptr);

    QString message() const;
    void setMessage(const QString& message);

    // Gives the focus to the widget now, or when the overlay hides if it is shown.
    void passFocusTo(QWidget* widget);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool event(QEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    QLabel* message_;
    QPointer<QWidget> focusBefore_;
};
