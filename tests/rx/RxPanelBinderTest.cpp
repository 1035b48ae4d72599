// The receive panel binder on real offscreen widgets: what the widgets show after each block,
// scrolling, side columns, the log buttons and the receive box's context menu.
#include "rx/ui/RxPanelBinder.h"
#include "FakeClock.h"
#include "rx/ui/RxBoxView.h"
#include "rx/ui/RxFindDialog.h"
#include "rx/ui/SideColumnView.h"
#include "support/ScriptedDialogs.h"
#include "support/Wait.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <deque>
#include <random>

using namespace std::string_literals;

namespace {

using testsupport::ScriptedDialogs;

// The object name is what ties a widget to its role: the lookup in SetUp() gets nothing but the
// root, and many of the widgets share a type.
template <typename T> T* make(QWidget* parent, QLayout* layout, const char* name)
{
    auto* w = new T(parent);
    w->setObjectName(QLatin1String(name));
    layout->addWidget(w);
    return w;
}

// A stand-in for the main window's receive area with the widgets named as the window names them.
class Panel : public ::testing::Test {
protected:
    QWidget root;
    // Declared before path, which is constructed from it; members are built in the order of their
    // declaration.
    rxtest::FakeClock clock;
    rx::TReceivePath path { clock };
    ScriptedDialogs dialogs;
    rx::TRxBoxView* RxMemo;
    QWidget *Memo1, *Memo2, *Memo3;
    QCheckBox *CBoxDec, *CBoxHex, *CBoxBin, *TCBox, *CRLFCBox, *DCBox, *streamlogCB, *autoscrollCB;
    QSpinBox *RxClearChr, *ChCount0;
    QRadioButton *RxMemoHex, *RxMemoStr;
    QPushButton *ClrRxMemo, *StartLog, *StopLog, *Copy2Log;
    QLineEdit* LogNote;
    QToolButton* RxOptionsBtn;
    QWidget* GroupBox4;
    // Made at the end of SetUp(), once the widgets exist. One test deletes it and builds another
    // on the same path, so the received data must not depend on the binder's life.
    rx::TRxPanelBinder* binder = nullptr;

    // Creates and names the widgets, collects them by name, swaps the side editors if the fixture
    // asks for it and builds the binder from the result. The swap has to come before the binder,
    // which is handed the widget set as it stands at that moment.
    void SetUp() override
    {
        auto* l = new QVBoxLayout(&root);
        RxMemo = make<rx::TRxBoxView>(&root, l, "RxMemo");
        Memo1 = make<QPlainTextEdit>(&root, l, "Memo1");
        Memo2 = make<QPlainTextEdit>(&root, l, "Memo2");
        Memo3 = make<QPlainTextEdit>(&root, l, "Memo3");
        CBoxDec = make<QCheckBox>(&root, l, "CBoxDec");
        CBoxHex = make<QCheckBox>(&root, l, "CBoxHex");
        CBoxBin = make<QCheckBox>(&root, l, "CBoxBin");
        TCBox = make<QCheckBox>(&root, l, "TCBox");
        CRLFCBox = make<QCheckBox>(&root, l, "CRLFCBox");
        DCBox = make<QCheckBox>(&root, l, "DCBox");
        streamlogCB = make<QCheckBox>(&root, l, "streamlogCB");
        autoscrollCB = make<QCheckBox>(&root, l, "autoscrollCB");
        // Following the end is the starting state here, so a test that wants the view to stay put
        // has to switch it off.
        autoscrollCB->setChecked(true);
        RxClearChr = make<QSpinBox>(&root, l, "RxClearChr");
        // The range is set before the value because a new spin box runs from 0 to 99 and would
        // turn -1 into 0. As -1 equals no byte value, it matches nothing that can arrive.
        RxClearChr->setRange(-1, 255);
        RxClearChr->setValue(-1);
        ChCount0 = make<QSpinBox>(&root, l, "ChCount0");
        ChCount0->setRange(0, 255);
        // 13 is CR, so in text mode a CR ends the line: "kept\rhalf" gives the finished line
        // "kept" and the open line "half".
        ChCount0->setValue(13);
        RxMemoHex = make<QRadioButton>(&root, l, "RxMemoHex");
        RxMemoStr = make<QRadioButton>(&root, l, "RxMemoStr");
        RxMemoStr->setChecked(true);
        ClrRxMemo = make<QPushButton>(&root, l, "ClrRxMemo");
        StartLog = make<QPushButton>(&root, l, "StartLog");
        StopLog = make<QPushButton>(&root, l, "StopLog");
        GroupBox4 = make<QWidget>(&root, l, "GroupBox4");
        LogNote = make<QLineEdit>(GroupBox4, l, "LogNote");
        Copy2Log = make<QPushButton>(GroupBox4, l, "Copy2Log");
        RxOptionsBtn = make<QToolButton>(&root, l, "RxOptionsBtn");
        root.resize(400, 900);
        rx::TRxWidgets widgets = rx::TRxWidgets::findIn(&root);
        if (sideViews()) {
            widgets.replaceSideEditors();
            // The pointers taken from make() still mean the replaced editors; without this the
            // tests would read widgets the binder does not fill.
            Memo1 = widgets.Memo1;
            Memo2 = widgets.Memo2;
            Memo3 = widgets.Memo3;
        }
        binder = new rx::TRxPanelBinder(widgets, path, dialogs, &root);
        root.show();
        // Caret rectangles, scroll ranges and paint events mean something once the window is laid
        // out and exposed, so the tests start from there.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
    }

    // SetUp() asks this after the fixture is fully constructed, so the override of a derived
    // fixture is the one that runs. A call from the constructor would reach this version instead.
    virtual bool sideViews() const { return false; }

    // The lines a side column shows, joined by "\n", whichever widget shows them.
    static QString shown(QWidget* column)
    {
        // The cast gives null for a plain text editor. The static_cast further down relies on a
        // column being one of these two types and does not check it.
        if (auto* view = qobject_cast<rx::TSideColumnView*>(column))
            return view->text();
        return static_cast<QPlainTextEdit*>(column)->toPlainText();
    }
    static int shownLines(QWidget* column)
    {
        if (auto* view = qobject_cast<rx::TSideColumnView*>(column))
            return int(view->lineCount());
        // A text document has one block even when it is empty, so a cleared editor counts as 1
        // here, not 0.
        return static_cast<QPlainTextEdit*>(column)->document()->blockCount();
    }
    static QString shownLine(QWidget* column, int i)
    {
        if (auto* view = qobject_cast<rx::TSideColumnView*>(column))
            return view->lineText(std::size_t(i));
        return static_cast<QPlainTextEdit*>(column)->document()->findBlockByNumber(i).text();
    }

    // The caret's line is inside the box's visible area.
    bool caretInView() const { return RxMemo->viewport()->rect().contains(RxMemo->cursorRect()); }

    // A block as the port hands it over, shown at once (the views otherwise wait for the next
    // frame when blocks come close together).
    void feed(const std::string& block)
    {
        binder->SerialDriverReceiveData(block.data(), int(block.size()));
        binder->refresh();
    }

    // Every row the box view paints, against the model's lines decoded on their own and cut at
    // the view's width; and the text positions the view counts against that text.
    ::testing::AssertionResult viewShowsModel() const
    {
        // The cast is needed because display() is not const while this check is; the model is read
        // and not changed.
        const rx::TRxDisplayModel& m = const_cast<rx::TReceivePath&>(path).display();
        const int cols = RxMemo->columns();
        QStringList expected;
        qsizetype length = 0;
        for (std::size_t i = 0; i < m.lineCount(); ++i) {
            // The last argument is true for the last line. That line is still open, so a character
            // cut off at its end may yet be completed by the next block and is not shown as a
            // stray byte.
            const QString line = rx::displayText(m.line(i), RxMemo->encoding(), i + 1 == m.lineCount());
            // Adds one for the line end before each line but the first: "OK" and "x" give 2 + 1 +
            // 1 = 4.
            length += line.size() + (i ? 1 : 0);
            QString row;
            int glyphs = 0;
            for (qsizetype k = 0; k < line.size(); ++k) {
                // The row is cut when a further character arrives, not when the row becomes full.
                // With 10 columns a line of 10 characters stays one row and a line of 11 makes
                // two, so no empty row follows a full one.
                if (glyphs == cols) {
                    expected << row;
                    row.clear();
                    glyphs = 0;
                }
                row += line[k];
                // A character outside the 16-bit range is two QChars but takes one column.
                // Counting both would cut the row too early and could part the pair.
                if (line[k].isHighSurrogate() && k + 1 < line.size() && line[k + 1].isLowSurrogate())
                    row += line[++k]; // one character in two units
                ++glyphs;
            }
            // Outside the inner loop on purpose: it adds the unfinished last row, and for an empty
            // line the one empty row that line takes up.
            expected << row;
        }
        QStringList got;
        for (int r = 0; r < RxMemo->rowCount(); ++r)
            got << RxMemo->rowText(r);
        // Looks for the first row that differs, for the message. When one list is merely longer,
        // the index ends at the size of the shorter one, so both accesses below check it again.
        if (got != expected) {
            qsizetype at = 0;
            while (at < got.size() && at < expected.size() && got[at] == expected[at])
                ++at;
            return ::testing::AssertionFailure()
                << got.size() << " rows, expected " << expected.size() << "; first difference at row " << at
                << ": \"" << (at < got.size() ? got[at] : QString()).toStdString() << "\" vs \""
                << (at < expected.size() ? expected[at] : QString()).toStdString() << "\"";
        }
        // Compared apart from the rows because the rows hold no line ends, so a wrong count of
        // text positions would not show in them.
        if (RxMemo->textLength() != length)
            return ::testing::AssertionFailure()
                << "text length " << RxMemo->textLength() << ", expected " << length;
        return ::testing::AssertionSuccess();
    }
    // Builds the expected column straight from the bytes the model keeps, one formatted value to a
    // line, in the form shown() returns.
    static QString columnText(const rx::TSideColumn& c, std::string (*format)(unsigned char))
    {
        QStringList lines;
        for (std::size_t i = 0; i < c.size(); ++i)
            lines << QString::fromStdString(format(c.at(i)));
        return lines.join('\n');
    }
};

// The side column tests run with plain text editors and with side column views.
class PanelColumns : public Panel, public ::testing::WithParamInterface<bool> {
protected:
    bool sideViews() const override { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Widgets, PanelColumns, ::testing::Values(false, true),
    [](const auto& info) { return info.param ? "SideColumnViews" : "TextEditors"; });

// Memo1 shows the decimal, Memo2 the hexadecimal and Memo3 the binary value of the same bytes.
// They list the CR and take E9 at face value, while the box needs to know what follows it.
TEST_P(PanelColumns, BoxAndColumnsShowTheBlocks)
{
    CBoxDec->setChecked(true);
    CBoxHex->setChecked(true);
    CBoxBin->setChecked(true);
    TCBox->setChecked(true);
    feed("OK");
    // Stamps are on, yet the open line has none. The stamp appears with the CR that ends the line,
    // as the next check shows.
    EXPECT_EQ(RxMemo->toPlainText(), "OK");
    feed("\r\xe9");
    // E9 may begin a character whose rest is still on its way; once "x" shows it is none, the
    // box shows that one byte as such (U+DC00 + byte in its text)
    EXPECT_EQ(RxMemo->toPlainText(), QString("14:03:09.500> OK\n"));
    feed("x");
    EXPECT_EQ(RxMemo->toPlainText(), QString("14:03:09.500> OK\n") + QChar(0xDCE9) + "x");
    EXPECT_EQ(shown(Memo1), "79\n75\n13\n233\n120");
    EXPECT_EQ(shown(Memo2), "4F\n4B\n0D\nE9\n78");
    EXPECT_EQ(shown(Memo3), "01001111\n01001011\n00001101\n11101001\n01111000");
}

TEST_P(PanelColumns, ColumnsShownWhileChecked)
{
    // The boxes start unchecked, so the binder must have hidden the columns when it was built,
    // without waiting for a toggle.
    EXPECT_TRUE(Memo1->isHidden());
    CBoxDec->setChecked(true);
    EXPECT_FALSE(Memo1->isHidden());
    CBoxDec->setChecked(false);
    EXPECT_TRUE(Memo1->isHidden());
    feed("A");
    EXPECT_EQ(shown(Memo1), ""); // nothing is added while unchecked
}

// A seeded mixed stream in blocks of varying size, with option changes between blocks: the
// widgets must always show what byte-by-byte application of the rules gives.
TEST_P(PanelColumns, WidgetsMatchTheModelAfterEveryBlock)
{
    // With a fixed seed this generator yields the same numbers on each platform, so a failing
    // round can be repeated. The values are reduced with % because the library's distributions may
    // differ between implementations.
    std::mt19937 rng(1234);
    // The s suffix keeps the zero byte inside the string and what follows it; a plain literal
    // would end there. CR is listed three times so that lines end often, 3 times in 22 on average.
    const std::string alphabet = "abcXYZ 019\r\r\r\n\b\0\x85\xa0\x0c\x1b\xff\t"s;
    CBoxDec->setChecked(true);
    CBoxBin->setChecked(true);
    for (int round = 0; round < 400; ++round) {
        // Seven of the twelve outcomes touch an option or the clear button; the other five leave
        // things as they are, so that several blocks can arrive under the same settings.
        switch (rng() % 12) {
        case 0:
            RxMemoHex->setChecked(true);
            break;
        case 1:
            RxMemoStr->setChecked(true);
            break;
        case 2:
            TCBox->toggle();
            break;
        case 3:
            CRLFCBox->toggle();
            break;
        case 4:
            autoscrollCB->toggle();
            break;
        case 5:
            // One time in three the value becomes CR, which also occurs often in the stream, so
            // the setting takes effect soon. Otherwise it goes back to -1, which no byte equals.
            RxClearChr->setValue(rng() % 3 == 0 ? 13 : -1);
            break;
        case 6:
            // Clearing is kept rare, 1 round in 96 on average, so that the box has time to fill.
            if (rng() % 8 == 0)
                ClrRxMemo->click();
            break;
        default:
            break;
        }
        std::string block(1 + rng() % 300, ' ');
        for (char& c : block)
            c = alphabet[rng() % alphabet.size()];
        // Happens in rounds 0, 97, 194, 291 and 388. In text mode the 2100 CRs make more lines
        // than the box may keep, so the next block meets a box that is over its limit.
        if (round % 97 == 0)
            block.append(std::string(2100, '\r')); // past the line limit
        feed(block);
        ASSERT_TRUE(viewShowsModel()) << "round " << round;
        if (round % 7 == 0 || round == 399) { // the columns grow long; comparing them costs the test most
            // Memo2 is left out because its check box stays off in this test.
            ASSERT_EQ(shown(Memo1), columnText(path.display().decColumn(), rx::formatDec))
                << "round " << round;
            ASSERT_EQ(shown(Memo3), columnText(path.display().binColumn(), rx::formatBin))
                << "round " << round;
        }
    }
}

// The received data lives in path, so a binder built later has to fill the widgets from the model
// alone.
TEST_F(Panel, ANewBinderShowsWhatTheModelHolds)
{
    CBoxDec->setChecked(true);
    feed("kept\rhalf");
    delete binder;
    EXPECT_EQ(RxMemo->toPlainText(), ""); // the view let go of the model
    EXPECT_EQ(RxMemo->rowCount(), 0);
    // Empties what the first binder wrote into the editor, so the text found below must come from
    // the second one.
    static_cast<QPlainTextEdit*>(Memo1)->clear();
    binder = new rx::TRxPanelBinder(rx::TRxWidgets::findIn(&root), path, dialogs, &root);
    EXPECT_EQ(RxMemo->toPlainText(), "kept\nhalf");
    EXPECT_TRUE(viewShowsModel());
    EXPECT_EQ(shown(Memo1), "107\n101\n112\n116\n13\n104\n97\n108\n102");
}

// The limit is applied when a block arrives, not when the line that breaks it is added: the box
// goes on showing 2001 lines until "Z" comes in.
TEST_F(Panel, BoxOverLimitEmptiedBeforeTheNextBlockIsShown)
{
    feed(std::string(2000, '\r'));
    // 2000 CRs end 2000 empty lines, and the open line after them is the 2001st.
    EXPECT_EQ(RxMemo->lineCount(), 2001u);
    feed("Z");
    EXPECT_EQ(RxMemo->toPlainText(), "Z");
}

TEST_F(Panel, AutoScrollOffKeepsTheViewOnKeepsFollowing)
{
    std::string lines;
    for (int i = 0; i < 300; ++i)
        lines += "line " + std::to_string(i) + "\r";
    feed(lines);
    QScrollBar* bar = RxMemo->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_TRUE(caretInView());

    autoscrollCB->setChecked(false);
    // Set after AutoScroll is off; the next block would otherwise take the view back to the end.
    bar->setValue(10);
    feed(lines);
    EXPECT_EQ(bar->value(), 10);
    EXPECT_TRUE(viewShowsModel());

    autoscrollCB->setChecked(true);
    feed("more\r");
    // By now 300 + 300 + 1 lines have ended, so a value above 500 can come only from following the
    // end; the view was at 10 before.
    EXPECT_GT(bar->value(), 500);
    EXPECT_TRUE(caretInView());
}

// HEX mode does not end lines at a CR: the byte is written as "0D " and the line grows on, so the
// caret has to follow the end of one long line that wraps over many rows.
TEST_F(Panel, HexModePutsTheCaretAtTheEndWhateverAutoScroll)
{
    autoscrollCB->setChecked(false);
    RxMemoHex->setChecked(true);
    feed("A\r");
    EXPECT_EQ(RxMemo->toPlainText(), "41 0D ");
    // Two bytes at three characters each, counting the space after the second.
    EXPECT_EQ(RxMemo->textCursor().position(), 6);
    std::string many(4000, 'A');
    feed(many);
    EXPECT_EQ(path.display().line(0).size(), 6u + 3 * 4000);
    EXPECT_EQ(RxMemo->textCursor().position(), RxMemo->textLength());
    QScrollBar* bar = RxMemo->verticalScrollBar();
    EXPECT_TRUE(caretInView()) << bar->value() << "/" << bar->maximum() << " caret y "
                               << RxMemo->cursorRect().y() << " h " << RxMemo->viewport()->height();
    // The open HEX line is ended before the first text is added, although no line end was received
    // for it.
    RxMemoStr->setChecked(true);
    feed("x\r");
    EXPECT_TRUE(RxMemo->toPlainText().endsWith("41 \nx\n")) << "text goes on a line of its own";
}

// Clearing drops what is shown of the open line but does not end it: the "f" that follows lands on
// the first line, and the CR then ends that line as usual.
TEST_P(PanelColumns, ClearEmptiesBoxAndColumnsAndTheLineGoesOn)
{
    CBoxHex->setChecked(true);
    feed("done\rhal");
    ClrRxMemo->click();
    EXPECT_EQ(RxMemo->toPlainText(), "");
    EXPECT_EQ(shown(Memo2), "");
    feed("f\r");
    EXPECT_EQ(RxMemo->toPlainText(), "f\n");
    EXPECT_EQ(shown(Memo2), "66\n0D");
}

// Fills a column past its capacity and checks which lines are left. Byte number n of the stream
// has the value n mod 256, so the expected text at both ends follows from the count of bytes
// alone.
TEST_P(PanelColumns, SideColumnKeepsTheNewestLines)
{
    CBoxHex->setChecked(true);
    std::string block(8192, '\0');
    std::size_t total = 0;
    // The 5 makes sure that lines are dropped. As whole blocks are sent, the total may go well
    // beyond it, so the checks below use the total and not the 5.
    while (total < rx::TSideColumn::kCapacity + 5) {
        for (std::size_t i = 0; i < block.size(); ++i)
            block[i] = char((total + i) & 0xFF);
        feed(block);
        total += block.size();
    }
    const int kept = int(rx::TSideColumn::kCapacity);
    EXPECT_EQ(shownLines(Memo2), kept);
    // After total bytes the column holds the numbers total - kCapacity up to total - 1. A column
    // shifted by one line would show a different value at both ends.
    const std::size_t firstKept = total - rx::TSideColumn::kCapacity;
    EXPECT_EQ(shownLine(Memo2, 0).toStdString(), rx::formatHex((unsigned char)(firstKept & 0xFF)));
    EXPECT_EQ(shownLine(Memo2, kept - 1).toStdString(), rx::formatHex((unsigned char)((total - 1) & 0xFF)));
}

class SideViews : public Panel {
protected:
    bool sideViews() const override { return true; }
    // Valid because sideViews() makes SetUp() put the replaced widget into Memo1.
    rx::TSideColumnView* view() const { return static_cast<rx::TSideColumnView*>(Memo1); }
};

TEST_F(SideViews, ReplaceKeepsNameAndPlace)
{
    EXPECT_EQ(root.findChild<rx::TSideColumnView*>("Memo1"), view());
    // The old editor must be gone as well as replaced, or a search by name could still find it.
    EXPECT_EQ(root.findChildren<QPlainTextEdit*>("Memo1").size(), 0);
    // RxMemo was added to the layout first and has index 0, so Memo1 belongs at 1.
    EXPECT_EQ(root.layout()->indexOf(Memo1), 1);
}

TEST_F(SideViews, FollowsTheEndOrKeepsTheLineInView)
{
    CBoxDec->setChecked(true);
    // Too low for 500 lines, so the scroll bar gets a range to work with.
    view()->resize(60, 200);
    std::string block;
    for (int i = 0; i < 500; ++i)
        block.push_back(char(i % 200));
    feed(block);
    QScrollBar* bar = view()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_TRUE(view()->atEnd());

    autoscrollCB->setChecked(false);
    bar->setValue(100); // the user looks at line 100 ("100")
    feed(block);
    EXPECT_EQ(bar->value(), 100);
    EXPECT_EQ(view()->lineText(std::size_t(bar->value())), "100");

    // once lines fall off the top the shown line moves up with them
    std::string big(rx::TSideColumn::kCapacity - 1000 + 50, 'x');
    // The column holds 1000 lines already, so this run brings it to its capacity plus 50. The 50
    // oldest lines drop off and the line that was number 100 becomes number 50.
    for (std::size_t at = 0; at < big.size(); at += 8192)
        feed(big.substr(at, 8192));
    EXPECT_EQ(bar->value(), 50);
    EXPECT_EQ(view()->lineText(std::size_t(bar->value())), "100");

    autoscrollCB->setChecked(true);
    // Switching AutoScroll on is followed by one more byte, since the check is about where the
    // view stands after new data.
    feed("A");
    EXPECT_TRUE(view()->atEnd());
}

TEST_F(SideViews, SelectAndCopy)
{
    CBoxHex->setChecked(true);
    feed("ABC");
    auto* v = static_cast<rx::TSideColumnView*>(Memo2);
    // The key events are meant for the column, which handles select all and copy itself, without
    // the context menu of the receive box.
    v->setFocus();
    QTest::keyClick(v, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(v->selectedText(), "41\n42\n43");
    QTest::keyClick(v, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "41\n42\n43");
    const int h = v->fontMetrics().height();
    v->verticalScrollBar()->setValue(0);
    // Half a line below the first full one is the middle of the second row, "42". The bar was set
    // to 0 before so that rows on screen and lines of the column agree.
    QTest::mouseClick(v->viewport(), Qt::LeftButton, {}, QPoint(5, h + h / 2));
    EXPECT_EQ(v->selectedText(), "42");
}

// Puts name, text and shortcut of an action into one string, with "-" as the text of a separator,
// so one comparison covers order, wording and keys. The shortcut text is the portable form and
// does not change with the platform.
TEST_F(Panel, ContextMenuItemsInOrder)
{
    QMenu* menu = binder->PopupMenu2();
    ASSERT_NE(menu, nullptr);
    QStringList got;
    for (QAction* a : menu->actions())
        got << a->objectName() + "=" + (a->isSeparator() ? "-" : a->text()) + "=" + a->shortcut().toString();
    const QStringList expected = { "Find1=Find=", "find=Find Hex Sequence=Ctrl+F",
        "N1=-=", "Copy1=Copy=Ctrl+C", "Delete1=Delete=Ctrl+Del", "N2=-=", "SelectAll1=Select All=Ctrl+A",
        "N3=-=", "Savetofile1=Save to file...=Ctrl+S" };
    EXPECT_EQ(got, expected);
}

// Drives the menu's shortcuts through real key events on the box. Focus has to be there first,
// hence the wait: activating a window takes effect through the event loop.
TEST_F(Panel, ShortcutsActOnTheFocusedBox)
{
    CBoxDec->setChecked(true);
    feed("first\rsecond\r");
    root.activateWindow();
    RxMemo->setFocus();
    ASSERT_TRUE(testsupport::waitUntil([this] { return RxMemo->hasFocus(); }, 15000));

    QTest::keyClick(RxMemo, Qt::Key_A, Qt::ControlModifier);
    // The cursor's text separates lines with U+2029, as Qt's own text cursor does, while the
    // clipboard text below uses "\n".
    EXPECT_EQ(
        RxMemo->textCursor().selectedText(), QString("first") + QChar(0x2029) + "second" + QChar(0x2029));
    QTest::keyClick(RxMemo, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "first\nsecond\n");

    QTemporaryDir dir;
    // The save goes to RxSave.dat in the current directory. That directory belongs to the whole
    // process, so the old one is noted here and restored afterwards.
    const QString oldCwd = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    QTest::keyClick(RxMemo, Qt::Key_S, Qt::ControlModifier);
    // New text between the saves tells the outcomes apart: an appended file would hold the first
    // two lines twice, and one that was not rewritten would lack "third".
    feed("third\r");
    QTest::keyClick(RxMemo, Qt::Key_S, Qt::ControlModifier); // the second save replaces the first
    QFile saved(dir.filePath("RxSave.dat"));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    // Lines are saved with CR LF. The open line after "third" is empty but is written as well,
    // which gives the second line end at the close.
    EXPECT_EQ(saved.readAll().toStdString(), "first\r\nsecond\r\nthird\r\n\r\n");
    QDir::setCurrent(oldCwd);

    QTest::keyClick(RxMemo, Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(RxMemo->toPlainText(), "");
    EXPECT_FALSE(shown(Memo1).isEmpty()); // Delete leaves the side columns
    EXPECT_TRUE(dialogs.errors.isEmpty());
}

// Opening a file for writing fails when a folder has its name, which works for whoever runs the
// test, unlike taking away access rights.
TEST_F(Panel, SaveFailureShowsTheReason)
{
    QTemporaryDir dir;
    const QString oldCwd = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    ASSERT_TRUE(QDir(dir.path()).mkdir("RxSave.dat")); // a folder where the file should go
    feed("x\r");
    binder->Savetofile1Click();
    // Done before the assertion, which leaves the test at once when it fails; later tests would
    // then run in the temporary folder.
    QDir::setCurrent(oldCwd);
    ASSERT_EQ(dialogs.errors.size(), 1);
    EXPECT_TRUE(dialogs.errors[0].contains("RxSave.dat"));
}

// The search begins at the top on each run. In "41 0D 0A 0D " both runs give position 3; a search
// that went on from the selection would reach 9 the second time.
TEST_F(Panel, FindHexSequenceSelectsTheFirstMatchEveryTime)
{
    RxMemoHex->setChecked(true);
    feed("A\r\n\r");
    ASSERT_EQ(RxMemo->toPlainText(), "41 0D 0A 0D ");
    dialogs.inputAnswers = { "0d", "0d" };
    for (int run = 0; run < 2; ++run) {
        binder->findClick();
        EXPECT_EQ(RxMemo->textCursor().selectionStart(), 3);
        EXPECT_EQ(RxMemo->textCursor().selectedText(), "0D");
    }
    // A prompt is recorded as title, label and offered text. The first run offers nothing, the
    // second the text entered before.
    EXPECT_EQ(dialogs.prompts[0], "Find Hex Sequence|Enter sequence to find:|");
    EXPECT_EQ(dialogs.prompts[1], "Find Hex Sequence|Enter sequence to find:|0d");
    EXPECT_TRUE(dialogs.messages.isEmpty());
}

// A long HEX run wraps over many rows; searches, copies and saves see the one line.
TEST_F(Panel, LongHexRunWrapsAndStaysOneLine)
{
    RxMemoHex->setChecked(true);
    const std::size_t values = 1024;
    // The single B at the end of this block and the C and D of the next one give a sequence that
    // occurs once and lies across the border of two blocks.
    feed(std::string(values - 1, 'A') + "B");
    feed("CD"); // the line grows on its last row
    feed(std::string(2 * values, 'E'));
    const std::string line = path.display().line(0);
    // 1023 + 1 bytes, then 2, then 2048 make 3 * 1024 + 2 = 3074, and at three characters each
    // 9222.
    ASSERT_EQ(line.size(), 3 * (3 * values + 2));
    // Division rounded up: at 80 columns, 9222 characters would give (9222 + 79) / 80 = 116 rows,
    // the last one partly filled.
    EXPECT_EQ(RxMemo->rowCount(), int((line.size() + RxMemo->columns() - 1) / RxMemo->columns()));
    EXPECT_TRUE(viewShowsModel());

    dialogs.inputAnswers = { "42 43 44" };
    binder->findClick();
    EXPECT_TRUE(dialogs.messages.isEmpty());
    EXPECT_EQ(RxMemo->textCursor().selectedText(), "42 43 44");
    binder->Copy1Click();
    EXPECT_EQ(QApplication::clipboard()->text(), "42 43 44");
    // The copy of the whole box must equal the model's line, so no row break may get into it.
    binder->SelectAll1Click();
    binder->Copy1Click();
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), line);

    QTemporaryDir dir;
    const QString oldCwd = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    binder->Savetofile1Click();
    QDir::setCurrent(oldCwd);
    QFile saved(dir.filePath("RxSave.dat"));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    // One line end for the whole run: the file follows the lines of the model and not the rows on
    // screen.
    EXPECT_EQ(saved.readAll().toStdString(), line + "\r\n");

    RxMemoStr->setChecked(true);
    // Checks the layout once more where a line that spans many rows is followed by ordinary text.
    feed("x\r");
    EXPECT_TRUE(viewShowsModel());
}

TEST_F(Panel, FindInALongLine)
{
    // The match lies behind 5000 dots on the same line, many rows down, so finding it has to
    // select it and also scroll there.
    feed(std::string(5000, '.') + "abcd\r");
    binder->Find1Click();
    binder->FindDialog1()->setFindText("abcd");
    binder->FindDialog1()->findButton()->click();
    EXPECT_EQ(RxMemo->textCursor().selectedText(), "abcd");
    // Rows that end because of the width add nothing to the position.
    EXPECT_EQ(RxMemo->textCursor().selectionStart(), 5000);
    EXPECT_TRUE(caretInView());
}

TEST_F(Panel, FindHexSequenceNotFoundKeepsTheEarlierMatch)
{
    RxMemoHex->setChecked(true);
    feed("AB");
    // "AB" is shown as "41 42 ", so the first answer selects the characters from 3 on and the
    // second has no match; the selection has to stay as it was.
    dialogs.inputAnswers = { "42", "FF" };
    binder->findClick();
    binder->findClick();
    ASSERT_EQ(dialogs.messages.size(), 1);
    EXPECT_TRUE(dialogs.messages[0].endsWith(": Sequence not found")) << dialogs.messages[0].toStdString();
    EXPECT_EQ(RxMemo->textCursor().selectionStart(), 3);
    EXPECT_EQ(RxMemo->textCursor().selectedText(), "42");
}

TEST_F(Panel, FindHexSequenceCancelChangesNothing)
{
    feed("abc");
    // A null string stands for a cancelled dialog.
    dialogs.inputAnswers = { QString() };
    binder->findClick();
    EXPECT_FALSE(RxMemo->textCursor().hasSelection());
    EXPECT_TRUE(dialogs.messages.isEmpty());
}

TEST_F(Panel, FindHexSequenceCutsLongTexts)
{
    feed("abc");
    // The first answer is stored for the next prompt, cut to 255 characters. The second one
    // cancels, because that run is there just to record what is offered.
    dialogs.inputAnswers = { QString(300, 'x'), QString() };
    binder->findClick();
    binder->findClick();
    EXPECT_EQ(dialogs.prompts[1], "Find Hex Sequence|Enter sequence to find:|" + QString(255, 'x'));
}

// Positions in the box count one for a line end, unlike the crlfOffset of the line search, which
// counts two. "ABC" comes first on the second line and must be passed over.
TEST_F(Panel, FindIsCaseSensitiveLineByLine)
{
    feed("hello\rsay ABC abc\r");
    binder->Find1Click();
    rx::TRxFindDialog* dlg = binder->FindDialog1();
    ASSERT_NE(dlg, nullptr);
    EXPECT_TRUE(dlg->isVisible());
    dlg->setFindText("abc");
    dlg->findButton()->click();
    const rx::TRxBoxCursor c = RxMemo->textCursor();
    EXPECT_EQ(c.selectedText(), "abc");
    EXPECT_EQ(c.selectionStart(), 6 + 8); // "hello" and its line end, then "say ABC "

    // Moving the caret drops the selection of the first search, so a selection seen after the next
    // one could come from that search alone.
    RxMemo->moveCursor(QTextCursor::Start);
    dlg->setFindText("ABD");
    dlg->findButton()->click();
    EXPECT_FALSE(RxMemo->textCursor().hasSelection());
}

// Takes the log through its whole course with the buttons. The buttons swap their enabled state,
// and the note field is shown while the log runs.
TEST_F(Panel, LogButtons)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("session");
    dialogs.fileAnswers = { file };
    EXPECT_TRUE(LogNote->isHidden());
    StartLog->click();
    ASSERT_EQ(dialogs.fileCalls.size(), 1);
    // The offered name is the fake clock's date and time run together; the note's stamp further
    // down shows the same moment with separators.
    EXPECT_EQ(dialogs.fileCalls[0], "Select log file|20240305140309.log|All files (*.*);;Log files (*.log)");
    EXPECT_FALSE(StartLog->isEnabled());
    // The kind of log can't be changed while one is being written.
    EXPECT_FALSE(streamlogCB->isEnabled());
    EXPECT_TRUE(StopLog->isEnabled());
    EXPECT_FALSE(LogNote->isHidden());
    EXPECT_FALSE(Copy2Log->isHidden());

    feed("line\r");
    LogNote->setText("note");
    Copy2Log->click();
    StopLog->click();
    EXPECT_TRUE(StartLog->isEnabled());
    EXPECT_TRUE(streamlogCB->isEnabled());
    EXPECT_FALSE(StopLog->isEnabled());
    EXPECT_TRUE(LogNote->isHidden());
    EXPECT_TRUE(Copy2Log->isHidden());
    QFile f(file + ".log"); // the default extension
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const std::string text = f.readAll().toStdString();
    // Checks the order in the file: the received line, the note with its stamp, an empty line,
    // then the start of the footer that StopLog writes.
    EXPECT_NE(text.find("\r\nline\r\n*NOTE-2024.03.05@14:03:09 - note\r\n\r\n---"), std::string::npos)
        << text;
    EXPECT_TRUE(dialogs.errors.isEmpty());
}

TEST_F(Panel, LogDialogCancelledStartsNothing)
{
    // No file answer is prepared, which counts as a cancelled dialog.
    StartLog->click();
    EXPECT_TRUE(StartLog->isEnabled());
    EXPECT_FALSE(path.log().isOpen());
}

TEST_F(Panel, LogCreateFailureShowsTheReason)
{
    // The folder does not exist, so creating the file fails. The buttons must then look as if
    // nothing had been started.
    dialogs.fileAnswers = { "/nonexistent-dir/x.log" };
    StartLog->click();
    ASSERT_EQ(dialogs.errors.size(), 1);
    EXPECT_TRUE(dialogs.errors[0].contains("No such file or directory")) << dialogs.errors[0].toStdString();
    EXPECT_TRUE(StartLog->isEnabled());
    EXPECT_FALSE(path.log().isOpen());
}

TEST_F(Panel, LogWriteFailureStopsTheLogOnce)
{
    // On Linux this device can be opened, but writing to it fails for lack of space. Systems
    // without it skip the test.
    if (!QFile::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    QTemporaryDir dir;
    const QString full = dir.filePath("full.log");
    ASSERT_TRUE(QFile::link("/dev/full", full)); // a log file on a full disk
    streamlogCB->setChecked(true);
    dialogs.fileAnswers = { full };
    StartLog->click();
    // Starting has to succeed, or the test would show a failed open and not a failed write.
    ASSERT_FALSE(StartLog->isEnabled());
    feed("abc");
    // The second block arrives after the log has been stopped by the error, so it must not lead to
    // a second message. The box goes on showing both blocks.
    feed("def");
    ASSERT_EQ(dialogs.errors.size(), 1);
    EXPECT_TRUE(dialogs.errors[0].contains("No space left on device"));
    EXPECT_TRUE(StartLog->isEnabled());
    EXPECT_EQ(RxMemo->toPlainText(), "abcdef");
}

TEST_F(Panel, FormCloseLeavesNoFooter)
{
    QTemporaryDir dir;
    dialogs.fileAnswers = { dir.filePath("c.log") };
    StartLog->click();
    feed("x\r");
    binder->FormClose();
    QFile f(dir.filePath("c.log"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const std::string text = f.readAll().toStdString();
    // The size is checked first because size() - 3 would wrap around for a shorter text and substr
    // would throw. Ending in "x\r\n" means that nothing was written after the last line.
    EXPECT_TRUE(text.size() > 3 && text.substr(text.size() - 3) == "x\r\n") << text;
}

} // namespace

namespace {

// The box view against the model over seeded random blocks: text with multi-byte characters,
// cut sequences, invalid and control bytes, CR, LF and backspaces, HEX mode mixed in, the line
// limit, AutoScroll on or off, narrow views. After every block the view paints exactly the
// model's lines, follows when it should and otherwise keeps its top where the user left it.
struct ViewRow {
    const char* name;
    common::TTextEncoding encoding;
    int hexPercent; // blocks received in HEX mode
    // In pixels; it decides how many columns a row of the box holds and thus how often lines wrap.
    int width;
    bool autoScroll;
};

class ViewVsModel : public Panel, public ::testing::WithParamInterface<ViewRow> { };

TEST_P(ViewVsModel, ViewShowsTheModelAfterEveryBlock)
{
    const ViewRow& row = GetParam();
    binder->setTextEncoding(row.encoding);
    autoscrollCB->setChecked(row.autoScroll);
    CRLFCBox->setChecked(true);
    // A fixed width keeps the layout from changing the column count during the run.
    RxMemo->setFixedWidth(row.width);
    // Pieces are joined at random, so the loose parts of a character may complete each other, stay
    // alone or be split over two blocks. The emoji takes two QChars in one column, the 300 w's
    // wrap in each of the views, and the s suffix keeps the zero byte from giving an empty string.
    const std::vector<std::string> pieces
        = { "abc", "XYZ 09", "\r", "\r\n", "\n", "\b", "\0"s, "\xC3\xA9", "\xE2\x9C\x93", "\xF0\x9F\x98\x80",
              "\xE2", "\x9C", "\xFF", "\x85", "\x1b", "\t", std::string(300, 'w') };
    std::mt19937 rng(77);
    for (int round = 0; round < 300; ++round) {
        // The remainder runs from 0 to 99, so 40 means HEX mode in about 40 of 100 blocks and 0
        // means text throughout.
        const bool hex = int(rng() % 100) < row.hexPercent;
        (hex ? RxMemoHex : RxMemoStr)->setChecked(true);
        std::string block;
        for (int k = 1 + int(rng() % 40); k > 0; --k)
            block += pieces[rng() % pieces.size()];
        if (round % 101 == 50)
            block += std::string(2100, '\r'); // past the line limit: the next block empties the box
        QScrollBar* bar = RxMemo->verticalScrollBar();
        // The + 1 lets the last position come up too and keeps the divisor from being 0 when there
        // is nothing to scroll.
        if (rng() % 10 == 0)
            bar->setValue(int(rng() % std::uint32_t(bar->maximum() + 1))); // the user scrolls
        // State before the block, to compare with afterwards.
        const std::size_t linesBefore = RxMemo->lineCount();
        const int top = RxMemo->firstVisibleRow();
        const QString topText = RxMemo->rowText(top);
        // Rows near the end can still change with the open line, through a backspace or a
        // character that gets completed, so the top row is compared only when it is well above
        // them. With 1000 rows of 40 columns that means row 918 at most.
        const bool topOnOldLine
            = RxMemo->rowCount() > 0 && top + 1 < RxMemo->rowCount() - 2 * RxMemo->columns();
        feed(block);
        ASSERT_TRUE(viewShowsModel()) << "round " << round;
        // HEX mode follows the end whatever AutoScroll says, so both cases demand the caret in
        // view and the bar at its end.
        if (row.autoScroll || hex) {
            ASSERT_TRUE(caretInView()) << "round " << round;
            ASSERT_EQ(bar->value(), bar->maximum()) << "round " << round;
        } else if (linesBefore <= 2000 && topOnOldLine && RxMemo->lineCount() > linesBefore) {
            // Reached when the box was not over 2000 lines before, as this block would then have
            // emptied it and the old top row would be gone.
            ASSERT_EQ(RxMemo->firstVisibleRow(), top) << "round " << round;
            ASSERT_EQ(RxMemo->rowText(top), topText) << "round " << round;
        }
    }
}

const ViewRow kViewRows[] = {
    { "Utf8", common::TTextEncoding::Utf8, 0, 300, true },
    { "Utf8NoAutoScroll", common::TTextEncoding::Utf8, 0, 300, false },
    { "Latin1", common::TTextEncoding::Latin1, 0, 300, true },
    { "HexAndText", common::TTextEncoding::Utf8, 40, 250, true },
    { "HexAndTextNoAutoScrollNarrow", common::TTextEncoding::Utf8, 40, 120, false },
};

INSTANTIATE_TEST_SUITE_P(Rows, ViewVsModel, ::testing::ValuesIn(kViewRows),
    [](const auto& info) { return std::string(info.param.name); });

// Blocks close together are shown once per frame; after a quiet spell a block shows at once.
TEST_F(Panel, BlocksCloseTogetherShowWithTheNextFrame)
{
    // Hands over the block without the refresh() that feed() adds, which would hide the delay
    // under test.
    auto receive = [this](const std::string& b) { binder->SerialDriverReceiveData(b.data(), int(b.size())); };
    // A minute is far longer than the test runs, so no frame comes by itself and the first two
    // blocks stay pending.
    binder->setFrameInterval(60000);
    receive("one\r");
    EXPECT_TRUE(binder->refreshPending());
    EXPECT_EQ(RxMemo->rowCount(), 0); // not laid out yet
    receive("two\r");
    EXPECT_TRUE(binder->refreshPending());
    binder->setFrameInterval(0); // so any spell is a quiet one
    // This block shows at once and takes the two waiting ones with it, hence three rows.
    receive("three");
    EXPECT_FALSE(binder->refreshPending());
    EXPECT_TRUE(viewShowsModel());
    EXPECT_EQ(RxMemo->rowCount(), 3);

    binder->setFrameInterval(200);
    // Counts as a frame just shown, so that the next block falls within the 200 ms and has to wait
    // for the timer.
    binder->refresh();
    receive("\rfour\r");
    ASSERT_TRUE(binder->refreshPending());
    EXPECT_TRUE(testsupport::waitUntil([this] { return !binder->refreshPending(); }, 5000));
    EXPECT_TRUE(viewShowsModel());
    // The leading CR ends "three", then comes "four", and the open empty line is the fifth row.
    EXPECT_EQ(RxMemo->rowCount(), 5);
}

// Blocks that keep coming slow the frames to a third once the stream has lasted a while (to a
// sixth while each frame brings a screenful); a pause brings the quick frames back, and the
// block after it shows at once.
TEST_F(Panel, ASteadyStreamSlowsTheFramesAndAPauseEndsIt)
{
    auto receive = [this](const std::string& b) { binder->SerialDriverReceiveData(b.data(), int(b.size())); };
    binder->setFrameInterval(1000);
    // The fake clock counts in nanoseconds; this is one millisecond.
    const qint64 ms = 1000000;
    const qint64 start = 5000; // long after the binder's first frame
    clock.ns = start * ms;
    receive("first\r");
    EXPECT_FALSE(binder->refreshPending()); // the first block after a quiet spell
    // Blocks every 10 ms leave no pause long enough to count as quiet. Right up to the last step
    // before kSteadyAfterMs the frames must keep their normal interval.
    for (qint64 t = 10; t < rx::TRxPanelBinder::kSteadyAfterMs; t += 10) {
        clock.ns = (start + t) * ms;
        receive("x");
        ASSERT_FALSE(binder->steadyFrames()) << t;
        ASSERT_EQ(binder->currentFrameInterval(), 1000);
    }
    // Exactly kSteadyAfterMs after the first block, which shows that the limit itself already
    // counts as steady.
    clock.ns = (start + rx::TRxPanelBinder::kSteadyAfterMs) * ms;
    receive("x");
    EXPECT_TRUE(binder->steadyFrames());
    EXPECT_EQ(binder->currentFrameInterval(), 1000 * rx::TRxPanelBinder::kSteadySlowdown);
    EXPECT_TRUE(binder->refreshPending());

    // frames that each bring a screenful of the box's text come further apart still, and a
    // frame with less brings the steady pace back
    using B = rx::TRxPanelBinder;
    // As many characters as the visible rows and columns hold: 30 rows of 50 columns would give
    // 1500.
    const std::string screenful(size_t(RxMemo->visibleRowCount() * RxMemo->columns()), 's');
    // Tries both sides of the limit: a full screen slows the frames further, one character less
    // does not, and the slower pace is left again as soon as a smaller frame comes.
    const struct {
        std::string block;
        int slowdown;
    } frames[] = { { screenful, B::kScrollingSlowdown }, { "x", B::kSteadySlowdown },
        { screenful.substr(1), B::kSteadySlowdown }, { screenful + "\r", B::kScrollingSlowdown } };
    for (const auto& f : frames) {
        // Keeps the stream going; a longer gap would end the steady state by itself.
        clock.ns += 10 * ms;
        receive(f.block);
        binder->refresh(); // the frame
        EXPECT_EQ(binder->screenfulFrames(), f.slowdown == B::kScrollingSlowdown) << f.block.size();
        EXPECT_EQ(binder->currentFrameInterval(), 1000 * f.slowdown) << f.block.size();
    }

    clock.ns += rx::TRxPanelBinder::kQuietMs * ms; // a pause
    // No block has arrived since the pause, so the state must follow from the clock when it is
    // asked for.
    EXPECT_FALSE(binder->steadyFrames());
    EXPECT_EQ(binder->currentFrameInterval(), 1000);
    // Moves past the normal frame interval as well, so the next block need not wait.
    clock.ns += 1000 * ms;
    receive("after\r");
    EXPECT_FALSE(binder->refreshPending());
    EXPECT_TRUE(viewShowsModel());
}

// With the text many pages long and the view at its end, one more line leaves the scroll bar
// looking the same: it is not repainted, while the box is. Scrolling repaints it.
TEST_F(Panel, TheBoxScrollBarRepaintsOnlyWhenItLooksDifferent)
{
    // Counts paint events as they pass. Returning false lets the widget handle the event, so it is
    // still painted.
    struct Paints : QObject {
        int count = 0;
        bool eventFilter(QObject*, QEvent* e) override
        {
            count += e->type() == QEvent::Paint;
            return false;
        }
    } barPaints, boxPaints;
    std::string lines;
    for (int i = 0; i < 600; ++i)
        lines += "line " + std::to_string(i) + "\r";
    feed(lines);
    QScrollBar* bar = RxMemo->verticalScrollBar();
    bar->installEventFilter(&barPaints);
    RxMemo->viewport()->installEventFilter(&boxPaints);
    // The paints caused by the first feed have to be over before counting starts, or they would be
    // taken for those of the added lines.
    ASSERT_TRUE(testsupport::waitUntil([&] { return boxPaints.count > 0; }));
    for (int i = 0; i < 3; ++i) {
        barPaints.count = boxPaints.count = 0;
        feed("more\r");
        // Waiting for the box to be painted gives the bar the chance to repaint too; without the
        // wait, a count of 0 would prove nothing.
        ASSERT_TRUE(testsupport::waitUntil([&] { return boxPaints.count > 0; }));
        ASSERT_EQ(bar->value(), bar->maximum());
        EXPECT_EQ(barPaints.count, 0) << "line " << i;
    }
    bar->setValue(0);
    EXPECT_TRUE(testsupport::waitUntil([&] { return barPaints.count > 0; }));
}

TEST_F(Panel, MouseAndKeysSelectAndCopyGivesTheBytes)
{
    feed("hello world\r\x01\xE2\x9C\x93\xFF!\r");
    root.activateWindow();
    RxMemo->setFocus();
    const int h = RxMemo->fontMetrics().height();
    // Measures the left edge and the width of one column from the caret itself, so the clicks
    // below hold for whatever font and margin the box uses.
    RxMemo->moveCursor(QTextCursor::Start);
    const int x0 = RxMemo->cursorRect().x();
    RxMemo->moveCursor(QTextCursor::Right);
    const int cell = RxMemo->cursorRect().x() - x0;
    ASSERT_GT(cell, 0);

    QTest::mouseClick(RxMemo->viewport(), Qt::LeftButton, {}, QPoint(x0 + 6 * cell, h / 2)); // before "world"
    EXPECT_EQ(RxMemo->textCursor().position(), 6);
    // The second row shows a control picture (U+2400 + 1), the check mark and the invalid byte
    // (U+DC00 + FF), one column each though they came as five bytes. Three columns in is therefore
    // right before the "!".
    QTest::mouseClick(
        RxMemo->viewport(), Qt::LeftButton, Qt::ShiftModifier, QPoint(x0 + 3 * cell, h + h / 2));
    EXPECT_EQ(RxMemo->textCursor().selectedText(),
        QString("world") + QChar(0x2029) + QChar(0x2401) + "\u2713" + QChar(0xDCFF));
    QTest::keyClick(RxMemo, Qt::Key_Right, Qt::ShiftModifier);
    binder->Copy1Click();
    const QMimeData* mime = QApplication::clipboard()->mimeData();
    ASSERT_NE(mime, nullptr);
    // The binary format carries the received bytes and not the signs the box shows for them; the
    // line end is given as "\n".
    EXPECT_EQ(mime->data("application/octet-stream").toStdString(), "world\n\x01\xE2\x9C\x93\xFF!");

    QTest::keyClick(RxMemo, Qt::Key_Home); // start of the row, selection gone
    EXPECT_FALSE(RxMemo->textCursor().hasSelection());
    // "hello world" is 11 characters and its line end one more, so the second row starts at 12.
    EXPECT_EQ(RxMemo->textCursor().position(), 12);
    QTest::keyClick(RxMemo, Qt::Key_Up, Qt::ShiftModifier);
    EXPECT_EQ(RxMemo->textCursor().selectedText(), QString("hello world") + QChar(0x2029));

    QTest::mouseDClick(RxMemo->viewport(), Qt::LeftButton, {}, QPoint(x0 + 2 * cell, h / 2));
    EXPECT_EQ(RxMemo->textCursor().selectedText(), "hello");
}

} // namespace

namespace {

TEST_F(Panel, OptionsMenuSetsEncodingStampsAndIdleGap)
{
    QMenu* menu = RxOptionsBtn->menu();
    ASSERT_NE(menu, nullptr);
    // The menu's actions are found by name, so the test does not depend on their order or wording.
    auto action = [menu](const char* name) { return menu->findChild<QAction*>(QLatin1String(name)); };
    ASSERT_NE(action("RxEncodingUtf8"), nullptr);
    EXPECT_TRUE(action("RxEncodingUtf8")->isChecked());
    EXPECT_TRUE(action("RxStamp0")->isChecked());

    QSignalSpy encodingChanged(binder, &rx::TRxPanelBinder::textEncodingChanged);
    feed("\xE9t\xE9\r");
    // E9 could begin a character, but "t" and CR can't continue it, so under UTF-8 both bytes are
    // shown as single invalid ones.
    EXPECT_EQ(RxMemo->lineText(0), QString(QChar(0xDCE9)) + "t" + QChar(0xDCE9));
    action("RxEncodingLatin1")->trigger();
    EXPECT_EQ(path.settings().encoding, common::TTextEncoding::Latin1);
    EXPECT_EQ(RxMemo->lineText(0), QString::fromUtf8("été")); // shown anew, the bytes unchanged
    EXPECT_TRUE(viewShowsModel());
    ASSERT_EQ(encodingChanged.size(), 1);
    action("RxEncodingLatin1")->trigger(); // no change, no signal
    EXPECT_EQ(encodingChanged.size(), 1);

    action("RxStamp3")->trigger();
    EXPECT_EQ(path.settings().stampFormat, rx::TStampFormat::SincePrevious);
    EXPECT_FALSE(action("RxStamp0")->isChecked());

    // Used up in turn by the three triggers: 250 is taken, while the negative number and the word
    // each bring an error and leave the setting alone.
    dialogs.inputAnswers = { "250", "-5", "lots" };
    action("RxHexIdleGap")->trigger();
    EXPECT_EQ(path.settings().hexIdleGapMs, 250);
    EXPECT_EQ(action("RxHexIdleGap")->text(), "HEX idle gap: 250 ms...");
    action("RxHexIdleGap")->trigger();
    action("RxHexIdleGap")->trigger();
    EXPECT_EQ(path.settings().hexIdleGapMs, 250); // refused values leave it
    ASSERT_EQ(dialogs.errors.size(), 2);
    EXPECT_TRUE(dialogs.errors[1].contains("\"lots\" is no idle gap")) << dialogs.errors[1].toStdString();
}

} // namespace

namespace {

// A copy made before the view has seen the latest blocks (they wait for the next frame) copies
// what the box holds now: the selection went with the lines that were cleared.
TEST_F(Panel, CopyBeforeTheFrameCopiesWhatTheBoxHoldsNow)
{
    feed("first line\rsecond\r");
    RxMemo->selectAll();
    RxMemo->copy();
    EXPECT_EQ(QApplication::clipboard()->mimeData()->data("application/octet-stream").toStdString(),
        "first line\nsecond\n");
    // Changes the model directly, past the binder, so the view still has its old selection when
    // copy() is called.
    path.display().clearBox(); // the line limit, auto clear: the view has not synced yet
    path.display().addLine("ab", true);
    // Emptied first, so that text found after the copy could come only from that copy.
    QApplication::clipboard()->clear();
    RxMemo->copy();
    EXPECT_TRUE(QApplication::clipboard()->text().isEmpty());
    EXPECT_TRUE(viewShowsModel());
    // Selecting anew shows that copying works again on the present content.
    RxMemo->selectAll();
    binder->Copy1Click();
    EXPECT_EQ(QApplication::clipboard()->text(), "ab");
}

} // namespace
