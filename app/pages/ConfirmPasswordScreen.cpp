/*
 * Lays out the reinstallation-password screen: two password fields with an error line under each,
 * a notice that the password cannot be recovered, and the certificate's destination. Every text
 * change in either field runs validate, which checks the length, the characters and whether the
 * two fields agree. It then shows the matching errors and tells the footer through pageNotifier
 * whether the install button is enabled, but only when that state changes. onFirstFrame starts
 * with the button disabled, matching the initial false of nextEnabled_; onNextClick hands the
 * confirmed password, the terms text and the order to startIssuance.
 */
#include "pages/ConfirmPasswordScreen.h"

#include "notifiers/MainPageNotifier.h"
#include "widgets/PasswordField.h"
#include "widgets/ScreenStyle.h"
#include "widgets/ScreenText.h"
#include "widgets/ShowCertificateDestination.h"
#include "widgets/StatusIcons.h"
#include "widgets/WrappedLabel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// One shared label for every footer call, so the main button keeps its text when it is enabled or
// disabled.
const QString installLabel = QStringLiteral("Instalar");

// Caption, field and the error line beneath it.
QWidget* fieldColumn(const QString& caption, QLineEdit* field, QLabel* error)
{
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto* label = new QLabel(caption);
    label->setStyleSheet(QStringLiteral("color: #424242; font-size: 13px;"));
    // A screen reader names the field by its caption.
    label->setBuddy(field);
    layout->addWidget(label);
    layout->addWidget(field);
    error->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(QLatin1String(ScreenStyle::errorRed)));
    // Stays hidden until validate finds an error for this field.
    error->hide();
    layout->addWidget(error);
    return column;
}

QWidget* importantNotice()
{
    auto* box = new QFrame;
    ScreenStyle::fillNotice(box, QStringLiteral("importantNotice"),
                           QStringLiteral("background: #FDECEF; border-radius: 6px;"),
                           StatusIcons::error(QColor(ScreenStyle::errorRed)), 22,
                           {ScreenStyle::strong(QStringLiteral("Importante")),
                            ScreenText::body(
                                QStringLiteral("Guarde esta senha com cuidado pois não há como recuperar depois "))});
    return box;
}

} // namespace

ConfirmPasswordScreen::ConfirmPasswordScreen(const ScreenKey& key, QString tutContent, OrderInformation order,
                                             QWidget* parent)
    : IssuingState(key, parent)
    , tutContent_(std::move(tutContent))
    , order_(std::move(order))
    , password_(new PasswordField)
    , confirmation_(new PasswordField)
    , passwordError_(new WrappedLabel)
    , confirmationError_(new WrappedLabel)
{
    password_->setObjectName(QStringLiteral("passwordField"));
    confirmation_->setObjectName(QStringLiteral("confirmationField"));
    passwordError_->setObjectName(QStringLiteral("passwordError"));
    confirmationError_->setObjectName(QStringLiteral("confirmationError"));
    for (QLineEdit* field : {password_, confirmation_}) {
        field->setMinimumHeight(36);
        // Hidden text shows as "•".
        field->setStyleSheet(QStringLiteral("QLineEdit { font-size: 14px; padding: 0 8px; border: 1px solid #BDBDBD;"
                                            " border-radius: 4px; lineedit-password-character: 8226; }"
                                            "QLineEdit:focus { border-color: #1D4F91; }"));
    }
    // Both fields revalidate on every change, since an edit to either one can make the
    // confirmation match or stop matching.
    connect(password_, &QLineEdit::textChanged, this, &ConfirmPasswordScreen::validate);
    connect(confirmation_, &QLineEdit::textChanged, this, &ConfirmPasswordScreen::validate);

    auto* fields = new QHBoxLayout;
    fields->setSpacing(24);
    fields->addWidget(fieldColumn(QStringLiteral("Cadastre uma senha para reinstalação"), password_, passwordError_), 1,
                      Qt::AlignTop);
    fields->addWidget(
        fieldColumn(QStringLiteral("Confirmar senha de reinstalação"), confirmation_, confirmationError_), 1,
        Qt::AlignTop);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 16, 24, 8);
    layout->setSpacing(14);
    layout->addWidget(ScreenText::title(QStringLiteral("Instalação do certificado digital Talvor Varentis")));
    layout->addWidget(ScreenText::body(QStringLiteral(
        "Você deve cadastrar uma senha que será solicitada quando for necessário instalar este certificado em outro "
        "computador.")));
    layout->addWidget(importantNotice());
    layout->addLayout(fields);
    layout->addWidget(new ShowCertificateDestination);
    layout->addStretch(1);
}

QString ConfirmPasswordScreen::passwordError() const
{
    // validate sets the text even while the label is hidden, so visibility, not the text, tells
    // whether there is an error.
    return passwordError_->isHidden() ? QString() : passwordError_->text();
}

QString ConfirmPasswordScreen::confirmationError() const
{
    return confirmationError_->isHidden() ? QString() : confirmationError_->text();
}

QWidget* ConfirmPasswordScreen::firstInput() const
{
    return password_;
}

void ConfirmPasswordScreen::onFirstFrame()
{
    // Back is shown and install is disabled until validate finds both fields valid; errors only
    // appear once something is typed, since validate runs on text changes.
    pageNotifier().setFooterElements(true, false, installLabel);
    pageNotifier().setShowLogoIcon(true);
}

void ConfirmPasswordScreen::validate()
{
    const QString password = password_->text();
    const bool confirmationWrong = confirmation_->text() != password;
    // With minLength 4 and maxLength 16, abc fails, abcd passes, and an empty password also fails.
    const bool lengthWrong = password.size() < minLength || password.size() > maxLength;
    // The key file takes its password as ASCII only: any other character
    // would fail every issuance and every retry.
    const bool charactersWrong = std::any_of(password.begin(), password.end(),
                                             [](QChar c) { return c.unicode() < 0x20 || c.unicode() > 0x7e; });
    confirmationError_->setText(QStringLiteral("A confirmação não está correta"));
    confirmationError_->setVisible(confirmationWrong);
    // The character message wins over the length message, so senhaé, six characters long, shows
    // the character error.
    passwordError_->setText(charactersWrong ? QStringLiteral("A senha pode ter apenas letras sem acento, números e símbolos.")
                                            : QStringLiteral("A senha deve ter entre 4 e 16 caracteres."));
    passwordError_->setVisible(charactersWrong || lengthWrong);

    // Enabled only when neither field has an error.
    const bool enabled = !password.isEmpty() && !confirmationWrong && !lengthWrong && !charactersWrong;
    // The notifier is told only when the state changes, not on every keystroke.
    if (enabled != nextEnabled_) {
        nextEnabled_ = enabled;
        pageNotifier().setFooterElements(true, nextEnabled_, installLabel);
    }
}

void ConfirmPasswordScreen::onNextClick()
{
    // The confirmation equals the password here, because the button is enabled only when the two
    // match.
    startIssuance(confirmation_->text(), tutContent_, order_, std::nullopt);
}

void ConfirmPasswordScreen::onPrevClick()
{
    // Back leaves this screen without starting any issuance.
    closePage();
}
