/*
 * A modal over the page inside the window: a widget covering its parent, painted as a dark
 * translucent layer with a white card holding the proxy host and port fields, the "Cancelar" and
 * "Salvar" buttons, and the version. The stored values fill the fields asynchronously. save()
 * checks the port, starts writing both values without waiting and closes, while cancel() only
 * closes. Both end in finish(), which emits closed() and deletes the dialog. A filter on the
 * parent keeps the size matched, and the key, mouse and Tab handling keep input inside the dialog.
 */
#include "widgets/SettingsDialog.h"

#include "repository/PreferenceRepository.h"
#include "utils/LogUtils.h"
#include "widgets/FocusRing.h"
#include "widgets/PortValidator.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace {

// Loading and saving use the same keys, so a saved value is the one shown at the next opening.
const QString proxyHostKey = QStringLiteral("PROXY_HOST");
const QString proxyPortKey = QStringLiteral("PROXY_PORT");

// The field may be gone (dialog closed) by the time the value arrives.
QCoro::Task<void> fillFromPreference(QString key, QPointer<QLineEdit> field)
{
    std::optional<QString> value;
    try {
        // The coroutine suspends here, so the constructor goes on and the field may show empty
        // until the value arrives.
        value = co_await PreferenceRepository::instance().getPreferenceString(key);
    } catch (const std::exception&) {
        value.reset(); // a failed read leaves the field empty
    }
    // The QPointer is null when the dialog, and the field with it, was deleted while the read was
    // pending.
    if (!field)
        co_return;
    // Shown as stored, also what the field's filter would not let be typed.
    const QValidator* validator = field->validator();
    field->setValidator(nullptr);
    field->setText(value.value_or(QString()));
    // The same validator is put back, so typing stays filtered after the stored value is shown.
    field->setValidator(validator);
}

QCoro::Task<void> storePreference(QString key, QString value)
{
    try {
        // The caller does not await this, so the dialog closes without waiting for the write.
        co_await PreferenceRepository::instance().setPreferenceString(key, value);
    } catch (const std::exception&) {
        // Not reported: the dialog is closed by now.
    }
}

QLabel* fieldLabel(const QString& text)
{
    auto* label = new QLabel(text);
    label->setStyleSheet(QStringLiteral("color: #616161; font-size: 12px;"));
    return label;
}

} // namespace

SettingsDialog::SettingsDialog(QWidget* parent)
    : QWidget(parent)
    , card_(new QFrame)
    , host_(new QLineEdit)
    , port_(new QLineEdit)
    , portError_(new QLabel(QStringLiteral("Porta inválida: use um número de 1 a 65535")))
    , cancel_(new FocusRinged<QPushButton>(FocusRing::On::Light, QStringLiteral("Cancelar")))
    , save_(new FocusRinged<QPushButton>(FocusRing::On::Filled, QStringLiteral("Salvar")))
    , version_(new QLabel(QStringLiteral("Versão: ")))
{
    setObjectName(QStringLiteral("settingsDialog"));
    setAttribute(Qt::WA_NoMousePropagation);
    // close() in finish() therefore deletes the dialog; a fill still pending then meets a null
    // field.
    setAttribute(Qt::WA_DeleteOnClose);
    // The dialog can hold the focus, so keys that its children leave unhandled reach
    // keyPressEvent.
    setFocusPolicy(Qt::StrongFocus);

    card_->setObjectName(QStringLiteral("settingsCard"));
    card_->setFixedWidth(360);
    card_->setAttribute(Qt::WA_StyledBackground);
    // The sheet on the card reaches the fields and buttons inside it. The [invalid="true"] rule
    // pairs with the dynamic property that checkPort sets.
    card_->setStyleSheet(QStringLiteral(
        "#settingsCard { background: white; border-radius: 8px; }"
        "QLineEdit { border: 1px solid #BDBDBD; border-radius: 4px; padding: 6px; font-size: 14px; }"
        "QLineEdit:focus { border-color: #1D4F91; }"
        "QLineEdit[invalid=\"true\"] { border-color: #C62828; }"
        "QPushButton { font-size: 14px; padding: 8px; border-radius: 4px; }"
        "QPushButton#cancelButton { color: #1D4F91; border: 1px solid #1D4F91; background: white; }"
        "QPushButton#saveButton { color: white; border: none; background: #1D4F91; }"));

    auto* title = new QLabel(QStringLiteral("Configurações"));
    title->setStyleSheet(QStringLiteral("font-size: 20px; color: #212121;"));
    auto* heading = new QLabel(QStringLiteral("Proxy"));
    heading->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: bold; color: #1D4F91;"));

    host_->setObjectName(QStringLiteral("proxyHostField"));
    host_->setAccessibleName(QStringLiteral("Proxy Host"));
    port_->setObjectName(QStringLiteral("proxyPortField"));
    port_->setAccessibleName(QStringLiteral("Proxy Port"));
    port_->setValidator(new PortValidator(port_));
    portError_->setObjectName(QStringLiteral("proxyPortError"));
    portError_->setStyleSheet(QStringLiteral("color: #C62828; font-size: 12px;"));
    portError_->hide();
    // Checked on every change, including the setText of a stored value, so the error shows for a
    // stored wrong port and hides once a valid one is typed.
    connect(port_, &QLineEdit::textChanged, this, &SettingsDialog::checkPort);

    cancel_->setObjectName(QStringLiteral("cancelButton"));
    save_->setObjectName(QStringLiteral("saveButton"));
    version_->setObjectName(QStringLiteral("versionLabel"));
    version_->setStyleSheet(QStringLiteral("color: #9E9E9E; font-size: 11px;"));

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addWidget(cancel_, 1);
    buttons->addWidget(save_, 1);

    auto* column = new QVBoxLayout(card_);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(6);
    column->addWidget(title);
    column->addSpacing(8);
    column->addWidget(heading);
    column->addWidget(fieldLabel(QStringLiteral("Proxy Host")));
    column->addWidget(host_);
    column->addWidget(fieldLabel(QStringLiteral("Proxy Port")));
    column->addWidget(port_);
    column->addWidget(portError_);
    column->addSpacing(12);
    column->addLayout(buttons);
    column->addSpacing(8);
    column->addWidget(version_);

    auto* outer = new QVBoxLayout(this);
    // Keeps the fixed-width card centred in the covering widget.
    outer->addWidget(card_, 0, Qt::AlignCenter);

    connect(save_, &QPushButton::clicked, this, &SettingsDialog::save);
    connect(cancel_, &QPushButton::clicked, this, &SettingsDialog::cancel);

    // The parent is dereferenced, so it must not be null; the dialog starts out covering its whole
    // area.
    setGeometry(parent->rect());
    // Lets eventFilter follow the parent's resizes.
    parent->installEventFilter(this);

    // Both reads start now and may finish in either order.
    fillFromPreference(proxyHostKey, host_);
    fillFromPreference(proxyPortKey, port_);
    // QStringLiteral needs string literals, so both macros must expand to literals; e.g. "1.2" and
    // "34" give "1.2+34".
    versionText_ = QStringLiteral(QUILLON_VERSION) + QLatin1Char('+') + QStringLiteral(QUILLON_BUILD_NUMBER);
    version_->setText(QStringLiteral("Versão: ") + versionText_);
    LogUtils::instance().log(QStringLiteral("versão: ") + versionText_);
}

void SettingsDialog::save()
{
    // Deletion on close comes later, so a click or key already queued could call save again; the
    // flag keeps closed() to one emission.
    if (finished_)
        return;
    // A wrong port can only come from a stored value; the dialog stays open with the field marked
    // and focused.
    if (!checkPort()) {
        port_->setFocus(Qt::OtherFocusReason);
        return;
    }
    const QString host = host_->text();
    const QString port = port_->text();
    LogUtils::instance().log(QStringLiteral("salvando proxy host: ") + host
                             + QStringLiteral(" , proxy port: ") + port);
    // Both values are stored exactly as typed, an empty host or port included.
    storePreference(proxyHostKey, host);
    storePreference(proxyPortKey, port);
    finish();
}

bool SettingsDialog::checkPort()
{
    // Typing cannot make a wrong port; a stored value can be one.
    const bool acceptable = PortValidator::isAcceptable(port_->text());
    portError_->setVisible(!acceptable);
    // The property and the restyle change only when the state flips; unpolish and polish make the
    // style sheet match the [invalid] selector again, which a property change alone does not do.
    if (port_->property("invalid").toBool() == acceptable) {
        port_->setProperty("invalid", !acceptable);
        port_->style()->unpolish(port_);
        port_->style()->polish(port_);
    }
    return acceptable;
}

void SettingsDialog::cancel()
{
    if (!finished_)
        finish();
}

void SettingsDialog::finish()
{
    finished_ = true;
    emit closed();
    close(); // deletes the dialog
}

void SettingsDialog::paintEvent(QPaintEvent*)
{
    // Alpha 138 of 255, about 54 %, dims the page beneath.
    QPainter(this).fillRect(rect(), QColor(0, 0, 0, 138));
}

void SettingsDialog::mousePressEvent(QMouseEvent* event)
{
    // Always accepted, so no click reaches the page. A click on the card itself also lands here
    // and does nothing, since it falls inside the card's geometry.
    event->accept();
    if (!card_->geometry().contains(event->position().toPoint()))
        cancel();
}

void SettingsDialog::keyPressEvent(QKeyEvent* event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (event->key() == Qt::Key_Escape)
        cancel();
    else if (enter && !event->isAutoRepeat())
        // "Cancelar" when it has the focus, else "Salvar".
        (QApplication::focusWidget() == cancel_ ? cancel_ : save_)->click();
    event->accept(); // keys never reach the page below
}

void SettingsDialog::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Raised so it covers siblings created after it.
    raise();
    // Each showing starts in the host field.
    host_->setFocus(Qt::OtherFocusReason);
}

bool SettingsDialog::eventFilter(QObject* watched, QEvent* event)
{
    // Follows each resize of the parent, so the layer keeps covering it.
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

bool SettingsDialog::focusNextPrevChild(bool next)
{
    // Tab cycles inside the dialog; the page below is out of reach while it is open.
    const QList<QWidget*> chain{host_, port_, cancel_, save_};
    const qsizetype count = chain.size();
    qsizetype index = chain.indexOf(QApplication::focusWidget());
    // Wraps around the four widgets; e.g. Tab on "Salvar" (3) gives (3 + 1) % 4 = 0, the host
    // field, and Shift+Tab on the host field gives (0 + 3) % 4 = 3. Focus outside the chain goes
    // to the host field in either direction.
    index = index < 0 ? 0 : (index + (next ? 1 : count - 1)) % count;
    chain.at(index)->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}
