// The standard controls for scripts: TButton, TEdit, TLabel and TMemo on their native widgets.
#include "script/lib/KsStdControls.h"

#include "script/lib/KsForms.h"
#include "script/lib/KsFormsNative.h"

using namespace ksforms;

namespace {

const char kButtonText[] = "class(TControl) "
                           "private function GetCaption: string; function GetDefault: Boolean; "
                           "procedure SetDefault(b: Boolean); function GetCancel: Boolean; "
                           "procedure SetCancel(b: Boolean); procedure SetCaption(s: string); "
                           "public constructor Create(AParent: TControl); "
                           "property Caption: string read GetCaption write SetCaption; "
                           "property Cancel: Boolean read GetCancel write SetCancel; "
                           "property Default: Boolean read GetDefault write SetDefault; "
                           "end;";

const char kEditText[] = "class(TControl) "
                         "private function GetReadonly: Boolean; procedure SetReadonly(B: Boolean); "
                         "function GetText: string; procedure SetText(s: string); "
                         "public constructor Create(AParent: TControl); "
                         "property Text: string read GetText write SetText; "
                         "property ReadOnly: Boolean read GetReadonly write SetReadonly; "
                         "end;";

const char kLabelText[] = "class(TControl) "
                          "private function GetCaption: string; procedure SetCaption(s: string); "
                          "public constructor Create(Aparent: TControl); "
                          "property Caption: string read GetCaption write SetCaption; "
                          "end;";

const char kMemoText[] = "class(TControl) "
                         "private function GetText: string; procedure SetText(S: String); "
                         "function GetReadonly: Boolean; procedure SetReadonly(B: Boolean); "
                         "public constructor Create(AParent: TControl); "
                         "property Text: string read GetText write SetText; "
                         "property Readonly: Boolean read GetReadonly write SetReadonly; "
                         "end;";

// What every control handler does first: SELF's FControl field must exist (else 32772); Create
// builds the native control; every other method needs the native control of this class's kind.
// Answers the control (null when the call is done: code holds its answer).
template <class Native>
Native* prologue(TKsEngine* e, TProcedure* routine, TKsVarList* args, TNativeKind kind, uint16_t& code)
{
    TKsObject* self = TKsEngine::SelfObject(args);
    TKsVariant* field = controlField(e, self);
    if (!field) {
        code = kErrCommandNotSupported;
        return nullptr;
    }
    if (routine->Name == "!CREATE") {
        code = createNative(e, self, field, kind, Deref(args->Get(1)));
        return nullptr;
    }
    auto* native = dynamic_cast<Native*>(validNative(e, field));
    code = native ? 0 : kErrCommandNotSupported;
    return native;
}

std::string argString(TKsVarList* args)
{
    return GetString(Deref(args->Get(1)));
}

bool argBool(TKsVarList* args)
{
    return GetBoolean(Deref(args->Get(1)));
}

// A memo's lines are joined by CR LF; a CR LF, a lone CR or a lone LF written ends a line.
std::string memoText(const QString& plain)
{
    std::string out;
    for (char c : toBytes(plain)) {
        if (c == '\n')
            out += "\r\n";
        else
            out += c;
    }
    return out;
}

QString memoLines(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            out += text[i];
        }
    }
    return fromBytes(out);
}

} // namespace

void RegisterStdControlsLibrary(TKsEngine& engine)
{
    engine.AddClass("TBUTTON", kButtonText, &ButtonCall);
    engine.AddClass("TEDIT", kEditText, &EditCall);
    engine.AddClass("TLABEL", kLabelText, &LabelCall);
    engine.AddClass("TMEMO", kMemoText, &MemoCall);
}

uint16_t ButtonCall(TKsEngine* e, void*, TProcedure* routine, TKsVariant* result, TKsVarList* args)
{
    uint16_t code = 0;
    auto* b = prologue<TNativeButton>(e, routine, args, TNativeKind::Button, code);
    if (!b)
        return code;
    const std::string& n = routine->Name;
    if (n == "!GETCAPTION")
        SetString(result, toBytes(b->text()));
    else if (n == "!SETCAPTION")
        b->setText(fromBytes(argString(args)));
    else if (n == "!GETDEFAULT")
        SetBoolean(result, b->isDefault());
    else if (n == "!SETDEFAULT")
        b->setDefault(argBool(args));
    else if (n == "!GETCANCEL")
        SetBoolean(result, b->cancel);
    else if (n == "!SETCANCEL")
        b->cancel = argBool(args);
    else
        return kErrCommandNotSupported;
    return 0;
}

uint16_t EditCall(TKsEngine* e, void*, TProcedure* routine, TKsVariant* result, TKsVarList* args)
{
    uint16_t code = 0;
    auto* edit = prologue<TNativeEdit>(e, routine, args, TNativeKind::Edit, code);
    if (!edit)
        return code;
    const std::string& n = routine->Name;
    if (n == "!GETTEXT")
        SetString(result, toBytes(edit->text()));
    else if (n == "!SETTEXT")
        edit->setText(fromBytes(argString(args)));
    else if (n == "!GETREADONLY")
        SetBoolean(result, edit->isReadOnly());
    else if (n == "!SETREADONLY")
        edit->setReadOnly(argBool(args));
    else
        return kErrCommandNotSupported;
    return 0;
}

uint16_t LabelCall(TKsEngine* e, void*, TProcedure* routine, TKsVariant* result, TKsVarList* args)
{
    uint16_t code = 0;
    auto* label = prologue<TNativeLabel>(e, routine, args, TNativeKind::Label, code);
    if (!label)
        return code;
    const std::string& n = routine->Name;
    if (n == "!GETCAPTION") {
        SetString(result, toBytes(label->text()));
    } else if (n == "!SETCAPTION") {
        label->setText(fromBytes(argString(args)));
        label->adjustSize(); // a label is as large as its text
    } else {
        return kErrCommandNotSupported;
    }
    return 0;
}

uint16_t MemoCall(TKsEngine* e, void*, TProcedure* routine, TKsVariant* result, TKsVarList* args)
{
    uint16_t code = 0;
    auto* memo = prologue<TNativeMemo>(e, routine, args, TNativeKind::Memo, code);
    if (!memo)
        return code;
    const std::string& n = routine->Name;
    if (n == "!GETTEXT")
        SetString(result, memoText(memo->toPlainText()));
    else if (n == "!SETTEXT")
        memo->setPlainText(memoLines(argString(args)));
    else if (n == "!GETREADONLY")
        SetBoolean(result, memo->isReadOnly());
    else if (n == "!SETREADONLY")
        memo->setReadOnly(argBool(args));
    else
        return kErrCommandNotSupported;
    return 0;
}
