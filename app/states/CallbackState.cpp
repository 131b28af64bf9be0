/*
 * Links each flow screen to the page it is shown in. A screen registers itself in its key's slot,
 * which is how the footer finds it. Each page operation looks up the enclosing PageFrame at the
 * moment it is called. A screen that is not yet, or no longer, in a page therefore drops the
 * request instead of failing.
 */
#include "states/CallbackState.h"

#include "notifiers/MainPageNotifier.h"
#include "states/PageFrame.h"
#include "widgets/SnackUtils.h"

#include <QTimer>

CallbackState::CallbackState(const ScreenKey& key, QWidget* parent)
    : QWidget(parent)
    , key_(key)
{
    // The screen built last under a key replaces any earlier one in the slot.
    if (key_.slot_)
        key_.slot_->state = this;
}

CallbackState::~CallbackState()
{
    // Cleared only while the slot still points here, so a newer screen built with the same key
    // keeps its registration.
    if (key_.slot_ && key_.slot_->state == this)
        key_.slot_->state = nullptr;
}

MainPageNotifier& CallbackState::pageNotifier()
{
    // Held as a QPointer, so if the window's state is destroyed the next call looks it up again.
    if (!notifier_) {
        if (auto* page = PageFrame::of(this))
            notifier_ = page->sharedState();
    }
    if (notifier_)
        return *notifier_;
    // Not inside a window (yet): changes go to a private state nobody shows.
    if (!detachedNotifier_)
        detachedNotifier_ = new MainPageNotifier(this);
    return *detachedNotifier_;
}

bool CallbackState::isMounted() const
{
    const PageFrame* page = PageFrame::of(this);
    return page && page->isMounted();
}

void CallbackState::pushPage(PageFrame* page, std::function<void()> onClosed)
{
    PageFrame* own = PageFrame::of(this);
    // With no page to push above, the page is deleted here rather than leaked.
    if (!own) {
        delete page;
        return;
    }
    QPointer<CallbackState> self(this);
    own->pushAbove(page, [self, onClosed = std::move(onClosed)] {
        if (self && onClosed)
            onClosed();
    });
}

void CallbackState::closePage()
{
    if (PageFrame* page = PageFrame::of(this))
        page->closePage();
}

void CallbackState::showSnack(SnackBar* snack)
{
    PageFrame* page = PageFrame::of(this);
    // A page that is off the stack would show the snack bar nowhere, so the snack bar is freed
    // instead.
    if (page && page->isMounted())
        page->showSnack(snack);
    else
        delete snack;
}

void CallbackState::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Later shows, such as returning from a page above, neither call onFirstFrame again nor move
    // the focus.
    if (firstFrameScheduled_)
        return;
    firstFrameScheduled_ = true;
    // Queued, so that it runs after the frame that shows the screen.
    QTimer::singleShot(0, this, [this] {
        onFirstFrame();
        if (PageFrame* page = PageFrame::of(this))
            page->focusFirstInput();
    });
}
