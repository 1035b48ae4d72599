// The modem-line LEDs, the counters and the status bar.
#include "serial/ui/LineStatusBinder.h"

#include "common/LedIndicator.h"
#include "serial/SerialDriver.h"

#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <algorithm>

namespace serial {

// Keeps the modem-line LEDs and status panels in step with the serial driver. Each timer tick
// reads the lines and turns the counters, held by reference, into panel text; clicks on the DTR
// and RTS LEDs go the other way, to the driver. Panel 4 is shared by connection, passing and task
// notes: a flag says whether a connect may clear it, and a saved text lets the passing timer
// recognise its own note.
TLineStatusBinder::TLineStatusBinder(
    const TLineStatusWidgets& widgets, TSerialDriver& driver, TLineCounters counters, QObject* parent)
    : QObject(parent)
    , m_w(widgets)
    , m_driver(driver)
    , m_counters(counters)
{
    connect(m_w.DTRLed, &common::LedIndicator::clicked, this, &TLineStatusBinder::DTRLedClick);
    connect(m_w.RTSLed, &common::LedIndicator::clicked, this, &TLineStatusBinder::RTSLedClick);
    connect(m_w.Button2, &QPushButton::clicked, this, &TLineStatusBinder::Button2Click);
    // A double click anywhere on the bar, its panels included, resets the counters.
    m_w.StatusBar->installEventFilter(this);
    for (QLabel* panel : m_w.panels)
        panel->installEventFilter(this);
    m_w.panels[1]->setText(QStringLiteral("Rx: 0"));
    m_w.panels[2]->setText(QStringLiteral("Tx: 0"));
    connect(m_w.ledtimer, &QTimer::timeout, this, &TLineStatusBinder::ledtimerTimer);
    m_w.ledtimer->start();
    m_passingTimer = new QTimer(this);
    m_passingTimer->setSingleShot(true);
    connect(m_passingTimer, &QTimer::timeout, this, [this] {
        // Comparing the text keeps the timer from wiping a different note that took panel 4
        // meanwhile.
        if (!m_passingText.isEmpty() && statusPanelText(4) == m_passingText)
            setStatus(4, QString());
        m_passingText.clear();
    });
}

void TLineStatusBinder::ledtimerTimer()
{
    const TModemLines lines = m_driver.ReadModemLines();
    m_w.CTSLed->setLit(lines.cts);
    m_w.DSRLed->setLit(lines.dsr);
    m_w.CDLed->setLit(lines.cd);
    m_w.RILed->setLit(lines.ri);
    showCountersNow();
    setCounterText(m_w.LabCount0, m_countFits, QString::number(m_counters.CountedCharCount));
}

void TLineStatusBinder::showCountersNow()
{
    setCounterText(m_w.panels[1], m_rxFits, QStringLiteral("Rx: ") + QString::number(m_counters.RxByteCount));
    setCounterText(m_w.panels[2], m_txFits, QStringLiteral("Tx: ") + QString::number(m_counters.TxByteCount));
}

void TLineStatusBinder::setCounterText(QLabel* panel, int& fits, const QString& text)
{
    // At ten ticks a second an idle line ends here, before any measuring or repainting.
    if (panel->text() == text)
        return;
    // A label of fixed size lays nothing out when its text changes; any other asks the whole
    // window's layout again.
    panel->setText(text);
    // While the panel is hidden, fits stays as it was, so sizing waits for a text change once it
    // is visible.
    if (int(text.size()) <= fits || !panel->isVisible())
        return;
    // the first count shown, or one that no longer fits: room for three more digits
    const int room = panel->fontMetrics().horizontalAdvance(QStringLiteral("000"));
    // The size hint already measures the new text. A fixed size also sets the minimum width, so
    // the panel never narrows when a count is reset.
    panel->setFixedSize(std::max(panel->minimumWidth(), panel->sizeHint().width() + room), panel->height());
    // "Rx: 12" has 6 characters and sets 9, so the next resize comes at "Rx: 100000" with 10.
    fits = int(text.size()) + 3;
}

void TLineStatusBinder::DTRLedClick()
{
    const bool on = !m_w.DTRLed->isLit();
    m_driver.SetDtr(on);
    // Lit even if the driver refused the line: the LED holds the wanted state, which wantedDtr()
    // reads back at connect.
    m_w.DTRLed->setLit(on);
}

void TLineStatusBinder::RTSLedClick()
{
    const bool on = !m_w.RTSLed->isLit();
    m_driver.SetRts(on);
    m_w.RTSLed->setLit(on);
}

bool TLineStatusBinder::wantedDtr() const
{
    return m_w.DTRLed->isLit();
}

bool TLineStatusBinder::wantedRts() const
{
    return m_w.RTSLed->isLit();
}

void TLineStatusBinder::StatusBarDblClick()
{
    // The counters are references, so this zeroes the owner's values, not copies.
    m_counters.RxByteCount = 0;
    m_counters.TxByteCount = 0;
    showCountersNow();
}

void TLineStatusBinder::Button2Click()
{
    m_counters.CountedCharCount = 0;
    setCounterText(m_w.LabCount0, m_countFits, QStringLiteral("0"));
}

// panel indexes the array directly and must be 0 to 4. Leaving out toolTip removes the old one.
void TLineStatusBinder::setStatus(int panel, const QString& text, const QString& toolTip)
{
    // called for every received block: a tool tip set anew costs an event even when unchanged
    QLabel* label = m_w.panels[size_t(panel)];
    label->setText(text);
    if (label->toolTip() != toolTip)
        label->setToolTip(toolTip);
}

QString TLineStatusBinder::statusPanelText(int panel) const
{
    return m_w.panels[size_t(panel)]->text();
}

void TLineStatusBinder::showConnectionNote(const QString& text, const QString& toolTip)
{
    setStatus(4, text, toolTip);
    // An empty text counts as no note, which is how clearConnectionNote() resets the flag.
    m_connectionNoteShown = !text.isEmpty();
}

void TLineStatusBinder::clearConnectionNote()
{
    if (m_connectionNoteShown)
        showConnectionNote(QString());
}

void TLineStatusBinder::showPassingNote(const QString& text, const QString& toolTip)
{
    // Going through the connection note lets a connect remove it before its time is up.
    showConnectionNote(text, toolTip);
    m_passingText = text;
    // Starting a running timer restarts it, so a second note gets its full duration.
    m_passingTimer->start(m_passingNoteMs);
}

void TLineStatusBinder::showTaskNote(const QString& text)
{
    // Panel 4 is the task's now; a later connect leaves it alone.
    m_connectionNoteShown = false;
    setStatus(4, text);
}

bool TLineStatusBinder::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonDblClick
        && (watched == m_w.StatusBar || (watched->parent() == m_w.StatusBar && qobject_cast<QLabel*>(watched)))) {
        StatusBarDblClick();
        // True ends the event here; the widget's own handling does not see it.
        return true;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace serial
