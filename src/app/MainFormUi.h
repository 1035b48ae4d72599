// The main window's widget tree. The window inherits it, so every control is reached by its
// name (main->ConnectBtn) and carries that name as its objectName.
#pragma once

#include "rx/ui/RxBoxView.h"
#include "rx/ui/SideColumnView.h"

#include <array>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QSplitter;
class QStatusBar;
class QTimer;
class QToolButton;
class QWidget;

namespace common {
class CollapsibleBox;
class LedIndicator;
class RadioGroup;
} // namespace common

struct TMainFormUi {
    // Builds every area into form (which gets a layout and the objectName "MainForm"), with the
    // designed captions, hints and defaults. Binds nothing.
    void setupUi(QWidget* form);

    // GroupBox4 is 33 high while no log is written (the log note line out of sight) and 60 while
    // one is: with layouts, the note line is hidden below 60 and GroupBox4 takes the height of
    // what it shows.
    void setGroupBox4Height(int height);

    common::CollapsibleBox* Panel1;
    QGroupBox* GroupBox1;
    QComboBox* ComSelectCB;
    QPushButton* Button1;
    QPushButton* ConnectBtn;
    QPushButton* scanBtn;
    QPushButton* HelpBtn;
    QPushButton* aboutBtn;
    QPushButton* QuitBtn;
    common::RadioGroup* ComPortRG;
    common::RadioGroup* BaudRateRG;
    common::RadioGroup* DataBitsRG;
    common::RadioGroup* ParityRG;
    common::RadioGroup* StopBitsRG;
    common::RadioGroup* HandshakingRG;
    QCheckBox* RTSinvCB;
    // Profiles: the saved sets of every window's settings, chosen, saved and deleted in its menu.
    QToolButton* ProfileBtn;

    QWidget* Panel3;
    common::CollapsibleBox* SettingsBox;
    QPushButton* FontSetBtn;
    QCheckBox* cbAuto;
    QCheckBox* cbReconnect; // a lost port is waited for and opened again
    QCheckBox* startScript;
    QCheckBox* TCBox;
    QCheckBox* CRLFCBox;
    QCheckBox* streamlogCB;
    QCheckBox* stayOnTopCB;
    QLabel* Label11;
    QLineEdit* cbr_value;
    QLabel* Label7;
    QSpinBox* RxClearChr;
    QPushButton* asciitblBtn;
    QPushButton* Button3;
    QPushButton* scriptBtn;
    QPushButton* remoteBtn;
    common::LedIndicator* CTSLed;
    common::LedIndicator* DSRLed;
    common::LedIndicator* CDLed;
    common::LedIndicator* RILed;

    common::CollapsibleBox* RxBox;
    QPushButton* ClrRxMemo;
    QCheckBox* autoscrollCB;
    QPushButton* Button2;
    QSpinBox* ChCount0;
    QLabel* Label5;
    QLabel* LabCount0;
    QRadioButton* RxMemoHex;
    QRadioButton* RxMemoStr;
    QCheckBox* DCBox;
    QPushButton* StartLog;
    QPushButton* StopLog;
    QPushButton* Button4;
    QCheckBox* CBoxDec;
    QCheckBox* CBoxHex;
    QCheckBox* CBoxBin;
    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    rx::TSideColumnView* Memo1;
    rx::TSideColumnView* Memo2;
    rx::TSideColumnView* Memo3;
    rx::TRxBoxView* RxMemo;

    QSplitter* Splitter;
    QWidget* Panel4;
    common::CollapsibleBox* TxBox;
    QPushButton* ClrTxMemo;
    QPushButton* SendFileBtn;
    QComboBox* FileProtocolCB;
    QPushButton* ReceiveFileBtn;
    QSpinBox* sendDelay;
    QCheckBox* CRpLFCB;
    QPushButton* SendBrkBtn;
    common::LedIndicator* DTRLed;
    common::LedIndicator* RTSLed;
    common::CollapsibleBox* macroBox;
    QPushButton* Button5;
    std::array<QPushButton*, 24> macroB {}; // macroB1 .. macroB24
    QGroupBox* GroupBox4;
    QLineEdit* TxEdit;
    QPushButton* TxSend;
    QCheckBox* TxCR;
    QLineEdit* LogNote;
    QPushButton* Copy2Log;
    QPlainTextEdit* TxMemo;
    QStatusBar* StatusBar;
    std::array<QLabel*, 5> StatusPanel {}; // StatusPanel0 .. StatusPanel4

    QTimer* ledtimer;
    QTimer* Timer1;
    QTimer* Timer2;


private:
    void buildPanel1(QWidget* form);
    void buildPanel3(QWidget* form);
    void buildPanel4(QWidget* form);
    void buildStatusBar(QWidget* form);
};
