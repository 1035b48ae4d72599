// The forms library for scripts: TControl, TForm, ProcessMessages, native controls as engine
// resources, and event dispatch from the native controls into the script.
#include "script/lib/KsForms.h"

#include "script/lib/KsFormsNative.h"

#include <QApplication>
#include <QFont>
#include <QFontInfo>
#include <QPalette>

using namespace ksforms;

namespace {

// The classes' texts around their methods, which come from the method tables below: the fields
// (ending in the section the first methods belong to), then the properties.
const char kControlFields[]
    = "class(TObject) private FParent: TControl; protected FOnKeyPress: TKeyPressEvent; "
      "FOnCloseQuery: TCloseQueryEvent; FOnChange, FOnClick, FOnDblClick: TNotifyEvent; "
      "FControl: ResourcePointer; ";
// The accessors named here must be declared as rows of kControlMethods, while the On... properties
// read and write the event fields directly, with no method between. The closing "end;" finishes
// the class text, so nothing can be appended after it.
const char kControlProperties[]
    = "property Color: Longint read GetColor write SetColor; "
      "property Parent: TControl read FParent; "
      "property Left: Integer read GetLeft write SetLeft; "
      "property Top: Integer read GetTop write SetTop; "
      "property Width: Integer read GetWidth write SetWidth; "
      "property Height: Integer read GetHeight write SetHeight; "
      "property Visible: Boolean read GetVisible write SetVisible; "
      "property OnClick: TNotifyEvent read FOnClick write FOnClick; "
      "property OnKeyPress: TKeyPressEvent read FOnKeyPress write FOnKeyPress; "
      "property OnChange: TNotifyEvent read FOnChange write FOnChange; "
      "property OnDblClick: TNotifyEvent read FOnDblClick write FOnDblClick; "
      "property OnCloseQuery: TCloseQueryEvent read FOnCloseQuery write FOnCloseQuery; "
      "property FontName: string read GetFontName write SetFontName; "
      "property FontSize: Integer read GetFontSize write SetFontSize; "
      "property FontColor: Integer read GetFontColor write SetFontColor; "
      "property FontStyle: Byte read GetFontStyle write SetFontStyle; "
      "property Enabled: Boolean read GetEnabled write SetEnabled; end;";
// No fields of its own: FControl and the event fields come from TControl. The text ends in
// "protected " because classText appends the protected methods directly after it.
const char kFormFields[] = "class(TControl) protected ";
// Color is declared again so that it binds to TForm's own GetColor and SetColor; the other
// properties of TControl are inherited.
const char kFormProperties[] = "property Color: Integer read GetColor write SetColor; "
                               "property BorderStyle: Byte read GetBorderStyle write SetBorderStyle; "
                               "property BorderIcons: Byte read GetBorderIcons write SetBorderIcons; "
                               "property Caption: string read GetCaption write SetCaption; end;";

// The message createNative raises when the process has no QApplication, without which Qt can't
// create widgets.
const char kNoDesktop[] = "script windows need the desktop; kestrane --run shows none";

// Its address tells this library's native controls from any other resource pointer.
const char kOwnerTag = 0;

// Names and values are the script's view of numbers that the method tables use as plain literals,
// so both sides must change together. When the engine returns no variable, the constant is skipped
// without an error.
void addConstant(TKsEngine& e, const char* name, int64_t value)
{
    // Read-only for scripts; the library writes the value itself.
    if (TKsVariant* v = e.AddVariable(name, "Integer", true))
        SetInteger(v, value);
}

// The new control belongs to the caller until TControl.Create registers it as a resource.
// createNative uses the result straight away, so each kind passed to it needs a case here.
TNativeLink* makeNative(TNativeKind kind)
{
    switch (kind) {
    case TNativeKind::Form:
        return new TNativeForm;
    case TNativeKind::Button:
        return new TNativeButton;
    case TNativeKind::Edit:
        return new TNativeEdit;
    case TNativeKind::Label:
        return new TNativeLabel;
    case TNativeKind::Memo:
        return new TNativeMemo;
    }
    return nullptr;
}

// Colours are 0x00BBGGRR; the top byte is ignored.
QColor toColor(int64_t v)
{
    // Red sits in the lowest byte: 0x00FF8000 gives red 0x00, green 0x80 and blue 0xFF. The masks
    // also keep each part within 0 to 255, whatever the script passes.
    return QColor(int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF));
}

// The inverse of toColor, with alpha dropped: red 255, green 128, blue 0 gives 255 + 32768 =
// 33023, or 0x0080FF. The top byte of the result is zero.
int64_t fromColor(const QColor& c)
{
    return int64_t(c.red()) | (int64_t(c.green()) << 8) | (int64_t(c.blue()) << 16);
}

// The palette roles behind Color and FontColor.
QPalette::ColorRole backgroundRoleOf(TNativeKind k)
{
    // SetColor and GetColor both ask here, so a colour that was set is read back from the same
    // role. Edits and memos paint their text area with Base, so changing Window would leave that
    // area as it was.
    switch (k) {
    case TNativeKind::Edit:
    case TNativeKind::Memo:
        return QPalette::Base;
    case TNativeKind::Button:
        return QPalette::Button;
    default:
        return QPalette::Window;
    }
}

QPalette::ColorRole textRoleOf(TNativeKind k)
{
    // Has to be the partner of the role chosen by backgroundRoleOf: Base goes with Text, Button
    // with ButtonText and Window with WindowText. Otherwise FontColor would change a colour the
    // control doesn't draw its text with.
    switch (k) {
    case TNativeKind::Edit:
    case TNativeKind::Memo:
        return QPalette::Text;
    case TNativeKind::Button:
        return QPalette::ButtonText;
    default:
        return QPalette::WindowText;
    }
}

// Works on a copy of the widget's palette and replaces one role in it, so a background set earlier
// survives a change of the text colour and the other way round. Without a colour group, setColor
// covers the active, inactive and disabled states together.
void setColorOf(TNativeLink& link, QPalette::ColorRole role, int64_t value)
{
    QWidget* w = link.widget();
    QPalette p = w->palette();
    p.setColor(role, toColor(value));
    w->setPalette(p);
    // Forms and labels show their colour only when they paint their own background.
    if (role == QPalette::Window)
        w->setAutoFillBackground(true);
}

// Index 0 is SELF in a method call, so the first declared parameter is index 1. The value is
// narrowed to int; the colour setters call GetInteger themselves and keep the full 64 bits.
int argInt(TKsVarList* args, int i)
{
    return int(GetInteger(Deref(args->Get(i))));
}

bool argBool(TKsVarList* args, int i)
{
    return GetBoolean(Deref(args->Get(i)));
}

std::string argString(TKsVarList* args, int i)
{
    return GetString(Deref(args->Get(i)));
}

// Null stands for a nil object as well as for an argument that is missing or no class value.
// TControl.Create takes any of these as "no parent", whereas SetActiveControl answers with an
// error.
TKsObject* argObject(TKsVarList* args, int i)
{
    TKsVariant* v = Deref(args->Get(i));
    return v && v->Kind() == tyClass ? v->V.Obj : nullptr;
}

// Places a control: a form on the screen, any other control in its parent.
void setBounds(TNativeLink& link, int left, int top, int width, int height)
{
    // For a window, Qt's x() and y() include the frame but setGeometry doesn't, so handing them
    // back through setGeometry could shift a form by the size of its frame. Forms therefore go
    // through place and resizeTo.
    if (auto* f = dynamic_cast<TNativeForm*>(&link)) {
        f->place(left, top);
        f->resizeTo(width, height);
    } else {
        link.widget()->setGeometry(left, top, width, height);
    }
}

// ---- Event dispatch ------------------------------------------------------------------------------

// The routine in the object's event field, with the object it was taken from (null for a plain
// routine); null when the field holds none or no script can run it now.
TProcedure* handlerOf(TNativeLink& link, std::string_view field, TKsObject*& method)
{
    // FreeNativeControl clears engine and object, so a control being destroyed stops here and
    // sends no more events.
    TKsEngine* e = link.engine;
    // Events reach the script only while it runs, and not while an error is on its way out:
    // the first error of a run stays.
    if (!e || !link.object || e->BlockDepth() == 0 || e->ErrorCode() != 0)
        return nullptr;
    // Event fields are looked up by their upper-case names, as the Fire functions pass them.
    TKsVariant* h = e->ObjectField(link.object, field);
    // The kind is tested before Pair is read, since another kind of value keeps something else
    // there. A null Pair.A is an event with no handler assigned.
    if (!h || h->Kind() != tyProcedural || !h->V.Pair.A)
        return nullptr;
    // Set only on success. On the null returns above the output stays as it was, which is why the
    // callers start it at nullptr.
    method = static_cast<TKsObject*>(h->V.Pair.B);
    return static_cast<TProcedure*>(h->V.Pair.A);
}

// Calls handler with SELF (for a method), Sender and, when given, a reference to extra. A
// failure stays in the engine's error state.
void callHandler(
    TNativeLink& link, TProcedure* handler, TKsObject* method, TKsVariant* extra, const char* extraName)
{
    TKsEngine* e = link.engine;
    // The order is the calling convention: SELF first for a method, then Sender, then the var
    // parameter. A plain routine gets no SELF, so its Sender comes first.
    TKsVarList args;
    if (method)
        args.Add(e->NewObjectValue(method), "SELF");
    args.Add(e->NewObjectValue(link.object), "SENDER");
    if (extra)
        args.Add(e->MakeReference(extra), extraName);
    // A count rather than a flag, because a handler can call ProcessMessages and receive a second
    // event of the same control: 1, 2, back to 1, then 0. While it is above zero FreeNativeControl
    // postpones the delete, so link still exists for the decrement even if the handler destroyed
    // its own control.
    ++link.dispatching;
    DestroyVariant(e->CallRoutine(handler, &args));
    --link.dispatching;
}

// For events that pass nothing but Sender. Without a usable handler the event is dropped silently.
void fireNotify(TNativeLink& link, std::string_view field)
{
    TKsObject* method = nullptr;
    if (TProcedure* h = handlerOf(link, field, method))
        callHandler(link, h, method, nullptr, nullptr);
}

} // namespace

namespace ksforms {

// Each byte becomes the character with the same code, and the explicit length keeps zero bytes
// inside the string. Any script string therefore survives fromBytes followed by toBytes unchanged.
QString fromBytes(const std::string& bytes)
{
    return QString::fromLatin1(bytes.data(), qsizetype(bytes.size()));
}

// Lossy for characters above code 255, so a font name or caption that contains them reads back
// with question marks.
std::string toBytes(const QString& text)
{
    const QByteArray b = text.toLatin1(); // "?" for what has no byte
    return std::string(b.constData(), size_t(b.size()));
}

void FireClick(TNativeLink& link)
{
    fireNotify(link, "FONCLICK");
}

void FireDblClick(TNativeLink& link)
{
    fireNotify(link, "FONDBLCLICK");
}

void FireChange(TNativeLink& link)
{
    fireNotify(link, "FONCHANGE");
}

// key is both input and output: the handler gets it as a var parameter and may replace it. With no
// handler it keeps its value.
void FireKeyPress(TNativeLink& link, uint8_t& key)
{
    TKsObject* method = nullptr;
    TProcedure* h = handlerOf(link, "FONKEYPRESS", method);
    if (!h)
        return;
    TKsEngine* e = link.engine;
    TKsVariant* value = CreateVariant(e->FindTypeByName("CHAR"));
    if (!value)
        return;
    // The Char travels as its code in V.Int. The variant belongs to this function; the handler
    // sees it through a reference, so its changes land in this same variant.
    value->V.Int = key;
    callHandler(link, h, method, value, "KEY");
    // Has to be read before the variant is destroyed. It is read after a failed handler too, so
    // key then holds whatever the handler had stored up to the error.
    key = uint8_t(value->V.Int);
    DestroyVariant(value);
}

// canClose carries the caller's default into the handler. If it arrives as true and the handler
// runs CanClose := False, it leaves as false; with no handler the default stands.
void FireCloseQuery(TNativeLink& link, bool& canClose)
{
    TKsObject* method = nullptr;
    TProcedure* h = handlerOf(link, "FONCLOSEQUERY", method);
    if (!h)
        return;
    TKsVariant* value = link.engine->MakeBoolean(canClose);
    callHandler(link, h, method, value, "CANCLOSE");
    canClose = GetBoolean(value);
    DestroyVariant(value);
}

// Answers null for a nil object, for an object without an FControl field and for a field that
// isn't a resource pointer, so callers can chain it with validNative and test once at the end.
TKsVariant* controlField(TKsEngine* e, TKsObject* obj)
{
    if (!obj)
        return nullptr;
    TKsVariant* f = e->ObjectField(obj, "FCONTROL");
    return f && f->Kind() == tyResourcePointer ? f : nullptr;
}

// The field holds one of this library's controls (registered or about to be).
static TNativeLink* taggedNative(TKsVariant* field)
{
    // Pair.B holds the owner tag and Pair.A the widget. The tag has to match before the cast,
    // because a resource pointer of another library need not point to a QWidget.
    if (!field || field->V.Pair.B != &kOwnerTag || !field->V.Pair.A)
        return nullptr;
    return linkOf(static_cast<QWidget*>(field->V.Pair.A));
}

// Adds to the tag test that the engine still lists the widget as a resource freed by
// FreeNativeControl. A control still under construction isn't listed yet and gives null, which is
// why the two constructors are rows with kNeedsNothing.
TNativeLink* validNative(TKsEngine* e, TKsVariant* field)
{
    TNativeLink* link = taggedNative(field);
    return link && e->IsValidResource(&FreeNativeControl, link->widget()) ? link : nullptr;
}

// Makes the widget, stores it in the object's field and then calls the script-visible
// TControl.Create, which checks the parent, attaches the widget and registers it. Returns 0 or the
// error code; after a failure within Create the field is empty again.
uint16_t createNative(TKsEngine* e, TKsObject* self, TKsVariant* field, TNativeKind kind, TKsVariant* parent)
{
    // The cast fails when there is no application object and also when it is a QCoreApplication or
    // QGuiApplication, neither of which supports widgets.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        e->RunErrorWithParam(kErrScriptRaised, kNoDesktop);
        return kErrScriptRaised;
    }
    TTypeRec* controlType = e->FindTypeByName("TCONTROL");
    TProcedure* create = e->FindMethod(controlType, "Create");
    // Checked before the widget is made, so this return leaves nothing to free.
    if (!create)
        return kErrCommandNotSupported;
    TNativeLink* link = makeNative(kind);
    link->engine = e;
    link->object = self;
    // Must be filled before Create is called, because Create receives just the script object and
    // finds the widget through this field. The const_cast only fits the tag's address into the
    // pair; the tag is compared by address and isn't written.
    field->V.Pair = { link->widget(), const_cast<char*>(&kOwnerTag) };
    {
        TKsVarList args;
        args.Add(e->NewObjectValue(self), "SELF");
        // A null parent, as TForm.Create passes it, becomes an empty TCONTROL value, so Create
        // still finds its argument at index 1.
        args.Add(parent ? e->CopyValue(parent) : CreateVariant(controlType), "APARENT");
        DestroyVariant(e->CallRoutine(create, &args));
    }
    // The value returned by CallRoutine was thrown away above, so a refusal by Create shows up in
    // the engine's error state alone.
    const uint16_t code = e->ErrorCode();
    if (code != 0) {
        // TControl's Create refused the parent before it registered the control.
        if (!e->IsValidResource(&FreeNativeControl, link->widget()))
            delete link->widget();
        // Done whether or not the widget was deleted. If Create had registered it before the
        // error, the resource list owns it and it must not be deleted here. With the field empty,
        // later method calls on the object answer kErrCommandNotSupported.
        field->V.Pair = { nullptr, nullptr };
        return code;
    }
    return 0;
}

} // namespace ksforms

// Given to AddResource as the function that frees a control, and named again in the
// IsValidResource tests, so both must use this same address. TControl.Destroy calls it directly.
// The first parameter is unused.
void FreeNativeControl(void*, void* object)
{
    auto* w = static_cast<QWidget*>(object);
    TNativeLink* link = linkOf(w);
    if (!link)
        return;
    // Cleared before anything else, so that events set off by the steps below, such as hiding the
    // widget, find no engine in handlerOf and don't reach a script object that is going away.
    link->engine = nullptr;
    link->object = nullptr;
    // TControl.Create accepts only windowed controls as parents, so others have no script controls
    // inside. Deleting a QWidget deletes its children too, which would leave the child controls'
    // resource entries pointing at freed widgets.
    if (link->windowed()) {
        // Children are resources of their own: they are never destroyed through their parent.
        const QList<QWidget*> children = w->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        // findChildren returned a list of its own, so detaching children doesn't disturb the loop.
        // Children without a link are the toolkit's internal parts, such as a scroll area's
        // viewport, and go with their widget.
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            if (linkOf(*it))
                (*it)->setParent(nullptr); // hidden, and never shown without a parent
    }
    // Makes the control vanish at once even when its deletion has to wait.
    w->hide();
    if (link->dispatching > 0)
        w->deleteLater(); // its own event is still being handled below us
    else
        delete w;
}

namespace {

// What one call of a forms routine works with: SELF's FControl field and, for the methods that
// need one, its live native control.
struct TFormsCall {
    // The engine running the call; also the source of HostData and of the error state that the
    // routines report.
    TKsEngine* e;
    TKsObject* self;
    TKsVariant* field; // null when SELF has none (or for ProcessMessages)
    TNativeLink* link; // the live native control; null when the row needs none
    QWidget* w; // its widget
    TNativeForm* form; // the same as a form, when it is one
    TKsVariant* result;
    TKsVarList* args;
};

// What a routine needs before its function runs; without it the call answers 32772.
enum TNeeds : uint8_t { kNeedsNothing, kNeedsControl, kNeedsForm };

// FormsCall gets back to this type by a static_cast from the routine's Row pointer, so rows
// attached to FormsCall must be TFormsRow objects, and they must outlive the engine's use of them.
// The tables here are static for that reason.
struct TFormsRow : TKsRoutineRow {
    // A plain function pointer, so the lambdas in the tables can't capture; what they need comes
    // through call.
    uint16_t (*Function)(const TFormsCall& call);
    // Lets the functions skip null tests: with kNeedsControl, link and w are set; with kNeedsForm,
    // form is set as well. With kNeedsNothing all three are null and must not be used.
    TNeeds Needs = kNeedsNothing;
    bool Protected = false; // a method scripts reach through the class's properties
};

// TControl's methods, in the order the class declares them.
const TFormsRow kControlMethods[] = {
    { { "procedure TControl.SetEnabled(B: Boolean); virtual;",
          "Lets the control take input (true) or greys it out (false); use Enabled." },
        [](const TFormsCall& call) -> uint16_t {
            call.w->setEnabled(argBool(call.args, 1));
            return 0;
        },
        kNeedsControl, true },
    { { "function TControl.GetEnabled: Boolean; virtual;", "Whether the control takes input; use Enabled." },
        [](const TFormsCall& call) -> uint16_t {
            // Reads the control's own setting rather than isEnabled(), which is also false when a
            // parent is disabled. A button with Enabled true on a disabled form therefore still
            // reports true.
            SetBoolean(call.result, !call.w->testAttribute(Qt::WA_ForceDisabled));
            return 0;
        },
        kNeedsControl, true },
    { { "procedure TControl.SetColor(I: Longint); virtual;",
          "Sets the background colour, $00BBGGRR; use Color." },
        [](const TFormsCall& call) -> uint16_t {
            setColorOf(*call.link, backgroundRoleOf(call.link->kind()), GetInteger(Deref(call.args->Get(1))));
            return 0;
        },
        kNeedsControl, true },
    { { "function TControl.GetColor: Longint; virtual;", "The background colour, $00BBGGRR; use Color." },
        [](const TFormsCall& call) -> uint16_t {
            // The palette has an answer even when no colour was set: the one inherited from the
            // parent or the style.
            SetInteger(call.result, fromColor(call.w->palette().color(backgroundRoleOf(call.link->kind()))));
            return 0;
        },
        kNeedsControl, true },
    { { "procedure TControl.SetLeft(I: Integer); virtual;",
          "Moves the left edge to i pixels in the parent (on the screen for a form); use Left." },
        [](const TFormsCall& call) -> uint16_t {
            // The four single setters pass the current values for the sides they don't change.
            // SetLeft(40) on a control at 10, 20 sized 100 by 30 asks for 40, 20, 100, 30.
            setBounds(*call.link, argInt(call.args, 1), call.w->y(), call.w->width(), call.w->height());
            return 0;
        },
        kNeedsControl, true },
    { { "procedure TControl.SetTop(I: Integer); virtual;",
          "Moves the top edge to i pixels in the parent (on the screen for a form); use Top." },
        [](const TFormsCall& call) -> uint16_t {
            setBounds(*call.link, call.w->x(), argInt(call.args, 1), call.w->width(), call.w->height());
            return 0;
        },
        kNeedsControl, true },
    { { "procedure TControl.SetWidth(I: Integer); virtual;", "Makes the control i pixels wide; use Width." },
        [](const TFormsCall& call) -> uint16_t {
            setBounds(*call.link, call.w->x(), call.w->y(), argInt(call.args, 1), call.w->height());
            return 0;
        },
        kNeedsControl, true },
    { { "procedure TControl.SetHeight(I: Integer); virtual;",
          "Makes the control i pixels high; use Height." },
        [](const TFormsCall& call) -> uint16_t {
            setBounds(*call.link, call.w->x(), call.w->y(), call.w->width(), argInt(call.args, 1));
            return 0;
        },
        kNeedsControl, true },
    { { "function TControl.GetLeft: Integer; virtual;", "The left edge in pixels; use Left." },
        [](const TFormsCall& call) -> uint16_t {
            // For a form, x() is the left edge of the window frame, while the width reported by
            // GetWidth leaves the frame out.
            SetInteger(call.result, call.w->x());
            return 0;
        },
        kNeedsControl, true },
    { { "function TControl.GetTop: Integer; virtual;", "The top edge in pixels; use Top." },
        [](const TFormsCall& call) -> uint16_t {
            SetInteger(call.result, call.w->y());
            return 0;
        },
        kNeedsControl, true },
    { { "function TControl.GetWidth: Integer; virtual;", "The width in pixels; use Width." },
        [](const TFormsCall& call) -> uint16_t {
            SetInteger(call.result, call.w->width());
            return 0;
        },
        kNeedsControl, true },
    { { "function TControl.GetHeight: Integer; virtual;", "The height in pixels; use Height." },
        [](const TFormsCall& call) -> uint16_t {
            SetInteger(call.result, call.w->height());
            return 0;
        },
        kNeedsControl, true },
    { { "function TControl.GetVisible: Boolean; virtual;", "Whether the control is shown; use Visible." },
        [](const TFormsCall& call) -> uint16_t {
            // Three cases. A form reports whether it is on the screen. A child reports its own
            // setting, so it is still true while its form is hidden, where isVisible() would say
            // false. A control without a parent isn't shown at all, so the remembered flag
            // answers.
            const bool shown = call.form ? call.w->isVisible()
                : call.w->parentWidget() ? !call.w->isHidden()
                                         : call.link->visibleFlag;
            SetBoolean(call.result, shown);
            return 0;
        },
        kNeedsControl, true },
    { { "procedure TControl.SetVisible(b: Boolean); virtual;",
          "Shows or hides the control; a form appears only once this is true. Use Visible." },
        [](const TFormsCall& call) -> uint16_t {
            const bool b = argBool(call.args, 1);
            // Stored for each kind of control, because TControl.Create applies it once the control
            // gets a parent, and GetVisible needs it for a control that has none.
            call.link->visibleFlag = b;
            if (call.form) {
                call.w->setVisible(b);
                if (b)
                    call.w->activateWindow();
            } else if (call.w->parentWidget()) {
                // Reached only with a parent: showing a parentless widget would open it as a
                // window of its own.
                call.w->setVisible(b);
            }
            return 0;
        },
        kNeedsControl, true },
    { { "function TControl.GetFontName: string;", "The name of the font; use FontName." },
        [](const TFormsCall& call) -> uint16_t {
            // family() is the name that was asked for, which may differ from the font the system
            // substitutes when that one isn't installed.
            SetString(call.result, toBytes(call.w->font().family()));
            return 0;
        },
        kNeedsControl, true },
    { { "function TControl.GetFontSize: Integer;", "The font size in points; use FontSize." },
        [](const TFormsCall& call) -> uint16_t {
            // pointSize() is -1 for a font sized in pixels, as SetFontSize makes it for a negative
            // size. QFontInfo then supplies the points of the font in use, so after FontSize :=
            // -16 the property reads back a positive point size rather than -16.
            const int points = call.w->font().pointSize();
            SetInteger(call.result, points > 0 ? points : QFontInfo(call.w->font()).pointSize());
            return 0;
        },
        kNeedsControl, true },
    { { "function TControl.GetFontColor: Integer;", "The text colour, $00BBGGRR; use FontColor." },
        [](const TFormsCall& call) -> uint16_t {
            SetInteger(call.result, fromColor(call.w->palette().color(textRoleOf(call.link->kind()))));
            return 0;
        },
        kNeedsControl, true },
    { { "function TControl.GetFontStyle: Byte;",
          "The style bits fsBold, fsItalic, fsUnderline, fsStrikeOut; use FontStyle." },
        [](const TFormsCall& call) -> uint16_t {
            const QFont f = call.w->font();
            // The bits must agree with the fs constants in RegisterFormsLibrary. Bold and
            // underlined text gives 1 + 4 = 5.
            SetInteger(call.result,
                (f.bold() ? 1 : 0) | (f.italic() ? 2 : 0) | (f.underline() ? 4 : 0)
                    | (f.strikeOut() ? 8 : 0));
            return 0;
        },
        kNeedsControl, true },
    { { "procedure TControl.SetFontName(s: string);", "Sets the font by name; use FontName." },
        [](const TFormsCall& call) -> uint16_t {
            // Changes a copy of the current font, so the size and style set earlier are kept.
            QFont f = call.w->font();
            f.setFamily(fromBytes(argString(call.args, 1)));
            call.w->setFont(f);
            return 0;
        },
        kNeedsControl, true },
    { { "procedure TControl.SetFontSize(i: Integer);", "Sets the font size in points; use FontSize." },
        [](const TFormsCall& call) -> uint16_t {
            // Points; a negative size is a height in pixels, as the toolkit's fonts allow.
            const int size = argInt(call.args, 1);
            // 12 sets 12 points and -16 sets 16 pixels. Zero matches neither branch and keeps the
            // size, since Qt accepts only sizes above zero.
            QFont f = call.w->font();
            if (size > 0)
                f.setPointSize(size);
            else if (size < 0)
                f.setPixelSize(-size);
            call.w->setFont(f);
            return 0;
        },
        kNeedsControl, true },
    { { "procedure TControl.SetFontColor(i: Integer);", "Sets the text colour, $00BBGGRR; use FontColor." },
        [](const TFormsCall& call) -> uint16_t {
            setColorOf(*call.link, textRoleOf(call.link->kind()), GetInteger(Deref(call.args->Get(1))));
            return 0;
        },
        kNeedsControl, true },
    { { "procedure TControl.SetFontStyle(b: Byte);",
          "Sets exactly the style bits given (fsBold + fsItalic ...); use FontStyle." },
        [](const TFormsCall& call) -> uint16_t {
            // Each style is switched on or off, so bits that are absent clear their style: 6 gives
            // italic and underline and removes bold and strikeout.
            const int bits = argInt(call.args, 1);
            QFont f = call.w->font();
            f.setBold(bits & 1);
            f.setItalic(bits & 2);
            f.setUnderline(bits & 4);
            f.setStrikeOut(bits & 8);
            call.w->setFont(f);
            return 0;
        },
        kNeedsControl, true },
    { { "constructor TControl.Create(AParent: TControl);",
          "Puts the control into AParent (a form, button, edit or memo; nil for none). Called by the "
          "constructors of the controls." },
        [](const TFormsCall& call) -> uint16_t {
            // The descendant's constructor made the native control; it is registered here.
            TNativeLink* link = taggedNative(call.field);
            // Called again on a live control, it would register the control twice (and Cleanup
            // free it twice); the control stays as it is.
            if (!link || call.e->IsValidResource(&FreeNativeControl, link->widget()))
                return kErrCommandNotSupported;
            // Kept as a value beside the object pointer, because the FParent field is assigned
            // from the script value itself.
            TKsVariant* parentArg = Deref(call.args->Get(1));
            TKsObject* parentObj = argObject(call.args, 1);
            QWidget* parentWidget = nullptr;
            // The checks on the parent come before the widget is attached or registered. A refusal
            // thus leaves an unregistered widget, which createNative recognises and deletes.
            if (parentObj) {
                TNativeLink* p = validNative(call.e, controlField(call.e, parentObj));
                // An object whose native control is missing or already destroyed is a type
                // mismatch; a live control that can't hold children is an unsupported command.
                if (!p)
                    return kErrTypeMismatch;
                if (!p->windowed())
                    return kErrCommandNotSupported;
                parentWidget = p->widget();
            }
            QWidget* w = link->widget();
            if (parentWidget) {
                // The one-argument setParent would clear the window flag and embed the form in its
                // parent, so the flags are passed along.
                if (link->kind() == TNativeKind::Form) {
                    w->setParent(parentWidget, w->windowFlags()); // stays a window of its own
                } else {
                    w->setParent(parentWidget); // a child control, no longer a window
                    // setParent hides the widget, so a Visible value set earlier has to be applied
                    // again here.
                    w->setVisible(link->visibleFlag);
                }
            }
            // FParent is what the script's Parent property reads. Qt's own parent link is set
            // separately above, and the two are kept in step by this constructor.
            if (TKsVariant* fparent = call.e->ObjectField(TKsEngine::SelfObject(call.args), "FPARENT"))
                call.e->Assign(fparent, parentArg);
            // Last, once nothing can refuse any more. From here the engine's resource list owns
            // the widget, and validNative begins to accept it.
            call.e->AddResource(&FreeNativeControl, w);
            return 0;
        },
        kNeedsNothing, false },
    { { "procedure TControl.SetBounds(Left, Top, Width, Height: Integer);",
          "Moves and sizes the control in one step, in pixels." },
        [](const TFormsCall& call) -> uint16_t {
            setBounds(*call.link, argInt(call.args, 1), argInt(call.args, 2), argInt(call.args, 3),
                argInt(call.args, 4));
            return 0;
        },
        kNeedsControl, false },
    { { "destructor TControl.Destroy; override;",
          "Destroys the window or control at once; call Free rather than Destroy." },
        [](const TFormsCall& call) -> uint16_t {
            // The widget may already be deleted when this returns, so the next line passes w on
            // purely as an address. Clearing the field makes a second Destroy end in FormsCall
            // with kErrCommandNotSupported.
            FreeNativeControl(call.e->HostData, call.w);
            call.e->RemoveResource(call.w);
            call.field->V.Pair = { nullptr, nullptr };
            return 0;
        },
        kNeedsControl, false },
};

// TForm's methods, in the order the class declares them.
const TFormsRow kFormMethods[] = {
    { { "function TForm.GetBorderIcons: Byte;",
          "The icon bits BiSystemMenu, biMinimize, biMaximize; use BorderIcons." },
        [](const TFormsCall& call) -> uint16_t {
            SetInteger(call.result, call.form->borderIcons());
            return 0;
        },
        kNeedsForm, true },
    { { "procedure TForm.SetBorderIcons(b: Byte);",
          "Shows exactly the icons given (BiSystemMenu + biMinimize ...); use BorderIcons." },
        [](const TFormsCall& call) -> uint16_t {
            call.form->setBorderIcons(uint8_t(argInt(call.args, 1)));
            return 0;
        },
        kNeedsForm, true },
    { { "procedure TForm.SetBorderStyle(b: Byte);",
          "bsNone, bsSingle, bsDialog or bsSizeable; other values change nothing. Use BorderStyle." },
        [](const TFormsCall& call) -> uint16_t {
            call.form->setBorderStyle(uint8_t(argInt(call.args, 1)));
            return 0;
        },
        kNeedsForm, true },
    { { "function TForm.GetBorderStyle: Byte;",
          "The border: bsNone, bsSingle, bsDialog or bsSizeable; use BorderStyle." },
        [](const TFormsCall& call) -> uint16_t {
            SetInteger(call.result, call.form->borderStyle());
            return 0;
        },
        kNeedsForm, true },
    { { "procedure TForm.SetColor(I: Integer);", "Sets the form's colour, $00BBGGRR; use Color." },
        [](const TFormsCall& call) -> uint16_t {
            // Names the Window role outright, the same one backgroundRoleOf gives for a form, so
            // this Color and the inherited one act on the same colour.
            setColorOf(*call.form, QPalette::Window, GetInteger(Deref(call.args->Get(1))));
            return 0;
        },
        kNeedsForm, true },
    { { "function TForm.GetColor: Integer;", "The form's colour, $00BBGGRR; use Color." },
        [](const TFormsCall& call) -> uint16_t {
            SetInteger(call.result, fromColor(call.form->palette().color(QPalette::Window)));
            return 0;
        },
        kNeedsForm, true },
    { { "function TForm.GetCaption: string;", "The title of the window; use Caption." },
        [](const TFormsCall& call) -> uint16_t {
            SetString(call.result, toBytes(call.form->windowTitle()));
            return 0;
        },
        kNeedsForm, true },
    { { "procedure TForm.SetCaption(s: string);", "Sets the title of the window; use Caption." },
        [](const TFormsCall& call) -> uint16_t {
            call.form->setWindowTitle(fromBytes(argString(call.args, 1)));
            return 0;
        },
        kNeedsForm, true },
    { { "constructor TForm.Create;", "Makes a new, hidden window; set Visible to show it." },
        [](const TFormsCall& call) -> uint16_t {
            // The row needs nothing because the form has no widget yet, so the field has to be
            // tested here: createNative writes to it without a test.
            if (!call.field)
                return kErrCommandNotSupported;
            return createNative(call.e, call.self, call.field, TNativeKind::Form, nullptr);
        },
        kNeedsNothing, false },
    { { "procedure TForm.Close;",
          "Asks the window to close: OnCloseQuery may refuse, otherwise it is hidden." },
        [](const TFormsCall& call) -> uint16_t {
            // close() first sends the window a close event, which can be refused; hide() would
            // skip that question.
            call.form->close();
            return 0;
        },
        kNeedsForm, false },
    { { "procedure TForm.Center;",
          "Places the window in the middle of the screen (now, and when it is shown)." },
        [](const TFormsCall& call) -> uint16_t {
            call.form->center();
            return 0;
        },
        kNeedsForm, false },
    { { "procedure TForm.SetActiveControl(c: TControl);", "Gives the focus to control c of this window." },
        [](const TFormsCall& call) -> uint16_t {
            // Nil, a destroyed control and an object that isn't a control all come out as null
            // through this chain and are answered with an error. A control without a window of its
            // own, such as a label, is refused as well.
            TNativeLink* c = validNative(call.e, controlField(call.e, argObject(call.args, 1)));
            if (!c || !c->windowed())
                return kErrCommandNotSupported;
            // The toolkit refuses controls of another window; that is no error.
            if (call.form->isAncestorOf(c->widget()))
                c->widget()->setFocus(Qt::OtherFocusReason);
            return 0;
        },
        kNeedsForm, false },
};

const TFormsRow kProcessMessages
    = { { "procedure ProcessMessages;",
            "Lets the windows handle what is waiting (clicks, keys, paints) once; event "
            "handlers run inside it." },
          [](const TFormsCall& call) -> uint16_t {
              // A handler's failure doesn't come back through Qt; it stays in the engine's error
              // state and is returned below, so the script stops at this call. Once an error is
              // set, handlerOf holds back the handlers of the remaining events.
              QCoreApplication::processEvents();
              return call.e->ErrorCode();
          } };

// The class text: the fields, the methods of the table (protected ones first, then the public
// ones, each written without the class name of its heading), the properties.
template <size_t N>
std::string classText(const char* fields, const TFormsRow (&methods)[N], const char* properties)
{
    // Goes through the table twice, so protected and public rows may be mixed in it; within each
    // section the methods keep the order of the table.
    std::string text = fields;
    for (bool protectedPart : { true, false }) {
        if (!protectedPart)
            text += "public ";
        for (const TFormsRow& row : methods) {
            if (row.Protected != protectedPart)
                continue;
            std::string member(row.Declaration);
            // The first dot must be the one after the class name and the first space the one after
            // the keyword. In "function TControl.GetLeft: Integer; virtual;" the space is at 8 and
            // the dot at 17, so 9 characters from position 9 go, leaving "function GetLeft:
            // Integer; virtual;".
            const size_t dot = member.find('.');
            const size_t space = member.find(' ');
            member.erase(space + 1, dot - space);
            text += member + ' ';
        }
    }
    return text + properties;
}

// Declares the class and hands each of its methods its table row.
template <size_t N>
void addClass(TKsEngine& engine, const char* name, const char* fields, const TFormsRow (&methods)[N],
    const char* properties)
{
    // The class text and the rows come from the same table, so a method can't be declared without
    // a function behind it. If the engine returns no class, no rows are attached.
    TTypeRec* cls = engine.AddClass(name, classText(fields, methods, properties), &FormsCall);
    if (!cls)
        return;
    for (const TFormsRow& row : methods) {
        const std::string_view qualified = row.Name();
        // FindMethod wants the bare name, so "TControl.GetLeft" is cut after the dot. A method
        // without its row would be refused by FormsCall.
        if (TProcedure* p = engine.FindMethod(cls, qualified.substr(qualified.find('.') + 1)))
            p->Row = &row;
    }
}

} // namespace

void RegisterFormsLibrary(TKsEngine& engine)
{
    // GetFontStyle and SetFontStyle use these bits as literals. They are powers of two, so a
    // script can add them up.
    addConstant(engine, "fsBold", 1);
    addConstant(engine, "fsItalic", 2);
    addConstant(engine, "fsUnderline", 4);
    addConstant(engine, "fsStrikeOut", 8);
    // Order matters from here on: TControl's fields name these three event types, and TForm's text
    // names TControl as its ancestor.
    engine.AddType("TNotifyEvent", "procedure(Sender: TObject);");
    engine.AddType("TCloseQueryEvent", "procedure(Sender: TObject; Var CanClose: Boolean);");
    engine.AddType("TKeyPressEvent", "procedure(Sender: TObject; var Key: Char);");
    addClass(engine, "TControl", kControlFields, kControlMethods, kControlProperties);
    engine.RegisterRoutine(&FormsCall, kProcessMessages);
    // The styles are alternatives, numbered from 0, while the icons below are bits to be added:
    // BiSystemMenu + biMaximize is 5.
    addConstant(engine, "bsNone", 0);
    addConstant(engine, "bsSingle", 1);
    addConstant(engine, "bsDialog", 2);
    addConstant(engine, "bsSizeable", 3);
    addConstant(engine, "BiSystemMenu", 1);
    addConstant(engine, "biMinimize", 2);
    addConstant(engine, "biMaximize", 4);
    addClass(engine, "TForm", kFormFields, kFormMethods, kFormProperties);
}

// The single entry point for the library's routines. It builds the TFormsCall, checks what the row
// needs and runs the row's function, whose result becomes the error code of the call.
uint16_t FormsCall(TKsEngine* e, void*, TProcedure* routine, TKsVariant* result, TKsVarList* args)
{
    const auto* row = static_cast<const TFormsRow*>(routine->Row);
    // The cast above is valid only for rows attached by this library, so the handler is compared
    // before row is used.
    if (!row || routine->Handler != &FormsCall)
        return kErrCommandNotSupported;
    TFormsCall call { e, TKsEngine::SelfObject(args), nullptr, nullptr, nullptr, nullptr, result, args };
    // ProcessMessages belongs to no class and has no SELF, so its field stays null.
    if (routine->ClassType)
        call.field = controlField(e, call.self);
    if (row->Needs != kNeedsNothing) {
        call.link = validNative(e, call.field);
        // dynamic_cast turns a null link, or a control that isn't a form, into a null form, so the
        // single test below covers both needs.
        call.form = dynamic_cast<TNativeForm*>(call.link);
        if (!call.link || (row->Needs == kNeedsForm && !call.form))
            return kErrCommandNotSupported;
        call.w = call.link->widget();
    }
    return row->Function(call);
}
