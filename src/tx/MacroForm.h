// The macro window "Macro Settings": the 24 macro texts and names, their send buttons, the
// auto-repeat switches and intervals with their timers, and the macro file's Load and Save.
#pragma once

#include "common/TextEncoding.h"
#include "tx/MacroFile.h"

#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSettings;
class QSpinBox;
class QTimer;

namespace common {
class FormStorage;
class IDialogs;
} // namespace common

class TmacroForm : public QWidget {
    Q_OBJECT
public:
    // The macro texts, names and filenameL are stored in section "TmacroForm" of store (when
    // given) each time the window closes and restored each time it is shown. dialogs must
    // outlive the window.
    explicit TmacroForm(common::IDialogs* dialogs, QSettings* store = nullptr, QWidget* parent = nullptr);
    ~TmacroForm() override;

    // --- wiring to the main window ---
    // The main window's SendMacro; every send of this window goes through it.
    void setSendMacro(std::function<void(const std::string&)> sendMacro);
    // The main window's macroB1..macroB24: their captions follow the names, they turn red while
    // their macro repeats, and a click sends their macro through bMacro<n>.
    void attachMainButtons(const std::array<QPushButton*, tx::kMacroCount>& macroB);

    // Sends macro n (1..24) with its current text: the action of bMacro<n>. The main window's
    // buttons, the hot keys and "%M" all come here.
    void sendMacro(int n);
    // Plain characters of the macro texts are sent in this encoding; escapes give their bytes.
    void setTextEncoding(common::TTextEncoding e) { m_encoding = e; }

    tx::TMacroSet macroSet() const;
    // Sets every text and name (names update the captions at once) and the file-name label.
    void setMacroSet(const tx::TMacroSet& set);
    common::FormStorage* storage() const { return m_storage.get(); }

    // --- handlers ---
    void parseMacroBtnClick(int n); // bMacro<n>
    void macro1timerTimer(int n); // tick of macro<n>timer
    void autoM1CBClick(int n); // autoM<n>CB toggled
    void autoM1valueChange(int n); // autoM<n>value changed
    void macroNEChange(int n); // macro<n>NE text changed
    void macro1EChange(int n); // click into macro<n>E
    void Button1Click(); // "Save"
    void BitBtn1Click(); // "Load"

    // --- controls (index 0 is macro 1) ---
    std::array<QLineEdit*, tx::kMacroCount> macroE {};
    std::array<QLineEdit*, tx::kMacroCount> macroNE {};
    std::array<QPushButton*, tx::kMacroCount> bMacro {};
    std::array<QCheckBox*, tx::kMacroCount> autoMCB {};
    std::array<QSpinBox*, tx::kMacroCount> autoMvalue {};
    std::array<QTimer*, tx::kMacroCount> macroTimer {}; // macro<n>timer
    QPushButton* Button1 = nullptr; // "Save"
    QPushButton* BitBtn1 = nullptr; // "Load"
    QCheckBox* loadoldCB = nullptr; // "old format"
    QLabel* filenameL = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildControls();
    void registerStoredProperties();
    void setRepeatColour(int n, bool on);
    QString fileDialogFolder() const;

    common::IDialogs* m_dialogs;
    std::unique_ptr<common::FormStorage> m_storage;
    std::function<void(const std::string&)> m_sendMacro;
    common::TTextEncoding m_encoding = common::TTextEncoding::Utf8;
    std::array<QPushButton*, tx::kMacroCount> m_mainButtons {};
};
