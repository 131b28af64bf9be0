#pragma once

#include <QWidget>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

// The proxy settings and the application's version, shown as a modal dialog over
// the page: a dimmed barrier covers the page and a click on it closes the dialog
// like "Cancelar". Each opening loads the stored values again.
class SettingsDialog : public QWidget {
    Q_OBJECT
public:
    // Covers the parent, which must be given.
    explicit SettingsDialog(QWidget* parent);

    QLineEdit* hostField() const { return host_; }
    QLineEdit* portField() const { return port_; }
    QPushButton* saveButton() const { return save_; }
    QPushButton* cancelButton() const { return cancel_; }
    // Under the port field; shown while it holds no port.
    QLabel* portError() const { return portError_; }
    QString versionText() const { return versionText_; }

    // "Salvar": stores both fields as typed and closes; refuses a port that
    // is no port (a stored one may be), which stays marked until corrected.
    void save();
    // "Cancelar": closes without storing.
    void cancel();

signals:
    void closed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void finish();
    // Marks the port field while it holds no port; true when it does.
    bool checkPort();

    QFrame* card_;
    QLineEdit* host_;
    QLineEdit* port_;
    QLabel* portError_;
    QPushButton* cancel_;
    QPushButton* save_;
    QLabel* version_;
    QString versionText_;
    bool finished_ = false;
};
