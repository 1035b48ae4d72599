// Form storage: a window's remembered control properties and placement in the settings store.
#pragma once

#include <QObject>
#include <QSettings>
#include <QString>
#include <QVariant>
#include <functional>
#include <vector>

class QAbstractButton;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QSpinBox;
class QWidget;

namespace common {

class IDialogs;
class RadioGroup;

// One window's stored settings, kept in one section of the store.
//
// A window declares its stored properties once, in the order they are restored. Each property
// is a value named "<control>_<Property>" (ComPortRG_ItemIndex, cbr_value_Text) in the section.
//
// Restore runs each time the window is shown, before the window's own show handler: the
// placement first (when stored), then the properties in list order. A stored value that differs
// from the control's present value is set through the control's ordinary setter, so the
// control's change handler runs as if the user had made the choice; a missing value leaves the
// control alone.
//
// Save runs each time the window's close is accepted (a tool window that hides on close is
// saved then), and when the storage is destroyed unless it has saved since its last restore;
// in both cases only when it has restored at least once, so a window never shown leaves its
// stored values as they were. Every save also writes "FormVersion".
//
// Every stored value is limited to what its control can take when it is read, so a damaged
// store never brings a window down: the placement is fitted into the available area of the
// screen it is on (silently, as when the screens changed since), a number beyond its control's
// range is set to the nearest end of it, a text is cut to its control's length (kMaxLineText
// for one line, the limit given to addLines for a memo), a font size to kFontPointRange. Limited
// values are reported together with the unreadable ones.
//
// Unreadable stored values and a store that cannot be written are reported through
// IDialogs::showError; the window opens or closes all the same.
//
// Make the storage a member of its window (so it is destroyed while the window's controls still
// exist) and construct it after the controls, or call attach() once they exist.
class FormStorage : public QObject {
    Q_OBJECT
public:
    // Reads the present value (as stored: string, number or bool).
    using Getter = std::function<QVariant()>;
    // Applies a stored value; returns false when the value cannot be used (it is then reported).
    // A setter that had to limit the value says so through noteLimited().
    using Setter = std::function<bool(const QVariant&)>;

    // The longest text of a one-line control (an edit, a caption) that is restored.
    static constexpr int kMaxLineText = 32767;
    // The font sizes restored; sizes outside are set to the nearest end.
    static constexpr int kMinFontPoints = 4;
    static constexpr int kMaxFontPoints = 144;

    FormStorage(QSettings& store, IDialogs& dialogs, QString section, bool storePlacement,
        QString formVersion = QStringLiteral("1"));
    ~FormStorage() override;

    // Watches window's show and close events. Call once. The storage hands the close event to
    // the window itself and then consumes it, so an event filter installed on the window before
    // this call does not see Close; install such filters after attach().
    void attach(QWidget* window);

    // --- declaring the stored properties (in restore order) ---
    void addProperty(const QString& name, Getter get, Setter set);
    void addChecked(QAbstractButton* box); // <name>_Checked
    void addItemIndex(RadioGroup* group); // <name>_ItemIndex
    void addText(QLineEdit* edit); // <name>_Text
    void addText(QComboBox* editableCombo); // <name>_Text
    void addValue(QSpinBox* spin); // <name>_Value
    void addFont(QWidget* widget); // <name>_Font (QFont::toString)
    void addLines(QPlainTextEdit* memo, int maxChars); // <name>_Lines (the whole text)
    void addCaption(QLabel* label); // <name>_Caption

    // --- the operations ---
    // Restores placement and properties now; returns false when something could not be read.
    bool restore();
    // Saves placement and properties now, when restored at least once; false when the store
    // could not be written (reported) or nothing was saved.
    bool save();
    bool restoredOnce() const { return m_restoredOnce; }
    // While off, a show of the window restores nothing: a window shown again because its
    // window flags changed (stay on top) is not shown anew, and must keep what the user has
    // changed since the last restore, placement included.
    void setRestoreOnShow(bool on) { m_restoreOnShow = on; }
    bool savedSinceRestore() const { return m_savedSinceRestore; }

    // Called by a setter during restore: the value was used, but limited; detail says how
    // ("900, now 255"). Reported after the restore.
    void noteLimited(const QString& detail);

    // Named values of the same section, outside the property list (e.g. "TCP_Port").
    QVariant readValue(const QString& name, const QVariant& fallback = {}) const;
    void writeValue(const QString& name, const QVariant& value);

    const QString& section() const { return m_section; }
    QStringList propertyNames() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Property {
        QString name;
        Getter get;
        Setter set;
    };
    void reportProblem(const QString& text);

    QSettings& m_store;
    IDialogs& m_dialogs;
    QString m_section;
    bool m_storePlacement;
    QString m_formVersion;
    QWidget* m_window = nullptr;
    std::vector<Property> m_properties;
    bool m_restoreOnShow = true;
    bool m_restoredOnce = false;
    bool m_savedSinceRestore = false;
    QStringList m_limited; // during a restore: what was limited
    const Property* m_restoring = nullptr;
};

} // namespace common
