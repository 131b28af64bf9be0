#pragma once

#include "model/OrderInformation.h"
#include "states/CallbackState.h"

#include <QCoroTask>

class QCheckBox;
class QLabel;
class QPushButton;
class QTextBrowser;

// The terms of use of the order: fetched from the backend, shown as HTML, a copy
// can be saved, and the acceptance box opens only once the text was scrolled to
// its end. Accepting leads on to the reinstallation password.
class TutWidget : public CallbackState {
    Q_OBJECT
public:
    enum class ControlState { Pressed = 0x1, Hovered = 0x2, Focused = 0x4 };
    Q_DECLARE_FLAGS(ControlStates, ControlState)

    TutWidget(const ScreenKey& key, OrderInformation order, QWidget* parent = nullptr);

    void onNextClick() override;
    void onPrevClick() override;
    // The document: the arrow and page keys scroll it to its end.
    QWidget* firstInput() const override;

    // Fill colour of the acceptance box in the given pointer and focus states.
    QColor colorRadio(ControlStates states) const;

    // Asks where to save the terms as HTML and writes them there.
    void saveCopy();

    // The terms as the backend sent them: Base64 of the UTF-8 HTML.
    const QString& tutText() const { return tutText_; }
    bool accepted() const { return accepted_; }
    bool nextEnabled() const { return nextEnabled_; }
    bool scrolledToEnd() const { return scrolledToEnd_; }

    QTextBrowser* documentView() const { return document_; }
    QCheckBox* acceptBox() const { return acceptBox_; }
    QPushButton* saveButton() const { return saveButton_; }
    QLabel* acceptLabel() const { return acceptLabel_; }

protected:
    void onFirstFrame() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static QCoro::Task<void> fetchTerms(QPointer<TutWidget> self, QString id);

    void setTutText(const QString& text);
    void onScrolled(int offset);
    void onAcceptToggled(bool value);
    void finishLoading();

    OrderInformation order_;
    QString tutText_;
    QString html_;
    bool accepted_ = false;
    bool nextEnabled_ = false;
    bool scrolledToEnd_ = false;
    bool loading_ = false;

    QTextBrowser* document_;
    QCheckBox* acceptBox_;
    QLabel* acceptLabel_;
    QPushButton* saveButton_;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(TutWidget::ControlStates)
