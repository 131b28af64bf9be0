#pragma once

#include <QColor>
#include <QPaintEvent>

#include <utility>

class QWidget;

// The ring a button draws inside its own box while it has the keyboard focus:
// white inside a filled button, blue on a light one; either way at least 3:1
// against the colours on both sides of it.
namespace FocusRing {

enum class On { Light, Filled };

void paint(QWidget& button, On background);

} // namespace FocusRing

// A Qt button that draws the focus ring over its usual look.
template<typename Button>
class FocusRinged : public Button {
public:
    template<typename... Args>
    explicit FocusRinged(FocusRing::On background, Args&&... args)
        : Button(std::forward<Args>(args)...)
        , background_(background)
    {
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        Button::paintEvent(event);
        if (this->hasFocus())
            FocusRing::paint(*this, background_);
    }

private:
    FocusRing::On background_;
};
