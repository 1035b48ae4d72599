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

const char kControlText[]
    = "class(TObject) "
      "private FParent: TControl; "
      "protected FOnKeyPress: TKeyPressEvent; FOnCloseQuery: TCloseQueryEvent; "
      "FOnChange, FOnClick, FOnDblClick: TNotifyEvent; FControl: ResourcePointer; "
      "procedure SetEnabled(B: Boolean); virtual; function GetEnabled: Boolean; virtual; "
      "procedure SetColor(I: Longint); virtual; function GetColor: Longint; virtual; "
      "procedure SetLeft(I: Integer); virtual; procedure SetTop(I: Integer); virtual; "
      "procedure SetWidth(I: Integer); virtual; procedure SetHeight(I: Integer); virtual; "
      "function GetLeft: Integer; virtual; function GetTop: Integer; virtual; "
      "function GetWidth: Integer; virtual; function GetHeight: Integer; virtual; "
      "function GetVisible: Boolean; virtual; procedure SetVisible(b: Boolean); virtual; "
      "function GetFontName: string; function GetFontSize: Integer; function GetFontColor: Integer; "
      "function GetFontStyle: Byte; procedure SetFontName(s: string); procedure SetFontSize(i: Integer); "
      "procedure SetFontColor(i: Integer); procedure SetFontStyle(b: Byte); "
      "public constructor Create(AParent: TControl); "
      "procedure SetBounds(Left, Top, Width, Height: Integer); "
      "destructor Destroy; override; "
      "property Color: Longint read GetColor write SetColor; "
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
      "property Enabled: Boolean read GetEnabled write SetEnabled; "
      "end;";

const char kFormText[] = "class(TControl) "
                         "protected function GetBorderIcons: Byte; procedure SetBorderIcons(b: Byte); "
                         "procedure SetBorderStyle(b: Byte); function GetBorderStyle: Byte; "
                         "procedure SetColor(I: Integer); function GetColor: Integer; "
                         "function GetCaption: string; procedure SetCaption(s: string); "
                         "public constructor Create; procedure Close; procedure Center; "
                         "procedure SetActiveControl(c: TControl); "
                         "property Color: Integer read GetColor write SetColor; "
                         "property BorderStyle: Byte read GetBorderStyle write SetBorderStyle; "
                         "property BorderIcons: Byte read GetBorderIcons write SetBorderIcons; "
                         "property Caption: string read GetCaption write SetCaption; "
                         "end;";

const char kNoDesktop[] = "script windows need the desktop; kestrane --run shows none";

// Its address tells this library's native controls from any other resource pointer.
const char kOwnerTag = 0;

void addConstant(TKsEngine& e, const char* name, int64_t value)
{
    // Read-only for scripts; the library writes the value itself.
    if (TKsVariant* v = e.AddVariable(name, "Integer", true))
        SetInteger(v, value);
}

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
    return QColor(int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF));
}

int64_t fromColor(const QColor& c)
{
    return int64_t(c.red()) | (int64_t(c.green()) << 8) | (int64_t(c.blue()) << 16);
}

// The palette roles behind Color and FontColor.
QPalette::ColorRole backgroundRoleOf(TNativeKind k)
{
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

TKsObject* argObject(TKsVarList* args, int i)
{
    TKsVariant* v = Deref(args->Get(i));
    return v && v->Kind() == tyClass ? v->V.Obj : nullptr;
}

// Places a control: a form on the screen, any other control in its parent.
void setBounds(TNativeLink& link, int left, int top, int width, int height)
{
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
    TKsEngine* e = link.engine;
    // Events reach the script only while it runs, and not while an error is on its way out:
    // the first error of a run stays.
    if (!e || !link.object || e->BlockDepth() == 0 || e->ErrorCode() != 0)
        return nullptr;
    TKsVariant* h = e->ObjectField(link.object, field);
    if (!h || h->Kind() != tyProcedural || !h->V.Pair.A)
        return nullptr;
    method = static_cast<TKsObject*>(h->V.Pair.B);
    return static_cast<TProcedure*>(h->V.Pair.A);
}

// Calls handler with SELF (for a method), Sender and, when given, a reference to extra. A
// failure stays in the engine's error state.
void callHandler(
    TNativeLink& link, TProcedure* handler, TKsObject* method, TKsVariant* extra, const char* extraName)
{
    TKsEngine* e = link.engine;
    TKsVarList args;
    if (method)
        args.Add(e->NewObjectValue(method), "SELF");
    args.Add(e->NewObjectValue(link.object), "SENDER");
    if (extra)
        args.Add(e->MakeReference(extra), extraName);
    ++link.dispatching;
    DestroyVariant(e->CallRoutine(handler, &args));
    --link.dispatching;
}

void fireNotify(TNativeLink& link, std::string_view field)
{
    TKsObject* method = nullptr;
    if (TProcedure* h = handlerOf(link, field, method))
        callHandler(link, h, method, nullptr, nullptr);
}

} // namespace

namespace ksforms {

QString fromBytes(const std::string& bytes)
{
    return QString::fromLatin1(bytes.data(), qsizetype(bytes.size()));
}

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
    value->V.Int = key;
    callHandler(link, h, method, value, "KEY");
    key = uint8_t(value->V.Int);
    DestroyVariant(value);
}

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
    if (!field || field->V.Pair.B != &kOwnerTag || !field->V.Pair.A)
        return nullptr;
    return linkOf(static_cast<QWidget*>(field->V.Pair.A));
}

TNativeLink* validNative(TKsEngine* e, TKsVariant* field)
{
    TNativeLink* link = taggedNative(field);
    return link && e->IsValidResource(&FreeNativeControl, link->widget()) ? link : nullptr;
}

uint16_t createNative(TKsEngine* e, TKsObject* self, TKsVariant* field, TNativeKind kind, TKsVariant* parent)
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        e->RunErrorWithParam(kErrScriptRaised, kNoDesktop);
        return kErrScriptRaised;
    }
    TTypeRec* controlType = e->FindTypeByName("TCONTROL");
    TProcedure* create = e->FindMethod(controlType, "Create");
    if (!create)
        return kErrCommandNotSupported;
    TNativeLink* link = makeNative(kind);
    link->engine = e;
    link->object = self;
    field->V.Pair = { link->widget(), const_cast<char*>(&kOwnerTag) };
    {
        TKsVarList args;
        args.Add(e->NewObjectValue(self), "SELF");
        args.Add(parent ? e->CopyValue(parent) : CreateVariant(controlType), "APARENT");
        DestroyVariant(e->CallRoutine(create, &args));
    }
    const uint16_t code = e->ErrorCode();
    if (code != 0) {
        // TControl's Create refused the parent before it registered the control.
        if (!e->IsValidResource(&FreeNativeControl, link->widget()))
            delete link->widget();
        field->V.Pair = { nullptr, nullptr };
        return code;
    }
    return 0;
}

} // namespace ksforms

void FreeNativeControl(void*, void* object)
{
    auto* w = static_cast<QWidget*>(object);
    TNativeLink* link = linkOf(w);
    if (!link)
        return;
    link->engine = nullptr;
    link->object = nullptr;
    if (link->windowed()) {
        // Children are resources of their own: they are never destroyed through their parent.
        const QList<QWidget*> children = w->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            if (linkOf(*it))
                (*it)->setParent(nullptr); // hidden, and never shown without a parent
    }
    w->hide();
    if (link->dispatching > 0)
        w->deleteLater(); // its own event is still being handled below us
    else
        delete w;
}

void RegisterFormsLibrary(TKsEngine& engine)
{
    addConstant(engine, "fsBold", 1);
    addConstant(engine, "fsItalic", 2);
    addConstant(engine, "fsUnderline", 4);
    addConstant(engine, "fsStrikeOut", 8);
    engine.AddType("TNotifyEvent", "procedure(Sender: TObject);");
    engine.AddType("TCloseQueryEvent", "procedure(Sender: TObject; Var CanClose: Boolean);");
    engine.AddType("TKeyPressEvent", "procedure(Sender: TObject; var Key: Char);");
    engine.AddClass("TControl", kControlText, &ControlCall);
    engine.RegisterRoutine(&ProcessMessagesCall, "procedure ProcessMessages;");
    addConstant(engine, "bsNone", 0);
    addConstant(engine, "bsSingle", 1);
    addConstant(engine, "bsDialog", 2);
    addConstant(engine, "bsSizeable", 3);
    addConstant(engine, "BiSystemMenu", 1);
    addConstant(engine, "biMinimize", 2);
    addConstant(engine, "biMaximize", 4);
    engine.AddClass("TForm", kFormText, &FormCall);
}

uint16_t ProcessMessagesCall(TKsEngine* e, void*, TProcedure*, TKsVariant*, TKsVarList*)
{
    QCoreApplication::processEvents();
    return e->ErrorCode();
}

uint16_t ControlCall(TKsEngine* e, void*, TProcedure* routine, TKsVariant* result, TKsVarList* args)
{
    TKsVariant* field = controlField(e, TKsEngine::SelfObject(args));
    const std::string& n = routine->Name;
    if (n == "!CREATE") {
        // The descendant's constructor made the native control; it is registered here.
        TNativeLink* link = taggedNative(field);
        // Called again on a live control, it would register the control twice (and Cleanup
        // free it twice); the control stays as it is.
        if (!link || e->IsValidResource(&FreeNativeControl, link->widget()))
            return kErrCommandNotSupported;
        TKsVariant* parentArg = Deref(args->Get(1));
        TKsObject* parentObj = argObject(args, 1);
        QWidget* parentWidget = nullptr;
        if (parentObj) {
            TNativeLink* p = validNative(e, controlField(e, parentObj));
            if (!p)
                return kErrTypeMismatch;
            if (!p->windowed())
                return kErrCommandNotSupported;
            parentWidget = p->widget();
        }
        QWidget* w = link->widget();
        if (parentWidget) {
            if (link->kind() == TNativeKind::Form) {
                w->setParent(parentWidget, w->windowFlags()); // stays a window of its own
            } else {
                w->setParent(parentWidget); // a child control, no longer a window
                w->setVisible(link->visibleFlag);
            }
        }
        if (TKsVariant* fparent = e->ObjectField(TKsEngine::SelfObject(args), "FPARENT"))
            e->Assign(fparent, parentArg);
        e->AddResource(&FreeNativeControl, w);
        return 0;
    }
    TNativeLink* link = validNative(e, field);
    if (!link)
        return kErrCommandNotSupported;
    QWidget* w = link->widget();
    auto* form = dynamic_cast<TNativeForm*>(link);
    if (n == "!DESTROY") {
        FreeNativeControl(e->HostData, w);
        e->RemoveResource(w);
        field->V.Pair = { nullptr, nullptr };
        return 0;
    }
    if (n == "!SETBOUNDS") {
        setBounds(*link, argInt(args, 1), argInt(args, 2), argInt(args, 3), argInt(args, 4));
        return 0;
    }
    if (n == "!GETLEFT") {
        SetInteger(result, w->x());
        return 0;
    }
    if (n == "!GETTOP") {
        SetInteger(result, w->y());
        return 0;
    }
    if (n == "!GETWIDTH") {
        SetInteger(result, w->width());
        return 0;
    }
    if (n == "!GETHEIGHT") {
        SetInteger(result, w->height());
        return 0;
    }
    if (n == "!SETLEFT") {
        setBounds(*link, argInt(args, 1), w->y(), w->width(), w->height());
        return 0;
    }
    if (n == "!SETTOP") {
        setBounds(*link, w->x(), argInt(args, 1), w->width(), w->height());
        return 0;
    }
    if (n == "!SETWIDTH") {
        setBounds(*link, w->x(), w->y(), argInt(args, 1), w->height());
        return 0;
    }
    if (n == "!SETHEIGHT") {
        setBounds(*link, w->x(), w->y(), w->width(), argInt(args, 1));
        return 0;
    }
    if (n == "!GETVISIBLE") {
        const bool shown = form ? w->isVisible() : w->parentWidget() ? !w->isHidden() : link->visibleFlag;
        SetBoolean(result, shown);
        return 0;
    }
    if (n == "!SETVISIBLE") {
        const bool b = argBool(args, 1);
        link->visibleFlag = b;
        if (form) {
            w->setVisible(b);
            if (b)
                w->activateWindow();
        } else if (w->parentWidget()) {
            w->setVisible(b);
        }
        return 0;
    }
    if (n == "!GETENABLED") {
        SetBoolean(result, !w->testAttribute(Qt::WA_ForceDisabled));
        return 0;
    }
    if (n == "!SETENABLED") {
        w->setEnabled(argBool(args, 1));
        return 0;
    }
    if (n == "!GETCOLOR") {
        SetInteger(result, fromColor(w->palette().color(backgroundRoleOf(link->kind()))));
        return 0;
    }
    if (n == "!SETCOLOR") {
        setColorOf(*link, backgroundRoleOf(link->kind()), GetInteger(Deref(args->Get(1))));
        return 0;
    }
    if (n == "!GETFONTCOLOR") {
        SetInteger(result, fromColor(w->palette().color(textRoleOf(link->kind()))));
        return 0;
    }
    if (n == "!SETFONTCOLOR") {
        setColorOf(*link, textRoleOf(link->kind()), GetInteger(Deref(args->Get(1))));
        return 0;
    }
    if (n == "!GETFONTNAME") {
        SetString(result, toBytes(w->font().family()));
        return 0;
    }
    if (n == "!SETFONTNAME") {
        QFont f = w->font();
        f.setFamily(fromBytes(argString(args, 1)));
        w->setFont(f);
        return 0;
    }
    if (n == "!GETFONTSIZE") {
        const int points = w->font().pointSize();
        SetInteger(result, points > 0 ? points : QFontInfo(w->font()).pointSize());
        return 0;
    }
    if (n == "!SETFONTSIZE") {
        // Points; a negative size is a height in pixels, as the toolkit's fonts allow.
        const int size = argInt(args, 1);
        QFont f = w->font();
        if (size > 0)
            f.setPointSize(size);
        else if (size < 0)
            f.setPixelSize(-size);
        w->setFont(f);
        return 0;
    }
    if (n == "!GETFONTSTYLE") {
        const QFont f = w->font();
        SetInteger(result,
            (f.bold() ? 1 : 0) | (f.italic() ? 2 : 0) | (f.underline() ? 4 : 0) | (f.strikeOut() ? 8 : 0));
        return 0;
    }
    if (n == "!SETFONTSTYLE") {
        const int bits = argInt(args, 1);
        QFont f = w->font();
        f.setBold(bits & 1);
        f.setItalic(bits & 2);
        f.setUnderline(bits & 4);
        f.setStrikeOut(bits & 8);
        w->setFont(f);
        return 0;
    }
    return kErrCommandNotSupported;
}

uint16_t FormCall(TKsEngine* e, void*, TProcedure* routine, TKsVariant* result, TKsVarList* args)
{
    TKsObject* self = TKsEngine::SelfObject(args);
    TKsVariant* field = controlField(e, self);
    if (!field)
        return kErrCommandNotSupported;
    const std::string& n = routine->Name;
    if (n == "!CREATE")
        return createNative(e, self, field, TNativeKind::Form, nullptr);
    auto* form = dynamic_cast<TNativeForm*>(validNative(e, field));
    if (!form)
        return kErrCommandNotSupported;
    if (n == "!CLOSE") {
        form->close();
        return 0;
    }
    if (n == "!CENTER") {
        form->center();
        return 0;
    }
    if (n == "!SETACTIVECONTROL") {
        TNativeLink* c = validNative(e, controlField(e, argObject(args, 1)));
        if (!c || !c->windowed())
            return kErrCommandNotSupported;
        // The toolkit refuses controls of another window; that is no error.
        if (form->isAncestorOf(c->widget()))
            c->widget()->setFocus(Qt::OtherFocusReason);
        return 0;
    }
    if (n == "!GETCAPTION") {
        SetString(result, toBytes(form->windowTitle()));
        return 0;
    }
    if (n == "!SETCAPTION") {
        form->setWindowTitle(fromBytes(argString(args, 1)));
        return 0;
    }
    if (n == "!GETCOLOR") {
        SetInteger(result, fromColor(form->palette().color(QPalette::Window)));
        return 0;
    }
    if (n == "!SETCOLOR") {
        setColorOf(*form, QPalette::Window, GetInteger(Deref(args->Get(1))));
        return 0;
    }
    if (n == "!GETBORDERSTYLE") {
        SetInteger(result, form->borderStyle());
        return 0;
    }
    if (n == "!SETBORDERSTYLE") {
        form->setBorderStyle(uint8_t(argInt(args, 1)));
        return 0;
    }
    if (n == "!GETBORDERICONS") {
        SetInteger(result, form->borderIcons());
        return 0;
    }
    if (n == "!SETBORDERICONS") {
        form->setBorderIcons(uint8_t(argInt(args, 1)));
        return 0;
    }
    return kErrCommandNotSupported;
}
