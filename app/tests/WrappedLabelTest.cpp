/*
 * Checks that a WrappedLabel's heightForWidth answers match those of a word-wrapped QLabel after
 * each of a series of text, font, style sheet and margin changes. The heights helper samples both
 * labels at the same list of widths. The test applies every change to both labels, polishes both,
 * and then compares the two lists of samples.
 */
#include "widgets/WrappedLabel.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

// Returns one height per width, in the given order, with repeated widths asked again rather than
// merged.
std::vector<int> heights(const QLabel& label, const std::vector<int>& widths)
{
    std::vector<int> result;
    for (int width : widths)
        result.push_back(label.heightForWidth(width));
    return result;
}

} // namespace

// The heights a wrapped label remembers are never those of what it showed
// before: after each change it answers as a plain word-wrapped QLabel does.
TEST(WrappedLabelTest, AnswersAsAPlainLabelAfterEachChange)
{
    struct Change {
        const char* what;
        std::function<void(QLabel&)> apply;
    };
    const Change changes[] = {
        {"text", [](QLabel& l) { l.setText(QStringLiteral("Agora que você já validou seus documentos com nosso atendimento, "
                                                            "falta pouco para instalar o seu certificado digital.")); }},
        {"shorter text", [](QLabel& l) { l.setText(QStringLiteral("Falta pouco.")); }},
        {"longer text", [](QLabel& l) { l.setText(QStringLiteral("Por favor, preencha os campos abaixo com o protocolo "
                                                                   "do pedido e a senha cadastrada no atendimento.")); }},
        {"font", [](QLabel& l) { QFont font = l.font(); font.setPixelSize(26); l.setFont(font); }},
        {"style sheet", [](QLabel& l) { l.setStyleSheet(QStringLiteral("font-size: 11px;")); }},
        {"margin", [](QLabel& l) { l.setMargin(14); }},
        {"indent", [](QLabel& l) { l.setIndent(90); l.setAlignment(Qt::AlignLeft | Qt::AlignTop); }},
        {"contents margins", [](QLabel& l) { l.setContentsMargins(40, 3, 60, 9); }},
    };
    // 160 appears twice, after the larger widths, so a height remembered from the first 160 query
    // is asked for once more.
    const std::vector<int> widths = {90, 160, 300, 700, 160};

    WrappedLabel wrapped;
    QLabel plain;
    plain.setWordWrap(true);
    std::vector<int> before = heights(plain, widths);
    // The changes build on one another, so each one starts from the state the previous ones left
    // on both labels; before holds the plain label's heights from the previous step.
    for (const Change& change : changes) {
        change.apply(wrapped);
        change.apply(plain);
        // ensurePolished lets the style sheet change take effect before any height is read.
        wrapped.ensurePolished();
        plain.ensurePolished();
        const std::vector<int> expected = heights(plain, widths);
        // Each change moves some height, or the case would show nothing.
        EXPECT_NE(expected, before) << change.what;
        EXPECT_EQ(heights(wrapped, widths), expected) << change.what;
        before = expected;
    }
}
