// Script engine: the statement executor and the skipping of statements and blocks.
#include "script/engine/KsEngineParts.h"

#include <list>
#include <new>
#include <stdexcept>

namespace {
// Tells runStatements what ends the list it runs. kSingle leaves its terminator unread, kCompound
// consumes its END, kRepeatBody stops on UNTIL, and kTryPart stops on EXCEPT or FINALLY.
enum BlockState { kSingle, kCompound, kRepeatBody, kTryPart };

inline bool opensLevel(TKsTokenKind k)
{
    // Each of these is closed by exactly one END or UNTIL, so the skipping loops can count levels
    // without remembering which opener they are in.
    return k == tkBegin || k == tkCase || k == tkRepeat || k == tkTry;
}
} // namespace

// Runs the statement or block at the current token, or passes over it when skip is set. Either way
// a success normally leaves the parser just behind it, except that a BREAK or CONTINUE met while
// running stays current for the enclosing loop.
bool TKsEngine::runBlock(const ObjList* objs, TKsVarList* locals, bool skip)
{
    // Nesting is limited by a count and by the native stack that is left, since each script block
    // uses several native frames. The count must be taken back on this early return too.
    if (++m_blockDepth > MaxBlockDepth || nativeStackExceeded()) {
        --m_blockDepth;
        return fail(kErrOutOfMemory);
    }
    bool ok;
    int compiled = -1;
    // compiled stays negative if the block was not run in compiled form, and the interpreter takes
    // over. Zero means it ran and failed, a positive value that it ran to its end.
    if (skip) {
        ok = skipBlock();
    } else if (CompileEnabled && m_p == &m_parser && m_p->Kind() == tkBegin
        && (compiled = runCompiledBlock(objs, locals)) >= 0) {
        ok = compiled > 0;
    } else if (m_p->Kind() == tkBegin || m_p->Kind() == tkExcept || m_p->Kind() == tkFinally) {
        // EXCEPT and FINALLY open a block just as BEGIN does: the word is passed over and the
        // statements run up to and including END.
        m_p->Next();
        ok = runStatements(objs, locals, kCompound);
    } else {
        // A REPEAT or TRY in a statement's place is a whole statement; its body is run by
        // runRepeat and runTry through runBody.
        ok = runStatements(objs, locals, kSingle);
    }
    --m_blockDepth;
    return ok;
}

// Runs the inside of a REPEAT or TRY under the same nesting limit as runBlock. The closing UNTIL,
// EXCEPT or FINALLY stays current, because runRepeat and finishTry decide by it how to go on.
bool TKsEngine::runBody(const ObjList* objs, TKsVarList* locals, int state)
{
    if (++m_blockDepth > MaxBlockDepth || nativeStackExceeded()) {
        --m_blockDepth;
        return fail(kErrOutOfMemory);
    }
    m_p->Next(); // REPEAT or TRY
    const bool ok = runStatements(objs, locals, state);
    --m_blockDepth;
    return ok;
}

// Runs statements until a token that ends the given kind of list. A terminator that belongs to
// another construct is reported as the word this list still lacks, such as "until expected" for an
// END inside REPEAT.
bool TKsEngine::runStatements(const ObjList* objs, TKsVarList* locals, int state)
{
    for (;;) {
        switch (m_p->Kind()) {
        case tkEndOfText:
            return fail(kErrUnexpectedEndOfFile);
        case tkIdentifier:
        case tkOpenRound:
        case tkInherited:
            if (!runAssignOrCall(objs, locals))
                return false;
            break;
        // A single statement ends before its semicolon, which the enclosing list then consumes.
        case tkSemicolon:
            if (state == kSingle)
                return true;
            m_p->Next();
            break;
        case tkBegin:
            if (!runBlock(objs, locals, false))
                return false;
            break;
        case tkIf:
            if (!runIf(objs, locals))
                return false;
            break;
        case tkCase:
            if (!runCase(objs, locals))
                return false;
            break;
        case tkWhile:
            if (!runWhile(objs, locals))
                return false;
            break;
        case tkRepeat:
            if (!runRepeat(objs, locals))
                return false;
            break;
        case tkFor:
            if (!runFor(objs, locals))
                return false;
            break;
        case tkWith:
            if (!runWith(objs, locals))
                return false;
            break;
        case tkTry:
            if (!runTry(objs, locals))
                return false;
            break;
        // EXIT travels as a failure, so every caller returns at once without further handling.
        // finishTry recognises the code and keeps EXCEPT from catching it.
        case tkExit:
            return fail(kErrStop);
        case tkBreak:
        case tkContinue:
            // Left for the nearest loop; every enclosing block ends here too.
            return true;
        // ELSE can only follow a single statement, where it belongs to an enclosing IF or CASE.
        // After a semicolon in a compound block it is an error.
        case tkElse:
            if (state == kSingle)
                return true;
            return fail(kErrErrorInStatement);
        case tkEnd:
            if (state == kTryPart)
                return fail(kErrExceptExpected);
            if (state == kRepeatBody)
                return fail(kErrUntilExpected);
            // Only a compound block consumes END. For a single statement the END belongs to an
            // outer block, which must still see it.
            if (state == kCompound)
                m_p->Next();
            return true;
        case tkUntil:
            if (state == kTryPart)
                return fail(kErrExceptExpected);
            if (state == kCompound)
                return fail(kErrEndExpected);
            return true;
        case tkExcept:
        case tkFinally:
            if (state == kRepeatBody)
                return fail(kErrUntilExpected);
            if (state == kCompound)
                return fail(kErrEndExpected);
            return true;
        default:
            return fail(kErrErrorInStatement);
        }
    }
}

// Passes over a statement without running it, judging by its first token whether to count levels
// or to look for the end of a simple statement.
bool TKsEngine::skipBlock()
{
    const TKsTokenKind first = m_p->Kind();
    if (opensLevel(first) || first == tkExcept || first == tkFinally) {
        int level = 0;
        for (;;) {
            const TKsTokenKind k = m_p->Kind();
            if (k == tkEndOfText)
                return fail(kErrUnexpectedEndOfFile);
            // The first token counts as an opener whatever it is, which lets a block starting at
            // EXCEPT or FINALLY end at its END. For "begin case x of 1: y; end end" the level goes
            // 1, 2, 1, 0.
            if (level == 0 || opensLevel(k)) {
                ++level;
            } else if (k == tkEnd || k == tkUntil) {
                if (--level == 0) {
                    m_p->Next();
                    break;
                }
            }
            m_p->Next();
        }
        // A skipped REPEAT statement ends after its UNTIL condition.
        return first == tkRepeat ? skipSimple() : true;
    }
    return skipSimple();
}

// Skips a statement that does not start with a block and stops in front of its terminator. Blocks
// met on the way are skipped whole, after which the scan goes on, as an ELSE may follow.
bool TKsEngine::skipSimple()
{
    int ifLevel = 0;
    for (;;) {
        switch (m_p->Kind()) {
        case tkEndOfText:
            return fail(kErrUnexpectedEndOfFile);
        case tkSemicolon:
        case tkEnd:
        case tkUntil:
        case tkExcept:
        case tkFinally:
            return true;
        case tkElse:
            // ifLevel counts the IFs met here that may still have an ELSE. In "if a then b else c
            // else d" the first ELSE brings it from 1 to 0, so the second belongs to an outer IF
            // and ends the skip.
            if (ifLevel == 0)
                return true;
            --ifLevel;
            m_p->Next();
            break;
        case tkIf:
            ++ifLevel;
            m_p->Next();
            break;
        case tkBegin:
        case tkCase:
        case tkRepeat:
        case tkTry:
            // Going through runBlock applies the nesting limit to skipped text as well.
            if (!lineCheck() || !runBlock(nullptr, nullptr, true))
                return false;
            break;
        default:
            m_p->Next();
            break;
        }
    }
}

// Evaluates into a boolean destination, so the result is converted or rejected by the ordinary
// assignment rules. out is written even on failure, so callers must test the return value first.
bool TKsEngine::evalCondition(const ObjList* objs, TKsVarList* locals, TKsTokenKind stop, bool& out)
{
    // A blank boolean on the stack, as a pooled temporary would come (no owned parts).
    TKsVariant c;
    c.TypeRec = m_tyBoolean;
    const bool ok = evaluate(objs, locals, stop, &c);
    out = c.V.Bool;
    return ok;
}

bool TKsEngine::runAssignOrCall(const ObjList* objs, TKsVarList* locals)
{
    return lineCheck() && assignOrCallChecked(objs, locals);
}

// Handles both statements that begin with a designator: an assignment, and a call whose result is
// dropped. Properties, variables and read-only targets are told apart before the right side is
// evaluated.
bool TKsEngine::assignOrCallChecked(const ObjList* objs, TKsVarList* locals)
{
    // "name := ..." with a plain writable variable: the designator is the name alone.
    if (!(objs && !objs->empty())) {
        // The shortcut needs ":=" right behind the name and no WITH list that could give the name
        // another meaning. Possible type names, properties and read-only variables fall through to
        // the general path, which also reports the errors.
        const int32_t i = m_p->Index();
        if (i >= 0 && i + 1 < m_p->Count() && m_p->TokenAt(i + 1).Kind == tkAssign) {
            const TKsToken& t = m_p->TokenAt(i);
            if (t.Kind == tkIdentifier && !m_types->MaybeHas(t.Hash)) {
                if (TKsVariant* e = findVariable(t, locals)) {
                    TKsVariant* v = Deref(e);
                    if (v->Kind() != tyProperty && !e->IsReadOnly() && !v->IsReadOnly()) {
                        // Continues behind both the name and ":=".
                        m_p->SeekIndex(i + 2);
                        return evaluate(objs, locals, tkSemicolon, v);
                    }
                }
            }
        }
    }
    Designator d;
    readDesignator(objs, locals, DesignatorMode::Value, d);
    if (d.outcome == DesignatorOutcome::Failed)
        return false;
    // An owned result means that a call was made and the statement is complete. Its value is
    // released; for a procedure it is null, which releaseTemp accepts.
    if (d.outcome == DesignatorOutcome::Owned) {
        releaseTemp(d.value);
        return true;
    }
    TKsVariant* target = Deref(d.value);
    if (target->Kind() == tyProperty) {
        // A property is written through its setter or field once the whole value is known.
        if (m_p->Kind() != tkAssign)
            return fail(kErrAssignmentExpected);
        if (!(target->V.Prop->Flags & kPropWritable))
            return fail(kErrCanNotWriteProperty);
        m_p->Next();
        // The value is built in a temporary of the property's type, so it is converted before
        // writeProperty gets it, and a failing right side writes nothing.
        TempRef v = tempRef(target->V.Prop->PropType);
        return evaluate(objs, locals, tkSemicolon, v.get()) && writeProperty(target, v.get());
    }
    if (d.readOnly)
        return fail(kErrVariableExpected);
    if (m_p->Kind() != tkAssign)
        return fail(kErrAssignmentExpected);
    m_p->Next();
    // The right side may shrink or replace the array the destination belongs to.
    const TKsPin pin(d.value);
    return evaluate(objs, locals, tkSemicolon, d.value);
}

bool TKsEngine::runIf(const ObjList* objs, TKsVarList* locals)
{
    return lineCheck() && ifChecked(objs, locals);
}

// Each part is either run or skipped, so the parser ends up behind the whole statement. The
// exception is a BREAK or CONTINUE in the part that ran.
bool TKsEngine::ifChecked(const ObjList* objs, TKsVarList* locals)
{
    m_p->Next();
    bool cond = false;
    if (!evalCondition(objs, locals, tkThen, cond) || !expect(tkThen, kErrThenExpected))
        return false;
    if (cond) {
        if (!runBlock(objs, locals, false))
            return false;
        // The parser must stay on BREAK or CONTINUE for the loop to see it, so a following ELSE is
        // not skipped.
        if (atBreakOrContinue())
            return true;
        if (m_p->Kind() == tkElse) {
            if (!lineCheck())
                return false;
            m_p->Next();
            return runBlock(objs, locals, true);
        }
        return true;
    }
    if (!runBlock(objs, locals, true))
        return false;
    if (m_p->Kind() == tkElse) {
        m_p->Next();
        if (!lineCheck())
            return false;
        return runBlock(objs, locals, false);
    }
    return true;
}

// Walks through the branches in order, runs the first that matches and skips the others. Labels
// behind the match are still evaluated, because the parser has to read its way to END.
bool TKsEngine::runCase(const ObjList* objs, TKsVarList* locals)
{
    m_p->Next();
    // The untyped temporary takes the type of the selector expression, and the labels are then
    // evaluated to that same type.
    const TempRef selector = tempRef(m_tyVarRef);
    TKsVariant* sel = selector.get();
    if (!evaluate(objs, locals, tkOf, sel) || !expect(tkOf, kErrOfExpected))
        return false;
    bool matched = false;
    for (;;) {
        const TKsTokenKind k = m_p->Kind();
        if (k == tkEnd) {
            m_p->Next();
            return true;
        }
        if (k == tkEndOfText)
            return fail(kErrUnexpectedEndOfFile);
        if (k == tkElse) {
            m_p->Next();
            // ELSE holds one statement or block, which is skipped if a branch has matched already.
            // After it only an optional semicolon and END may come.
            if (!runBlock(objs, locals, matched))
                return false;
            if (!matched && atBreakOrContinue())
                return true;
            if (m_p->Kind() == tkSemicolon)
                m_p->Next();
            return expect(tkEnd, kErrEndExpected);
        }
        if (!lineCheck())
            return false;
        bool hit = false;
        for (;;) {
            // A literal integer label of an integer selector compares as the general path would
            // (the literal takes the selector's type), without a temporary.
            const int32_t li = m_p->Index();
            const uint16_t sk = sel->Kind();
            // If the native stack is short, this shortcut is passed up so that evaluate below
            // reports it. Only a plain literal directly followed by ":" or "," qualifies; "1 + 1:"
            // goes the general way.
            if (li >= 0 && li + 1 < m_p->Count() && sk >= tyShortInt && sk <= tyLongInt
                && !nativeStackExceeded()) {
                const TKsToken& t = m_p->TokenAt(li);
                const TKsTokenKind after = m_p->TokenAt(li + 1).Kind;
                if ((t.Kind == tkInteger || t.Kind == tkHexInt) && !t.Wide
                    && (after == tkColon || after == tkComma)) {
                    // The result is accumulated rather than ending the list, since the remaining
                    // labels must be read to reach the colon.
                    hit = hit || sel->V.Int == KsTruncInt(sk, t.IntValue);
                    m_p->Next();
                    if (m_p->Kind() != tkComma)
                        break;
                    m_p->Next();
                    continue;
                }
            }
            TKsVariant* label = acquireTemp(sel->TypeRec);
            bool eq = false;
            const bool ok = evaluate(objs, locals, tkColon, label) && compareValues(sel, label, tkEqual, eq);
            // Released before the outcome is checked, so a failed evaluation or comparison does
            // not leak the label.
            releaseTemp(label);
            if (!ok)
                return false;
            hit = hit || eq;
            if (m_p->Kind() != tkComma)
                break;
            m_p->Next();
        }
        if (!expect(tkColon, kErrColonExpected))
            return false;
        // With a selector of 3 and the branches "1:", "2, 3:" and "3:", only the second runs. The
        // third is also a hit, but matched is already set.
        const bool run = hit && !matched;
        matched = matched || hit;
        if (!runBlock(objs, locals, !run))
            return false;
        if (run && atBreakOrContinue())
            return true;
        if (m_p->Kind() == tkSemicolon)
            m_p->Next();
    }
}

// Loops by moving the parser back to the condition. Once the loop is over, the body is skipped so
// that execution goes on behind it, also when the body never ran.
bool TKsEngine::runWhile(const ObjList* objs, TKsVarList* locals)
{
    m_p->Next();
    const int32_t condIndex = m_p->Index();
    bool cond = false;
    if (!evalCondition(objs, locals, tkDo, cond) || !expect(tkDo, kErrDoExpected))
        return false;
    const int32_t bodyIndex = m_p->Index();
    bool broke = false;
    while (cond && !broke) {
        if (!lineCheck() || !runBlock(objs, locals, false))
            return false;
        // BREAK must be noted before the parser moves, as the current token is its only trace.
        // CONTINUE needs no test: going back to the condition is just what it asks for.
        broke = m_p->Kind() == tkBreak;
        // The condition is read once more even after a BREAK.
        m_p->SeekIndex(condIndex);
        if (!evalCondition(objs, locals, tkDo, cond) || !expect(tkDo, kErrDoExpected))
            return false;
    }
    m_p->SeekIndex(bodyIndex);
    return runBlock(objs, locals, true);
}

// Each pass starts again at REPEAT, and the condition is read from the text behind UNTIL. When it
// is true, the parser already stands behind the statement.
bool TKsEngine::runRepeat(const ObjList* objs, TKsVarList* locals)
{
    const int32_t repeatIndex = m_p->Index();
    for (;;) {
        m_p->SeekIndex(repeatIndex);
        if (!lineCheck() || !runBody(objs, locals, kRepeatBody))
            return false;
        if (m_p->Kind() == tkBreak) {
            // Skipping from REPEAT passes over the body and the UNTIL condition, so a BREAK ends
            // the loop without evaluating it.
            m_p->SeekIndex(repeatIndex);
            return runBlock(objs, locals, true);
        }
        if (m_p->Kind() == tkContinue) {
            // Pass over the rest of the body up to and including its UNTIL.
            m_p->SeekIndex(repeatIndex);
            // Counts levels as skipBlock does but stops on the closing word, so that the condition
            // behind it can still be evaluated.
            int level = 0;
            for (;;) {
                const TKsTokenKind k = m_p->Kind();
                if (k == tkEndOfText)
                    return fail(kErrUnexpectedEndOfFile);
                if (level == 0 || opensLevel(k))
                    ++level;
                else if ((k == tkEnd || k == tkUntil) && --level == 0)
                    break;
                m_p->Next();
            }
        } else if (m_p->Kind() != tkUntil) {
            return fail(kErrUntilExpected);
        }
        m_p->Next();
        bool cond = false;
        if (!evalCondition(objs, locals, tkSemicolon, cond))
            return false;
        if (cond)
            return true;
    }
}

// Looks the control variable up among the locals first and then the globals. It must be a writable
// integer variable; members of WITH objects are not considered.
bool TKsEngine::runFor(const ObjList* objs, TKsVarList* locals)
{
    m_p->Next();
    if (m_p->Kind() != tkIdentifier)
        return fail(kErrIdentifierExpected);
    const TKsToken* tok = m_p->Current();
    TKsVariant* entry = nullptr;
    if (locals) {
        const int32_t i = locals->Find(tok->Text, tok->Hash);
        if (i >= 0)
            entry = locals->Get(i);
    }
    if (!entry) {
        const int32_t i = m_globals.Find(tok->Text, tok->Hash);
        if (i >= 0)
            entry = m_globals.Get(i);
    }
    if (!entry)
        return failParam(kErrUnknownIdentifier, tok->Text);
    TKsVariant* var = Deref(entry);
    if (entry->IsReadOnly() || var->IsReadOnly())
        return fail(kErrVariableExpected);
    if (!KsIsIntegerKind(var->Kind()))
        return fail(kErrIntegerVariableExpected);
    m_p->Next();
    if (!expect(tkAssign, kErrAssignmentExpected))
        return false;
    // Both bounds are evaluated into the control variable and so take its type. The end expression
    // already sees the start value: "for i := 5 to i + 2" runs from 5 to 7. If no pass runs, the
    // variable keeps the end value.
    if (!evaluate(objs, locals, tkTo, var))
        return false;
    const int32_t start = static_cast<int32_t>(var->V.Int);
    bool down;
    if (m_p->Kind() == tkTo)
        down = false;
    else if (m_p->Kind() == tkDownto)
        down = true;
    else
        return fail(kErrToExpected);
    m_p->Next();
    if (!evaluate(objs, locals, tkDo, var))
        return false;
    const int32_t end = static_cast<int32_t>(var->V.Int);
    if (!expect(tkDo, kErrDoExpected))
        return false;
    const int32_t bodyIndex = m_p->Index();
    // While the loop runs, assignments to the variable in the body are refused, as is a nested FOR
    // over the same variable. The loop itself writes the value field directly.
    var->Flags |= kKsReadOnly;
    if (down ? end <= start : end >= start) {
        // The end is tested after the body and before the step, so i never moves past end. A loop
        // up to 2147483647 therefore stops without overflowing. "1 to 3" runs with 1, 2 and 3 and
        // leaves 3 in the variable.
        for (int32_t i = start;; i += down ? -1 : 1) {
            var->V.Int = KsTruncInt(var->Kind(), i);
            if (!lineCheck() || !runBlock(objs, locals, false)) {
                // The mark is also removed on failure, since a surrounding TRY may catch the error
                // and the script may then assign to the variable.
                var->Flags &= ~kKsReadOnly;
                return false;
            }
            if (m_p->Kind() == tkBreak || i == end)
                break;
            m_p->SeekIndex(bodyIndex);
        }
    }
    var->Flags &= ~kKsReadOnly;
    // After the last pass, a BREAK or no pass at all, the body is skipped from its start to bring
    // the parser behind the statement.
    m_p->SeekIndex(bodyIndex);
    return runBlock(objs, locals, true);
}

// Resolves the listed records and objects, then runs the block with them as the objects for name
// lookup. Each listed object must exist and not be destroyed at this point.
bool TKsEngine::runWith(const ObjList* objs, TKsVarList* locals)
{
    m_p->Next();
    ObjList list;
    std::vector<TKsVariant*> owned;
    // The block may shrink or replace the array a record of the list belongs to.
    std::list<TKsPin> pins;
    // Values produced by calls in the list belong to this statement and must last until the block
    // ends, so every return from here on goes through done.
    auto done = [&](bool ok) {
        for (TKsVariant* v : owned)
            releaseTemp(v);
        return ok;
    };
    for (;;) {
        Designator d;
        readDesignator(objs, locals, DesignatorMode::Value, d);
        if (d.outcome == DesignatorOutcome::Failed || !resolveProperty(d))
            return done(false);
        if (d.outcome == DesignatorOutcome::Owned)
            owned.push_back(d.value);
        TKsVariant* v = Deref(d.value);
        const uint16_t k = v ? v->Kind() : uint16_t(tyNone);
        if (k != tyClass && k != tyRecord)
            return done(fail(kErrClassTypeExpected));
        if (k == tyClass && !v->V.Obj)
            return done(fail(kErrClassNotCreated));
        if (k == tyClass && v->V.Obj->Destroyed)
            return done(fail(kErrClassAlreadyFreed));
        list.push_back(v);
        pins.emplace_back(v);
        if (m_p->Kind() == tkComma) {
            m_p->Next();
            continue;
        }
        if (m_p->Kind() != tkDo)
            return done(fail(kErrCommaExpected));
        m_p->Next();
        break;
    }
    // This statement's own entries stand in front of those of the enclosing WITH statements. The
    // enclosing list itself is not changed.
    if (objs)
        list.insert(list.end(), objs->begin(), objs->end());
    return done(runBlock(&list, locals, false));
}

// Runs the protected part and leaves everything after it to finishTry. The position of TRY is kept
// because an error can leave the parser anywhere.
bool TKsEngine::runTry(const ObjList* objs, TKsVarList* locals)
{
    const int32_t tryIndex = m_p->Index();
    bool bodyOk;
    {
        // Memory running out inside the protected part is a run-time error like any other: the
        // frames that unwound released what they held, and the EXCEPT or FINALLY part runs.
        const EntryState entry = entryState();
        // std::length_error is treated like std::bad_alloc: the standard library throws it when a
        // string or vector is asked to grow beyond its maximum size.
        try {
            bodyOk = runBody(objs, locals, kTryPart);
        } catch (const std::bad_alloc&) {
            bodyOk = exhausted(entry);
        } catch (const std::length_error&) {
            bodyOk = exhausted(entry);
        }
    }
    return finishTry(objs, locals, tryIndex, bodyOk);
}

// Decides what follows the protected part. Without an error FINALLY runs and EXCEPT is skipped;
// after a run-time error either part runs, but only EXCEPT ends the error. EXIT runs FINALLY and
// passes by EXCEPT.
bool TKsEngine::finishTry(const ObjList* objs, TKsVarList* locals, int32_t tryIndex, bool bodyOk)
{
    if (bodyOk) {
        if (atBreakOrContinue())
            return true; // neither part runs
        if (m_p->Kind() == tkFinally)
            return runBlock(objs, locals, false);
        if (m_p->Kind() == tkExcept)
            return runBlock(objs, locals, true);
        return fail(kErrExceptExpected);
    }
    // Errors in the script text, with codes below 32768, cannot be caught; they pass through
    // without running either part.
    if (!KsIsRunTimeError(m_error.Code))
        return false;
    // A copy is needed because the error state is cleared next and the block may set it anew.
    // Clearing it lets the block run as if nothing had failed.
    const TKsError saved = m_error;
    m_lastError = saved;
    RunError(0);
    // Find this statement's own EXCEPT or FINALLY, wherever the error arose.
    m_p->SeekIndex(tryIndex);
    m_p->Next();
    // The scan starts behind TRY at level 0. A nested TRY raises the level, so its EXCEPT or
    // FINALLY is passed over.
    int level = 0;
    for (;;) {
        const TKsTokenKind k = m_p->Kind();
        if (k == tkEndOfText)
            return fail(kErrExceptExpected);
        if (level == 0 && (k == tkExcept || k == tkFinally))
            break;
        if (opensLevel(k))
            ++level;
        else if (k == tkEnd || k == tkUntil)
            --level;
        m_p->Next();
    }
    if (m_p->Kind() == tkFinally) {
        // If the FINALLY part itself fails, its error takes the place of the caught one.
        if (!runBlock(objs, locals, false))
            return false;
        // The caught error goes on from here, whatever a TRY inside the FINALLY part did to the
        // last-error record meanwhile.
        m_error = saved;
        return false;
    }
    // EXIT is not an error to handle: the EXCEPT part is only skipped, and the stop is put back so
    // that the callers keep unwinding.
    if (saved.Code == kErrStop) {
        if (!runBlock(objs, locals, true))
            return false;
        m_error = saved;
        return false;
    }
    if (!runBlock(objs, locals, false))
        return false;
    // The error counts as handled only when the EXCEPT part has succeeded. The last-error record
    // stays filled while that part runs and is emptied afterwards.
    m_lastError = TKsError {};
    return true;
}
