#include "pages/DefaultPage.h"

#include "exception/AppException.h"
#include "extensions/WidgetAncestor.h"
#include "footer/FooterWidget.h"
#include "notifiers/MainPageNotifier.h"
#include "pages/PageNavigator.h"
#include "services/IamService.h"
#include "states/CallbackState.h"
#include "utils/AssetPaths.h"
#include "utils/LogUtils.h"
#include "widgets/AppIcons.h"
#include "widgets/AssetImage.h"
#include "widgets/FocusRing.h"
#include "widgets/ProgressWidget.h"
#include "widgets/SettingsDialog.h"
#include "widgets/SnackUtils.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPushButton>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QResizeEvent>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Asks for the token without anyone waiting for it; only a failure shows, and
// only while the page is still on the stack.
QCoro::Task<void> prefetchTokenFor(QPointer<DefaultPage> page)
{
    QString failure;
    try {
        co_await IamService::instance().getAccessToken();
        co_return;
    } catch (const std::exception& error) {
        failure = errorText(error);
    } catch (...) {
        failure = QStringLiteral("unknown error");
    }
    LogUtils::instance().log(QStringLiteral("Não foi possível se autenticar no iam. ") + failure);
    if (page && page->isMounted()) {
        page->showSnack(SnackUtils::createSnack(
            QStringLiteral("Não foi possível realizar a autenticação da aplicação. Por favor tente mais "
                           "tarde ou verifique a sua conexão de rede."),
            {.backgroundColor = QColor::fromRgba(0xFFE4002B), .textColor = Qt::black}));
    }
}

} // namespace

DefaultPage::DefaultPage(CallbackState* screen, const ScreenKey& screenKey, QWidget* parent)
    : PageFrame(parent)
    , screen_(screen)
    , screenKey_(screenKey)
{
    setObjectName(QStringLiteral("defaultPage"));
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, Qt::white);
    setPalette(background);

    // Banner and column are placed by resizeEvent: the column keeps its width
    // as long as the page has room for it, the banner takes the rest.
    banner_ = new AssetImage(assetFile(QStringLiteral("assets/images/default_banner.png")), AssetImage::Fit::Cover, this);
    banner_->setObjectName(QStringLiteral("banner"));

    column_ = new QWidget(this);

    logo_ = new AssetImage(assetFile(QStringLiteral("assets/images/logo.svg")), AssetImage::Fit::Contain);
    logo_->setObjectName(QStringLiteral("logo"));
    logo_->setAccessibleName(QStringLiteral("Logo"));
    logo_->setFixedSize(160, 44);

    settingsButton_ = new FocusRinged<QToolButton>(FocusRing::On::Light);
    settingsButton_->setObjectName(QStringLiteral("settingsButton"));
    settingsButton_->setIcon(AppIcons::gear(QColor(0x75, 0x75, 0x75)));
    settingsButton_->setIconSize(QSize(AppIcons::size, AppIcons::size));
    settingsButton_->setAutoRaise(true);
    settingsButton_->setFocusPolicy(Qt::StrongFocus);
    settingsButton_->setCursor(Qt::PointingHandCursor);
    settingsButton_->setAccessibleName(QStringLiteral("Configurações"));
    connect(settingsButton_, &QToolButton::clicked, this, &DefaultPage::openSettings);

    // The logo's box keeps its place while the logo is hidden.
    auto* logoBox = new QWidget;
    logoBox->setFixedSize(logo_->size());
    logo_->setParent(logoBox);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(24, 0, 16, 0);
    header->addWidget(logoBox, 0, Qt::AlignTop);
    header->addStretch(1);
    header->addWidget(settingsButton_, 0, Qt::AlignTop);

    // The screen scrolls when the page is too small for it.
    screenArea_ = new QScrollArea;
    screenArea_->setObjectName(QStringLiteral("screenArea"));
    screenArea_->setFrameShape(QFrame::NoFrame);
    // Tab brings whatever it focuses into view; the area itself is no stop.
    screenArea_->setFocusPolicy(Qt::NoFocus);
    screenArea_->setWidgetResizable(true);
    screenArea_->viewport()->setAutoFillBackground(false);
    screenArea_->viewport()->installEventFilter(this);
    // Into the area once the page has its size (resizeEvent): set before, the
    // area would lay the screen's texts out for sizes the page never has.
    screen_->setParent(screenArea_->viewport());
    screen_->hide();

    auto* columnLayout = new QVBoxLayout(column_);
    columnLayout->setContentsMargins(0, 8, 0, 0);
    columnLayout->setSpacing(0);
    columnLayout->addLayout(header);
    columnLayout->addWidget(screenArea_, 1);

    overlay_ = new ProgressWidget(QString(), this);
    overlay_->hide();
}

DefaultPage::~DefaultPage() = default;

DefaultPage* DefaultPage::of(const QWidget* widget)
{
    return findAncestor<DefaultPage>(widget);
}

MainPageNotifier* DefaultPage::sharedState() const
{
    PageNavigator* navigator = PageNavigator::of(this);
    return navigator ? &navigator->notifier() : nullptr;
}

void DefaultPage::pushAbove(PageFrame* page, std::function<void()> onClosed)
{
    PageNavigator* navigator = PageNavigator::of(this);
    auto* framed = qobject_cast<DefaultPage*>(page);
    if (!navigator || !framed) {
        delete page;
        return;
    }
    navigator->push(framed, std::move(onClosed));
}

void DefaultPage::closePage()
{
    if (PageNavigator* navigator = PageNavigator::of(this))
        navigator->close(this);
}

void DefaultPage::mount(MainPageNotifier& notifier)
{
    mounted_ = true;
    notifier_ = &notifier;
    footer_ = new FooterWidget(notifier, screenKey_);
    static_cast<QVBoxLayout*>(column_->layout())->addWidget(footer_);
    connect(&notifier, &MainPageNotifier::changed, this, &DefaultPage::applyNotifier);
    applyNotifier();
    // Not before the window's first frame, which the connection would delay.
    if (PageNavigator* navigator = PageNavigator::of(this)) {
        navigator->afterFirstFrame([page = QPointer<DefaultPage>(this)] {
            if (page)
                page->prefetchToken();
        });
    } else {
        prefetchToken();
    }
}

void DefaultPage::unmount()
{
    mounted_ = false;
    if (snack_)
        snack_->deleteLater();
}

void DefaultPage::applyNotifier()
{
    if (!notifier_)
        return;
    logo_->setVisible(notifier_->showLogoIcon());
    overlay_->setMessage(notifier_->progressMessage());
    if (notifier_->showProgressIndicator()) {
        placeOverlays();
        overlay_->show();
        overlay_->raise();
    } else {
        overlay_->hide();
    }
}

void DefaultPage::prefetchToken()
{
    prefetchTokenFor(this);
}

void DefaultPage::showSnack(SnackBar* snack)
{
    if (snack_)
        snack_->deleteLater();
    snack_ = snack;
    snack->setParent(this);
    placeOverlays();
    snack->show();
    snack->raise();
    snack->start();
}

void DefaultPage::openSettings()
{
    if (settings_)
        return;
    rememberFocus();
    settings_ = new SettingsDialog(this);
    // Closed, the dialog gives the focus back to where it was.
    connect(settings_, &SettingsDialog::closed, this, &DefaultPage::restoreFocus);
    settings_->show();
}

void DefaultPage::placeOverlays()
{
    overlay_->setGeometry(rect());
    if (!snack_)
        return;
    // A snack bar never hides a control that the screen or the footer needs
    // while it shows: it lies over the foot of the banner, which is only a
    // picture, or, where the banner is narrower than that, above the footer,
    // the screen scrolling in the room that is left.
    auto* columnLayout = static_cast<QVBoxLayout*>(column_->layout());
    if (banner_->width() >= bannerWidth) {
        if (snack_->parentWidget() != this) {
            columnLayout->removeWidget(snack_);
            snack_->setParent(this);
            snack_->show();
        }
        const int margin = 12;
        const int width = bannerWidth - 2 * margin;
        const int wanted = snack_->hasHeightForWidth() ? snack_->heightForWidth(width) : snack_->sizeHint().height();
        const int height = qMin(wanted, this->height() - 2 * margin);
        snack_->setGeometry(margin, this->height() - margin - height, width, height);
        snack_->raise();
    } else if (snack_->parentWidget() != column_) {
        const int footerAt = footer_ ? columnLayout->indexOf(footer_) : -1;
        columnLayout->insertWidget(footerAt < 0 ? columnLayout->count() : footerAt, snack_);
        snack_->show();
    }
}

bool DefaultPage::eventFilter(QObject* watched, QEvent* event)
{
    // The screen's room shrinks when a snack bar comes above the footer: the
    // widget with the focus stays in view, once the area has its new range.
    if (watched == screenArea_->viewport() && event->type() == QEvent::Resize) {
        const auto* resize = static_cast<const QResizeEvent*>(event);
        if (resize->size().height() < resize->oldSize().height()) {
            QMetaObject::invokeMethod(this, [this] {
                QWidget* focus = QApplication::focusWidget();
                if (focus && screen_->isAncestorOf(focus))
                    screenArea_->ensureWidgetVisible(focus);
            }, Qt::QueuedConnection);
        }
    }
    return PageFrame::eventFilter(watched, event);
}

void DefaultPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const int columnWidth = qMin(contentWidth, width());
    banner_->setGeometry(0, 0, width() - columnWidth, height());
    column_->setGeometry(width() - columnWidth, 0, columnWidth, height());
    if (!screenArea_->widget()) {
        column_->layout()->activate();
        screenArea_->setWidget(screen_);
    }
    placeOverlays();
}

QSize DefaultPage::sizeHint() const
{
    return fullSize;
}

void DefaultPage::focusFirstInput()
{
    QWidget* target = screen_->firstInput();
    if (!target || !target->isEnabled() || !target->isVisibleTo(this))
        target = footer_ ? footer_->mainButton() : nullptr;
    if (target)
        overlay_->passFocusTo(target);
}

void DefaultPage::rememberFocus()
{
    QWidget* focused = window()->focusWidget();
    focusBefore_ = focused && isAncestorOf(focused) ? focused : nullptr;
}

void DefaultPage::restoreFocus()
{
    if (focusBefore_ && focusBefore_->isEnabled() && focusBefore_->isVisibleTo(this))
        overlay_->passFocusTo(focusBefore_);
    else
        focusFirstInput();
}

bool DefaultPage::pressForEnter(const QKeyEvent& event)
{
    const bool enter = event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter;
    if (!enter || (event.modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier || event.isAutoRepeat()
        || overlay_->isVisible())
        return false;
    QAbstractButton* target = nullptr;
    // A check box keeps Space; Enter goes on to the main button.
    auto* focused = qobject_cast<QAbstractButton*>(window()->focusWidget());
    if (focused && !focused->isCheckable() && isAncestorOf(focused))
        target = focused;
    else if (footer_)
        target = footer_->mainButton();
    if (!target || !target->isVisible() || !target->isEnabled())
        return false;
    target->click();
    return true;
}

void DefaultPage::keyPressEvent(QKeyEvent* event)
{
    if (pressForEnter(*event))
        event->accept();
    else
        QWidget::keyPressEvent(event);
}
