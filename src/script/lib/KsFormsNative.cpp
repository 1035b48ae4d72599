// The native windows and controls of script-made forms: their events go to the script.
#include "script/lib/KsFormsNative.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <memory>

namespace ksforms {

namespace {

// Counts the control's own code as running, so that a handler destroying it defers the delete.
class TDispatchGuard {
public:
    explicit TDispatchGuard(TNativeLink& link)
        : m_link(link)
    {
        ++m_link.dispatching;
    }
    ~TDispatchGuard() { --m_link.dispatching; }
    TDispatchGuard(const TDispatchGuard&) = delete;
    TDispatchGuard& operator=(const TDispatchGuard&) = delete;

private:
    TNativeLink& m_link;
};

// The key code a character is typed with, for a key the script's handler replaced.
int keyCodeOf(uint8_t c)
{
    switch (c) {
    case 8:
        return Qt::Key_Backspace;
    case 9:
        return Qt::Key_Tab;
    case 13:
        return Qt::Key_Return;
    case 27:
        return Qt::Key_Escape;
    default:
        break;
    }
    if (c < 32 || c == 127)
        return Qt::Key_unknown;
    // Qt's key codes for Latin-1 characters are the codes of their upper-case forms.
    return QChar(char16_t(c)).toUpper().unicode();
}

// Runs the key press handler for a key that types one character. Answers the event the control
// goes on with: e itself when the key is let through unchanged, a replacement typing the
// character the handler chose, or null when the key is swallowed (also when the handler
// destroyed the control).
QKeyEvent* filterKey(TNativeLink& link, QKeyEvent* e, std::unique_ptr<QKeyEvent>& replacement)
{
    const QString text = e->text();
    // Delete types no character, although some systems give it the text DEL.
    if (text.size() != 1 || e->key() == Qt::Key_Delete || !link.object)
        return e;
    const char16_t u = text.at(0).unicode();
    const uint8_t pressed = u <= 0xFF ? uint8_t(u) : uint8_t('?');
    uint8_t key = pressed;
    FireKeyPress(link, key);
    if (!link.object || key == 0)
        return nullptr;
    if (key == pressed)
        return e;
    replacement = std::make_unique<QKeyEvent>(QEvent::KeyPress, keyCodeOf(key),
        e->modifiers() & Qt::KeypadModifier, QString(QChar(char16_t(key))), e->isAutoRepeat());
    return replacement.get();
}

// The control's own key handling after the script's handler; base runs the toolkit's.
template <class Base> void keyThrough(TNativeLink& link, QKeyEvent* e, Base base)
{
    TDispatchGuard guard(link);
    std::unique_ptr<QKeyEvent> replacement;
    QKeyEvent* k = filterKey(link, e, replacement);
    if (!k) {
        e->accept();
        return;
    }
    base(k);
    e->setAccepted(k->isAccepted());
}

bool isLeftClick(const QMouseEvent* e)
{
    return e->button() == Qt::LeftButton;
}

void pressed(TNativeLink& link, const QMouseEvent* e)
{
    link.clickArmed = isLeftClick(e);
}

// A left release inside the control after a left press on it is a click.
void released(TNativeLink& link, const QMouseEvent* e, const QRect& area)
{
    const bool click = link.clickArmed && isLeftClick(e) && area.contains(e->position().toPoint());
    link.clickArmed = false;
    if (click)
        FireClick(link);
}

void doubleClicked(TNativeLink& link, const QMouseEvent* e)
{
    link.clickArmed = false;
    if (isLeftClick(e))
        FireDblClick(link);
}

} // namespace

TNativeLink* linkOf(QWidget* w)
{
    return dynamic_cast<TNativeLink*>(w);
}

// ---- Form ---------------------------------------------------------------------------------------

TNativeForm::TNativeForm()
    : QWidget(nullptr)
    , TNativeLink(TNativeKind::Form)
{
    // A script's window closing never ends the program.
    setAttribute(Qt::WA_QuitOnClose, false);
    applyWindowFlags();
    visibleFlag = false;
}

void TNativeForm::setBorderStyle(uint8_t style)
{
    if (style > 3 || style == m_borderStyle)
        return;
    m_borderStyle = style;
    applyWindowFlags();
}

void TNativeForm::setBorderIcons(uint8_t icons)
{
    m_borderIcons = icons & 7;
    applyWindowFlags();
}

void TNativeForm::applyWindowFlags()
{
    Qt::WindowFlags f = m_borderStyle == 2 ? Qt::Dialog : Qt::Window;
    if (m_borderStyle == 0) {
        f |= Qt::FramelessWindowHint;
    } else {
        f |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
        if (m_borderIcons & 1)
            f |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
        // A dialog border has no minimize or maximize box.
        if ((m_borderIcons & 2) && m_borderStyle != 2)
            f |= Qt::WindowMinimizeButtonHint;
        if ((m_borderIcons & 4) && m_borderStyle != 2)
            f |= Qt::WindowMaximizeButtonHint;
    }
    const bool shown = isVisible();
    setWindowFlags(f); // hides a shown window
    const QSize s = size();
    if (m_borderStyle == 1 || m_borderStyle == 2) {
        setFixedSize(s);
    } else {
        setMinimumSize(0, 0);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }
    if (shown)
        show();
}

void TNativeForm::resizeTo(int width, int height)
{
    if (m_borderStyle == 1 || m_borderStyle == 2)
        setFixedSize(width, height);
    else
        resize(width, height);
}

void TNativeForm::place(int left, int top)
{
    m_centered = false;
    move(left, top);
}

void TNativeForm::center()
{
    m_centered = true;
    if (isVisible())
        moveToCenter();
}

void TNativeForm::moveToCenter()
{
    const QScreen* s = screen();
    if (!s)
        return;
    const QRect area = s->availableGeometry();
    const QRect frame = frameGeometry();
    move(area.center() - QPoint(frame.width() / 2, frame.height() / 2));
}

void TNativeForm::showEvent(QShowEvent* e)
{
    if (m_centered)
        moveToCenter();
    QWidget::showEvent(e);
}

void TNativeForm::closeEvent(QCloseEvent* e)
{
    TDispatchGuard guard(*this);
    bool canClose = true;
    FireCloseQuery(*this, canClose);
    e->setAccepted(canClose);
}

bool TNativeForm::clickButton(bool wantDefault)
{
    for (TNativeButton* b : findChildren<TNativeButton*>()) {
        const bool wanted = wantDefault ? b->isDefault() : b->cancel;
        if (wanted && b->isVisible() && b->isEnabled()) {
            b->click();
            return true;
        }
    }
    return false;
}

void TNativeForm::keyPressEvent(QKeyEvent* e)
{
    TDispatchGuard guard(*this);
    // The form's own handler sees the keys typed while none of its controls has the focus; a
    // key a focused control leaves unused arrives here as well, for the default and cancel
    // buttons only.
    QWidget* focus = focusWidget();
    std::unique_ptr<QKeyEvent> replacement;
    QKeyEvent* k = e;
    if (!focus || focus == this) {
        k = filterKey(*this, e, replacement);
        if (!k) {
            e->accept();
            return;
        }
    }
    if (!object)
        return;
    const bool enter = k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter;
    if ((enter && clickButton(true)) || (k->key() == Qt::Key_Escape && clickButton(false))) {
        e->accept();
        return;
    }
    QWidget::keyPressEvent(k);
    e->setAccepted(k->isAccepted());
}

void TNativeForm::mousePressEvent(QMouseEvent* e)
{
    pressed(*this, e);
    e->accept();
}

void TNativeForm::mouseReleaseEvent(QMouseEvent* e)
{
    TDispatchGuard guard(*this);
    e->accept();
    released(*this, e, rect());
}

void TNativeForm::mouseDoubleClickEvent(QMouseEvent* e)
{
    TDispatchGuard guard(*this);
    e->accept();
    doubleClicked(*this, e);
}

// ---- Button -------------------------------------------------------------------------------------

TNativeButton::TNativeButton()
    : TNativeLink(TNativeKind::Button)
{
    // A focused button reacts to Enter, as the default button does when no other button has
    // the focus.
    setAutoDefault(true);
    connect(this, &QPushButton::clicked, this, [this] { FireClick(*this); });
}

void TNativeButton::keyPressEvent(QKeyEvent* e)
{
    keyThrough(*this, e, [this](QKeyEvent* k) { QPushButton::keyPressEvent(k); });
}

// ---- Edit ---------------------------------------------------------------------------------------

TNativeEdit::TNativeEdit()
    : TNativeLink(TNativeKind::Edit)
{
    connect(this, &QLineEdit::textChanged, this, [this] { FireChange(*this); });
}

void TNativeEdit::keyPressEvent(QKeyEvent* e)
{
    keyThrough(*this, e, [this](QKeyEvent* k) { QLineEdit::keyPressEvent(k); });
}

void TNativeEdit::mousePressEvent(QMouseEvent* e)
{
    pressed(*this, e);
    QLineEdit::mousePressEvent(e);
}

void TNativeEdit::mouseReleaseEvent(QMouseEvent* e)
{
    TDispatchGuard guard(*this);
    QLineEdit::mouseReleaseEvent(e);
    released(*this, e, rect());
}

void TNativeEdit::mouseDoubleClickEvent(QMouseEvent* e)
{
    TDispatchGuard guard(*this);
    QLineEdit::mouseDoubleClickEvent(e);
    doubleClicked(*this, e);
}

// ---- Label --------------------------------------------------------------------------------------

TNativeLabel::TNativeLabel()
    : TNativeLink(TNativeKind::Label)
{
}

void TNativeLabel::mousePressEvent(QMouseEvent* e)
{
    pressed(*this, e);
    e->accept(); // a click on a label is the label's, not its window's
}

void TNativeLabel::mouseReleaseEvent(QMouseEvent* e)
{
    TDispatchGuard guard(*this);
    e->accept();
    released(*this, e, rect());
}

void TNativeLabel::mouseDoubleClickEvent(QMouseEvent* e)
{
    TDispatchGuard guard(*this);
    e->accept();
    doubleClicked(*this, e);
}

// ---- Memo ---------------------------------------------------------------------------------------

TNativeMemo::TNativeMemo()
    : TNativeLink(TNativeKind::Memo)
{
    connect(this, &QPlainTextEdit::textChanged, this, [this] { FireChange(*this); });
}

void TNativeMemo::keyPressEvent(QKeyEvent* e)
{
    keyThrough(*this, e, [this](QKeyEvent* k) { QPlainTextEdit::keyPressEvent(k); });
}

void TNativeMemo::mousePressEvent(QMouseEvent* e)
{
    pressed(*this, e);
    QPlainTextEdit::mousePressEvent(e);
}

void TNativeMemo::mouseReleaseEvent(QMouseEvent* e)
{
    TDispatchGuard guard(*this);
    QPlainTextEdit::mouseReleaseEvent(e);
    // Mouse positions of a memo are those of its text area.
    released(*this, e, viewport()->rect());
}

void TNativeMemo::mouseDoubleClickEvent(QMouseEvent* e)
{
    TDispatchGuard guard(*this);
    QPlainTextEdit::mouseDoubleClickEvent(e);
    doubleClicked(*this, e);
}

} // namespace ksforms
