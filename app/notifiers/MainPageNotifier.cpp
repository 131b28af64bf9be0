/*
 * Holds the footer, logo and progress overlay state that pages change. Each setter stores its
 * fields first and then emits changed() once.
 */
#include "notifiers/MainPageNotifier.h"

MainPageNotifier::MainPageNotifier(QObject* parent)
    : QObject(parent)
{
}

// Touches only the two buttons and, when given, the label, so an overlay or logo set earlier stays
// as it was.
void MainPageNotifier::setFooterElements(TriState enableBack, TriState enableNext,
                                         std::optional<QString> nextLabel)
{
    enableBack_ = enableBack;
    enableNext_ = enableNext;
    if (nextLabel)
        nextLabel_ = *nextLabel;
    emit changed();
}

void MainPageNotifier::setValues(TriState enableNext, TriState enableBack, const Options& options)
{
    showProgressIndicator_ = false;
    progressMessage_.clear();
    showLogoIcon_ = options.showLogoIcon;
    enableNext_ = enableNext;
    enableBack_ = enableBack;
    enableFinish_ = options.enableFinish;
    nextIcon_ = options.nextIcon;
    nextLabel_ = options.nextLabel;
    emit changed();
}

void MainPageNotifier::setShowLogoIcon(bool show)
{
    showLogoIcon_ = show;
    emit changed();
}

void MainPageNotifier::setShowProgressIndicator(bool show, const QString& message)
{
    showProgressIndicator_ = show;
    progressMessage_ = message;
    emit changed();
}
