// Binds the modem-line LEDs, the counters and the status bar to the serial port: the LED timer,
// the DTR and RTS toggles, the counter resets, and what each status panel shows.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <array>
#include <cstdint>

class QLabel;
class QPushButton;
class QStatusBar;
class QTimer;

namespace common {
class LedIndicator;
}

namespace serial {

class TSerialDriver;

// The controls the main window built for the modem lines, counters and status bar.
struct TLineStatusWidgets {
    common::LedIndicator* CTSLed = nullptr;
    common::LedIndicator* DSRLed = nullptr;
    common::LedIndicator* CDLed = nullptr;
    common::LedIndicator* RILed = nullptr;
    common::LedIndicator* DTRLed = nullptr;
    common::LedIndicator* RTSLed = nullptr;
    QLabel* LabCount0 = nullptr;
    QPushButton* Button2 = nullptr; // "Reset Cnt"
    QStatusBar* StatusBar = nullptr;
    std::array<QLabel*, 5> panels {}; // the status bar's five panels
    QTimer* ledtimer = nullptr; // 100 ms, started by the binder
};

// The three counters the panels show; they live with the parts that grow them.
struct TLineCounters {
    std::int32_t& RxByteCount;
    std::int32_t& TxByteCount;
    std::int32_t& CountedCharCount;
};

// The status panels: 0 the connection, 1 and 2 the Rx and Tx counters, 3 the line status of the
// latest received block, 4 the latest note of a longer task (file sending, a script) or of the
// connection (a lost port, a refused setting).
class TLineStatusBinder : public QObject {
    Q_OBJECT
public:
    // driver, the counters and the widgets must outlive the binder. Starts the LED timer.
    TLineStatusBinder(const TLineStatusWidgets& widgets, TSerialDriver& driver, TLineCounters counters,
        QObject* parent = nullptr);

    // --- handlers ---
    // Lights the four input LEDs from one reading of the modem lines and shows the counters.
    void ledtimerTimer();
    void DTRLedClick();
    void RTSLedClick();
    void StatusBarDblClick(); // both byte counters to 0, shown at once
    void Button2Click(); // the counted characters to 0, shown at once

    // The wanted DTR and RTS states (the lit output LEDs), handed to the port at every connect.
    bool wantedDtr() const;
    bool wantedRts() const;

    // Panels 1 and 2 from the counters, now rather than at the next tick.
    void showCountersNow();
    void setStatus(int panel, const QString& text, const QString& toolTip = {});
    QString statusPanelText(int panel) const;
    QLabel* statusPanel(int panel) const { return m_w.panels[size_t(panel)]; }

    // Panel 4 is shared. A connection note is taken away again by clearConnectionNote (at the
    // next connect); a task note replaces it and stays.
    void showConnectionNote(const QString& text, const QString& toolTip = {});
    void clearConnectionNote();
    void showTaskNote(const QString& text);
    // A note that goes by itself (a refusal the user can do nothing about, such as DTR on a
    // device without modem lines): panel 4 and its tool tip show it for passingNoteDuration() ms,
    // unless another note took the panel meanwhile.
    void showPassingNote(const QString& text, const QString& toolTip);
    int passingNoteDuration() const { return m_passingNoteMs; }
    void setPassingNoteDuration(int ms) { m_passingNoteMs = ms; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // A counter panel's new text. The panel keeps its size while the text fits (fits: the
    // characters it has room for, 0 until it is first shown), so a count that changes ten times
    // a second repaints the panel and lays nothing out.
    static void setCounterText(QLabel* panel, int& fits, const QString& text);

    TLineStatusWidgets m_w;
    TSerialDriver& m_driver;
    TLineCounters m_counters;
    bool m_connectionNoteShown = false;
    QTimer* m_passingTimer = nullptr;
    QString m_passingText;
    int m_passingNoteMs = 5000;
    int m_rxFits = 0;
    int m_txFits = 0;
    int m_countFits = 0;
};

} // namespace serial
