#pragma once

#include "notifiers/MainPageNotifier.h"
#include "states/ScreenKey.h"

#include <QWidget>

class QPushButton;

// The footer of a page: "Ajuda" at the left; "Voltar", the next button and
// "Fechar" at the right, each hidden, enabled or disabled after the shared state.
// The buttons reach the screen through the page's key.
class FooterWidget : public QWidget {
    Q_OBJECT
public:
    FooterWidget(MainPageNotifier& notifier, const ScreenKey& screenKey, QWidget* parent = nullptr);

    QPushButton* helpButton() const { return help_; }
    QPushButton* backButton() const { return back_; }
    QPushButton* nextButton() const { return next_; }
    QPushButton* finishButton() const { return finish_; }
    // The button that leads on: the next button while it is enabled, else
    // "Fechar" while it is; nullptr when neither is.
    QPushButton* mainButton() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuild();
    void callNext();
    void callPrev();

    MainPageNotifier& notifier_;
    ScreenKey screenKey_;
    TriState enableBack_;
    TriState enableNext_;
    TriState enableFinish_;
    QString nextLabel_;
    QIcon nextIcon_;
    QPushButton* help_;
    QPushButton* back_;
    QPushButton* next_;
    QPushButton* finish_;
};
