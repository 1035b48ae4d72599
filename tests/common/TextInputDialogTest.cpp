// The one-line text dialog: its whole title and a long entry fit, OK hands back the entry and
// Cancel leaves the text as it was.
#include "common/TextInputDialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

TEST(TextInputDialog, TitleAndALongEntryFit)
{
    const QString title = QStringLiteral("Find Hex Sequence");
    common::TextInputDialog dialog(nullptr, title, QStringLiteral("Enter sequence to find:"), QStringLiteral("0D 0A"));
    dialog.show();
    // Both bounds are worked out from the font in use, so they hold at any font size: 100 pixels
    // beyond the title's text, and 40 average characters for the entry.
    EXPECT_GE(dialog.width(), dialog.fontMetrics().horizontalAdvance(title) + 100);
    EXPECT_GE(dialog.edit()->width(), dialog.edit()->fontMetrics().averageCharWidth() * 40);
    EXPECT_EQ(dialog.edit()->selectedText(), QStringLiteral("0D 0A")); // typing replaces it
}

struct AnswerRow {
    const char* name;
    // The button the test clicks; the next two fields are what ask() must return and what the
    // caller's string, "old" at the start, must hold afterwards.
    QDialogButtonBox::StandardButton press;
    bool accepted;
    const char* textAfter;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of its raw
// bytes.
void PrintTo(const AnswerRow& row, std::ostream* os)
{
    *os << row.name;
}

class TextInputAnswer : public ::testing::TestWithParam<AnswerRow> { };

TEST_P(TextInputAnswer, OkTakesTheEntryCancelKeepsTheText)
{
    const AnswerRow& row = GetParam();
    QString text = QStringLiteral("old");
    bool shown = false;
    // Queued before ask(), because ask() does not return until the dialog is answered; the zero
    // timer fires inside the dialog's own event loop.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<common::TextInputDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        shown = true;
        QTest::keyClicks(dialog->edit(), QStringLiteral("41 42"));
        dialog->findChild<QDialogButtonBox*>()->button(row.press)->click();
    });
    EXPECT_EQ(common::TextInputDialog::ask(nullptr, QStringLiteral("T"), QStringLiteral("L"), text), row.accepted);
    // Proves the lambda reached a real dialog, so the result did not come from somewhere else.
    EXPECT_TRUE(shown);
    EXPECT_EQ(text, QString::fromLatin1(row.textAfter));
}

INSTANTIATE_TEST_SUITE_P(Rows, TextInputAnswer,
    ::testing::Values(AnswerRow { "Ok", QDialogButtonBox::Ok, true, "41 42" },
        AnswerRow { "Cancel", QDialogButtonBox::Cancel, false, "old" }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
