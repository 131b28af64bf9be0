/*
 * Builds the page footer's four buttons and keeps them in step with a MainPageNotifier. Each
 * changed signal re-reads the back, next and finish states and the next button's label and icon,
 * then applies them. Clicks on back, next and finish go to whatever CallbackState the screen key
 * holds at that moment. The style sheet styles the buttons, and paintEvent draws only the divider
 * along the top.
 */
#include "footer/FooterWidget.h"

#include "extensions/HelpCenter.h"
#include "states/CallbackState.h"
#include "widgets/AppIcons.h"
#include "widgets/FocusRing.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>

namespace {

const QColor blue = QColor::fromRgb(0x1D4F91);
const QColor grey = QColor::fromRgb(0x75, 0x75, 0x75);

// With no value the button is hidden. With a value it is shown, enabled for true and disabled for
// false.
void applyTriState(QPushButton* button, TriState state)
{
    button->setVisible(state.has_value());
    button->setEnabled(state.value_or(false));
}

} // namespace

// The buttons are created without a parent; adding them to the layout below reparents them to the
// footer.
FooterWidget::FooterWidget(MainPageNotifier& notifier, const ScreenKey& screenKey, QWidget* parent)
    : QWidget(parent)
    , notifier_(notifier)
    , screenKey_(screenKey)
    , help_(new FocusRinged<QPushButton>(FocusRing::On::Light, AppIcons::help(grey), QStringLiteral("Ajuda")))
    , back_(new FocusRinged<QPushButton>(FocusRing::On::Light, AppIcons::backArrow(blue), QStringLiteral("Voltar")))
    , next_(new FocusRinged<QPushButton>(FocusRing::On::Filled))
    , finish_(new FocusRinged<QPushButton>(FocusRing::On::Filled, AppIcons::close(Qt::white), QStringLiteral("Fechar")))
{
    setObjectName(QStringLiteral("footer"));
    help_->setObjectName(QStringLiteral("helpButton"));
    back_->setObjectName(QStringLiteral("backButton"));
    next_->setObjectName(QStringLiteral("nextButton"));
    finish_->setObjectName(QStringLiteral("finishButton"));
    for (QPushButton* button : {help_, back_, next_, finish_}) {
        button->setCursor(Qt::PointingHandCursor);
        button->setIconSize(QSize(AppIcons::size, AppIcons::size));
    }
    // Label first, icon after it.
    next_->setLayoutDirection(Qt::RightToLeft);
    finish_->setLayoutDirection(Qt::RightToLeft);

    // Every button has the same 1 px border, drawn or not, so all are equally
    // tall and the footer keeps its height whichever of them a screen shows.
    setStyleSheet(QStringLiteral(
        "QPushButton { font-size: 14px; padding: 8px 16px; border-radius: 4px; border: 1px solid transparent; }"
        "QPushButton#helpButton { color: #757575; background: transparent; padding: 8px 4px; }"
        "QPushButton#backButton { color: #1D4F91; border-color: #1D4F91; background: white; }"
        "QPushButton#backButton:disabled { color: #9E9E9E; border-color: #BDBDBD; }"
        "QPushButton#nextButton, QPushButton#finishButton { color: white; background: #1D4F91; }"
        "QPushButton#nextButton:hover, QPushButton#finishButton:hover { background: #C41D73; }"
        "QPushButton#nextButton:disabled, QPushButton#finishButton:disabled { color: #9E9E9E; background: #E0E0E0; }"));

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(24, 10, 24, 12);
    layout->setSpacing(0);
    layout->addWidget(help_);
    layout->addStretch(1);
    layout->addWidget(back_);
    layout->addSpacing(10);
    layout->addWidget(next_);
    layout->addSpacing(10);
    layout->addWidget(finish_);

    // Help always opens the help-centre home, whatever screen is shown.
    connect(help_, &QPushButton::clicked, this, [] { openHelpCenterHome(); });
    connect(back_, &QPushButton::clicked, this, &FooterWidget::callPrev);
    connect(next_, &QPushButton::clicked, this, &FooterWidget::callNext);
    // "Fechar" ends a flow the same way the next button would.
    connect(finish_, &QPushButton::clicked, this, &FooterWidget::callNext);
    connect(&notifier_, &MainPageNotifier::changed, this, &FooterWidget::rebuild);
    // The first rebuild sets the buttons before any change signal arrives. Without it they would
    // keep the state they were created with.
    rebuild();
}

// The states are cached in fields so that mainButton can answer from what was last applied,
// without asking the notifier again.
void FooterWidget::rebuild()
{
    enableBack_ = notifier_.enableBack();
    enableNext_ = notifier_.enableNext();
    enableFinish_ = notifier_.enableFinish();
    nextLabel_ = notifier_.nextLabel();
    nextIcon_ = notifier_.nextIcon();

    applyTriState(back_, enableBack_);
    applyTriState(next_, enableNext_);
    applyTriState(finish_, enableFinish_);
    next_->setText(nextLabel_);
    // A null icon from the notifier falls back to the white forward arrow, so a screen needs to
    // set only a custom icon.
    next_->setIcon(nextIcon_.isNull() ? AppIcons::forwardArrow(Qt::white) : nextIcon_);
}

QPushButton* FooterWidget::mainButton() const
{
    // Next disabled (false) and finish enabled gives finish_; next hidden and finish hidden gives
    // nullptr.
    if (enableNext_.value_or(false))
        return next_;
    if (enableFinish_.value_or(false))
        return finish_;
    return nullptr;
}

void FooterWidget::callNext()
{
    // With no current state, the click does nothing.
    if (CallbackState* state = screenKey_.currentState())
        state->onNextClick();
}

void FooterWidget::callPrev()
{
    if (CallbackState* state = screenKey_.currentState())
        state->onPrevClick();
}

void FooterWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(QPen(QColor(0xE0, 0xE0, 0xE0), 1));
    painter.drawLine(0, 0, width(), 0);
}
