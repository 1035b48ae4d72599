// Binds the main window's receive widgets to the receive path: shows the display model once per
// received block, keeps the options in step with the check boxes, runs the log buttons and the
// receive box's context menu.
#pragma once

#include "common/Dialogs.h"
#include "rx/ReceivePath.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>

class QAbstractButton;
class QAction;
class QCheckBox;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QRadioButton;
class QSpinBox;
class QToolButton;
class QWidget;

namespace rx {

class TRxBoxView;
class TRxFindDialog;

// The receive widgets of the main window. Any pointer may be null; the binder then skips that
// widget (tests attach only what they need).
struct TRxWidgets {
    TRxBoxView* RxMemo = nullptr;
    // The side columns: a TSideColumnView each (fast at any rate), or plain text editors, which
    // cost about 3..10 us per line and so fall behind when thousands of bytes arrive per block.
    QWidget* Memo1 = nullptr; // decimal column
    QWidget* Memo2 = nullptr; // hexadecimal column
    QWidget* Memo3 = nullptr; // binary column
    QCheckBox* CBoxDec = nullptr;
    QCheckBox* CBoxHex = nullptr;
    QCheckBox* CBoxBin = nullptr;
    QCheckBox* TCBox = nullptr;
    QCheckBox* CRLFCBox = nullptr;
    QCheckBox* DCBox = nullptr;
    QCheckBox* streamlogCB = nullptr;
    QCheckBox* autoscrollCB = nullptr;
    QSpinBox* RxClearChr = nullptr;
    QSpinBox* ChCount0 = nullptr;
    QRadioButton* RxMemoHex = nullptr;
    QRadioButton* RxMemoStr = nullptr;
    QAbstractButton* ClrRxMemo = nullptr;
    QAbstractButton* StartLog = nullptr;
    QAbstractButton* StopLog = nullptr;
    QAbstractButton* Copy2Log = nullptr;
    QLineEdit* LogNote = nullptr;
    // "Options": text encoding, time stamp format, HEX idle gap
    QToolButton* RxOptionsBtn = nullptr;

    // The widgets below root, found by their object names.
    static TRxWidgets findIn(QWidget* root);
    // Puts a TSideColumnView in place of each side column that is a plain text editor.
    void replaceSideEditors();
};

// Wiring in the main window:
//     rx::TSystemClock m_clock;  rx::TReceivePath m_receivePath { m_clock };   // members
//     rx::TRxWidgets w = rx::TRxWidgets::findIn(this);
//     w.replaceSideEditors();  // unless Memo1..3 are made as rx::TSideColumnView already
//     m_rxBinder = new rx::TRxPanelBinder(w, m_receivePath, dialogs, this);
//     SerialDriverReceiveData(data, size) -> m_rxBinder->SerialDriverReceiveData(data, size);
//     FormClose -> m_rxBinder->FormClose();   Esc hot key -> m_rxBinder->ClrRxMemoClick();
//     log macro commands -> StartLogClick() / StopLogClick().
// The binder connects the receive widgets' own signals (check boxes, spin edits, mode buttons,
// CLEAR, StartLog, StopLog, Copy2Log, the context menu); the window must not connect them again.
// The line-error reading and status panel 3 are the window's: set
// path.dispatcher().readLineErrors and .showLineStatus. Other parts reach the logic directly:
// path.rxSlots() (RxByteCount, CountedCharCount, LastRxChar, LastRxLine), path.settings()
// (GraphEnabled, CsvGraphEnabled, ReqRespEnabled), path.dispatcher().setGraph/setMatcher/setRemote.
// A headless run without windows can drive path.dispatcher().receiveBlock() alone.
class TRxPanelBinder : public QObject {
    Q_OBJECT
public:
    TRxPanelBinder(
        const TRxWidgets& widgets, TReceivePath& path, common::IDialogs& dialogs, QObject* parent = nullptr);
    ~TRxPanelBinder() override;

    // Hands one received block to the dispatcher; the views show its effect at once after a
    // quiet spell, otherwise with the next frame (frameInterval() apart), so a stream of blocks
    // costs one repaint per frame. Once blocks have kept coming for kSteadyAfterMs the frames
    // are kSteadySlowdown times as far apart (about 20 a second: text that scrolls steadily
    // reads no better at 60), and kScrollingSlowdown times (about 10 a second) while each frame
    // brings at least a screenful of the box's text, which no one reads as it flies past; a
    // pause of kQuietMs ends that. A block that arrives while another is handled is queued by
    // the dispatcher and shown with it.
    void SerialDriverReceiveData(const char* data, int size);
    // Brings every view up to date with the display model now (after a block, CLEAR, Delete).
    void refresh();
    // A refresh is waiting for its frame.
    bool refreshPending() const;
    static constexpr int kFrameMs = 16; // about the screen's refresh
    static constexpr int kSteadySlowdown = 3;
    static constexpr int kScrollingSlowdown = 6;
    static constexpr int kSteadyAfterMs = 250;
    static constexpr int kQuietMs = 100;
    // The frames are the slower ones of a steady stream (times by the path's clock).
    bool steadyFrames() const;
    // The previous frame brought at least a screenful of the box's text (its rows times its
    // columns in bytes).
    bool screenfulFrames() const { return m_screenfulFrame; }
    // The time between frames now: frameInterval(), or kSteadySlowdown times that
    // (kScrollingSlowdown times while steady frames each bring a screenful).
    int currentFrameInterval() const;
    void setFrameInterval(int ms) { m_frameMs = ms; }
    int frameInterval() const { return m_frameMs; }

    // The receive panel's options (the "Options" menu shows and sets them; the window stores
    // them). Setting one that changes emits its signal.
    void setTextEncoding(common::TTextEncoding enc);
    common::TTextEncoding textEncoding() const { return m_path.settings().encoding; }
    void setStampFormat(TStampFormat format);
    TStampFormat stampFormat() const { return m_path.settings().stampFormat; }
    // 0 (off) .. kMaxHexIdleGapMs; other values are refused (false).
    bool setHexIdleGap(int ms);
    int hexIdleGap() const { return m_path.settings().hexIdleGapMs; }
    static constexpr int kMaxHexIdleGapMs = 60000;
    // "HEX idle gap...": asks for the gap in milliseconds.
    void hexIdleGapClick();
    QMenu* optionsMenu() const { return m_options; }

    // Buttons
    void ClrRxMemoClick(); // CLEAR: the receive box, Memo1, Memo2, Memo3
    void StartLogClick(); // ignored while a log is written
    // Starts a log into file without asking (the command line's --log): a stream log when
    // stream, else a headed one. False with the reason (also shown in the error box) when the
    // file cannot be opened or a log is written already.
    bool startLogInto(const QString& file, bool stream, QString* error);
    void StopLogClick(); // ignored while none is written
    void Copy2LogClick();
    // The main window closes: an open log is closed without its footer.
    void FormClose();

    // Context menu of the receive box
    void Find1Click();
    void FindDialog1Find(const QString& text);
    void findClick();
    void Copy1Click();
    void Delete1Click();
    void SelectAll1Click();
    void Savetofile1Click();

    QMenu* PopupMenu2() const { return m_menu; }
    TRxFindDialog* FindDialog1() const;
    TReceivePath& path() { return m_path; }

signals:
    // typed text should be sent in this encoding too
    void textEncodingChanged(common::TTextEncoding enc);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void readOptions();
    void connectWidgets();
    void buildMenu();
    void buildOptionsMenu();
    void showOptions();
    void setLogControls(bool logOpen);
    void showBox();
    void showColumn(QWidget* memo, TSideColumn& column, void (*format)(std::string&, unsigned char));
    void scheduleRefresh();
    void selectText(qsizetype start, qsizetype length);
    QWidget* dialogParent() const;
    QAction* actionForKey(QEvent* event) const;

    TRxWidgets m_w;
    TReceivePath& m_path;
    common::IDialogs& m_dialogs;
    QMenu* m_menu = nullptr;
    QMenu* m_options = nullptr;
    QList<QAction*> m_encodingActions;
    QList<QAction*> m_stampActions;
    QList<QAction*> m_keyActions;
    QPointer<TRxFindDialog> m_findDialog;
    QPointer<TRxBoxView> m_box; // the view may go before the binder
    QTimer* m_frame = nullptr;
    int m_frameMs = kFrameMs;
    qint64 nowMs() const;
    qint64 m_lastRefreshMs = -1;
    qint64 m_lastBlockMs = -1;
    qint64 m_streakStartMs = 0; // the first block after the last quiet spell
    qint64 m_bytesSinceFrame = 0;
    bool m_screenfulFrame = false;

    // "Find Hex Sequence" keeps its text and last selection (offsets in the box's text) for the whole run
    QString m_hexSearchText;
    qsizetype m_hexSelStart = 0;
    qsizetype m_hexSelLength = 0;

    std::string m_scratch;
};

} // namespace rx
