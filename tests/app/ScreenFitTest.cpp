// The main window on a given screen (the test is run once per screen size and scale, see
// kes_add_gtest_on_screens in tests/support): it fits, every control has at least its minimum size, the receive
// box is the tallest area, and shrinking the window or dragging the splitter squashes no row.
#include "MainFormFixture.h"

#include "common/CollapsibleBox.h"
#include "common/LedIndicator.h"

#include <QApplication>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>

namespace {

using testsupport::MainFormFixture;

// The least size a layout gives w: its explicit minimum where one is set, else its hint.
QSize leastSize(const QWidget* w)
{
    QSize least = w->minimumSizeHint();
    if (w->minimumWidth() > 0)
        least.setWidth(w->minimumWidth());
    if (w->minimumHeight() > 0)
        least.setHeight(w->minimumHeight());
    if (w->sizePolicy().horizontalPolicy() == QSizePolicy::Ignored)
        least.setWidth(0);
    if (w->sizePolicy().verticalPolicy() == QSizePolicy::Ignored)
        least.setHeight(0);
    return least.expandedTo(QSize(0, 0));
}

// The window's own controls: the named widgets it shows (the toolkit's inner parts, whose
// names start with "qt_", and unnamed holders are left out).
QList<QWidget*> shownControls(QWidget& form)
{
    QList<QWidget*> controls;
    for (QWidget* w : form.findChildren<QWidget*>()) {
        const QString name = w->objectName();
        if (!name.isEmpty() && !name.startsWith(QLatin1String("qt_")) && w->isVisibleTo(&form) && w->isWindow() == false)
            controls << w;
    }
    return controls;
}

class ScreenFit : public MainFormFixture {
protected:
    TMainForm& showOnScreen()
    {
        TMainForm& f = makeForm();
        f.resize(TMainForm::initialSize(available()));
        f.show();
        QApplication::processEvents();
        return f;
    }
    static QRect available() { return QGuiApplication::primaryScreen()->availableGeometry(); }
};

TEST_F(ScreenFit, TheScreenIsTheOneThisRunIsFor)
{
    // The platform's configuration file is named for its screen: "...-screen-WxH@DPI.json", in
    // device pixels; the window works in logical ones (96 dpi).
    const QString platform = qEnvironmentVariable("QT_QPA_PLATFORM");
    const QRegularExpression pattern(QStringLiteral("screen-(\\d+)x(\\d+)@(\\d+)\\.json"));
    const QRegularExpressionMatch m = pattern.match(platform);
    ASSERT_TRUE(m.hasMatch()) << platform.toStdString();
    const double scale = m.captured(3).toDouble() / 96.0;
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_NEAR(screen.width(), m.captured(1).toInt() / scale, 1.0);
    EXPECT_NEAR(screen.height(), m.captured(2).toInt() / scale, 1.0);
    EXPECT_NEAR(QGuiApplication::primaryScreen()->devicePixelRatio(), scale, 0.01);
}

TEST_F(ScreenFit, EveryControlIsOnTheScreenAndWhole)
{
    TMainForm& f = showOnScreen();
    const QRect screen = available();
    EXPECT_TRUE(screen.contains(f.frameGeometry())) << f.frameGeometry().width() << "x" << f.frameGeometry().height();
    EXPECT_LE(f.minimumWidth(), 800);
    const QList<QWidget*> controls = shownControls(f);
    ASSERT_GT(controls.size(), 100);
    for (QWidget* w : controls) {
        const QRect onScreen(w->mapToGlobal(QPoint(0, 0)), w->size());
        EXPECT_TRUE(screen.contains(onScreen)) << w->objectName().toStdString();
        const QSize least = leastSize(w);
        EXPECT_GE(w->width(), least.width()) << w->objectName().toStdString();
        EXPECT_GE(w->height(), least.height()) << w->objectName().toStdString();
    }
}

TEST_F(ScreenFit, TheReceiveBoxIsTheTallestArea)
{
    TMainForm& f = showOnScreen();
    const QWidget* areas[] = { f.Panel1, f.SettingsBox, f.RxBox, f.TxBox, f.macroBox, f.GroupBox4, f.TxMemo,
        f.StatusBar };
    for (const QWidget* area : areas)
        EXPECT_GT(f.RxMemo->height(), area->height()) << area->objectName().toStdString();
}

// What squeezes the transmit side: the window at its least height, the splitter dragged down.
struct SqueezeRow {
    const char* name;
    bool dragSplitter;
};

void PrintTo(const SqueezeRow& row, std::ostream* os)
{
    *os << row.name;
}

class Squeeze : public ScreenFit, public ::testing::WithParamInterface<SqueezeRow> { };

TEST_P(Squeeze, TransmitAndMacroRowsKeepTheirHeight)
{
    TMainForm& f = showOnScreen();
    if (GetParam().dragSplitter) {
        const QList<int> sizes = f.Splitter->sizes();
        f.Splitter->setSizes({ sizes[0] + sizes[1], 0 });
    } else {
        EXPECT_LE(f.minimumHeight(), available().height());
        f.resize(f.width(), f.minimumHeight());
    }
    QApplication::processEvents();
    for (QPushButton* b : f.macroB)
        EXPECT_GE(b->height(), b->minimumSizeHint().height()) << b->objectName().toStdString();
    for (QWidget* w : std::initializer_list<QWidget*> { f.Button5, f.SendFileBtn, f.SendBrkBtn, f.TxEdit, f.TxSend })
        EXPECT_GE(w->height(), w->minimumSizeHint().height()) << w->objectName().toStdString();
    // The two boxes give way, but keep a few lines each.
    EXPECT_GE(f.RxMemo->height(), 3 * f.RxMemo->fontMetrics().lineSpacing());
    EXPECT_GE(f.TxMemo->height(), 3 * f.TxMemo->fontMetrics().lineSpacing());
    EXPECT_TRUE(f.DTRLed->isVisible());
    EXPECT_GE(f.DTRLed->height(), f.DTRLed->sizeHint().height());
    EXPECT_LE(f.geometry().bottom(), available().bottom());
}

INSTANTIATE_TEST_SUITE_P(Ways, Squeeze,
    ::testing::Values(SqueezeRow { "LeastHeight", false }, SqueezeRow { "SplitterDraggedDown", true }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
