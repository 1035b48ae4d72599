// Script engine: the expression evaluator (operands, operators and their reduction) and the pool
// of temporary values.
#include "script/engine/KsEngineParts.h"

#include "script/engine/KsCompile.h"

#include <cmath>

namespace {

// Precedence level of a binary operator, 0 when the token is none.
inline int opLevel(TKsTokenKind k)
{
    // Level 1 binds tightest, because reduce works through the levels from 1 to 3. AND therefore
    // groups like "*", OR like "+", and comparisons come last. NOT has no level: evaluateList
    // applies it as a prefix before any binary operator.
    switch (k) {
    case tkMultiply:
    case tkDivide:
    case tkDiv:
    case tkMod:
    case tkAnd:
    case tkShl:
    case tkShr:
    case tkAs:
        return 1;
    case tkPlus:
    case tkMinus:
    case tkOr:
    case tkXor:
        return 2;
    case tkEqual:
    case tkNotEqual:
    case tkLess:
    case tkGreater:
    case tkLessEqual:
    case tkGreaterEqual:
    case tkIs:
        return 3;
    default:
        return 0;
    }
}

} // namespace

// ---- Assignment ----------------------------------------------------------------------------------

bool TKsEngine::Assign(TKsVariant* dest, TKsVariant* src)
{
    return assignCore(dest, src);
}

// Gives the caller a new value of its own. A property is read through readProperty first, so the
// copy holds the value the property yields and not the property itself.
TKsVariant* TKsEngine::CopyValue(TKsVariant* v)
{
    v = Deref(v);
    if (!v)
        return nullptr;
    if (v->Kind() == tyProperty) {
        TKsVariant* r = readProperty(v);
        if (!r)
            return nullptr;
        TKsVariant* n = CreateVariant(r->TypeRec);
        copyInto(n, r);
        // The value read from the property is a temporary and goes back to the pool once it is
        // copied.
        releaseTemp(r);
        return n;
    }
    TKsVariant* n = CreateVariant(v->TypeRec);
    if (!n)
        return nullptr;
    // A value that cannot be assigned is deleted here, so a null result leaves the caller nothing
    // to free.
    if (!assignCore(n, v)) {
        delete n;
        return nullptr;
    }
    return n;
}

// ---- Expressions ----------------------------------------------------------------------------------

bool TKsEngine::materializeBorrowed()
{
    // A borrowed operand points at the variable itself and is read only when the operators are
    // reduced. Copying it fixes its value now: with x = 1 read as the left side of a sum, a later
    // change of x to 5 no longer reaches the sum.
    const size_t n = m_eval.operands.size();
    // borrowLow is a lower bound, not an exact position. Entries above it may be owned or already
    // consumed, which is why the loop tests both the flag and the pointer.
    for (size_t i = m_eval.borrowLow; i < n; ++i) {
        Operand& o = m_eval.operands[i];
        if (o.borrowed && o.v) {
            TempRef t = tempRef(nullptr);
            copyInto(t.get(), o.v);
            o.v = t.take();
            o.borrowed = false;
        }
    }
    // No borrowed operand is left, so the bound returns to its "none" value until readOperand
    // borrows again.
    m_eval.borrowLow = SIZE_MAX;
    return true;
}

// Evaluates the expression at the current token into dest, trying the compiled form, then the
// single-operand shortcut, then the general list. The token that ends the expression is left
// unread for the caller to check. The value is converted to the type of dest unless dest is
// untyped.
bool TKsEngine::evaluate(const ObjList* objs, TKsVarList* locals, TKsTokenKind stop, TKsVariant* dest)
{
    if (nativeStackExceeded()) // parentheses or indices nested beyond reason
        return fail(kErrOutOfMemory);
    dest = Deref(dest);
    // Compiled expressions are tried only for text read from the engine's main parser at a valid
    // token index and outside WITH, where a name could also mean a member of a listed object.
    const bool script = m_p == &m_parser && m_p->Index() >= 0 && !(objs && !objs->empty());
    if (script && CompileEnabled) {
        // A positive result means done and a negative one means failed. Zero means the expression
        // was not handled, and the paths below then start from the current token.
        if (const int done = evaluateCompiled(locals, stop, dest))
            return done > 0;
    }
    TKsVariant literal;
    if (TKsVariant* quick = quickOperand(objs, locals, stop, dest, literal))
        return assignCore(dest, quick);
    return evaluateList(objs, locals, stop, dest);
}

// Operands and operators go onto two stacks shared by all nested evaluations. This call owns only
// the entries from base and opBase upwards, and it must leave the stacks at those heights. A
// parenthesis or an array element evaluates recursively on top of them.
bool TKsEngine::evaluateList(const ObjList* objs, TKsVarList* locals, TKsTokenKind stop, TKsVariant* dest)
{
    const size_t base = m_eval.operands.size();
    const size_t opBase = m_eval.operators.size();
    struct Frame {
        TKsEngine* e;
        size_t base, opBase;
        ~Frame()
        {
            // Runs on every way out, exceptions included. Borrowed entries belong to variables and
            // must not be released; the rest, the final result among them, go back to the pool.
            for (size_t i = base; i < e->m_eval.operands.size(); ++i)
                if (!e->m_eval.operands[i].borrowed)
                    e->releaseTemp(e->m_eval.operands[i].v);
            e->m_eval.operands.resize(base);
            e->m_eval.operators.resize(opBase);
        }
    } frame { this, base, opBase };

    for (;;) {
        const TKsTokenKind k = m_p->Kind();
        if (k == stop || KsCodeEndsExpression(k))
            break;
        if (k == tkEndOfText)
            return fail(kErrUnexpectedEndOfFile);
        // One operand more than operators means an operator is due, otherwise an operand. For "a +
        // b" the counts run 0/0 operand, 1/0 operator, 1/1 operand.
        if (m_eval.operands.size() - base > m_eval.operators.size() - opBase) {
            if (!opLevel(k))
                return fail(kErrErrorInExpression);
            // "/" gives an untyped destination the extended type before the right operand is read.
            // Its kind is then no longer tyVarRef, so the hand-over of the temporary at the end
            // does not apply and the result is assigned as a real.
            if (k == tkDivide && dest->Kind() == tyVarRef)
                ChangeType(dest, m_tyExtended);
            m_eval.operators.push_back(k);
            m_p->Next();
            continue;
        }
        std::string unary; // leading "-", NOT and "+" in order (short: no allocation)
        for (TKsTokenKind u = m_p->Kind(); u == tkMinus || u == tkNot || u == tkPlus; u = m_p->Kind()) {
            unary.push_back(static_cast<char>(u));
            m_p->Next();
        }
        const size_t nUnary = unary.size();
        // The countdown is shared by all evaluations, so nested expressions bring the next poll
        // nearer too. A poll that returns false ends the expression.
        if (--m_eval.pollCountdown == 0 && !PollHost()) // one expression of very many operands
            return false;
        if (!readOperand(objs, locals, dest, base))
            return false;
        for (size_t i = 0; i < nUnary; ++i) {
            if (unary[i] == tkPlus)
                continue;
            Operand& o = m_eval.operands.back();
            // Negate and BitNot change their operand in place. A borrowed variable is copied
            // first, so that "-x" leaves x as it was.
            if (o.borrowed) {
                TempRef t = tempRef(nullptr);
                copyInto(t.get(), o.v);
                o.v = t.take();
                o.borrowed = false;
            }
            if (!(unary[i] == tkMinus ? Negate(o.v) : BitNot(o.v)))
                return fail(kErrTypeMismatch);
        }
    }
    const size_t nOperands = m_eval.operands.size() - base;
    const size_t nOps = m_eval.operators.size() - opBase;
    // Catches an empty expression and a trailing operator: "a +" ends with one operand and one
    // operator, and 1 + 1 is not 1.
    if (nOperands == 0 || nOps + 1 != nOperands)
        return fail(kErrErrorInExpression);

    // s := s + a + b ... appends to s in place: every operand is read already and string
    // concatenation cannot fail, so the variable changes only as the finished expression would.
    if (nOps > 0 && m_eval.operands[base].borrowed && m_eval.operands[base].v == dest
        && dest->Kind() == tyString) {
        // Each operator must be "+" and each further operand a string or character other than the
        // destination. In "s := s + s" the appended text would be the very string that is growing,
        // so that takes the general path.
        bool inPlace = true;
        for (size_t i = 0; i < nOps && inPlace; ++i) {
            const Operand& o = m_eval.operands[base + 1 + i];
            inPlace = m_eval.operators[opBase + i] == tkPlus && KsIsStringKind(Deref(o.v)->Kind())
                && Deref(o.v) != dest;
        }
        if (inPlace) {
            // Works out the final length, counting a character as 1: "ab" plus 'c' gives 3. The
            // host's memory limit is asked only if the buffer must grow and the total reaches
            // kCheckedStringBytes, and before anything is appended, so a refusal leaves the
            // variable unchanged.
            size_t total = dest->Str.size();
            for (size_t i = 0; i < nOps; ++i) {
                const TKsVariant* o = Deref(m_eval.operands[base + 1 + i].v);
                total += o->Kind() == tyString ? o->Str.size() : 1;
            }
            if (total > dest->Str.capacity() && total >= kCheckedStringBytes && !MemoryAllows(total))
                return fail(kErrOutOfMemory);
            for (size_t i = 0; i < nOps; ++i) {
                TKsVariant* o = Deref(m_eval.operands[base + 1 + i].v);
                if (o->Kind() == tyString)
                    dest->Str += o->Str;
                else
                    dest->Str += static_cast<char>(o->V.Int);
            }
            return true;
        }
    }
    if (nOps > 0 && !reduce(base, opBase))
        return false;
    // After reduction the one remaining operand stands at base. It may still be a borrowed
    // variable if the expression had no operators.
    Operand& result = m_eval.operands[base];
    TKsVariant* r = result.v;
    if (!result.borrowed && dest->Kind() == tyVarRef && !dest->V.Ref && r->Kind() != tyVarRef) {
        // An untyped destination takes the temporary as it is.
        KsFreeOwned(dest);
        dest->TypeRec = r->TypeRec;
        dest->V = r->V;
        dest->Str.swap(r->Str);
        // The payload now belongs to dest. The temporary must be blanked, or the clean-up in Frame
        // would release the same payload a second time.
        r->TypeRec = nullptr;
        r->V.Pair = { nullptr, nullptr };
        return true;
    }
    // With the same type record and a plain scalar kind there is nothing to convert or own, so
    // copying the value field is enough, for a borrowed variable as well.
    if (r->TypeRec == dest->TypeRec) {
        const uint16_t k = r->Kind();
        if (KsIsIntegerKind(k) || k == tyBoolean || k == tyChar || k == tyEnum || k == tyExtended
            || k == tyDouble) {
            dest->V = r->V;
            return true;
        }
    }
    // Swapping hands over the text without copying it. The destination's former text leaves with
    // the temporary, so this must not be done with a borrowed operand, whose variable would lose
    // its value.
    if (!result.borrowed && dest->Kind() == tyString && r->Kind() == tyString) {
        dest->Str.swap(r->Str);
        return true;
    }
    return assignCore(dest, r);
}

// A null result means that no token was consumed, so the caller can go on to the general path from
// the same place.
TKsVariant* TKsEngine::quickOperand(
    const ObjList* objs, TKsVarList* locals, TKsTokenKind stop, TKsVariant* dest, TKsVariant& literal)
{
    // An expression that is one integer literal (read into `literal`) or one plain variable: the
    // value is assigned from where it is, without the evaluation list. Anything else takes the
    // general path.
    const int32_t index = m_p->Index();
    if (index < 0 || index + 1 >= m_p->Count())
        return nullptr;
    // Only a token that ends the expression may follow. "a.b", "a[1]" and "a + 1" therefore all
    // fall through to the general path.
    const TKsTokenKind after = m_p->TokenAt(index + 1).Kind;
    if (after != stop && !KsCodeEndsExpression(after))
        return nullptr;
    const TKsToken& t = m_p->TokenAt(index);
    switch (t.Kind) {
    case tkInteger:
    case tkHexInt: {
        // A wide literal needs the range and real-number handling in readOperand.
        if (t.Wide)
            return nullptr;
        const uint16_t dk = dest->Kind();
        // The literal takes the destination's own integer type if it has one, otherwise LongInt,
        // by the same rule as in readOperand, so both paths yield the same value.
        literal.TypeRec = (dk >= tyShortInt && dk <= tyLongInt) ? dest->TypeRec : m_tyLongInt;
        literal.V.Int = KsTruncInt(literal.TypeRec->Kind, t.IntValue);
        m_p->Next();
        return &literal;
    }
    case tkIdentifier: {
        // Inside WITH the name may be a member, and a type name may begin a cast. A false hit from
        // MaybeHas costs only the slower path.
        if ((objs && !objs->empty()) || m_types->MaybeHas(t.Hash))
            return nullptr;
        TKsVariant* v = findVariable(t, locals);
        if (!v)
            return nullptr;
        v = Deref(v);
        // A property has to be read through readProperty, which the general path does.
        if (v->Kind() == tyProperty)
            return nullptr;
        m_p->Next();
        return v;
    }
    default:
        return nullptr;
    }
}

// Joins adjoining string and character tokens into one text, appending to out, which must come in
// empty. It stops at the first token of another kind and leaves that token unread.
bool TKsEngine::readLiteralRun(TKsVariant* out)
{
    bool prevString = false;
    for (;;) {
        const TKsToken* t = m_p->Current();
        if (!t)
            return true;
        if (t->Kind == tkString) {
            // Two string tokens in a row stand for a doubled quote in the text: 'it''s' arrives as
            // 'it' and 's' and becomes it's. A character token between them resets the flag, so no
            // quote is added there.
            if (prevString)
                out->Str += '\'';
            // The token's text still has its two enclosing quotes, which are cut off here.
            out->Str.append(t->Text, 1, t->Text.size() - 2);
            prevString = true;
        } else if (t->Kind == tkChar) {
            out->Str += static_cast<char>(t->IntValue & 0xFF);
            prevString = false;
        } else {
            return true;
        }
        m_p->Next();
    }
}

// On success exactly one operand has been pushed. Several cases push before their last check or
// before filling the value, so that on failure the caller's Frame releases it.
bool TKsEngine::readOperand(const ObjList* objs, TKsVarList* locals, TKsVariant* dest, size_t)
{
    const TKsToken* t = m_p->Current();
    const TKsTokenKind k = t ? t->Kind : tkEndOfText;
    switch (k) {
    case tkIdentifier:
    case tkInherited: {
        Designator d;
        readDesignator(objs, locals, DesignatorMode::Value, d);
        if (d.outcome == DesignatorOutcome::Failed)
            return false;
        if (d.outcome == DesignatorOutcome::Owned) {
            if (!d.value)
                return fail(kErrTypeMismatch); // a procedure yields no value
            m_eval.operands.push_back({ d.value, false });
            return true;
        }
        if (Deref(d.value)->Kind() == tyProperty) {
            TKsVariant* r = readProperty(Deref(d.value));
            if (!r)
                return false;
            m_eval.operands.push_back({ r, false });
            return true;
        }
        // The bound is lowered before the push, so that materializeBorrowed will start early
        // enough to find this entry.
        if (m_eval.operands.size() < m_eval.borrowLow)
            m_eval.borrowLow = m_eval.operands.size();
        m_eval.operands.push_back({ Deref(d.value), true });
        return true;
    }
    case tkOpenRound: {
        m_p->Next();
        // The inner expression gets an untyped destination, so it keeps its own type whatever the
        // outer destination is.
        TempRef g = tempRef(m_tyVarRef);
        if (!evaluate(objs, locals, tkCloseRound, g.get()))
            return false;
        m_p->Next();
        // The value is pushed while the guard still holds it and given up only afterwards; if the
        // push throws, the guard releases it.
        m_eval.operands.push_back({ g.get(), false });
        g.take();
        return true;
    }
    case tkOpenBlock: {
        // "[...]" is an array value and takes its element type from the destination, so it is
        // accepted only where the destination itself is an array. An empty "[]" is rejected below.
        if (dest->Kind() != tyArray)
            return fail(kErrTypeMismatch);
        m_p->Next();
        if (m_p->Kind() == tkCloseBlock)
            return fail(kErrErrorInExpression);
        TKsVariant* arr = acquireTemp(dest->TypeRec);
        m_eval.operands.push_back({ arr, false });
        TTypeRec* elemType = dest->TypeRec->ExtType() ? dest->TypeRec->ExtType() : m_tyVarRef;
        for (;;) {
            TKsVariant* e = CreateVariant(elemType);
            // The element joins the array before it is evaluated, so a failing element is freed
            // together with the array.
            arr->V.List->push_back(e);
            if (!evaluate(objs, locals, tkCloseBlock, e))
                return false;
            if (m_p->Kind() == tkComma) {
                m_p->Next();
                continue;
            }
            return expect(tkCloseBlock, kErrCloseBlockExpected);
        }
    }
    case tkInteger:
    case tkHexInt: {
        // A literal that is not wide becomes an integer even for a real destination; assignment
        // converts it later.
        const uint16_t dk = dest->Kind();
        TTypeRec* type = (dk >= tyShortInt && dk <= tyLongInt) ? dest->TypeRec : m_tyLongInt;
        if (t->Wide) {
            // Above 2147483647: a real destination takes the exact value; an integer one the
            // 32-bit pattern (truncated to its width like any integer); beyond 32 bits only a
            // real destination can hold it.
            if (KsIsRealKind(dk))
                type = dest->TypeRec;
            else if (t->Wide == 2)
                return fail(kErrOutOfRange);
        }
        TKsVariant* v = acquireTemp(type);
        if (KsIsRealKind(type->Kind))
            SetReal(v, t->RealValue);
        else
            v->V.Int = KsTruncInt(type->Kind, t->IntValue);
        m_eval.operands.push_back({ v, false });
        m_p->Next();
        return true;
    }
    case tkReal: {
        // A real literal takes the destination's real type and otherwise Extended, for instance
        // when the destination is an integer or untyped.
        TTypeRec* type = KsIsRealKind(dest->Kind()) ? dest->TypeRec : m_tyExtended;
        TKsVariant* v = acquireTemp(type);
        SetReal(v, t->RealValue);
        m_eval.operands.push_back({ v, false });
        m_p->Next();
        return true;
    }
    case tkString:
    case tkChar: {
        TKsVariant* v = acquireTemp(m_tyString);
        m_eval.operands.push_back({ v, false });
        return readLiteralRun(v);
    }
    case tkAddressOf: {
        m_p->Next();
        Designator d;
        readDesignator(objs, locals, DesignatorMode::Address, d);
        if (d.outcome == DesignatorOutcome::Failed)
            return false;
        TKsVariant* v = d.value;
        // The list must own what it holds here, so a variable's procedural value is copied rather
        // than borrowed.
        if (d.outcome == DesignatorOutcome::Variable) {
            TempRef c = tempRef(nullptr);
            copyInto(c.get(), Deref(v));
            v = c.take();
        }
        m_eval.operands.push_back({ v, false });
        if (!v || v->Kind() != tyProcedural)
            return fail(kErrTypeMismatch);
        return true;
    }
    default:
        return fail(kErrErrorInExpression);
    }
}

// Leaves the final result in the operand at base. On failure the remaining entries stay in the
// lists for the caller's Frame to release.
bool TKsEngine::reduce(size_t base, size_t opBase)
{
    // A single operator needs no precedence passes. The right operand is released and then removed
    // from the list, so the clean-up cannot meet it again.
    if (m_eval.operators.size() - opBase == 1) {
        Operand right = m_eval.operands[base + 1];
        if (!binaryOp(m_eval.operands[base], right.v, m_eval.operators[opBase]))
            return false;
        if (!right.borrowed)
            releaseTemp(right.v);
        m_eval.operands.pop_back();
        m_eval.operators.pop_back();
        return true;
    }
    // Level by level, left to right, each result kept in its left operand's place. The lists are
    // compacted as a pass goes (a pass costs one step per operator however long the expression);
    // an entry consumed or moved away is left as a borrowed null, which the clean-up skips, so a
    // failure part way leaves every temporary held exactly once.
    size_t ops = m_eval.operators.size() - opBase;
    // For 2 + 3 * 4 - 5, level 1 turns the operands into 2, 12, 5 and keeps "+" and "-". Level 2
    // then computes 14 and 9, and with no operators left level 3 is not entered.
    for (int level = 1; level <= 3 && ops > 0; ++level) {
        size_t head = 0; // the operand the next result of this level lands on
        size_t kept = 0; // operators of other levels, moved to the front
        for (size_t r = 0; r < ops; ++r) {
            const uint8_t op = m_eval.operators[opBase + r];
            Operand& right = m_eval.operands[base + r + 1];
            if (opLevel(static_cast<TKsTokenKind>(op)) != level) {
                // This operator waits for a later level, so its right operand becomes the next
                // landing place. It is moved only if earlier reductions left a gap in front of it.
                m_eval.operators[opBase + kept++] = op;
                if (++head != r + 1) {
                    m_eval.operands[base + head] = right;
                    right = { nullptr, true };
                }
                continue;
            }
            // The operand is copied out because its slot is blanked before the release. If the
            // operator fails, the slot is still intact and the clean-up finds the value there.
            const Operand consumed = right;
            if (!binaryOp(m_eval.operands[base + head], consumed.v, op))
                return false;
            right = { nullptr, true };
            if (!consumed.borrowed)
                releaseTemp(consumed.v);
        }
        ops = kept;
        m_eval.operands.resize(base + head + 1);
        m_eval.operators.resize(opBase + kept);
    }
    return true;
}

// Replaces left by the result. An owned left operand doubles as the output, so KsBinaryOp must
// cope with both being the same value.
bool TKsEngine::binaryOp(Operand& left, TKsVariant* right, uint8_t op)
{
    if (!left.borrowed) {
        const uint16_t code = KsBinaryOp(m_valueEnv, left.v, right, op, left.v);
        return code == 0 || fail(code);
    }
    // A variable read in place stays as it is: the result goes to a temporary of its own.
    TKsVariant* out = acquireTemp(nullptr);
    const uint16_t code = KsBinaryOp(m_valueEnv, left.v, right, op, out);
    // The temporary enters the list before the code is checked, so a failed operation still has it
    // released by the clean-up.
    left.v = out;
    left.borrowed = false;
    return code == 0 || fail(code);
}

// ---- Temporaries ----------------------------------------------------------------------------------

TKsVariant* TKsEngine::acquireTemp(TTypeRec* type)
{
    // Takes a value from the pool, or a new one if the pool is empty. The caller must hand it back
    // through releaseTemp or pass on its ownership.
    TKsVariant* v;
    if (m_eval.valuePool.empty()) {
        v = new TKsVariant;
    } else {
        v = m_eval.valuePool.back();
        m_eval.valuePool.pop_back();
    }
    // Pooled values come back blank (numbers zero, strings empty), so scalars need no set-up.
    v->TypeRec = ResolveType(type);
    const uint16_t k = v->Kind();
    // These kinds keep their content in separately owned storage, which must exist before the
    // value is used.
    if (k == tyArray || k == tyRecord || k == tyVariant)
        KsInitOwned(v);
    return v;
}

// Blanks a temporary and returns it to the pool; null is accepted. An object that a class-typed
// temporary refers to is not freed here, since only the reference is cleared.
void TKsEngine::releaseTemp(TKsVariant* v) noexcept
{
    if (!v)
        return;
    // A pinned reference must be unpinned while V.Ref is still there; the blanking below would
    // lose it.
    if (v->Flags & kKsPinnedRef) [[unlikely]] {
        KsUnpin(v->V.Ref);
        v->Flags &= static_cast<uint8_t>(~kKsPinnedRef);
    }
    // The pool is capped at kPoolValues, and values beyond that are deleted.
    if (m_eval.valuePool.size() >= kPoolValues) {
        delete v;
        return;
    }
    const uint16_t k = v->Kind();
    // Composite values and strings with a capacity above 1024 get the full reset. Smaller strings
    // are only cleared and keep their buffer for the next user, so the pool does not hold on to
    // large ones.
    if (k == tyArray || k == tyRecord || k == tyVariant || v->Str.capacity() > 1024) {
        KsResetValue(v);
    } else {
        v->TypeRec = nullptr;
        v->Flags = 0;
        v->Str.clear();
        v->V.Pair = { nullptr, nullptr };
    }
    m_eval.valuePool.push_back(v);
}
