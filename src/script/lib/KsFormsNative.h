// The native windows and controls behind the script classes TForm, TButton, TEdit, TLabel and
// TMemo: Qt widgets that carry a back reference to their script object and hand their events to
// the script's handlers.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>
#include <cstdint>
#include <string>

class TKsEngine;
struct TKsObject;
struct TKsVariant;

namespace ksforms {

enum class TNativeKind { Form, Button, Edit, Label, Memo };

// What every native control of the library carries besides its widget.
class TNativeLink {
public:
    explicit TNativeLink(TNativeKind kind)
        : m_kind(kind)
    {
    }
    virtual ~TNativeLink() = default;
    TNativeLink(const TNativeLink&) = delete;
    TNativeLink& operator=(const TNativeLink&) = delete;

    TNativeKind kind() const { return m_kind; }
    // Forms, buttons, edits and memos can hold other controls; a label cannot.
    bool windowed() const { return m_kind != TNativeKind::Label; }
    virtual QWidget* widget() = 0;

    // The back reference: the script object that owns this control, and the engine running it.
    // Both null once the control is being destroyed, so that no event reaches the script again.
    TKsEngine* engine = nullptr;
    TKsObject* object = nullptr;
    // Event handlers of this control running right now: a control destroyed from inside one of
    // its own handlers is deleted once the toolkit has returned from the event.
    int dispatching = 0;
    // Visible as the script set it. A control without a parent is never shown (it would become a
    // window of its own), so its flag is kept here.
    bool visibleFlag = true;
    // A left press on the control arms a click for its release; the press that makes a double
    // click does not, so a double click gives one click and one double click.
    bool clickArmed = false;

private:
    TNativeKind m_kind;
};

// The link of a widget this library made; null for any other widget.
TNativeLink* linkOf(QWidget* w);

// Event dispatch into the script. Each does nothing when the control's event field holds no
// routine. A failure inside the handler stays in the engine's error state.
void FireClick(TNativeLink& link);
void FireDblClick(TNativeLink& link);
void FireChange(TNativeLink& link);
// key is the pressed character; the handler may change it (0 swallows the key).
void FireKeyPress(TNativeLink& link, uint8_t& key);
// canClose is the native permission; the handler may change it.
void FireCloseQuery(TNativeLink& link, bool& canClose);

// ---- Shared by the class handlers ----

// The object's FControl field; null when there is none (or no live object).
TKsVariant* controlField(TKsEngine* e, TKsObject* obj);
// The control a FControl field holds when it is a live native control of this library.
TNativeLink* validNative(TKsEngine* e, TKsVariant* field);
// Every class's constructor: builds self's native control of that kind into field and runs
// TControl's Create with parent (null: nil). On failure the native control is dropped, field
// emptied and the error code answered.
uint16_t createNative(TKsEngine* e, TKsObject* self, TKsVariant* field, TNativeKind kind, TKsVariant* parent);
// Byte strings and shown text: byte n is the character U+00nn; other characters become "?".
QString fromBytes(const std::string& bytes);
std::string toBytes(const QString& text);

// A top-level window: hidden at creation, sizeable, with system menu, minimize and maximize.
class TNativeForm final : public QWidget, public TNativeLink {
public:
    TNativeForm();
    QWidget* widget() override { return this; }

    // 0 none, 1 single, 2 dialog, 3 sizeable.
    uint8_t borderStyle() const { return m_borderStyle; }
    void setBorderStyle(uint8_t style);
    // Bits 1 system menu, 2 minimize, 4 maximize.
    uint8_t borderIcons() const { return m_borderIcons; }
    void setBorderIcons(uint8_t icons);
    // The form goes to the centre of its screen now (when shown) and whenever it is shown again,
    // until the script places it.
    void center();
    void place(int left, int top);
    void resizeTo(int width, int height);

protected:
    void closeEvent(QCloseEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;

private:
    void applyWindowFlags();
    void moveToCenter();
    bool clickButton(bool wantDefault);

    uint8_t m_borderStyle = 3;
    uint8_t m_borderIcons = 7;
    bool m_centered = false;
};

class TNativeButton final : public QPushButton, public TNativeLink {
public:
    TNativeButton();
    QWidget* widget() override { return this; }
    // The button reacts to Escape in its form.
    bool cancel = false;

protected:
    void keyPressEvent(QKeyEvent* e) override;
};

class TNativeEdit final : public QLineEdit, public TNativeLink {
public:
    TNativeEdit();
    QWidget* widget() override { return this; }

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
};

class TNativeLabel final : public QLabel, public TNativeLink {
public:
    TNativeLabel();
    QWidget* widget() override { return this; }

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
};

class TNativeMemo final : public QPlainTextEdit, public TNativeLink {
public:
    TNativeMemo();
    QWidget* widget() override { return this; }

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
};

} // namespace ksforms
