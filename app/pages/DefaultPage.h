#pragma once

#include "states/PageFrame.h"
#include "states/ScreenKey.h"

#include <QPointer>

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
class DefaultPage : public PageFrame {
    Q_OBJECT
public:
    static constexpr int bannerWidth = 250;
    static constexpr int contentWidth = 900;
    static constexpr int pageHeight = 562;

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

    void openSettings();

private:
    friend class PageNavigator;
    void mount(MainPageNotifier& notifier);
    void unmount();
    void applyNotifier();
    void prefetchToken();
    void placeOverlays();

    void resizeEvent(QResizeEvent* event) override;

    CallbackState* screen_;
    ScreenKey screenKey_;
    bool mounted_ = false;
    QPointer<MainPageNotifier> notifier_;
    QWidget* column_ = nullptr;
    AssetImage* logo_ = nullptr;
    QToolButton* settingsButton_ = nullptr;
    FooterWidget* footer_ = nullptr;
    ProgressWidget* overlay_ = nullptr;
    QPointer<SnackBar> snack_;
    QPointer<SettingsDialog> settings_;
};
