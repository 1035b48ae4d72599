// The forms library for scripts: the font style and border constants, the event types, the base
// class TControl of every script-made control, the form class TForm and ProcessMessages.
//
// Every script object of these classes owns one native Qt widget, kept in its FControl field
// with this library's owner tag and registered as an engine resource, so the engine's Cleanup
// after a run destroys every window and control the script left: a script's windows live only
// while it runs. The widget keeps a back reference to its object, through which its events run
// the script's handlers (OnClick, OnDblClick, OnChange, OnKeyPress, OnCloseQuery). Events reach
// the script only while the user interface processes events during the run: between two
// statements, inside ProcessMessages, or while a host routine waits.
//
// Windows need the desktop: without a QApplication (kestrane --run) the library registers the
// same, ProcessMessages works, and every control constructor fails with run-time error 32777
// "script windows need the desktop; kestrane --run shows none", which a TRY can catch.
#pragma once

#include "script/engine/KsEngine.h"

// Registers, in this order: fsBold, fsItalic, fsUnderline, fsStrikeOut; TNotifyEvent,
// TCloseQueryEvent, TKeyPressEvent; the class TControl; "procedure
// ProcessMessages;"; bsNone, bsSingle, bsDialog, bsSizeable, BiSystemMenu, biMinimize,
// biMaximize; the class TForm, all served by FormsCall. Call it from the host's OnUses("SYSTEM"), after the
// conversion library and before RegisterStdControlsLibrary.
void RegisterFormsLibrary(TKsEngine& engine);

// The handler of every routine and method of the library; runs the function of the routine's
// table row. A method of TControl needs SELF's FControl to hold a live native control of this
// library, one of TForm a live native form (else 32772); Create is the exception. TControl's
// Create(AParent): a parent without a native control gives 14, a label as parent 32772; the
// native control is registered as a resource. Destroy frees the native control at once and
// empties FControl, so later calls give 32772. ProcessMessages lets the user interface process
// its pending events once and answers the engine's error code, so that a failure inside an
// event handler run there stops the script.
uint16_t FormsCall(
    TKsEngine* owner, void* hostData, TProcedure* routine, TKsVariant* result, TKsVarList* args);

// The resource free callback of every native control (also run by Cleanup): detaches the
// control's child controls (last first) so that none is destroyed through its parent, then
// destroys the control; a control whose own event is being handled goes once the toolkit has
// returned from that event, hidden and cut off from the script until then.
void FreeNativeControl(void* hostData, void* object);
