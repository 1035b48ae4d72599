// The standard controls for scripts: TButton, TEdit, TLabel and TMemo on their native widgets.
#include "script/lib/KsStdControls.h"

#include "script/lib/KsForms.h"
#include "script/lib/KsFormsNative.h"

using namespace ksforms;

namespace {

// The parameter sits at index 1 of the same list StdControlCall takes SELF from. Only a row whose
// declaration has a string parameter may call this.
std::string argString(TKsVarList* args)
{
    return GetString(Deref(args->Get(1)));
}

// The Boolean counterpart of argString, for the setters that take one flag at index 1.
bool argBool(TKsVarList* args)
{
    return GetBoolean(Deref(args->Get(1)));
}

// A memo's lines are joined by CR LF; a CR LF, a lone CR or a lone LF written ends a line.
std::string memoText(const QString& plain)
{
    std::string out;
    // The text becomes bytes first, so each turn sees one whole character; the string toBytes
    // returns lives until the loop ends. Lines arrive joined by a lone LF: "a", LF, "b" is 3 bytes
    // here and leaves as 4, with CR put before the LF.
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
    // The result is never longer than the input, since a CR LF pair shrinks to one byte and
    // everything else keeps its length.
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // "a" CR LF "b" CR "c" becomes "a" LF "b" LF "c". CR CR LF gives two line ends, as only
        // the LF right behind a CR belongs to it. Read back through memoText, each of these ends
        // is CR LF, so a lone CR or LF does not come back as written.
        if (text[i] == '\r') {
            out += '\n';
            // The length test comes first because a CR may be the last byte. Skipping the LF keeps
            // the pair from ending two lines.
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            // A lone LF takes this branch too and is already the line end wanted.
            out += text[i];
        }
    }
    return fromBytes(out);
}

// What one method call works with: SELF, its FControl field, the kind of control its class
// makes and, but for Create, its live native control of that kind.
struct TControlCall {
    TKsEngine* e;
    TKsObject* self;
    // Not null once a row's function runs; StdControlCall refuses the call otherwise.
    TKsVariant* field;
    // Taken from the class table, not from the object, so that Create knows what to build and the
    // other methods what to demand.
    TNativeKind kind;
    // Null while Create runs. For the other methods it is a live control whose kind equals the
    // field above, which is what their casts rely on.
    TNativeLink* link;
    TKsVariant* result;
    TKsVarList* args;
};

// Deriving from the engine's row type lets a routine carry a pointer to its table entry, which
// StdControlCall casts back to reach Function. In the tables the inner braces fill the base part.
struct TControlRow : TKsRoutineRow {
    // Answers the engine's error code, 0 for success.
    uint16_t (*Function)(const TControlCall& call);
    bool Private = false; // reached through the class's properties
};

// TButton's methods, in the order the class declares them.
const TControlRow kButtonMethods[] = {
    { { "function TButton.GetCaption: string;", "The button's text; use Caption." },
        [](const TControlCall& call) -> uint16_t {
            // TNativeLink is the second base of the widget class, so the cast shifts the pointer.
            // It checks nothing at run time: StdControlCall has compared the kind before.
            auto* native = static_cast<TNativeButton*>(call.link);
            SetString(call.result, toBytes(native->text()));
            return 0;
        },
        true },
    { { "function TButton.GetDefault: Boolean;",
          "Whether Enter in the window presses the button; use Default." },
        [](const TControlCall& call) -> uint16_t {
            auto* native = static_cast<TNativeButton*>(call.link);
            SetBoolean(call.result, native->isDefault());
            return 0;
        },
        true },
    { { "procedure TButton.SetDefault(b: Boolean);",
          "Makes Enter in the window press the button; use Default." },
        [](const TControlCall& call) -> uint16_t {
            auto* native = static_cast<TNativeButton*>(call.link);
            // Qt only keeps the flag here; the press itself comes from TNativeForm::clickButton,
            // which takes the first visible and enabled button that has it.
            native->setDefault(argBool(call.args));
            return 0;
        },
        true },
    { { "function TButton.GetCancel: Boolean;",
          "Whether Escape in the window presses the button; use Cancel." },
        [](const TControlCall& call) -> uint16_t {
            auto* native = static_cast<TNativeButton*>(call.link);
            // The flag is this library's own, not Qt's; the form reads it when Escape arrives.
            SetBoolean(call.result, native->cancel);
            return 0;
        },
        true },
    { { "procedure TButton.SetCancel(b: Boolean);",
          "Makes Escape in the window press the button; use Cancel." },
        [](const TControlCall& call) -> uint16_t {
            auto* native = static_cast<TNativeButton*>(call.link);
            native->cancel = argBool(call.args);
            return 0;
        },
        true },
    { { "procedure TButton.SetCaption(s: string);", "Sets the button's text; use Caption." },
        [](const TControlCall& call) -> uint16_t {
            auto* native = static_cast<TNativeButton*>(call.link);
            // Qt reads an ampersand in a button's text as the mark of a shortcut key; GetCaption
            // gives it back with the text.
            native->setText(fromBytes(argString(call.args)));
            return 0;
        },
        true },
    { { "constructor TButton.Create(AParent: TControl);",
          "Makes a push button in AParent. Events: OnClick, OnKeyPress." },
        [](const TControlCall& call) -> uint16_t {
            // The control does not exist yet, so call.link is not touched. What createNative
            // answers, such as the code for an unusable parent, becomes the result of the script's
            // Create.
            return createNative(call.e, call.self, call.field, call.kind, Deref(call.args->Get(1)));
        },
        false },
};

// TEdit's methods, in the order the class declares them.
const TControlRow kEditMethods[] = {
    { { "function TEdit.GetReadonly: Boolean;", "Whether the user can not change the text; use ReadOnly." },
        [](const TControlCall& call) -> uint16_t {
            auto* native = static_cast<TNativeEdit*>(call.link);
            SetBoolean(call.result, native->isReadOnly());
            return 0;
        },
        true },
    { { "procedure TEdit.SetReadonly(B: Boolean);",
          "Keeps the user from changing the text (true); use ReadOnly." },
        [](const TControlCall& call) -> uint16_t {
            auto* native = static_cast<TNativeEdit*>(call.link);
            // This binds the user only: SetText still works. OnKeyPress runs as well, because the
            // key handler comes before Qt's own key handling.
            native->setReadOnly(argBool(call.args));
            return 0;
        },
        true },
    { { "function TEdit.GetText: string;", "The line of text; use Text." },
        [](const TControlCall& call) -> uint16_t {
            auto* native = static_cast<TNativeEdit*>(call.link);
            // A character above U+00FF, which the user may type, reaches the script as "?".
            SetString(call.result, toBytes(native->text()));
            return 0;
        },
        true },
    { { "procedure TEdit.SetText(s: string);", "Replaces the text (OnChange runs); use Text." },
        [](const TControlCall& call) -> uint16_t {
            auto* native = static_cast<TNativeEdit*>(call.link);
            // The textChanged signal runs OnChange inside this call. The handler may destroy the
            // control, so native must not be used afterwards. An error in the handler stays in the
            // engine's error state; the 0 answered below does not report it.
            native->setText(fromBytes(argString(call.args)));
            return 0;
        },
        true },
    { { "constructor TEdit.Create(AParent: TControl);",
          "Makes a one-line edit in AParent. Events: OnClick, OnDblClick, OnChange, OnKeyPress (set Key "
          "to another character to change it, to #0 to swallow it)." },
        [](const TControlCall& call) -> uint16_t {
            return createNative(call.e, call.self, call.field, call.kind, Deref(call.args->Get(1)));
        },
        false },
};

// TLabel's methods, in the order the class declares them.
const TControlRow kLabelMethods[] = {
    { { "function TLabel.GetCaption: string;", "The label's text; use Caption." },
        [](const TControlCall& call) -> uint16_t {
            auto* native = static_cast<TNativeLabel*>(call.link);
            SetString(call.result, toBytes(native->text()));
            return 0;
        },
        true },
    { { "procedure TLabel.SetCaption(s: string);",
          "Sets the label's text; the label takes the size of its text. Use Caption." },
        [](const TControlCall& call) -> uint16_t {
            auto* native = static_cast<TNativeLabel*>(call.link);
            native->setText(fromBytes(argString(call.args)));
            // Has to follow setText, as the size is worked out from the text then in place. A size
            // the script gave the label before is replaced.
            native->adjustSize(); // a label is as large as its text
            return 0;
        },
        true },
    { { "constructor TLabel.Create(Aparent: TControl);",
          "Makes a static text in AParent (it can hold no controls). Events: OnClick, OnDblClick." },
        [](const TControlCall& call) -> uint16_t {
            return createNative(call.e, call.self, call.field, call.kind, Deref(call.args->Get(1)));
        },
        false },
};

// TMemo's methods, in the order the class declares them.
const TControlRow kMemoMethods[] = {
    { { "function TMemo.GetText: string;", "All the lines, joined by CR LF; use Text." },
        [](const TControlCall& call) -> uint16_t {
            auto* native = static_cast<TNativeMemo*>(call.link);
            SetString(call.result, memoText(native->toPlainText()));
            return 0;
        },
        true },
    { { "procedure TMemo.SetText(S: String);", "Replaces the lines; CR LF, CR or LF ends a line. Use Text." },
        [](const TControlCall& call) -> uint16_t {
            auto* native = static_cast<TNativeMemo*>(call.link);
            // As with TEdit, OnChange runs before this returns, so native is not used after it.
            native->setPlainText(memoLines(argString(call.args)));
            return 0;
        },
        true },
    { { "function TMemo.GetReadonly: Boolean;", "Whether the user can not change the text; use Readonly." },
        [](const TControlCall& call) -> uint16_t {
            auto* native = static_cast<TNativeMemo*>(call.link);
            SetBoolean(call.result, native->isReadOnly());
            return 0;
        },
        true },
    { { "procedure TMemo.SetReadonly(B: Boolean);",
          "Keeps the user from changing the text (true); use Readonly." },
        [](const TControlCall& call) -> uint16_t {
            auto* native = static_cast<TNativeMemo*>(call.link);
            native->setReadOnly(argBool(call.args));
            return 0;
        },
        true },
    { { "constructor TMemo.Create(AParent: TControl);",
          "Makes a multi-line edit in AParent. Events: OnClick, OnDblClick, OnChange, OnKeyPress." },
        [](const TControlCall& call) -> uint16_t {
            return createNative(call.e, call.self, call.field, call.kind, Deref(call.args->Get(1)));
        },
        false },
};

// One class: its parent, the methods of its table (private ones first, then the public ones,
// each written without the class name of its heading), its properties.
struct TControlClass {
    // In capitals, since classOf compares it with the registered class's name exactly.
    const char* name;
    TNativeKind kind;
    const TControlRow* methods;
    size_t count;
    // Each entry ends in a semicolon and a space, because classText puts "end;" straight behind
    // it.
    const char* properties;
};

const TControlClass kClasses[] = {
    { "TBUTTON", TNativeKind::Button, kButtonMethods, std::size(kButtonMethods),
        "property Caption: string read GetCaption write SetCaption; "
        "property Cancel: Boolean read GetCancel write SetCancel; "
        "property Default: Boolean read GetDefault write SetDefault; " },
    { "TEDIT", TNativeKind::Edit, kEditMethods, std::size(kEditMethods),
        "property Text: string read GetText write SetText; "
        "property ReadOnly: Boolean read GetReadonly write SetReadonly; " },
    { "TLABEL", TNativeKind::Label, kLabelMethods, std::size(kLabelMethods),
        "property Caption: string read GetCaption write SetCaption; " },
    { "TMEMO", TNativeKind::Memo, kMemoMethods, std::size(kMemoMethods),
        "property Text: string read GetText write SetText; "
        "property Readonly: Boolean read GetReadonly write SetReadonly; " },
};

// Builds the declaration the engine gets, for a label: "class(TControl) private function
// GetCaption: string; procedure SetCaption(s: string); public constructor Create(Aparent:
// TControl); property Caption: ... end;".
std::string classText(const TControlClass& c)
{
    std::string text = "class(TControl) ";
    // Two passes over the same rows, so the accessors are declared ahead of the properties that
    // name them, whatever the rows' order.
    for (bool privatePart : { true, false }) {
        text += privatePart ? "private " : "public ";
        for (size_t i = 0; i < c.count; ++i) {
            const TControlRow& row = c.methods[i];
            if (row.Private != privatePart)
                continue;
            std::string member(row.Declaration);
            const size_t space = member.find(' ');
            // Cuts the class name and its dot. In "function TButton.GetCaption: string;" the space
            // is at 8 and the dot at 16, so 8 characters go from position 9 on, leaving "function
            // GetCaption: string;". Each declaration in the tables therefore needs its class name
            // and dot.
            member.erase(space + 1, member.find('.') - space);
            text += member + ' ';
        }
    }
    return text + c.properties + "end;";
}

// The kind of control a class makes, for the handler (found by the method's class).
const TControlClass* classOf(const TTypeRec* cls)
{
    // A null class matches nothing and ends in the null answer, which StdControlCall turns into an
    // error.
    for (const TControlClass& c : kClasses)
        if (cls && cls->Name == c.name)
            return &c;
    return nullptr;
}

} // namespace

// TControl must be registered before this runs, as each class text names it as the parent. A class
// the engine does not accept is skipped and the others are still tried.
void RegisterStdControlsLibrary(TKsEngine& engine)
{
    for (const TControlClass& c : kClasses) {
        TTypeRec* cls = engine.AddClass(c.name, classText(c), &StdControlCall);
        if (!cls)
            continue;
        for (size_t i = 0; i < c.count; ++i) {
            // FindMethod is asked for the bare name, such as GetCaption, just as classText
            // declared it.
            const std::string_view qualified = c.methods[i].Name();
            // Ties the method to its table row, through which StdControlCall finds the function to
            // run. The tables have static storage, so the pointer stays valid for the whole run of
            // the program.
            if (TProcedure* p = engine.FindMethod(cls, qualified.substr(qualified.find('.') + 1)))
                p->Row = &c.methods[i];
        }
    }
}

uint16_t StdControlCall(TKsEngine* e, void*, TProcedure* routine, TKsVariant* result, TKsVarList* args)
{
    const auto* row = static_cast<const TControlRow*>(routine->Row);
    const TControlClass* c = classOf(routine->ClassType);
    // Row is meaningful as a TControlRow only for routines registered with this handler, so this
    // test stands before the first use of row.
    if (!row || !c || routine->Handler != &StdControlCall)
        return kErrCommandNotSupported;
    TControlCall call { e, TKsEngine::SelfObject(args), nullptr, c->kind, nullptr, result, args };
    call.field = controlField(e, call.self);
    if (!call.field)
        return kErrCommandNotSupported;
    // Create must branch off here: its field holds no control yet, and the checks below would
    // refuse it.
    if (routine->Flags & kProcConstructor)
        return row->Function(call);
    call.link = validNative(e, call.field);
    // An object whose control was destroyed stops here, and so does one holding another kind, such
    // as a memo under a TEdit method. The casts in the row functions depend on this test.
    if (!call.link || call.link->kind() != c->kind)
        return kErrCommandNotSupported;
    return row->Function(call);
}
