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
#include "widgets/ProgressWidget.h"
#include "widgets/SettingsDialog.h"
#include "widgets/SnackUtils.h"

#include <QHBoxLayout>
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
    setFixedSize(bannerWidth + contentWidth, pageHeight);
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, Qt::white);
    setPalette(background);

    auto* banner = new AssetImage(assetFile(QStringLiteral("assets/images/default_banner.png")),
                                  AssetImage::Fit::Cover);
    banner->setObjectName(QStringLiteral("banner"));
    banner->setFixedSize(bannerWidth, pageHeight);

    column_ = new QWidget;
    column_->setFixedSize(contentWidth, pageHeight);

    logo_ = new AssetImage(assetFile(QStringLiteral("assets/images/logo.svg")), AssetImage::Fit::Contain);
    logo_->setObjectName(QStringLiteral("logo"));
    logo_->setAccessibleName(QStringLiteral("Logo"));
    logo_->setFixedSize(160, 44);

    settingsButton_ = new QToolButton;
    settingsButton_->setObjectName(QStringLiteral("settingsButton"));
    settingsButton_->setIcon(AppIcons::gear(QColor(0x75, 0x75, 0x75)));
    settingsButton_->setIconSize(QSize(AppIcons::size, AppIcons::size));
    settingsButton_->setAutoRaise(true);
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

    auto* columnLayout = new QVBoxLayout(column_);
    columnLayout->setContentsMargins(0, 8, 0, 0);
    columnLayout->setSpacing(0);
    columnLayout->addLayout(header);
    screen_->setParent(column_);
    columnLayout->addWidget(screen_, 1);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(banner);
    row->addWidget(column_);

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
    prefetchToken();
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
    settings_ = new SettingsDialog(this);
    settings_->show();
}

void DefaultPage::placeOverlays()
{
    overlay_->setGeometry(rect());
    if (snack_) {
        // Over the foot of the banner, which is only a picture: a snack bar never
        // hides a control that the screen or the footer needs while it shows.
        const int margin = 12;
        const int width = bannerWidth - 2 * margin;
        const int wanted = snack_->hasHeightForWidth() ? snack_->heightForWidth(width) : snack_->sizeHint().height();
        const int height = qMin(wanted, this->height() - 2 * margin);
        snack_->setGeometry(margin, this->height() - margin - height, width, height);
    }
}

void DefaultPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeOverlays();
}
