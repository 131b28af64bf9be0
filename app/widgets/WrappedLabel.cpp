#include "widgets/WrappedLabel.h"

WrappedLabel::WrappedLabel(const QString& text, QWidget* parent)
    : QLabel(text, parent)
{
    // Texts come from outside too (backend messages, paths, the library's
    // causes): what they hold is shown as typed, never as markup.
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
}

WrappedLabel::Basis WrappedLabel::basis() const
{
    return {text(), font(), contentsMargins(), margin(), indent(), alignment(), textFormat(), wordWrap()};
}

int WrappedLabel::heightForWidth(int width) const
{
    Basis now = basis();
    if (!(now == basis_)) {
        basis_ = std::move(now);
        known_.fill({});
    }
    for (const Known& known : known_) {
        if (known.width == width && width >= 0)
            return known.height;
    }
    const int height = QLabel::heightForWidth(width);
    known_[next_] = {width, height};
    next_ = (next_ + 1) % known_.size();
    return height;
}
