// Script engine: the expression evaluator, designators, operators and the assignment rules.
#include "script/engine/KsEngine.h"

#include <cmath>

namespace {

inline bool isTerminator(TKsTokenKind k)
{
    switch (k) {
    case tkSemicolon:
    case tkComma:
    case tkCloseRound:
    case tkDo:
    case tkDownto:
    case tkElse:
    case tkEnd:
    case tkTo:
    case tkUntil:
    // Expressions also end where a single statement ends.
    case tkExcept:
    case tkFinally:
        return true;
    default:
        return false;
    }
}

// Precedence level of a binary operator, 0 when the token is none.
inline int opLevel(TKsTokenKind k)
{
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

inline bool isComparison(uint8_t op)
{
    return op == tkEqual || op == tkNotEqual || op == tkLess || op == tkGreater || op == tkLessEqual
        || op == tkGreaterEqual;
}

inline bool isReferenceKind(uint16_t k)
{
    return k == tyClass || k == tyClassRef || k == tyProcedural || k == tyNil || k == tyVariant
        || k == tyVarRef;
}

template <typename T> bool cmpResult(const T& a, const T& b, uint8_t op)
{
    switch (op) {
    case tkEqual:
        return a == b;
    case tkNotEqual:
        return a != b;
    case tkLess:
        return a < b;
    case tkGreater:
        return a > b;
    case tkLessEqual:
        return a <= b;
    default:
        return a >= b;
    }
}

} // namespace

// ---- Assignment ----------------------------------------------------------------------------------

void TKsEngine::copyInto(TKsVariant* d, TKsVariant* s)
{
    KsFreeOwned(d);
    d->TypeRec = s->TypeRec;
    switch (s->Kind()) {
    case tyString:
        d->Str = s->Str;
        break;
    case tyArray:
    case tyRecord:
        d->V.List = new TKsVariantList;
        d->V.List->reserve(s->V.List ? s->V.List->size() : 0);
        if (s->V.List)
            for (TKsVariant* e : *s->V.List) {
                auto* n = new TKsVariant;
                copyInto(n, e);
                d->V.List->push_back(n);
            }
        break;
    case tyVariant:
        d->V.Content = nullptr;
        if (s->V.Content) {
            d->V.Content = new TKsVariant;
            copyInto(d->V.Content, s->V.Content);
        }
        break;
    default:
        d->V = s->V;
        break;
    }
}

bool TKsEngine::isCompatible(TKsVariant* d, TKsVariant* s) const
{
    const uint16_t dk = d->Kind(), sk = s->Kind();
    bool ok;
    if (dk == tyRecord)
        ok = s->TypeRec == d->TypeRec;
    else
        ok = dk == sk || (KsIsNumberKind(dk) && KsIsNumberKind(sk))
            || (KsIsStringKind(dk) && KsIsStringKind(sk)) || dk == tyVarRef || dk == tyVariant
            || (sk == tyNil && (dk == tyClass || dk == tyClassRef || dk == tyProcedural));
    if (ok && KsIsIntegerKind(dk) && !KsIsIntegerKind(sk))
        ok = false;
    return ok;
}

bool TKsEngine::assignCore(TKsVariant* d, TKsVariant* s)
{
    d = Deref(d);
    s = Deref(s);
    if (d == s)
        return true;
    if (d->TypeRec == s->TypeRec) {
        const uint16_t k = d->Kind();
        if (KsIsIntegerKind(k) || k == tyBoolean || k == tyChar || k == tyEnum || k == tyExtended
            || k == tyDouble) {
            d->V = s->V;
            return true;
        }
    }
    // An untyped destination takes a variant as it is, so Assigned and GetType see it.
    if (s->Kind() == tyVariant && d->Kind() != tyVariant && d->Kind() != tyVarRef) {
        if (!s->V.Content)
            return fail(kErrVariantIsNil);
        s = Deref(s->V.Content);
    }
    if (!isCompatible(d, s))
        return fail(kErrTypeMismatch);
    const uint16_t dk = d->Kind(), sk = s->Kind();
    switch (dk) {
    case tyByte:
    case tyShortInt:
    case tyWord:
    case tySmallInt:
    case tyCardinal:
    case tyLongInt:
        d->V.Int = KsTruncInt(dk, s->V.Int);
        return true;
    case tyChar:
        if (sk == tyChar) {
            d->V.Int = s->V.Int;
            return true;
        }
        if (s->Str.size() != 1)
            return fail(kErrTypeMismatch);
        d->V.Int = static_cast<uint8_t>(s->Str[0]);
        return true;
    case tyString:
        if (sk == tyString) {
            if (s->Str.size() > d->Str.capacity() && s->Str.size() >= kCheckedStringBytes
                && !MemoryAllows(s->Str.size()))
                return fail(kErrOutOfMemory);
            d->Str = s->Str;
        } else
            d->Str.assign(1, static_cast<char>(s->V.Int));
        return true;
    case tyReal:
    case tySingle:
    case tyDouble:
    case tyExtended:
    case tyComp:
        SetReal(d, GetReal(s));
        return true;
    case tyBoolean:
        d->V.Bool = s->V.Bool;
        return true;
    case tyVarRef:
        copyInto(d, s);
        return true;
    case tyArray: {
        if (s->V.List->size() >= 1024 && !MemoryAllows(s->V.List->size() * kArrayElementBytes))
            return fail(kErrOutOfMemory);
        // The copy is built aside and replaces the old list only when complete, so a failure
        // (an element that does not fit, memory running out) leaves the destination as it was.
        struct Building {
            TKsVariantList* list = new TKsVariantList;
            ~Building()
            {
                if (!list)
                    return;
                for (TKsVariant* x : *list)
                    delete x;
                delete list;
            }
        } copy;
        copy.list->reserve(s->V.List->size());
        for (TKsVariant* e : *s->V.List) {
            TKsVariant* n = CreateVariant(e->TypeRec ? e->TypeRec : m_tyVarRef);
            copy.list->push_back(n);
            if (!assignCore(n, e))
                return false;
        }
        for (TKsVariant* e : *d->V.List)
            delete e;
        delete d->V.List;
        d->V.List = copy.list;
        copy.list = nullptr;
        return true;
    }
    case tyRecord:
        for (size_t i = 0; i < d->V.List->size() && i < s->V.List->size(); ++i)
            if (!assignCore((*d->V.List)[i], (*s->V.List)[i]))
                return false;
        return true;
    case tyClass:
        if (sk == tyNil || !s->V.Obj) {
            d->V.Obj = nullptr;
            return true;
        }
        if (!classIsA(s->V.Obj->Class, d->TypeRec))
            return fail(kErrTypeMismatch);
        d->V.Obj = s->V.Obj;
        return true;
    case tyClassRef:
        if (sk == tyNil || !s->V.ClassRef) {
            d->V.ClassRef = nullptr;
            return true;
        }
        // A reference to the variable's own class or to a descendant of it.
        if (!classIsA(s->V.ClassRef, d->TypeRec->ExtType()))
            return fail(kErrTypeMismatch);
        d->V.ClassRef = s->V.ClassRef;
        return true;
    case tyProcedural: {
        if (sk == tyNil) {
            d->V.Pair = { nullptr, nullptr };
            return true;
        }
        if (s->TypeRec == d->TypeRec) {
            d->V.Pair = s->V.Pair;
            return true;
        }
        if (s->TypeRec->Ext)
            return fail(kErrTypeMismatch);
        auto* routine = static_cast<TProcedure*>(s->V.Pair.A);
        auto* pt = static_cast<TKsProcType*>(d->TypeRec->Ext);
        if (!pt || !routine || routine->Params != pt->Params
            || (routine->ClassType != nullptr) != pt->OfObject)
            return fail(kErrTypeMismatch);
        d->V.Pair = s->V.Pair;
        return true;
    }
    case tyNil:
        d->V.Int = 0;
        return true;
    case tyVariant:
        delete d->V.Content;
        d->V.Content = nullptr;
        if (sk == tyNil)
            return true;
        if (sk == tyVariant) {
            if (s->V.Content) {
                d->V.Content = new TKsVariant;
                copyInto(d->V.Content, s->V.Content);
            }
            return true;
        }
        d->V.Content = new TKsVariant;
        copyInto(d->V.Content, s);
        return true;
    case tyEnum:
        if (s->TypeRec != d->TypeRec)
            return fail(kErrTypeMismatch);
        d->V.Int = s->V.Int;
        return true;
    default:
        return fail(kErrTypeMismatch);
    }
}

bool TKsEngine::Assign(TKsVariant* dest, TKsVariant* src)
{
    return assignCore(dest, src);
}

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
        releaseTemp(r);
        return n;
    }
    TKsVariant* n = CreateVariant(v->TypeRec);
    if (!n)
        return nullptr;
    if (!assignCore(n, v)) {
        delete n;
        return nullptr;
    }
    return n;
}

// ---- Expressions ----------------------------------------------------------------------------------

bool TKsEngine::materializeBorrowed()
{
    const size_t n = m_operands.size();
    for (size_t i = m_borrowLow; i < n; ++i) {
        Operand& o = m_operands[i];
        if (o.borrowed && o.v) {
            TKsVariant* t = acquireTemp(nullptr);
            copyInto(t, o.v);
            o.v = t;
            o.borrowed = false;
        }
    }
    m_borrowLow = SIZE_MAX;
    return true;
}

bool TKsEngine::evaluate(const ObjList* objs, TKsVarList* locals, TKsTokenKind stop, TKsVariant* dest)
{
    if (nativeStackExceeded()) // parentheses or indices nested beyond reason
        return fail(kErrOutOfMemory);
    dest = Deref(dest);
    const bool script = m_p == &m_parser && m_p->Index() >= 0 && !(objs && !objs->empty());
    if (script && CompileEnabled) {
        ensureTokenTables();
        if (const int done = evaluateCompiled(locals, stop, dest))
            return done > 0;
    }
    if (TKsVariant* quick = quickOperand(objs, locals, stop, dest))
        return assignCore(dest, quick);
    if (script) {
        ensureTokenTables();
        if (const int fast = fastIntExpression(locals, stop, dest))
            return fast > 0;
    }
    return evaluateList(objs, locals, stop, dest);
}

bool TKsEngine::evaluateList(const ObjList* objs, TKsVarList* locals, TKsTokenKind stop, TKsVariant* dest)
{
    const size_t base = m_operands.size();
    const size_t opBase = m_operators.size();
    struct Frame {
        TKsEngine* e;
        size_t base, opBase;
        ~Frame()
        {
            for (size_t i = base; i < e->m_operands.size(); ++i)
                if (!e->m_operands[i].borrowed)
                    e->releaseTemp(e->m_operands[i].v);
            e->m_operands.resize(base);
            e->m_operators.resize(opBase);
        }
    } frame { this, base, opBase };

    for (;;) {
        const TKsTokenKind k = m_p->Kind();
        if (k == stop || isTerminator(k))
            break;
        if (k == tkEndOfText)
            return fail(kErrUnexpectedEndOfFile);
        if (m_operands.size() - base > m_operators.size() - opBase) {
            if (!opLevel(k))
                return fail(kErrErrorInExpression);
            if (k == tkDivide && dest->Kind() == tyVarRef)
                ChangeType(dest, m_tyExtended);
            m_operators.push_back(k);
            m_p->Next();
            continue;
        }
        std::string unary; // leading "-", NOT and "+" in order (short: no allocation)
        for (TKsTokenKind u = m_p->Kind(); u == tkMinus || u == tkNot || u == tkPlus; u = m_p->Kind()) {
            unary.push_back(static_cast<char>(u));
            m_p->Next();
        }
        const size_t nUnary = unary.size();
        if (--m_pollCountdown == 0 && !PollHost()) // one expression of very many operands
            return false;
        if (!readOperand(objs, locals, dest, base))
            return false;
        for (size_t i = 0; i < nUnary; ++i) {
            if (unary[i] == tkPlus)
                continue;
            Operand& o = m_operands.back();
            if (o.borrowed) {
                TKsVariant* t = acquireTemp(nullptr);
                copyInto(t, o.v);
                o.v = t;
                o.borrowed = false;
            }
            if (!(unary[i] == tkMinus ? Negate(o.v) : BitNot(o.v)))
                return fail(kErrTypeMismatch);
        }
    }
    const size_t nOperands = m_operands.size() - base;
    const size_t nOps = m_operators.size() - opBase;
    if (nOperands == 0 || nOps + 1 != nOperands)
        return fail(kErrErrorInExpression);

    // s := s + a + b ... appends to s in place: every operand is read already and string
    // concatenation cannot fail, so the variable changes only as the finished expression would.
    if (nOps > 0 && m_operands[base].borrowed && m_operands[base].v == dest && dest->Kind() == tyString) {
        bool inPlace = true;
        for (size_t i = 0; i < nOps && inPlace; ++i) {
            const Operand& o = m_operands[base + 1 + i];
            inPlace = m_operators[opBase + i] == tkPlus && KsIsStringKind(Deref(o.v)->Kind())
                && Deref(o.v) != dest;
        }
        if (inPlace) {
            size_t total = dest->Str.size();
            for (size_t i = 0; i < nOps; ++i) {
                const TKsVariant* o = Deref(m_operands[base + 1 + i].v);
                total += o->Kind() == tyString ? o->Str.size() : 1;
            }
            if (total > dest->Str.capacity() && total >= kCheckedStringBytes && !MemoryAllows(total))
                return fail(kErrOutOfMemory);
            for (size_t i = 0; i < nOps; ++i) {
                TKsVariant* o = Deref(m_operands[base + 1 + i].v);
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
    Operand& result = m_operands[base];
    TKsVariant* r = result.v;
    if (!result.borrowed && dest->Kind() == tyVarRef && !dest->V.Ref && r->Kind() != tyVarRef) {
        // An untyped destination takes the temporary as it is.
        KsFreeOwned(dest);
        dest->TypeRec = r->TypeRec;
        dest->V = r->V;
        dest->Str.swap(r->Str);
        r->TypeRec = nullptr;
        r->V.Pair = { nullptr, nullptr };
        return true;
    }
    if (r->TypeRec == dest->TypeRec) {
        const uint16_t k = r->Kind();
        if (KsIsIntegerKind(k) || k == tyBoolean || k == tyChar || k == tyEnum || k == tyExtended
            || k == tyDouble) {
            dest->V = r->V;
            return true;
        }
    }
    if (!result.borrowed && dest->Kind() == tyString && r->Kind() == tyString) {
        dest->Str.swap(r->Str);
        return true;
    }
    return assignCore(dest, r);
}

TKsVariant* TKsEngine::quickOperand(
    const ObjList* objs, TKsVarList* locals, TKsTokenKind stop, TKsVariant* dest)
{
    // An expression that is one literal or one plain variable: the value is assigned from where
    // it is, without the evaluation list. Anything else takes the general path.
    const int32_t index = m_p->Index();
    if (index < 0 || index + 1 >= m_p->Count() || m_p != &m_parser)
        return nullptr;
    const TKsTokenKind after = m_p->TokenAt(index + 1).Kind;
    if (after != stop && !isTerminator(after))
        return nullptr;
    const TKsToken& t = m_p->TokenAt(index);
    switch (t.Kind) {
    case tkInteger:
    case tkHexInt: {
        if (t.Wide)
            return nullptr;
        const uint16_t dk = dest->Kind();
        int32_t next;
        TKsVariant* lit
            = cachedLiteral((dk >= tyShortInt && dk <= tyLongInt) ? dest->TypeRec : m_tyLongInt, next);
        m_p->SeekIndex(next);
        return lit;
    }
    case tkIdentifier: {
        if ((objs && !objs->empty()) || m_types->MaybeHas(t.Hash))
            return nullptr;
        ensureTokenTables();
        TKsVariant* v = lookupVariable(index, t, locals);
        if (!v)
            return nullptr;
        v = Deref(v);
        if (v->Kind() == tyProperty)
            return nullptr;
        m_p->Next();
        return v;
    }
    default:
        return nullptr;
    }
}

TKsVariant* TKsEngine::searchVariable(int32_t index, const TKsToken& t, TKsVarList* locals)
{
    NameSlot& c = m_nameSlots[static_cast<size_t>(index)];
    if (locals) {
        const int32_t i = locals->Find(t.Text, t.Hash);
        if (i >= 0) {
            c.local = i;
            return locals->Get(i);
        }
    }
    const int32_t i = m_globals.Find(t.Text, t.Hash);
    if (i < 0) {
        c.globalMiss = m_globals.Generation();
        return nullptr;
    }
    c.global = i;
    return m_globals.Get(i);
}

namespace {
inline bool isFastIntOp(TKsTokenKind k)
{
    switch (k) {
    case tkPlus:
    case tkMinus:
    case tkMultiply:
    case tkDiv:
    case tkMod:
    case tkEqual:
    case tkNotEqual:
    case tkLess:
    case tkGreater:
    case tkLessEqual:
    case tkGreaterEqual:
        return true;
    default:
        return false;
    }
}
constexpr int kMaxFastOperands = 16;

// One integer operator (those isFastIntOp takes) as the general path applies it: the result keeps
// the left operand's kind (truncated to its width); a comparison truncates the right side to that
// kind and gives a boolean. False for a zero divisor or another operator.
inline bool fastIntOp(const TTypeRec* leftType, int64_t a, int64_t b, uint8_t o, int64_t& out, bool& isBool)
{
    const uint16_t lk = leftType->Kind;
    int64_t v;
    switch (o) {
    case tkPlus:
        v = static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
        break;
    case tkMinus:
        v = static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
        break;
    case tkMultiply:
        v = static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
        break;
    case tkDiv:
    case tkMod: {
        const int32_t d = static_cast<int32_t>(b);
        if (d == 0)
            return false;
        if (lk == tyCardinal) {
            const uint32_t ua = static_cast<uint32_t>(a), ub = static_cast<uint32_t>(d);
            v = o == tkDiv ? ua / ub : ua % ub;
        } else {
            v = o == tkDiv ? a / d : a % d;
        }
        break;
    }
    case tkEqual:
    case tkNotEqual:
    case tkLess:
    case tkGreater:
    case tkLessEqual:
    case tkGreaterEqual:
        out = cmpResult(a, KsTruncInt(lk, b), o);
        isBool = true;
        return true;
    default:
        return false;
    }
    out = KsTruncInt(lk, v);
    return true;
}
} // namespace

int TKsEngine::fastIntExpression(TKsVarList* locals, TKsTokenKind stop, TKsVariant* dest)
{
    // Computes exactly what the general path computes for such an expression (all operands read
    // first, then the operators by level, left to right; each result typed by its left operand)
    // but only when it cannot fail: a zero divisor, a non-integer operand or a name that is not a
    // plain variable leave it all to the general path, which reports as it always did.
    const int32_t start = m_p->Index();
    uint8_t& shape = m_exprShape[static_cast<size_t>(start)];
    if (shape == 1)
        return 0;
    if (shape == 0) {
        const int32_t count = m_p->Count();
        int32_t i = start;
        int n = 0, comparisons = 0;
        bool good = false;
        while (i < count) {
            const TKsToken& t = m_p->TokenAt(i);
            if (t.Kind != tkIdentifier && !((t.Kind == tkInteger || t.Kind == tkHexInt) && !t.Wide))
                break;
            ++n;
            if (++i >= count)
                break;
            const TKsTokenKind k = m_p->TokenAt(i).Kind;
            if (isFastIntOp(k)) {
                comparisons += isComparison(k);
                ++i;
                continue;
            }
            // A name followed by an index, a field, a dereference or arguments is a designator.
            good = n >= 2 && n <= kMaxFastOperands && comparisons <= 1 && k != tkOpenBlock && k != tkPeriod
                && k != tkDereference && k != tkOpenRound;
            break;
        }
        if (!good) {
            shape = 1;
            return 0;
        }
        // The reduction order, worked out once: (left operand, right operand, operator) per
        // step, operands named by their place; a step's result stays in the left one's place.
        uint8_t heads[kMaxFastOperands];
        uint8_t ops[kMaxFastOperands];
        for (int j = 0; j < n; ++j) {
            heads[j] = static_cast<uint8_t>(j);
            if (j + 1 < n)
                ops[j] = m_p->TokenAt(start + 2 * j + 1).Kind;
        }
        m_exprSteps[static_cast<size_t>(start)] = static_cast<int32_t>(m_stepPool.size());
        int m = n;
        for (int level = 1; level <= 3; ++level) {
            int w = 0;
            for (int r = 0; r < m - 1; ++r) {
                if (opLevel(static_cast<TKsTokenKind>(ops[r])) == level) {
                    m_stepPool.push_back(heads[w]);
                    m_stepPool.push_back(heads[r + 1]);
                    m_stepPool.push_back(ops[r]);
                } else {
                    ops[w] = ops[r];
                    ++w;
                    heads[w] = heads[r + 1];
                }
            }
            m = w + 1;
        }
        shape = static_cast<uint8_t>(2 * n - 1);
    }
    const int32_t endIndex = start + shape;
    const TKsTokenKind endKind = m_p->TokenAt(endIndex).Kind;
    if (endKind != stop && !isTerminator(endKind))
        return 0;
    const int n = (shape + 1) / 2;
    if (isFastIntOp(stop)) // the expression ends at the first such operator
        for (int j = 0; j + 1 < n; ++j)
            if (m_p->TokenAt(start + 2 * j + 1).Kind == stop)
                return 0;
    int64_t val[kMaxFastOperands];
    TTypeRec* type[kMaxFastOperands];
    bool isBool[kMaxFastOperands];
    const uint16_t dk = dest->Kind();
    TTypeRec* litType = (dk >= tyShortInt && dk <= tyLongInt) ? dest->TypeRec : m_tyLongInt;
    for (int j = 0; j < n; ++j) {
        const int32_t ti = start + 2 * j;
        const TKsToken& t = m_p->TokenAt(ti);
        if (t.Kind == tkIdentifier) {
            if (m_types->MaybeHas(t.Hash))
                return 0;
            TKsVariant* e = lookupVariable(ti, t, locals);
            if (!e)
                return 0;
            TKsVariant* v = Deref(e);
            if (!KsIsIntegerKind(v->Kind()))
                return 0;
            val[j] = v->V.Int;
            type[j] = v->TypeRec;
        } else {
            val[j] = KsTruncInt(litType->Kind, t.IntValue);
            type[j] = litType;
        }
        isBool[j] = false;
    }
    const uint8_t* step = m_stepPool.data() + m_exprSteps[static_cast<size_t>(start)];
    for (int k = 1; k < n; ++k, step += 3) {
        const uint8_t l = step[0], r = step[1];
        if (isBool[l] || isBool[r])
            return 0;
        if (!fastIntOp(type[l], val[l], val[r], step[2], val[l], isBool[l]))
            return 0;
        if (isBool[l])
            type[l] = m_tyBoolean;
    }
    decltype(dest->V) rv {};
    if (isBool[0])
        rv.Bool = val[0] != 0;
    else
        rv.Int = val[0];
    TTypeRec* rt = type[0];
    m_p->SeekIndex(endIndex);
    if (dk == tyVarRef && !dest->V.Ref) {
        // An untyped destination takes the result as it is.
        KsFreeOwned(dest);
        dest->TypeRec = rt;
        dest->V = rv;
        dest->Str.clear();
        return 1;
    }
    if (rt == dest->TypeRec) {
        dest->V = rv;
        return 1;
    }
    TKsVariant* r = acquireTemp(rt);
    r->V = rv;
    const bool ok = assignCore(dest, r);
    releaseTemp(r);
    return ok ? 1 : -1;
}

bool TKsEngine::readLiteralRun(TKsVariant* out)
{
    bool prevString = false;
    for (;;) {
        const TKsToken* t = m_p->Current();
        if (!t)
            return true;
        if (t->Kind == tkString) {
            if (prevString)
                out->Str += '\'';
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

TKsVariant* TKsEngine::cachedLiteral(TTypeRec* type, int32_t& nextIndex)
{
    // Only the loaded script's tokens are cached; registration texts are read once anyway.
    if (m_p != &m_parser)
        return nullptr;
    const int32_t index = m_p->Index();
    if (m_literals.size() != static_cast<size_t>(m_p->Count()))
        m_literals.assign(static_cast<size_t>(m_p->Count()), LiteralCache {});
    LiteralCache& c = m_literals[static_cast<size_t>(index)];
    if (c.value && c.value->TypeRec == type) {
        nextIndex = c.nextIndex;
        return c.value;
    }
    // A literal read as another type gets a new value: an outer evaluation may still be
    // reading the old one in place.
    if (c.value)
        m_retiredLiterals.push_back(c.value);
    c.value = new TKsVariant(type);
    const TKsToken& t = m_p->TokenAt(index);
    if (t.Kind == tkString || t.Kind == tkChar) {
        readLiteralRun(c.value);
        c.nextIndex = m_p->Index();
        m_p->SeekIndex(index);
    } else {
        if (t.Kind == tkReal || KsIsRealKind(type->Kind))
            SetReal(c.value, t.RealValue);
        else
            c.value->V.Int = KsTruncInt(type->Kind, t.IntValue);
        c.nextIndex = index + 1 < m_p->Count() ? index + 1 : -1;
    }
    nextIndex = c.nextIndex;
    return c.value;
}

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
            m_operands.push_back({ d.value, false });
            return true;
        }
        if (Deref(d.value)->Kind() == tyProperty) {
            TKsVariant* r = readProperty(Deref(d.value));
            if (!r)
                return false;
            m_operands.push_back({ r, false });
            return true;
        }
        if (m_operands.size() < m_borrowLow)
            m_borrowLow = m_operands.size();
        m_operands.push_back({ Deref(d.value), true });
        return true;
    }
    case tkOpenRound: {
        m_p->Next();
        TempRef g = tempRef(m_tyVarRef);
        if (!evaluate(objs, locals, tkCloseRound, g.get()))
            return false;
        m_p->Next();
        m_operands.push_back({ g.get(), false });
        g.take();
        return true;
    }
    case tkOpenBlock: {
        if (dest->Kind() != tyArray)
            return fail(kErrTypeMismatch);
        m_p->Next();
        if (m_p->Kind() == tkCloseBlock)
            return fail(kErrErrorInExpression);
        TKsVariant* arr = acquireTemp(dest->TypeRec);
        m_operands.push_back({ arr, false });
        TTypeRec* elemType = dest->TypeRec->ExtType() ? dest->TypeRec->ExtType() : m_tyVarRef;
        for (;;) {
            TKsVariant* e = CreateVariant(elemType);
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
        int32_t next;
        if (TKsVariant* lit = cachedLiteral(type, next)) {
            m_operands.push_back({ lit, true });
            m_p->SeekIndex(next);
            return true;
        }
        TKsVariant* v = acquireTemp(type);
        if (KsIsRealKind(type->Kind))
            SetReal(v, t->RealValue);
        else
            v->V.Int = KsTruncInt(type->Kind, t->IntValue);
        m_operands.push_back({ v, false });
        m_p->Next();
        return true;
    }
    case tkReal: {
        TTypeRec* type = KsIsRealKind(dest->Kind()) ? dest->TypeRec : m_tyExtended;
        int32_t next;
        if (TKsVariant* lit = cachedLiteral(type, next)) {
            m_operands.push_back({ lit, true });
            m_p->SeekIndex(next);
            return true;
        }
        TKsVariant* v = acquireTemp(type);
        SetReal(v, t->RealValue);
        m_operands.push_back({ v, false });
        m_p->Next();
        return true;
    }
    case tkString:
    case tkChar: {
        int32_t next;
        if (TKsVariant* lit = cachedLiteral(m_tyString, next)) {
            m_operands.push_back({ lit, true });
            m_p->SeekIndex(next);
            return true;
        }
        TKsVariant* v = acquireTemp(m_tyString);
        m_operands.push_back({ v, false });
        return readLiteralRun(v);
    }
    case tkAddressOf: {
        m_p->Next();
        Designator d;
        readDesignator(objs, locals, DesignatorMode::Address, d);
        if (d.outcome == DesignatorOutcome::Failed)
            return false;
        TKsVariant* v = d.value;
        if (d.outcome == DesignatorOutcome::Variable) {
            TKsVariant* c = acquireTemp(nullptr);
            copyInto(c, Deref(v));
            v = c;
        }
        m_operands.push_back({ v, false });
        if (!v || v->Kind() != tyProcedural)
            return fail(kErrTypeMismatch);
        return true;
    }
    default:
        return fail(kErrErrorInExpression);
    }
}

bool TKsEngine::reduce(size_t base, size_t opBase)
{
    if (m_operators.size() - opBase == 1) {
        Operand right = m_operands[base + 1];
        if (!binaryOp(m_operands[base], right.v, m_operators[opBase]))
            return false;
        if (!right.borrowed)
            releaseTemp(right.v);
        m_operands.pop_back();
        m_operators.pop_back();
        return true;
    }
    // Level by level, left to right, each result kept in its left operand's place. The lists are
    // compacted as a pass goes (a pass costs one step per operator however long the expression);
    // an entry consumed or moved away is left as a borrowed null, which the clean-up skips, so a
    // failure part way leaves every temporary held exactly once.
    size_t ops = m_operators.size() - opBase;
    for (int level = 1; level <= 3 && ops > 0; ++level) {
        size_t head = 0; // the operand the next result of this level lands on
        size_t kept = 0; // operators of other levels, moved to the front
        for (size_t r = 0; r < ops; ++r) {
            const uint8_t op = m_operators[opBase + r];
            Operand& right = m_operands[base + r + 1];
            if (opLevel(static_cast<TKsTokenKind>(op)) != level) {
                m_operators[opBase + kept++] = op;
                if (++head != r + 1) {
                    m_operands[base + head] = right;
                    right = { nullptr, true };
                }
                continue;
            }
            const Operand consumed = right;
            if (!binaryOp(m_operands[base + head], consumed.v, op))
                return false;
            right = { nullptr, true };
            if (!consumed.borrowed)
                releaseTemp(consumed.v);
        }
        ops = kept;
        m_operands.resize(base + head + 1);
        m_operators.resize(opBase + kept);
    }
    return true;
}

bool TKsEngine::compareValues(TKsVariant* l, TKsVariant* r, uint8_t op, bool& res)
{
    l = Deref(l);
    r = Deref(r);
    uint16_t lk = l->Kind(), rk = r->Kind();
    if (rk == tyVariant && lk != tyVariant) {
        if (!r->V.Content)
            return fail(kErrVariantIsNil);
        r = Deref(r->V.Content);
        rk = r->Kind();
    }
    if (lk == tyVariant) {
        if (op != tkEqual && op != tkNotEqual)
            return fail(l->V.Content ? kErrTypeMismatch : kErrVariantIsNil);
        if (rk == tyVariant) {
            if (!l->V.Content || !r->V.Content) {
                const bool eq = !l->V.Content && !r->V.Content;
                res = op == tkEqual ? eq : !eq;
                return true;
            }
            return compareValues(l->V.Content, r->V.Content, op, res);
        }
        if (!l->V.Content)
            return fail(kErrVariantIsNil);
        return compareValues(l->V.Content, r, op, res);
    }
    if (KsIsIntegerKind(lk)) {
        if (KsIsIntegerKind(rk)) {
            res = cmpResult(l->V.Int, KsTruncInt(lk, r->V.Int), op);
            return true;
        }
        if (KsIsRealKind(rk)) {
            res = cmpResult(static_cast<long double>(l->V.Int), GetReal(r), op);
            return true;
        }
        return fail(kErrTypeMismatch);
    }
    if (KsIsRealKind(lk)) {
        if (!KsIsNumberKind(rk))
            return fail(kErrTypeMismatch);
        res = cmpResult(GetReal(l), GetReal(r), op);
        return true;
    }
    if (lk == tyChar) {
        int64_t rv;
        if (rk == tyChar)
            rv = r->V.Int;
        else if (rk == tyString && r->Str.size() == 1)
            rv = static_cast<uint8_t>(r->Str[0]);
        else
            return fail(kErrTypeMismatch);
        res = cmpResult(l->V.Int, rv, op);
        return true;
    }
    if (lk == tyString) {
        if (!KsIsStringKind(rk))
            return fail(kErrTypeMismatch);
        int c;
        if (rk == tyString) {
            c = l->Str.compare(r->Str);
        } else {
            const char ch = static_cast<char>(r->V.Int);
            c = l->Str.compare(std::string_view(&ch, 1));
        }
        res = cmpResult(c, 0, op);
        return true;
    }
    if (lk == tyBoolean) {
        if (rk != tyBoolean)
            return fail(kErrTypeMismatch);
        res = cmpResult(l->V.Bool, r->V.Bool, op);
        return true;
    }
    if (lk == tyEnum) {
        if (l->TypeRec != r->TypeRec)
            return fail(kErrTypeMismatch);
        res = cmpResult(l->V.Int, r->V.Int, op);
        return true;
    }
    if (isReferenceKind(lk) || isReferenceKind(rk)) {
        if (op != tkEqual && op != tkNotEqual)
            return fail(kErrTypeMismatch);
        if (lk != rk && lk != tyNil && rk != tyNil)
            return fail(kErrTypeMismatch);
        auto ident = [](TKsVariant* v, void*& a, void*& b) {
            a = b = nullptr;
            switch (v->Kind()) {
            case tyClass:
                a = v->V.Obj;
                break;
            case tyClassRef:
                a = v->V.ClassRef;
                break;
            case tyProcedural:
                a = v->V.Pair.A;
                b = v->V.Pair.B;
                break;
            case tyVarRef:
                a = v->V.Ref;
                break;
            default:
                break;
            }
        };
        void *la, *lb, *ra, *rb;
        ident(l, la, lb);
        ident(r, ra, rb);
        const bool eq = la == ra && lb == rb;
        res = op == tkEqual ? eq : !eq;
        return true;
    }
    return fail(kErrTypeMismatch);
}

bool TKsEngine::binaryOp(Operand& left, TKsVariant* right, uint8_t op)
{
    TKsVariant* l = Deref(left.v);
    TKsVariant* r = Deref(right);
    // Integer operands: the common case, computed without copying the left side first.
    if (KsIsIntegerKind(l->Kind()) && KsIsIntegerKind(r->Kind())) {
        int64_t v;
        bool isBool = false;
        if (!fastIntOp(l->TypeRec, l->V.Int, r->V.Int, op, v, isBool)) {
            if (op == tkDiv || op == tkMod)
                return fail(kErrDivideByZero);
            goto general;
        }
        if (isBool) {
            if (left.borrowed) {
                left.v = acquireTemp(m_tyBoolean);
                left.borrowed = false;
            } else {
                left.v->TypeRec = m_tyBoolean;
            }
            left.v->V.Int = 0;
            left.v->V.Bool = v != 0;
            return true;
        }
        if (left.borrowed) {
            left.v = acquireTemp(l->TypeRec);
            left.borrowed = false;
        }
        left.v->V.Int = v; // already truncated to the left operand's kind
        return true;
    }
general:
    if (r->Kind() == tyVariant && l->Kind() != tyVariant) {
        if (!r->V.Content)
            return fail(kErrVariantIsNil);
        r = Deref(r->V.Content);
    }
    uint16_t lk = l->Kind(), rk = r->Kind();
    const bool eqOp = op == tkEqual || op == tkNotEqual;
    const bool compatible = lk == rk || (KsIsNumberKind(lk) && KsIsNumberKind(rk))
        || (KsIsStringKind(lk) && KsIsStringKind(rk)) || lk == tyVarRef || lk == tyVariant
        || ((op == tkIs || op == tkAs) && lk == tyClass && rk == tyClassRef)
        || (eqOp && ((rk == tyNil && isReferenceKind(lk)) || (lk == tyNil && isReferenceKind(rk))));
    if (!compatible)
        return fail(kErrTypeMismatch);

    auto makeTemp = [&]() {
        if (left.borrowed) {
            TKsVariant* t = acquireTemp(nullptr);
            copyInto(t, l);
            left.v = t;
            left.borrowed = false;
        }
        l = left.v;
    };
    auto setBool = [&](bool b) {
        if (left.borrowed) {
            left.v = acquireTemp(m_tyBoolean);
            left.borrowed = false;
        } else if (left.v->Kind() != tyBoolean) {
            ChangeType(left.v, m_tyBoolean);
        }
        left.v->V.Bool = b;
    };

    if (isComparison(op)) {
        bool res = false;
        if (!compareValues(l, r, op, res))
            return false;
        setBool(res);
        return true;
    }
    if (lk == tyVariant) {
        if (!l->V.Content)
            return fail(kErrVariantIsNil);
        TKsVariant* t = acquireTemp(nullptr);
        copyInto(t, Deref(l->V.Content));
        if (!left.borrowed)
            releaseTemp(left.v);
        left.v = t;
        left.borrowed = false;
        l = t;
        lk = l->Kind();
    }
    if (op == tkIs || op == tkAs) {
        if (lk != tyClass || rk != tyClassRef)
            return fail(kErrTypeMismatch);
        TKsObject* obj = l->V.Obj;
        TTypeRec* cls = r->V.ClassRef;
        if (op == tkIs) {
            setBool(obj && cls && classIsA(obj->Class, cls));
            return true;
        }
        if (!obj)
            return fail(kErrClassNotCreated);
        if (!cls || !classIsA(obj->Class, cls))
            return fail(kErrTypeMismatch);
        makeTemp();
        l->TypeRec = cls;
        return true;
    }
    if (op == tkPlus && KsIsStringKind(lk) && KsIsStringKind(rk)) {
        const size_t need = (lk == tyString ? l->Str.size() : 1) + (rk == tyString ? r->Str.size() : 1);
        if (need >= kCheckedStringBytes && !MemoryAllows(need))
            return fail(kErrOutOfMemory);
    }
    makeTemp();
    switch (op) {
    case tkPlus:
    case tkMinus:
    case tkMultiply:
        if (KsIsIntegerKind(lk)) {
            if (KsIsIntegerKind(rk)) {
                const uint64_t a = static_cast<uint64_t>(l->V.Int), b = static_cast<uint64_t>(r->V.Int);
                const uint64_t v = op == tkPlus ? a + b : op == tkMinus ? a - b : a * b;
                l->V.Int = KsTruncInt(lk, static_cast<int64_t>(v));
                return true;
            }
            if (KsIsRealKind(rk)) {
                const long double a = static_cast<long double>(l->V.Int), b = GetReal(r);
                const long double v = op == tkPlus ? a + b : op == tkMinus ? a - b : a * b;
                ChangeType(l, m_tyExtended);
                l->V.Ext = v;
                return true;
            }
            return fail(kErrTypeMismatch);
        }
        if (KsIsRealKind(lk)) {
            if (!KsIsNumberKind(rk))
                return fail(kErrTypeMismatch);
            const long double a = GetReal(l), b = GetReal(r);
            SetReal(l, op == tkPlus ? a + b : op == tkMinus ? a - b : a * b);
            return true;
        }
        if (op == tkPlus && KsIsStringKind(lk) && KsIsStringKind(rk)) {
            if (lk == tyChar) {
                l->Str.assign(1, static_cast<char>(l->V.Int));
                l->TypeRec = m_tyString;
            }
            if (rk == tyString)
                l->Str += r->Str;
            else
                l->Str += static_cast<char>(r->V.Int);
            return true;
        }
        return fail(kErrTypeMismatch);
    case tkDivide: {
        if (!KsIsNumberKind(lk) || !KsIsNumberKind(rk))
            return fail(kErrTypeMismatch);
        const long double b = GetReal(r);
        if (b == 0)
            return fail(kErrDivideByZero);
        const long double q = GetReal(l) / b;
        if (KsIsIntegerKind(lk)) {
            ChangeType(l, m_tyExtended);
            l->V.Ext = q;
        } else {
            SetReal(l, q);
        }
        return true;
    }
    case tkDiv:
    case tkMod: {
        if (!KsIsIntegerKind(lk) || !KsIsIntegerKind(rk))
            return fail(kErrTypeMismatch);
        const int32_t b = static_cast<int32_t>(r->V.Int);
        if (b == 0)
            return fail(kErrDivideByZero);
        int64_t v;
        if (lk == tyCardinal) {
            const uint32_t a = static_cast<uint32_t>(l->V.Int), ub = static_cast<uint32_t>(b);
            v = op == tkDiv ? a / ub : a % ub;
        } else {
            const int64_t a = l->V.Int;
            v = op == tkDiv ? a / b : a % b;
        }
        l->V.Int = KsTruncInt(lk, v);
        return true;
    }
    case tkAnd:
    case tkOr:
    case tkXor:
        if (KsIsIntegerKind(lk) && KsIsIntegerKind(rk)) {
            const int64_t a = l->V.Int, b = r->V.Int;
            l->V.Int = KsTruncInt(lk, op == tkAnd ? (a & b) : op == tkOr ? (a | b) : (a ^ b));
            return true;
        }
        if (lk == tyBoolean && rk == tyBoolean) {
            const bool a = l->V.Bool, b = r->V.Bool;
            l->V.Bool = op == tkAnd ? (a && b) : op == tkOr ? (a || b) : (a != b);
            return true;
        }
        return fail(kErrTypeMismatch);
    case tkShl:
    case tkShr: {
        if (!KsIsIntegerKind(lk) || !KsIsIntegerKind(rk))
            return fail(kErrTypeMismatch);
        const unsigned s = static_cast<unsigned>(r->V.Int) & 31u;
        if (op == tkShl) {
            l->V.Int = KsTruncInt(lk, static_cast<int64_t>(static_cast<uint64_t>(l->V.Int) << s));
        } else {
            const uint32_t a = static_cast<uint32_t>(static_cast<int32_t>(l->V.Int));
            l->V.Int = KsTruncInt(lk, static_cast<int64_t>(a >> s));
        }
        return true;
    }
    default:
        return fail(kErrTypeMismatch);
    }
}

// ---- Designators ----------------------------------------------------------------------------------

TProcedure* TKsEngine::dispatchVirtual(TProcedure* found, TTypeRec* startClass) const
{
    if (!(found->Flags & (kProcVirtual | kProcOverride)) || !startClass)
        return found;
    const std::string_view name = found->Name;
    for (TTypeRec* c = startClass; c && c != found->ClassType;
         c = static_cast<TKsClassType*>(c->Ext)->Parent) {
        for (void* m : static_cast<TKsClassType*>(c->Ext)->Methods) {
            auto* p = static_cast<TProcedure*>(m);
            if (p->Name == name && (p->Flags & kProcOverride))
                return p;
        }
    }
    return found;
}

void TKsEngine::readDesignator(const ObjList* objs, TKsVarList* locals, DesignatorMode mode, Designator& d)
{
    d = Designator {};
    const TKsToken* t = m_p->Current();
    const TKsTokenKind k = t ? t->Kind : tkEndOfText;
    if (k == tkInherited) {
        if (mode != DesignatorMode::Value) {
            RunError(kErrVariableExpected);
            return;
        }
        TProcedure* cur = CurrentRoutine();
        if (!cur || !cur->ClassType || !SelfObject(m_currentArgs)) {
            RunError(kErrNoInheritedAllowedHere);
            return;
        }
        readInherited(objs, locals, d);
        if (d.outcome == DesignatorOutcome::Failed)
            return;
    } else if (k == tkOpenRound) {
        if (mode == DesignatorMode::Var) {
            RunError(kErrVariableExpected);
            return;
        }
        m_p->Next();
        TempRef g = tempRef(m_tyVarRef);
        if (!evaluate(objs, locals, tkCloseRound, g.get()) || !expect(tkCloseRound, kErrCloseRoundExpected))
            return;
        d = { DesignatorOutcome::Owned, g.take(), false };
    } else if (k == tkIdentifier) {
        const std::string& name = t->Text;
        const uint32_t hash = t->Hash;
        bool found = false;
        // 1. WITH objects and SELF.
        if (objs) {
            for (TKsVariant* ov : *objs) {
                TKsVariant* o = Deref(ov);
                if (o->Kind() == tyRecord) {
                    if (TKsVariant* f = KsRecordField(o, name, hash)) {
                        m_p->Next();
                        d = { DesignatorOutcome::Variable, f, o->IsReadOnly() };
                        found = true;
                        break;
                    }
                } else if (o->Kind() == tyClass && o->V.Obj) {
                    const int32_t fi = findMember(o->V.Obj, o->TypeRec, name, hash, true);
                    // A member of SELF or a WITH object that was destroyed meanwhile is a use of
                    // a freed object, not a name to look up elsewhere.
                    if (o->V.Obj->Destroyed && (fi >= 0 || findMethod(o->TypeRec, name, hash, false))) {
                        RunError(kErrClassAlreadyFreed);
                        return;
                    }
                    if (fi >= 0) {
                        m_p->Next();
                        d = { DesignatorOutcome::Variable, o->V.Obj->Fields->Get(fi), false };
                        found = true;
                        break;
                    }
                    if (TProcedure* m = findMethod(o->TypeRec, name, hash, false)) {
                        // Dispatched from the entry's static class: no override below it runs.
                        m = dispatchVirtual(m, o->TypeRec);
                        if (mode == DesignatorMode::Var) {
                            RunError(kErrVariableExpected);
                            return;
                        }
                        const int32_t next = m_p->Index() + 1;
                        const bool callFollows
                            = next < m_p->Count() && m_p->TokenAt(next).Kind == tkOpenRound;
                        m_p->Next();
                        if (mode == DesignatorMode::Address) {
                            TKsVariant* pv = acquireTemp(m_tyProcAnon);
                            pv->V.Pair = { m, o->V.Obj };
                            d = { DesignatorOutcome::Owned, pv, false };
                        } else if (m == CurrentRoutine() && m->ResultType && m->Implementation == 0
                            && !callFollows && locals && locals->Find("RESULT") >= 0) {
                            // Inside a method function its own name without "(" is its result,
                            // as for plain functions.
                            d = { DesignatorOutcome::Variable, Deref(locals->Get(locals->Find("RESULT"))), false };
                        } else {
                            bool ok = true;
                            TKsVariant* r = callFromScript(m, objs, locals, o->V.Obj, ok);
                            if (!ok) {
                                d = Designator {};
                                return;
                            }
                            d = { DesignatorOutcome::Owned, r, false };
                        }
                        found = true;
                        break;
                    }
                }
            }
        }
        // 2. A type name, unless a routine has the same name.
        if (!found && m_types->MaybeHas(hash)) {
            TTypeRec* type = ResolveType(m_types->Find(name, hash));
            if (type && !findRoutineHashed(name, hash)) {
                if (mode == DesignatorMode::Var) {
                    RunError(kErrVariableExpected);
                    return;
                }
                if (type->Kind != tyClass) {
                    RunError(kErrClassTypeExpected);
                    return;
                }
                m_p->Next();
                if (m_p->Kind() == tkPeriod) {
                    if (mode == DesignatorMode::Address) {
                        RunError(kErrVariableExpected);
                        return;
                    }
                    m_p->Next();
                    if (m_p->Kind() != tkIdentifier) {
                        RunError(kErrIdentifierExpected);
                        return;
                    }
                    const TKsToken* mt = m_p->Current();
                    TProcedure* ctor = findMethod(type, mt->Text, mt->Hash, false);
                    if (!ctor) {
                        RunErrorWithParam(kErrUnknownIdentifier, mt->Text);
                        return;
                    }
                    if (!(ctor->Flags & kProcConstructor)) {
                        RunError(kErrConstructorExpected);
                        return;
                    }
                    m_p->Next();
                    bool ok = true;
                    TKsVariant* obj = constructObject(type, ctor, objs, locals, ok);
                    if (!ok) {
                        d = Designator {};
                        return;
                    }
                    d = { DesignatorOutcome::Owned, obj, false };
                } else if (m_p->Kind() == tkOpenRound) {
                    m_p->Next();
                    TempRef c = tempRef(type);
                    if (!evaluate(objs, locals, tkCloseRound, c.get())
                        || !expect(tkCloseRound, kErrCloseRoundExpected)) {
                        d = Designator {};
                        return;
                    }
                    d = { DesignatorOutcome::Owned, c.take(), false };
                } else {
                    TKsVariant* c = acquireTemp(m_types->Add("", tyClassRef, type));
                    c->V.ClassRef = type;
                    d = { DesignatorOutcome::Owned, c, false };
                }
                found = true;
            }
        }
        // 3. Locals, 4. globals.
        if (!found && m_p == &m_parser) {
            ensureTokenTables();
            if (TKsVariant* e = lookupVariable(m_p->Index(), *t, locals)) {
                TKsVariant* v = Deref(e);
                m_p->Next();
                d = { DesignatorOutcome::Variable, v, e->IsReadOnly() || v->IsReadOnly() };
                found = true;
            }
        }
        if (!found && locals && m_p != &m_parser) {
            const int32_t i = locals->Find(name, hash);
            if (i >= 0) {
                TKsVariant* e = locals->Get(i);
                TKsVariant* v = Deref(e);
                m_p->Next();
                d = { DesignatorOutcome::Variable, v, e->IsReadOnly() || v->IsReadOnly() };
                found = true;
            }
        }
        if (!found && m_p != &m_parser) {
            const int32_t i = m_globals.Find(name, hash);
            if (i >= 0) {
                TKsVariant* e = m_globals.Get(i);
                TKsVariant* v = Deref(e);
                m_p->Next();
                d = { DesignatorOutcome::Variable, v, e->IsReadOnly() || v->IsReadOnly() };
                found = true;
            }
        }
        // 5. Routines.
        if (!found) {
            TProcedure* p
                = m_p == &m_parser ? lookupRoutine(m_p->Index(), *t) : findRoutineHashed(name, hash);
            if (!p) {
                RunErrorWithParam(kErrUnknownIdentifier, name);
                return;
            }
            if (mode == DesignatorMode::Var) {
                RunError(kErrVariableExpected);
                return;
            }
            const int32_t next = m_p->Index() + 1;
            const bool callFollows = next < m_p->Count() && m_p->TokenAt(next).Kind == tkOpenRound;
            if (mode == DesignatorMode::Address) {
                m_p->Next();
                TKsVariant* pv = acquireTemp(m_tyProcAnon);
                pv->V.Pair = { p, nullptr };
                d = { DesignatorOutcome::Owned, pv, false };
            } else if (p == CurrentRoutine() && p->ResultType && p->Implementation == 0 && !callFollows
                && locals && locals->Find("RESULT") >= 0) {
                // Inside a function its own name without "(" is its result variable.
                m_p->Next();
                d = { DesignatorOutcome::Variable, Deref(locals->Get(locals->Find("RESULT"))), false };
            } else {
                m_p->Next();
                bool ok = true;
                TKsVariant* r = callFromScript(p, objs, locals, nullptr, ok);
                if (!ok) {
                    d = Designator {};
                    return;
                }
                d = { DesignatorOutcome::Owned, r, false };
            }
        }
    } else {
        RunError(kErrIdentifierExpected);
        return;
    }
    const TKsTokenKind after = m_p->Kind();
    if (after != tkOpenBlock && after != tkPeriod && after != tkDereference)
        return;
    if (!readSuffixes(objs, locals, mode, d)) {
        if (d.outcome == DesignatorOutcome::Owned)
            releaseTemp(d.value);
        {
            d = Designator {};
            return;
        }
    }
    return;
}

bool TKsEngine::readSuffixes(const ObjList* objs, TKsVarList* locals, DesignatorMode mode, Designator& d)
{
    for (;;) {
        const TKsTokenKind k = m_p->Kind();
        if (k != tkOpenBlock && k != tkPeriod && k != tkDereference)
            return true;
        if (d.value && Deref(d.value)->Kind() == tyProperty && !resolveProperty(d))
            return false;
        TKsVariant* v = d.value ? Deref(d.value) : nullptr;
        if (!v)
            return true;
        const uint16_t vk = v->Kind();
        auto replace = [&](TKsVariant* nv, DesignatorOutcome outcome) {
            if (d.outcome == DesignatorOutcome::Owned)
                releaseTemp(d.value);
            d.value = nv;
            d.outcome = outcome;
        };
        if (k == tkDereference) {
            if (vk != tyProcedural)
                return true;
            if (mode != DesignatorMode::Value)
                return fail(kErrVariableExpected);
            auto* p = static_cast<TProcedure*>(v->V.Pair.A);
            auto* self = static_cast<TKsObject*>(v->V.Pair.B);
            if (!p)
                return fail(kErrTypeMismatch);
            m_p->Next();
            bool ok = true;
            TKsVariant* r = callFromScript(p, objs, locals, self, ok);
            if (!ok)
                return false;
            replace(r, DesignatorOutcome::Owned);
            continue;
        }
        if (k == tkOpenBlock) {
            if (d.outcome != DesignatorOutcome::Variable)
                return fail(kErrTypeMismatch);
            m_p->Next();
            for (;;) {
                if (v->Kind() != tyArray)
                    return fail(kErrTypeMismatch);
                int64_t i;
                {
                    TempRef idx = tempRef(m_tyLongInt);
                    if (!evaluate(objs, locals, tkCloseBlock, idx.get()))
                        return false;
                    i = idx.get()->V.Int;
                }
                if (i < 0 || i >= static_cast<int64_t>(v->V.List->size()))
                    return fail(kErrOutOfRange);
                v = Deref((*v->V.List)[static_cast<size_t>(i)]);
                if (m_p->Kind() == tkComma) {
                    m_p->Next();
                    continue;
                }
                if (!expect(tkCloseBlock, kErrCloseBlockExpected))
                    return false;
                break;
            }
            d.value = v;
            continue;
        }
        // "." name
        m_p->Next();
        if (vk == tyRecord) {
            if (m_p->Kind() != tkIdentifier)
                return fail(kErrIdentifierExpected);
            const TKsToken* ft = m_p->Current();
            TKsVariant* f = KsRecordField(v, ft->Text, ft->Hash);
            if (!f)
                return failParam(kErrUnknownIdentifier, ft->Text);
            m_p->Next();
            if (d.outcome == DesignatorOutcome::Owned) {
                TKsVariant* c = acquireTemp(nullptr);
                copyInto(c, f);
                replace(c, DesignatorOutcome::Owned);
            } else {
                d.value = f;
            }
            continue;
        }
        if (vk == tyClass || vk == tyClassRef) {
            if (vk == tyClass && mode == DesignatorMode::Var)
                return fail(kErrVariableExpected);
            if (vk == tyClass && !v->V.Obj)
                return fail(kErrClassNotCreated);
            if (vk == tyClass && v->V.Obj->Destroyed)
                return fail(kErrClassAlreadyFreed);
            if (vk == tyClassRef && !v->V.ClassRef)
                return fail(kErrClassRefNotAssigned);
            if (m_p->Kind() != tkIdentifier)
                return fail(kErrIdentifierExpected);
            const TKsToken* mt = m_p->Current();
            if (vk == tyClass) {
                TKsObject* obj = v->V.Obj;
                const int32_t fi = findMember(obj, v->TypeRec, mt->Text, mt->Hash, false);
                if (fi >= 0) {
                    // Fields live in the instance, so they are variables whatever held the object.
                    m_p->Next();
                    replace(obj->Fields->Get(fi), DesignatorOutcome::Variable);
                    d.readOnly = false;
                    continue;
                }
                TProcedure* m = findMethod(v->TypeRec, mt->Text, mt->Hash, true);
                if (!m)
                    return failParam(kErrUnknownIdentifier, mt->Text);
                m = dispatchVirtual(m, obj->Class);
                m_p->Next();
                if (mode == DesignatorMode::Address) {
                    TKsVariant* pv = acquireTemp(m_tyProcAnon);
                    pv->V.Pair = { m, obj };
                    replace(pv, DesignatorOutcome::Owned);
                    continue;
                }
                bool ok = true;
                TKsVariant* r = callFromScript(m, objs, locals, obj, ok);
                if (!ok)
                    return false;
                replace(r, DesignatorOutcome::Owned);
                continue;
            }
            TTypeRec* cls = v->V.ClassRef;
            TProcedure* ctor = findMethod(cls, mt->Text, mt->Hash, true);
            if (!ctor)
                return failParam(kErrUnknownIdentifier, mt->Text);
            if (!(ctor->Flags & kProcConstructor))
                return fail(kErrConstructorExpected);
            m_p->Next();
            bool ok = true;
            TKsVariant* obj = constructObject(cls, ctor, objs, locals, ok);
            if (!ok)
                return false;
            replace(obj, DesignatorOutcome::Owned);
            continue;
        }
        return fail(kErrTypeMismatch);
    }
}
