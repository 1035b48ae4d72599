// The quick help's content, generated from the program's own tables.
#include "infowin/QuickHelp.h"

#include "script/engine/KsEngine.h"
#include "script/host/HostRoutines.h"
#include "script/lib/KsBuiltins.h"
#include "script/lib/KsConversion.h"
#include "script/lib/KsDateTime.h"
#include "script/lib/KsForms.h"
#include "script/lib/KsStdControls.h"
#include "script/lib/KsStringList.h"
#include "serial/PortKinds.h"
#include "tx/HotKeyFilter.h"
#include "tx/MacroLanguage.h"

#include <QKeySequence>
#include <QStringList>
#include <unordered_map>

namespace infowin {

namespace {

// Builds the help page as one HTML text from four sources: the macro elements, the hot keys, the
// port kinds and the script routines. The routines come from a temporary engine that registers one
// library after another, while the length of its routine list marks where each group ends.
// quickHelpHtml then filters the entries, escapes them and joins the sections. The table kSteps
// drives both the registration and the link line at the top of the page, so the links and the
// groups stay in the same order.
QString fromView(std::string_view s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

QString upperOf(std::string_view s)
{
    return fromView(s).toUpper();
}

// The length is a template argument, so one body serves arrays of different sizes. The items 7 and
// 8 give '7', '8'.
template <size_t N> QString quotedList(const std::array<std::string_view, N>& items)
{
    QStringList out;
    for (std::string_view s : items)
        out << QLatin1Char('\'') + fromView(s) + QLatin1Char('\'');
    return out.join(QStringLiteral(", "));
}

// Notes for routines registered without a library table row, by group; %1 in a note is
// replaced by the texts a routine accepts. Every library keeps its notes in its rows today, so
// the list is empty; it stays for a routine registered on its own.
const std::vector<TRoutineNote> kNotes = {};

// Built on the first call and then kept. The pointers lead into kNotes, which is constant and
// lives as long as the program, so they stay valid. The keys are in upper case because the look-up
// uses the engine's form of the name.
const std::unordered_map<std::string, const TRoutineNote*>& notesByName()
{
    static const auto map = [] {
        std::unordered_map<std::string, const TRoutineNote*> m;
        // emplace keeps the first of two notes with the same name.
        for (const TRoutineNote& n : kNotes)
            m.emplace(upperOf(n.name).toStdString(), &n);
        return m;
    }();
    return map;
}

// Type names as a reader writes them; the engine keeps them in upper case.
QString typeText(const TKsEngine& e, const TTypeRec* t)
{
    // A name that is not listed, such as TKsStringList, is shown as the engine spells it. The
    // names that start with "!" become plain words.
    static const std::unordered_map<std::string, const char*> kSpelling = {
        { "BYTE", "Byte" },
        { "SHORTINT", "ShortInt" },
        { "CHAR", "Char" },
        { "WORD", "Word" },
        { "SMALLINT", "SmallInt" },
        { "CARDINAL", "Cardinal" },
        { "LONGINT", "Longint" },
        { "INTEGER", "Integer" },
        { "STRING", "String" },
        { "EXTENDED", "Extended" },
        { "DOUBLE", "Double" },
        { "SINGLE", "Single" },
        { "BOOLEAN", "Boolean" },
        { "TDATETIME", "TDateTime" },
        { "!VAR", "any" },
        { "!ARRAY", "array" },
        { "VAR", "any" },
        { "VARIANT", "Variant" },
    };
    const std::string name = e.TypeName(t);
    const auto it = kSpelling.find(name);
    return it != kSpelling.end() ? QLatin1String(it->second) : QString::fromStdString(name);
}

// "function Copy(s: String; i1, i2: Longint): String": parameters of the same mode and type
// that follow each other are written as one group, as a declaration would.
QString declarationText(const TKsEngine& e, const TProcedure& p, const QString& name)
{
    // The flags are tested before the result type, so a constructor that returns something is
    // still called a constructor; its type follows after the colon all the same.
    const char* keyword = (p.Flags & kProcConstructor) ? "constructor "
        : (p.Flags & kProcDestructor)                  ? "destructor "
        : p.ResultType                                 ? "function "
                                                       : "procedure ";
    QString out = QLatin1String(keyword) + name;
    size_t start = 0;
    if (!p.ParamList.empty() && p.ParamList.front().Name == "SELF")
        start = 1; // a method's object, written before the dot
    // A method that takes nothing but its object gets no empty parentheses.
    if (p.ParamList.size() > start) {
        QStringList groups;
        // i jumps from group to group. For s: String; i1, i2: Longint the first pass takes index 0
        // and the second takes 1 and 2, after which i is 3 and the loop ends.
        for (size_t i = start; i < p.ParamList.size();) {
            const TKsParam& first = p.ParamList[i];
            QStringList names;
            // j starts at i, so the first parameter matches itself and i moves on at each pass.
            size_t j = i;
            for (; j < p.ParamList.size() && p.ParamList[j].Mode == first.Mode
                 && p.ParamList[j].Type == first.Type;
                 ++j)
                names << QString::fromStdString(p.ParamList[j].Name).toLower();
            const char* mode = first.Mode == pmVar ? "var " : first.Mode == pmConst ? "const " : "";
            groups << QLatin1String(mode) + names.join(QStringLiteral(", ")) + QStringLiteral(": ")
                    + typeText(e, first.Type);
            i = j;
        }
        out += QLatin1Char('(') + groups.join(QStringLiteral("; ")) + QLatin1Char(')');
    }
    if (p.ResultType)
        out += QStringLiteral(": ") + typeText(e, p.ResultType);
    return out;
}

} // namespace

// The name under which a routine is looked up. A routine without a class keeps its plain name, and
// one with a class gets the class name and a dot in front. A leading "!" is dropped, and if no
// class is known "?" stands in for it: "!FREE" gives "?.FREE".
std::string routineKey(const TProcedure& p)
{
    const std::string bare = p.Name.starts_with('!') ? p.Name.substr(1) : p.Name;
    if (!p.ClassType && !p.Name.starts_with('!'))
        return bare;
    return (p.ClassType ? p.ClassType->Name : std::string("?")) + "." + bare;
}

namespace {

// A routine's name as the help writes it: as its declaration spells it, except that a name in
// one case throughout ("SQRT", "replicate") gets a capital first letter only.
QString spelledName(std::string_view declared)
{
    QString name = fromView(declared);
    // Without a dot the result is -1, so dot + 1 is 0: the whole text is the bare name and nothing
    // is put in front of it.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    QString bare = name.mid(dot + 1);
    // Only the part after the dot is judged and changed, so a class name keeps its spelling. A
    // bare name in mixed case, such as "IntToStr", passes unchanged.
    if (bare == bare.toUpper() || bare == bare.toLower())
        bare = bare.left(1).toUpper() + bare.mid(1).toLower();
    return name.left(dot + 1) + bare;
}

// Fills the placeholder of three notes from the host's own arrays, so the help needs no second
// list of values. Other notes do not go through arg, which leaves a percent sign in their text as
// it is.
QString noteText(std::string_view name, std::string_view note)
{
    QString text = fromView(note);
    const QString upper = upperOf(name);
    if (upper == QLatin1String("COMBAUD"))
        text = text.arg(quotedList(host::kScriptBaudRates));
    else if (upper == QLatin1String("COMDATABITS"))
        text = text.arg(quotedList(host::kScriptDataBits));
    else if (upper == QLatin1String("COMPARITY"))
        text = text.arg(quotedList(host::kScriptParities));
    return text;
}

// The groups in the order the script host registers its libraries at every load.
struct GroupStep {
    // The filter also looks at the title, so a word from it brings in the whole group.
    const char* title;
    // Goes into the page unescaped, both as link and as target. It must be unique, also against
    // "macro", "keys", "ports" and "routines", and hold no character that is special in HTML.
    const char* anchor;
    const char* intro;
    // A plain function pointer, so the lambdas in the table may not capture anything.
    void (*registerInto)(TKsEngine& engine);
};

// A new library needs only a new entry here: the recording, the size check and the link line all
// go by the length of this table. The position of an entry is also the index of its group.
const GroupStep kSteps[] = {
    { "Built-in routines", "builtin",
        "Strings, characters, numbers, arrays, enumerations and mathematics. Positions in strings count "
        "from 1.",
        [](TKsEngine& e) { RegisterBuiltins(e); } },
    { "String lists", "stringlist",
        "TKsStringList is an ordered list of strings, indexed from 0: var L: TKsStringList; ... L := "
        "TKsStringList.Create; L.Add('OK'); ... L.Free. An index outside 0 to Count - 1 reads '' and "
        "changes nothing. A list the script does not free is freed when the run ends.",
        [](TKsEngine& e) { RegisterStringListClass(e); } },
    { "Conversions", "conversion",
        "Numbers to the bytes of their layout in memory and back, least significant byte first: useful "
        "to build and read binary frames. A string of the wrong length is out of range.",
        [](TKsEngine& e) { RegisterConversionLibrary(e); } },
    { "Script windows", "forms",
        "A script can build its own windows: f := TForm.Create; f.Caption := 'Test'; f.Visible := true; "
        "then controls with the window as parent: b := TButton.Create(f); b.SetBounds(10, 10, 80, 25); "
        "b.OnClick := @ButtonClick; where procedure ButtonClick(Sender: TObject) is a routine of the "
        "script. Event handlers run while the script runs: between its statements, inside "
        "ProcessMessages and while a routine waits, so a script that only waits for clicks loops "
        "around ProcessMessages. Every window and control goes when the run ends. Constants: fsBold, "
        "fsItalic, fsUnderline, fsStrikeOut (FontStyle); bsNone, bsSingle, bsDialog, bsSizeable "
        "(BorderStyle); BiSystemMenu, biMinimize, biMaximize (BorderIcons). Colours are $00BBGGRR. "
        "Events: TNotifyEvent = procedure(Sender: TObject), TKeyPressEvent = procedure(Sender: TObject; "
        "var Key: Char), TCloseQueryEvent = procedure(Sender: TObject; var CanClose: Boolean). Windows "
        "need the desktop: under kestrane --run creating one is a run-time error.",
        [](TKsEngine& e) { RegisterFormsLibrary(e); } },
    { "Standard controls", "controls",
        "Buttons, labels, one-line edits and memos, each created with its parent window (or another "
        "control that can hold controls). A control has the properties Left, Top, Width, Height, "
        "Visible, Enabled, Color, FontName, FontSize, FontColor, FontStyle and Parent, and the events "
        "its class lists.",
        [](TKsEngine& e) { RegisterStdControlsLibrary(e); } },
    { "Errors", "errors",
        "What the last TRY caught, and raising an error of your own. Run-time errors (codes from 32768 "
        "on) can be caught with TRY ... EXCEPT or TRY ... FINALLY.",
        [](TKsEngine& e) { e.RegisterErrorRoutines(); } },
    { "Date and time", "datetime",
        "TDateTime is a Double: the days since 30 December 1899, the time of day as the fraction. Texts "
        "use the system's regional date and time formats.",
        [](TKsEngine& e) { RegisterDateTimeLibrary(e, nullptr); } },
    { "Port and host", "host", "The serial line, the received data, the graph, the user and the desktop.",
        [](TKsEngine& e) { host::RegisterHostRoutines(e); } },
};

// Used on entry texts before they go into the page, since a "<" or "&" in them would otherwise be
// read as markup.
QString esc(const QString& s)
{
    return s.toHtmlEscaped();
}

// One text that contains the filter is enough. The filter is not split into words: "baud rate" has
// to occur in just that form. An empty filter accepts everything, which gives the full page.
bool matches(const QString& filter, std::initializer_list<QString> texts)
{
    if (filter.isEmpty())
        return true;
    for (const QString& t : texts)
        if (t.contains(filter, Qt::CaseInsensitive))
            return true;
    return false;
}

// The declaration with its keyword in grey and the routine's name in bold, for scanning.
QString declarationHtml(const THelpRoutine& r)
{
    // The first space ends the keyword. In "function Sqrt(..." it is at 8, so the name is expected
    // at 9. If the name does not stand there, the declaration is shown without styling.
    const qsizetype space = r.declaration.indexOf(QLatin1Char(' '));
    if (space < 0 || r.declaration.mid(space + 1, r.name.size()) != r.name)
        return esc(r.declaration);
    // All three texts go into a single arg call, which replaces the places in one go. With chained
    // calls a "%2" inside the first text would be taken for a place to fill.
    return QStringLiteral("<span style=\"color:#777\">%1</span> <b>%2</b>%3")
        .arg(esc(r.declaration.left(space)), esc(r.name), esc(r.declaration.mid(space + 1 + r.name.size())));
}

// A quoted element is longer than its fixed part by the text it holds: a width of 4 is shown as "4
// + text".
QString widthText(const tx::TMacroElement& e)
{
    return e.quoted ? QStringLiteral("%1 + text").arg(e.width) : QString::number(e.width);
}

} // namespace

const std::vector<TRoutineNote>& routineNotes()
{
    return kNotes;
}

// Returns one group for each step, in the order of kSteps, or an empty vector when the load fails.
// Each call loads a new engine and registers all the libraries again, so callers that filter
// repeatedly should keep the result.
std::vector<THelpRoutineGroup> scriptRoutineGroups()
{
    // The engine registers everything inside its load, through OnUses("SYSTEM"), as the script
    // host does; the sizes of its routine list after each library mark the groups.
    struct Recorder {
        // Holds one mark more than there are steps. Group g runs from ends[g] up to, but not
        // including, ends[g + 1]: marks of 3, 10 and 14 would give routines 3 to 9 and then 10 to
        // 13.
        std::vector<size_t> ends;
    } recorder;
    // The engine hands this address back to OnUses as hostData. The recorder is declared first and
    // so outlives the engine.
    TKsEngine engine(&recorder);
    engine.OnUses = [](void* hostData, TKsEngine* e, const std::string& unit) -> uint16_t {
        auto* r = static_cast<Recorder*>(hostData);
        // Only the first request for SYSTEM registers anything. A second one would add the
        // libraries again and spoil the count of marks.
        if (unit != "SYSTEM" || !r->ends.empty())
            return 0;
        r->ends.push_back(e->Routines().size()); // what the engine holds of its own
        for (const GroupStep& step : kSteps) {
            step.registerInto(*e);
            r->ends.push_back(e->Routines().size());
        }
        return 0;
    };
    std::vector<THelpRoutineGroup> groups;
    // An empty program is enough, as only the registration during the load matters. The size check
    // makes sure that the hook ran and that each group has both its marks before they are used as
    // indexes.
    if (!engine.LoadText("begin end.") || recorder.ends.size() != std::size(kSteps) + 1)
        return groups;

    const auto& routines = engine.Routines();
    for (size_t g = 0; g < std::size(kSteps); ++g) {
        THelpRoutineGroup group;
        group.title = QLatin1String(kSteps[g].title);
        group.anchor = QLatin1String(kSteps[g].anchor);
        group.intro = QLatin1String(kSteps[g].intro);
        // The second test guards against a routine list that is shorter after the load than when
        // the marks were taken.
        for (size_t i = recorder.ends[g]; i < recorder.ends[g + 1] && i < routines.size(); ++i) {
            const TProcedure& p = *routines[i];
            THelpRoutine r;
            r.upperName = routineKey(p);
            if (p.Row) { // a library table's row: its note and spelling
                const std::string_view declared = p.Row->Name();
                // A declared name with a dot already carries its class, and a routine without a
                // class needs none. A class member declared without a dot takes the key instead,
                // so that the class is shown.
                r.name = declared.find('.') != std::string_view::npos || !p.ClassType
                    ? spelledName(declared)
                    : QString::fromStdString(r.upperName);
                // Uses the same r.name that is stored, because declarationHtml looks for exactly
                // this text after the keyword.
                r.declaration = declarationText(engine, p, r.name);
                r.description = noteText(declared, p.Row->Note);
            } else {
                // The key of a method includes its class, so a note for one has to be named in
                // that form.
                const auto note = notesByName().find(r.upperName);
                r.name = note != notesByName().end() ? fromView(note->second->name)
                                                     : QString::fromStdString(r.upperName);
                r.declaration = declarationText(engine, p, r.name);
                if (note != notesByName().end())
                    r.description = noteText(note->second->name, note->second->text);
            }
            group.routines.push_back(std::move(r));
        }
        groups.push_back(std::move(group));
    }
    // Must come after the loop, which reads the routines and their types through the engine's
    // pointers.
    engine.Cleanup();
    return groups;
}

std::vector<THotKeyRow> hotKeyRows()
{
    // Runs of keys with consecutive macro numbers become one row ("F1 - F12").
    std::vector<THotKeyRow> rows;
    // Each modifier is scanned by itself, so a run never joins plain keys with Ctrl keys.
    const Qt::KeyboardModifiers kMods[] = { Qt::NoModifier, Qt::ControlModifier };
    for (Qt::KeyboardModifiers mods : kMods) {
        // runStart is a function key number, with 0 for no open run; runFirst and last are macro
        // numbers.
        int runStart = 0, runFirst = 0, last = 0;
        // Qt numbers the keys F1 to F35 without gaps, so i = 1 gives F1 and i = 12 gives F12.
        auto label = [mods](int i) {
            return QKeySequence(QKeyCombination(mods, Qt::Key(Qt::Key_F1 + i - 1)))
                .toString(QKeySequence::NativeText);
        };
        // endKey is the key after the run. With runStart 1 and endKey 13 the count is 12, and the
        // label goes from F1 to F12. A run of one key gets the singular text. Without an open run
        // nothing is written.
        auto flush = [&](int endKey) {
            if (runStart == 0)
                return;
            const int count = endKey - runStart;
            THotKeyRow row;
            row.keys
                = count == 1 ? label(runStart) : label(runStart) + QStringLiteral(" - ") + label(endKey - 1);
            row.action = count == 1 ? QStringLiteral("Sends macro %1").arg(runFirst)
                                    : QStringLiteral("Sends macros %1 to %2").arg(runFirst).arg(last);
            rows.push_back(row);
            runStart = 0;
        };
        for (int i = 1; i <= 35; ++i) {
            // Asks the filter that handles the keys, so the help follows its assignments without a
            // list of its own.
            const int action = tx::THotKeyFilter::hotKeyAction(Qt::Key_F1 + i - 1, mods);
            if (action > 0 && runStart != 0 && action == last + 1) {
                last = action;
                continue;
            }
            // A key without a macro, or one whose number does not follow on, ends the run, and the
            // key itself may then open the next. If F1 to F3 gave 1, 2 and 5, F3 would close the
            // row for 1 to 2 and start again with 5.
            flush(i);
            if (action > 0) {
                runStart = i;
                runFirst = last = action;
            }
        }
        // Writes a run that is still open at F35; 36 is the key after the last one.
        flush(36);
    }
    // The row appears only if the filter really assigns clearing to Escape.
    if (tx::THotKeyFilter::hotKeyAction(Qt::Key_Escape, Qt::NoModifier) == tx::THotKeyFilter::kClear)
        rows.push_back({ QKeySequence(Qt::Key_Escape).toString(QKeySequence::NativeText),
            QStringLiteral("Clears the receive box, as its CLEAR button does") });
    return rows;
}

// Reads the script libraries anew at each call. The other overload takes groups that were read
// before and suits repeated filtering.
QString quickHelpHtml(const QString& filter)
{
    return quickHelpHtml(scriptRoutineGroups(), filter);
}

// Each section first collects its matching rows and adds its heading only if there are some, so a
// filtered page has no empty tables. The introductions and the link line belong to the unfiltered
// page.
QString quickHelpHtml(const std::vector<THelpRoutineGroup>& groups, const QString& filterText)
{
    // The trimmed text is used from here on, so a space typed before or after a word does not hide
    // its matches.
    const QString filter = filterText.trimmed();
    QString body;
    int shown = 0;

    // The macro language.
    QString rows;
    for (const tx::TMacroElement& e : tx::kMacroElements) {
        const QString name = fromView(e.name), written = fromView(e.written), meaning = fromView(e.meaning),
                      example = fromView(e.example);
        if (!matches(filter, { name, written, meaning, example }))
            continue;
        ++shown;
        rows += QStringLiteral(
            "<tr><td><tt><b>%1</b></tt></td><td align=\"center\">%2</td>"
            "<td><b>%3.</b> %4 <span style=\"color:#555\">Example: <tt>%5</tt></span></td></tr>")
                    .arg(esc(written), esc(widthText(e)), esc(name), esc(meaning), esc(example));
    }
    QString notes;
    for (std::string_view n : tx::kMacroLanguageNotes) {
        const QString text = fromView(n);
        if (matches(filter, { text }))
            notes += QStringLiteral("<li>%1</li>").arg(esc(text));
    }
    // Rows and notes are filtered separately, and either of them is enough for the heading.
    if (!rows.isEmpty() || !notes.isEmpty()) {
        body += QStringLiteral("<a name=\"macro\"></a><h2>Macro language</h2>");
        if (filter.isEmpty())
            body += QStringLiteral(
                "<p>Macros, the send line, the request/response answers and ComSendMacro all "
                "use this language. Plain characters stand for themselves; the elements "
                "below stand for bytes, checksums, delays and commands. Width is the number "
                "of characters an element takes; x stands for any character, n and D for decimal digits, H "
                "for "
                "hexadecimal ones.</p>");
        if (!rows.isEmpty())
            body += QStringLiteral("<table border=\"0\" cellspacing=\"0\" cellpadding=\"4\" width=\"100%\">"
                                   "<tr style=\"background-color:#e4e8ee\"><th align=\"left\">Written</th>"
                                   "<th>Width</th><th align=\"left\">Meaning</th></tr>")
                + rows + QStringLiteral("</table>");
        if (!notes.isEmpty())
            body += QStringLiteral("<ul>") + notes + QStringLiteral("</ul>");
    }

    // The hot keys.
    QString keyRows;
    for (const THotKeyRow& r : hotKeyRows()) {
        // The fixed text "hot key" is searched along with the row, so typing it lists all the
        // keys, although no row need contain those words. The ports below do the same with "port".
        if (!matches(filter, { r.keys, r.action, QStringLiteral("hot key") }))
            continue;
        ++shown;
        keyRows += QStringLiteral("<tr><td><b>%1</b></td><td>%2</td></tr>").arg(esc(r.keys), esc(r.action));
    }
    if (!keyRows.isEmpty()) {
        body += QStringLiteral(
                    "<a name=\"keys\"></a><h2>Hot keys</h2>"
                    "<p>They act while the main window is the active window; the key still "
                    "reaches the focused control. Shift or Alt with a function key does nothing.</p>"
                    "<table border=\"0\" cellspacing=\"0\" cellpadding=\"4\">")
            + keyRows + QStringLiteral("</table>");
    }

    // The kinds of port the port box takes.
    QString portRows;
    for (const serial::TPortKind& k : serial::kPortKinds) {
        const QString written = fromView(k.written), meaning = fromView(k.meaning),
                      example = fromView(k.example);
        if (!matches(filter, { written, meaning, example, QStringLiteral("port") }))
            continue;
        ++shown;
        // The example is built as a text of its own, so a port kind without one leaves no empty
        // "Example:" behind.
        portRows += QStringLiteral("<tr><td><tt><b>%1</b></tt></td><td>%2%3</td></tr>")
                        .arg(esc(written), esc(meaning),
                            example.isEmpty()
                                ? QString()
                                : QStringLiteral(" <span style=\"color:#555\">Example: <tt>%1</tt></span>")
                                      .arg(esc(example)));
    }
    if (!portRows.isEmpty())
        body += QStringLiteral("<a name=\"ports\"></a><h2>Ports</h2>"
                               "<table border=\"0\" cellspacing=\"0\" cellpadding=\"4\">")
            + portRows + QStringLiteral("</table>");

    // The script routines.
    QString scripts;
    for (const THelpRoutineGroup& g : groups) {
        QString items;
        for (const THelpRoutine& r : g.routines) {
            // The group's title counts as text of each routine: "date and time" shows that whole
            // group.
            if (!matches(filter, { r.name, r.declaration, r.description, g.title }))
                continue;
            ++shown;
            items += QStringLiteral("<tr><td><tt>%1</tt>%2</td></tr>")
                         .arg(declarationHtml(r),
                             r.description.isEmpty()
                                 ? QString()
                                 : QStringLiteral(
                                       "<p style=\"margin-left:16px; margin-top:1px; margin-bottom:0px\">")
                                     + esc(r.description) + QStringLiteral("</p>"));
        }
        // Leaves out the heading of a group in which nothing matched.
        if (items.isEmpty())
            continue;
        scripts += QStringLiteral("<a name=\"%1\"></a><h3>%2</h3>").arg(g.anchor, esc(g.title));
        if (filter.isEmpty())
            scripts += QStringLiteral("<p style=\"color:#444\">%1</p>").arg(esc(g.intro));
        scripts += QStringLiteral("<table border=\"0\" cellspacing=\"0\" cellpadding=\"3\">") + items
            + QStringLiteral("</table>");
    }
    // The groups are collected in a separate text because the main heading has to stand before
    // them and is wanted only if one is left.
    if (!scripts.isEmpty()) {
        body += QStringLiteral("<a name=\"routines\"></a><h2>Script routines</h2>");
        if (filter.isEmpty())
            body += QStringLiteral("<p>Names are not case-sensitive. A var parameter takes a variable, which "
                                   "the routine fills.</p>");
        body += scripts;
    }

    QString head;
    // The links are for the full page only: on a filtered one the sections they lead to may be
    // absent.
    if (filter.isEmpty()) {
        head = QStringLiteral(
            "<p><a href=\"#macro\">Macro language</a> &middot; <a href=\"#keys\">Hot keys</a> "
            "&middot; <a href=\"#ports\">Ports</a> &middot; <a href=\"#routines\">Script routines</a>:");
        QStringList links;
        // Takes the anchors from the same table that gave the groups theirs, so each link matches
        // the name written before the group's heading.
        for (const GroupStep& s : kSteps)
            links << QStringLiteral("<a href=\"#%1\">%2</a>")
                         .arg(QLatin1String(s.anchor), QLatin1String(s.title));
        head += QLatin1Char(' ') + links.join(QStringLiteral(", "));
        head += QStringLiteral("</p>");
    } else if (shown == 0) {
        head = QStringLiteral("<p>Nothing matches &ldquo;%1&rdquo;.</p>").arg(esc(filter));
    }
    return QStringLiteral("<html><body>") + head + body + QStringLiteral("</body></html>");
}

} // namespace infowin
