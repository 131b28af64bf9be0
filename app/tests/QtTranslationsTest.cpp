/*
 * Checks that installQtTranslations returns an installed translator that renders Qt's own strings
 * in Brazilian Portuguese. It builds Qt's non-native save dialog, strips the mnemonic markers from
 * its button and label texts, and compares them with the Portuguese wording. The unique_ptr owns
 * the returned translator for the length of the test.
 */
#include "extensions/QtTranslations.h"

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QTranslator>

#include <gtest/gtest.h>

#include <memory>

namespace {

QString withoutMnemonic(QString text)
{
    // Removes every '&' mnemonic marker, so "&Salvar" compares as "Salvar".
    return text.remove(QLatin1Char('&'));
}

} // namespace

TEST(QtTranslationsTest, QtsOwnSaveDialogSpeaksBrazilianPortuguese)
{
    std::unique_ptr<QTranslator> translator(installQtTranslations());
    ASSERT_NE(translator, nullptr);

    // The dialog Qt draws itself where the platform offers none of its own.
    QFileDialog dialog(nullptr, QStringLiteral("Salvar como"));
    // The non-native dialog is built from Qt widgets whose texts pass through the translator, so
    // they can be found and read.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    auto* buttons = dialog.findChild<QDialogButtonBox*>();
    ASSERT_NE(buttons, nullptr);
    QStringList texts;
    // The texts are joined for the failure message, so a wrong translation shows what was actually
    // found.
    for (const QAbstractButton* button : buttons->buttons())
        texts << withoutMnemonic(button->text());
    EXPECT_TRUE(texts.contains(QStringLiteral("Salvar"))) << texts.join(u'|').toStdString();
    EXPECT_TRUE(texts.contains(QStringLiteral("Cancelar"))) << texts.join(u'|').toStdString();
    auto* fileName = dialog.findChild<QLabel*>(QStringLiteral("fileNameLabel"));
    ASSERT_NE(fileName, nullptr);
    EXPECT_TRUE(withoutMnemonic(fileName->text()).startsWith(QStringLiteral("Nome do arquivo")))
        << fileName->text().toStdString();
}
