/*
 * Keeps the window's page stack and shared notifier, sizes the window to its screen, and runs
 * queued work once the first frame is shown. push and close keep entries_ and the QStackedWidget
 * in step, saving the focus of the page that goes under and restoring it when the page above
 * closes. fitToScreen arms refitting, which the available-area signal, screen changes and
 * frame-margin changes then trigger. A window event filter catches the first exposure and, one
 * event-loop turn later, flushes the afterFirstFrame queue.
 */
#include "pages/PageNavigator.h"

#include "extensions/WidgetAncestor.h"
#include "notifiers/MainPageNotifier.h"
#include "pages/DefaultPage.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QTimer>
#include <QWindow>

PageNavigator::PageNavigator(QWidget* parent)
    : QStackedWidget(parent)
{
}

PageNavigator::~PageNavigator()
{
    // Pages go before the notifier they listen to.
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
        delete it->page;
    entries_.clear();
}

PageNavigator* PageNavigator::of(const QWidget* widget)
{
    return findAncestor<PageNavigator>(widget);
}

MainPageNotifier& PageNavigator::notifier()
{
    if (!notifier_)
        notifier_ = new MainPageNotifier(this);
    return *notifier_;
}

void PageNavigator::push(DefaultPage* page, std::function<void()> onClosed)
{
    // Saved before the new page becomes current and can take the focus.
    if (DefaultPage* below = topPage())
        below->rememberFocus();
    entries_.push_back({page, std::move(onClosed)});
    addWidget(page);
    setCurrentWidget(page);
    page->mount(notifier());
}

void PageNavigator::close(DefaultPage* page)
{
    // The root page is never closed, nor any page that is not on top.
    if (entries_.size() < 2 || entries_.back().page != page)
        return;
    Entry entry = std::move(entries_.back());
    entries_.pop_back();
    entry.page->unmount();
    // The page below becomes current before the closed one leaves the stack, so the stack does not
    // switch to another widget in between.
    setCurrentWidget(entries_.back().page);
    removeWidget(entry.page);
    // The click that closes the page may still be running inside it.
    entry.page->deleteLater();
    if (entry.onClosed)
        entry.onClosed();
    entries_.back().page->restoreFocus();
}

DefaultPage* PageNavigator::topPage() const
{
    return entries_.empty() ? nullptr : entries_.back().page;
}

QSize PageNavigator::sizeFor(const QSize& available, const QMargins& windowFrame)
{
    // Available 1024 x 600 with frame margins 1, 30, 1, 1 shrinks to 1022 x 569 and is bounded to
    // 1022 x 562; a large screen gives 1150 x 562. The 1 x 1 floor keeps a frame larger than the
    // screen from giving an empty or negative size.
    return DefaultPage::fullSize.boundedTo(available.shrunkBy(windowFrame).expandedTo(QSize(1, 1)));
}

void PageNavigator::fitToScreen()
{
    // Set before the screen check, so a later refit retries when no screen was known yet.
    fitting_ = true;
    QScreen* screen = this->screen();
    if (!screen)
        return;
    watchScreen(screen);
    const QWindow* window = windowHandle();
    const QMargins frame = window ? window->frameMargins() : QMargins();
    fittedFrame_ = frame;
    const QRect available = screen->availableGeometry();
    const QSize size = sizeFor(available.size(), frame);
    // Skipped when the size already matches and is already fixed, so refits do not resize
    // needlessly.
    if (size != this->size() || minimumSize() != maximumSize())
        setFixedSize(size);
    if (size == DefaultPage::fullSize)
        return; // placed by the window manager, as any window
    // Frame and all inside the available area, centred where there is room.
    const QSize outer = size.grownBy(frame);
    // Outer 1024 x 593 in an area of 1024 x 600 at 0, 0 gives origin 0, 3; when outer is larger
    // than the area the halves go negative and the clamps below pin the frame to the area's
    // top-left.
    QPoint origin = available.topLeft() + QPoint((available.width() - outer.width()) / 2,
                                                 (available.height() - outer.height()) / 2);
    origin.setX(qMax(origin.x(), available.left()));
    origin.setY(qMax(origin.y(), available.top()));
    if (frameGeometry().topLeft() != origin)
        move(origin);
}

void PageNavigator::refit()
{
    if (fitting_)
        fitToScreen();
}

void PageNavigator::watchScreen(QScreen* screen)
{
    if (screen == watchedScreen_)
        return;
    // Only one screen's signal is connected at a time.
    disconnect(screenConnection_);
    watchedScreen_ = screen;
    screenConnection_ = connect(screen, &QScreen::availableGeometryChanged, this, &PageNavigator::refit);
}

void PageNavigator::afterFirstFrame(std::function<void()> work)
{
    if (firstFrameDrawn_)
        work();
    else
        afterFirstFrame_.push_back(std::move(work));
}

bool PageNavigator::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::Show:
        if (QWindow* window = windowHandle()) {
            // Removed first so a window shown again is not filtered twice.
            window->removeEventFilter(this);
            window->installEventFilter(this);
            connect(window, &QWindow::screenChanged, this, &PageNavigator::refit, Qt::UniqueConnection);
        }
        break;
    case QEvent::Move:
    case QEvent::Resize:
        // The window manager tells the frame's size only once it has framed the window.
        if (fitting_ && windowHandle() && windowHandle()->frameMargins() != fittedFrame_)
            QTimer::singleShot(0, this, &PageNavigator::refit);
        break;
    default:
        break;
    }
    return QStackedWidget::event(event);
}

void PageNavigator::keyPressEvent(QKeyEvent* event)
{
    // Reached only when no widget of the page has the focus.
    if (DefaultPage* page = topPage(); page && page->pressForEnter(*event))
        event->accept();
    else
        QStackedWidget::keyPressEvent(event);
}

bool PageNavigator::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == windowHandle() && event->type() == QEvent::Expose && !firstFrameDrawn_
        && windowHandle()->isExposed()) {
        // The frame is drawn while this event is handled; the work waits for it.
        QTimer::singleShot(0, this, &PageNavigator::frameDrawn);
    }
    return QStackedWidget::eventFilter(watched, event);
}

void PageNavigator::frameDrawn()
{
    // Several exposures may queue this call before the flag is set.
    if (firstFrameDrawn_)
        return;
    firstFrameDrawn_ = true;
    // The frame goes to the display now, not after the work below.
    QGuiApplication::sync();
    std::vector<std::function<void()>> work;
    // Swapped out before running, so the queue is empty afterwards; work added by a callback runs
    // at once, as the flag is already set.
    work.swap(afterFirstFrame_);
    for (auto& each : work)
        each();
}
