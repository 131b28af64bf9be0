#pragma once

#include "states/PageFrame.h"
#include "states/ScreenKey.h"

#include <QPointer>
#include <QSize>

class QKeyEvent;
class QScrollArea;
class QToolButton;

class AssetImage;
class CallbackState;
class FooterWidget;
class MainPageNotifier;
class ProgressWidget;
class SettingsDialog;
class SnackBar;

// The frame around every flow screen: banner, header with logo and settings
// button, the screen, the footer, and the progress overlay over all of them.
// Laid out for 1150 x 562; in a smaller window the banner narrows first and
// the screen scrolls, while header and footer stay in view.
class DefaultPage : public PageFrame {
    Q_OBJECT
public:
    static constexpr int bannerWidth = 250;
    static constexpr int contentWidth = 900;
    static constexpr int pageHeight = 562;
    // The size the page is laid out for: banner and column side by side.
    static constexpr QSize fullSize{bannerWidth + contentWidth, pageHeight};

    // Takes ownership of the screen, which was built with the same key.
    DefaultPage(CallbackState* screen, const ScreenKey& screenKey, QWidget* parent = nullptr);
    ~DefaultPage() override;

    // The page that contains the widget, or nullptr.
    static DefaultPage* of(const QWidget* widget);

    CallbackState* screen() const { return screen_; }
    const ScreenKey& screenKey() const { return screenKey_; }
    bool isMounted() const override { return mounted_; }
    MainPageNotifier* sharedState() const override;
    void pushAbove(PageFrame* page, std::function<void()> onClosed) override;
    void closePage() override;
    void showSnack(SnackBar* snack) override;
    QScrollArea* screenArea() const { return screenArea_; }

    void openSettings();

    // On the screen's first input, or on the footer's main button when the
    // screen has none.
    void focusFirstInput() override;

    // Enter: presses the button that has the focus, else the footer's main
    // button when it is enabled. Returns whether a button was pressed.
    bool pressForEnter(const QKeyEvent& event);

    QSize sizeHint() const override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    friend class PageNavigator;
    void mount(MainPageNotifier& notifier);
    void unmount();
    // The focus when a page goes above this one or the settings open, given
    // back when they close.
    void rememberFocus();
    void restoreFocus();
    void applyNotifier();
    void prefetchToken();
    void placeOverlays();

    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    CallbackState* screen_;
    ScreenKey screenKey_;
    bool mounted_ = false;
    QPointer<MainPageNotifier> notifier_;
    AssetImage* banner_ = nullptr;
    QWidget* column_ = nullptr;
    QScrollArea* screenArea_ = nullptr;
    AssetImage* logo_ = nullptr;
    QToolButton* settingsButton_ = nullptr;
    FooterWidget* footer_ = nullptr;
    ProgressWidget* overlay_ = nullptr;
    QPointer<SnackBar> snack_;
    QPointer<SettingsDialog> settings_;
    QPointer<QWidget> focusBefore_;
};
