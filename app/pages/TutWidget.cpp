/*
 * Shows the terms of use for an order and lets the user accept them only after scrolling the
 * document to its end. The constructor builds the layout and starts fetchTerms, a coroutine that
 * fills the document or shows a snack on failure. onScrolled unlocks the acceptance box and label;
 * their toggle decides whether the footer's next button is enabled, and onNextClick pushes the
 * password confirmation with the raw terms text. AcceptanceBox asks the screen for its colours
 * through colorRadio, and saveCopy writes the decoded HTML to a file the user picks.
 */
#include "pages/TutWidget.h"

#include "notifiers/MainPageNotifier.h"
#include "pages/ConfirmPasswordScreen.h"
#include "pages/RequestFailure.h"
#include "pages/DefaultPage.h"
#include "services/IssueService.h"
#include "utils/LogUtils.h"
#include "utils/StringUtils.h"
#include "widgets/AppIcons.h"
#include "widgets/ScreenText.h"
#include "widgets/FocusRing.h"
#include "widgets/SnackUtils.h"

#include <QCheckBox>
#include <QClipboard>
#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollBar>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace {

// The blue used for the save icon and the box after scrolling; the style sheets write it as
// #1D4F91.
const QColor accentBlue = QColor::fromRgba(0xFF1D4F91);

// Base64, then UTF-8; nothing when either step fails.
std::optional<QString> decodeTerms(const QString& text)
{
    // toLatin1 turns characters outside Latin-1 into question marks, which the abort flag then
    // rejects as invalid Base64.
    const auto bytes = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!bytes)
        return std::nullopt;
    // Stateless decoding of the whole buffer; an incomplete or invalid UTF-8 sequence sets
    // hasError.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString html = utf8.decode(*bytes);
    if (utf8.hasError())
        return std::nullopt;
    return html;
}

// The acceptance box, drawn in the colours the screen picks for its state.
class AcceptanceBox : public QCheckBox {
public:
    explicit AcceptanceBox(const TutWidget& screen)
        : screen_(screen)
    {
        setObjectName(QStringLiteral("acceptBox"));
        setCursor(Qt::PointingHandCursor);
    }

    // Room around the box for the focus ring.
    QSize sizeHint() const override { return {26, 26}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // A disabled box passes no states, so its colour depends only on whether the terms were
        // scrolled to the end.
        TutWidget::ControlStates states;
        if (isEnabled()) {
            if (isDown())
                states |= TutWidget::ControlState::Pressed;
            if (underMouse())
                states |= TutWidget::ControlState::Hovered;
            if (hasFocus())
                states |= TutWidget::ControlState::Focused;
        }
        const QColor fill = screen_.colorRadio(states);
        // The ring is painted before the box, which is drawn over it.
        if (hasFocus())
            FocusRing::paint(*this, FocusRing::On::Light);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // A 16 x 16 box 5 pixels from the left, centred vertically: at the hinted height of 26 its
        // top is at 5.
        const QRectF box(QPointF(5, (height() - 16) / 2.0), QSizeF(16, 16));
        if (isChecked()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(fill);
            painter.drawRoundedRect(box, 2, 2);
            painter.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            // A white tick of three points inside the filled box.
            painter.drawPolyline(QPolygonF({box.topLeft() + QPointF(3.5, 8), box.topLeft() + QPointF(6.5, 11),
                                            box.topLeft() + QPointF(12.5, 5)}));
        } else {
            painter.setPen(QPen(fill, 2));
            painter.setBrush(Qt::NoBrush);
            // Inset by one so the 2-pixel pen stays inside the 16 x 16 area.
            painter.drawRoundedRect(box.adjusted(1, 1, -1, -1), 2, 2);
        }
    }

    // Any point of the widget counts, including the margin left for the focus ring.
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

private:
    // A reference: the box is a child of the screen through its layout, so the screen outlives it.
    const TutWidget& screen_;
};

} // namespace

TutWidget::TutWidget(const ScreenKey& key, OrderInformation order, QWidget* parent)
    : CallbackState(key, parent)
    , order_(std::move(order))
    , document_(new QTextBrowser)
    , acceptBox_(new AcceptanceBox(*this))
    , acceptLabel_(new QLabel(QStringLiteral("Estou de acordo com os termos")))
    , saveButton_(new FocusRinged<QPushButton>(FocusRing::On::Light, QStringLiteral("Baixar cópia deste documento")))
{
    document_->setObjectName(QStringLiteral("termsDocument"));
    document_->setAccessibleName(QStringLiteral("Termo de uso"));
    document_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Links in the terms do not replace the terms.
    document_->setOpenLinks(false);
    // A blue thumb on a light track, so the reader always sees how much is left
    // to scroll before the terms can be accepted.
    document_->setStyleSheet(QStringLiteral(
        "QTextBrowser { background: white; border: 2px solid white; padding: 10px; }"
        "QTextBrowser:focus { border-color: #1D4F91; }"
        "QScrollBar:vertical { background: #E0E0E0; width: 10px; margin: 0; border: none; border-radius: 5px; }"
        "QScrollBar::handle:vertical { background: #1D4F91; min-height: 32px; border-radius: 5px; }"
        "QScrollBar::handle:vertical:hover, QScrollBar::handle:vertical:pressed { background: #C41D73; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; border: none; background: none; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }"));
    auto* shadow = new QGraphicsDropShadowEffect(document_);
    shadow->setBlurRadius(6);
    shadow->setOffset(0, 1);
    shadow->setColor(QColor(0, 0, 0, 60));
    document_->setGraphicsEffect(shadow);
    connect(document_->verticalScrollBar(), &QScrollBar::valueChanged, this, &TutWidget::onScrolled);

    saveButton_->setObjectName(QStringLiteral("saveCopyButton"));
    saveButton_->setIcon(AppIcons::save(accentBlue));
    saveButton_->setFlat(true);
    saveButton_->setCursor(Qt::PointingHandCursor);
    saveButton_->setStyleSheet(QStringLiteral("QPushButton { color: #1D4F91; border: none; font-size: 14px; padding: 6px 4px; }"));
    connect(saveButton_, &QPushButton::clicked, this, &TutWidget::saveCopy);

    // Box and label stay disabled until onScrolled finds the end of the document.
    acceptBox_->setEnabled(false);
    connect(acceptBox_, &QCheckBox::toggled, this, &TutWidget::onAcceptToggled);
    // The box has no text of its own: a screen reader reads the label's.
    acceptBox_->setAccessibleName(acceptLabel_->text());
    acceptLabel_->setObjectName(QStringLiteral("acceptLabel"));
    acceptLabel_->setEnabled(false);
    // A click on the label ticks the box, as on the box itself.
    acceptLabel_->setCursor(Qt::PointingHandCursor);
    acceptLabel_->installEventFilter(this);
    acceptLabel_->setStyleSheet(QStringLiteral("QLabel { color: #212121; font-weight: bold; }"
                                               "QLabel:disabled { color: rgba(33, 33, 33, 90); }"));

    auto* row = new QHBoxLayout;
    row->addWidget(saveButton_);
    row->addStretch(1);
    row->addWidget(acceptBox_);
    row->addWidget(acceptLabel_);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 12, 24, 8);
    column->setSpacing(10);
    column->addWidget(ScreenText::title(QStringLiteral("Instalação do certificado digital Talvor Varentis")));
    column->addWidget(ScreenText::body(QStringLiteral("Por favor, leia o termo e marque que está de acordo para continuar")));
    column->addWidget(document_, 1);
    column->addLayout(row);

    // Set before the fetch starts, so onFirstFrame can tell whether the answer has already
    // arrived.
    loading_ = true;
    const QString id = order_.data ? order_.data->id.value_or(QString()) : QString();
    // The screen goes in as a QPointer because the widget may be destroyed while the request is
    // pending.
    fetchTerms(this, id);
}

QWidget* TutWidget::firstInput() const
{
    return document_;
}

bool TutWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == acceptLabel_ && event->type() == QEvent::MouseButtonRelease) {
        const auto* release = static_cast<QMouseEvent*>(event);
        // Only a left-button release inside the label while the box is enabled counts; click
        // toggles the box and emits toggled, which reaches onAcceptToggled.
        if (release->button() == Qt::LeftButton && acceptLabel_->rect().contains(release->position().toPoint())
            && acceptBox_->isEnabled()) {
            acceptBox_->click();
            return true;
        }
    }
    return CallbackState::eventFilter(watched, event);
}

void TutWidget::onFirstFrame()
{
    // A fetch that already ended must not leave the overlay on.
    if (loading_)
        pageNotifier().setShowProgressIndicator(true, QStringLiteral("Carregando o termo de uso"));
    pageNotifier().setShowLogoIcon(false);
    // The next button starts in whatever state the acceptance has already set.
    pageNotifier().setFooterElements(true, nextEnabled_);
}

QCoro::Task<void> TutWidget::fetchTerms(QPointer<TutWidget> self, QString id)
{
    std::optional<TutResponse> answer;
    QString errorText;
    std::optional<QString> requestFailure;
    try {
        answer = co_await IssueService::instance().getTut(id);
    } catch (const std::exception& error) {
        errorText = QString::fromUtf8(error.what());
        requestFailure = requestFailureMessage(error);
    } catch (...) {
        errorText = QStringLiteral("unknown error");
    }

    // A successful answer is used only while the screen exists; a missing tutContent becomes an
    // empty document.
    if (answer) {
        if (!self)
            co_return;
        self->finishLoading();
        self->setTutText(answer->data ? answer->data->tutContent.value_or(QString()) : QString());
        co_return;
    }

    const QString failure = QStringLiteral("Erro ao realizar a consulta do Tut: ") + errorText;
    // The snack prefers the request-failure message over the Tut query text and is shown only on a
    // mounted page, while the log always gets the full text.
    if (self && self->isMounted())
        self->showSnack(SnackUtils::createSnack(requestFailure.value_or(failure)));
    LogUtils::instance().log(failure);
    qDebug().noquote() << errorText << QStringLiteral("at") << QLatin1String(Q_FUNC_INFO);
    if (self)
        self->finishLoading();
}

void TutWidget::finishLoading()
{
    loading_ = false;
    pageNotifier().setShowProgressIndicator(false, QString());
}

void TutWidget::setTutText(const QString& text)
{
    // The raw, still encoded text is kept for onNextClick and for the empty check in
    // onAcceptToggled; html_ is what saveCopy writes.
    tutText_ = text;
    // Terms that cannot be decoded show as an empty document, which cannot be
    // scrolled and so cannot be accepted.
    html_ = decodeTerms(tutText_).value_or(QString());
    document_->setHtml(html_);
}

void TutWidget::onScrolled(int offset)
{
    const QScrollBar* bar = document_->verticalScrollBar();
    // With the scroll bar's usual minimum of 0, the offset == 0 test leaves the maximum as the
    // edge that unlocks acceptance, and scrolledToEnd_ makes the unlock happen once.
    const bool atEdge = offset == bar->minimum() || offset == bar->maximum();
    if (!atEdge || offset == 0 || scrolledToEnd_)
        return;
    LogUtils::instance().log(QStringLiteral("scrollReached the end"));
    scrolledToEnd_ = true;
    acceptBox_->setEnabled(true);
    acceptLabel_->setEnabled(true);
}

void TutWidget::onAcceptToggled(bool value)
{
    accepted_ = value;
    // Next stays disabled for terms that came back empty, even when the box is ticked.
    nextEnabled_ = value && !tutText_.isEmpty();
    pageNotifier().setFooterElements(true, nextEnabled_);
}

QColor TutWidget::colorRadio(ControlStates states) const
{
    // Any of pressed, hovered or focused gives the highlight colour; otherwise the full blue after
    // scrolling, and the same blue with a low alpha before.
    if (states & (ControlState::Pressed | ControlState::Hovered | ControlState::Focused))
        return QColor::fromRgba(0xFFC41D73);
    return scrolledToEnd_ ? accentBlue : QColor::fromRgba(0x551D4F91);
}

void TutWidget::saveCopy()
{
    const QString copyNotSaved = QStringLiteral("Não foi possível salvar a cópia do termo");
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    const QString workingDirectory = QDir::currentPath();
    const QString protocolNumber = order_.data ? order_.data->protocolNumber.value_or(QString()) : QString();
    // The protocol number comes from the backend and names the proposed file.
    if (!StringUtils::isFileNamePart(protocolNumber)) {
        LogUtils::instance().log(StringUtils::fileNamePartRefused(protocolNumber));
        showSnack(SnackUtils::createSnack(copyNotSaved));
        return;
    }
    const QString fileName = QStringLiteral("tut_") + protocolNumber + QStringLiteral(".html");
    // With no Downloads location, the dialog proposes the bare file name.
    const QString proposed = downloads.isEmpty() ? fileName : QDir(downloads).filePath(fileName);

    // The modal dialog runs its own event loop, during which the screen may be destroyed; self
    // tells afterwards.
    QPointer<TutWidget> self(this);
    const QString chosen = QFileDialog::getSaveFileName(this, QStringLiteral("Salvar como"), proposed);
    // The platform's dialog may move the working directory, under which the
    // native library is looked for.
    QDir::setCurrent(workingDirectory);
    LogUtils::instance().log(QStringLiteral("outputPath: ") + chosen + QStringLiteral(" , executable path: ")
                             + QDir::currentPath());
    // An empty result means the dialog was cancelled.
    if (chosen.isEmpty() || !self)
        return;

    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves any existing file as it was.
    QSaveFile file(chosen);
    if (!file.open(QIODevice::WriteOnly) || file.write(html_.toUtf8()) < 0 || !file.commit()) {
        LogUtils::instance().log(QStringLiteral("Falha ao salvar a cópia do termo em ") + chosen + QStringLiteral(": ")
                                 + file.errorString());
        if (isMounted())
            showSnack(SnackUtils::createSnack(copyNotSaved));
        return;
    }
    if (!isMounted())
        return;
    SnackBar* snack = SnackUtils::createSnack(QStringLiteral("Arquivo salvo em: ") + chosen);
    // The action copies the saved path to the clipboard; chosen is captured by value.
    snack->setAction(QStringLiteral("Copiar"), [chosen] { QGuiApplication::clipboard()->setText(chosen); });
    showSnack(snack);
}

void TutWidget::onNextClick()
{
    const ScreenKey key = ScreenKey::create();
    // The callback runs after the confirmation page closes and calls setValues on the notifier
    // again for this screen, with the logo icon hidden.
    pushPage(new DefaultPage(new ConfirmPasswordScreen(key, tutText_, order_), key), [this] {
        pageNotifier().setValues(true, true, {.enableFinish = std::nullopt, .showLogoIcon = false});
    });
}

void TutWidget::onPrevClick()
{
    closePage();
}
