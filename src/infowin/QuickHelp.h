// The quick help's content: the macro language, the hot keys and every script routine, built
// from the tables the program itself uses (the macro element table, the hot-key mapping, and
// the routines a fresh script engine holds after the script host's registrations), rendered as
// simple HTML for a text browser.
#pragma once

#include <QString>
#include <string>
#include <string_view>
#include <vector>

struct TProcedure;

namespace infowin {

// One script routine, or a method of a script class, as the help shows it.
struct THelpRoutine {
    std::string upperName; // routineKey(): "COMREADCHR", or "TKSSTRINGLIST.ADD" for a method
    QString name; // as scripts usually write it, "ComReadChr" or "TKsStringList.Add"
    QString declaration; // "function ComReadChr: Byte", "constructor TKsStringList.Create"
    QString description; // empty when the help has no note for it
};

struct THelpRoutineGroup {
    QString title; // "Port and host"
    QString anchor; // "host"
    QString intro;
    std::vector<THelpRoutine> routines;
};

// The script routines in the groups and order in which the script host registers them, read
// back from a script engine that went through the same registrations (a load of an empty
// program). The methods of classes a library declares are listed with their class name; what
// the engine itself declares (TObject) is not.
std::vector<THelpRoutineGroup> scriptRoutineGroups();

// The key the help files an engine routine under: its upper-case name, or CLASS.METHOD.
std::string routineKey(const TProcedure& routine);

// A note the help keeps for one routine: how it is spelled and what it does.
struct TRoutineNote {
    std::string_view name; // "ComReadChr", "TKsStringList.Add"
    std::string_view text;
};
// The notes the help keeps itself, for the routines of libraries without a routine table (a
// table row carries its own note), for the test that keeps them and the registered routines in step.
const std::vector<TRoutineNote>& routineNotes();

// One hot-key row, "F1 - F12" with "Sends macro 1 to 12".
struct THotKeyRow {
    QString keys;
    QString action;
};
// The hot keys of the main window, from the same mapping the key filter uses.
std::vector<THotKeyRow> hotKeyRows();

// The whole help as HTML. With a filter only the entries whose text contains it (ignoring
// case) are shown, and a short line says when nothing matches; an empty filter shows all.
QString quickHelpHtml(const QString& filter = {});
// The same with routine groups made earlier, so that filtering does not build them again.
QString quickHelpHtml(const std::vector<THelpRoutineGroup>& groups, const QString& filter);

} // namespace infowin
