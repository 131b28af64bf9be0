#pragma once

#include <QFont>
#include <QLabel>
#include <QMargins>

#include <array>

// A word-wrapped label that remembers its height at the last few widths it
// was asked about. Layouts settle by asking the same widths again and again,
// and QLabel answers each time by laying the whole text out anew, shaping
// included: on a screen of a few paragraphs that is most of the time spent
// before the window can be shown. Plain text unless told otherwise.
class WrappedLabel : public QLabel {
    Q_OBJECT
public:
    explicit WrappedLabel(const QString& text = QString(), QWidget* parent = nullptr);

    int heightForWidth(int width) const override;

private:
    // What QLabel's answer depends on; a change to any of it forgets the heights.
    struct Basis {
        QString text;
        QFont font;
        QMargins contents;
        int margin = 0;
        int indent = 0;
        Qt::Alignment alignment;
        Qt::TextFormat format = Qt::AutoText;
        bool wordWrap = false;
        bool operator==(const Basis&) const = default;
    };
    Basis basis() const;

    struct Known {
        int width = -1;
        int height = 0;
    };
    mutable Basis basis_;
    mutable std::array<Known, 4> known_{};
    mutable size_t next_ = 0;
};
