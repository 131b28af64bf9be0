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
    QString versionText() const { return versionText_; }

    // "Salvar": stores both fields as typed and closes.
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

    QFrame* card_;
    QLineEdit* host_;
    QLineEdit* port_;
    QPushButton* cancel_;
    QPushButton* save_;
    QLabel* version_;
    QString versionText_;
    bool finished_ = false;
};
