// Value operations over TKsVariant: copies, the assignment rules, comparisons, binary operators.
#include "script/engine/KsValueOps.h"

#include "script/engine/KsRoutine.h"

// Copies, converts, compares and combines script values, with KsCopyInto doing raw deep copies and
// KsAssign applying type rules on top of it. KsBinaryOp is the entry for operators: integer pairs
// go through KsIntOp first, comparisons go to KsCompare, and the rest works on a copy of the left
// operand placed in out. Variants are unwrapped on the way, an empty one usually ending in
// kErrVariantIsNil. Nothing is kept between calls. Failures come back as codes, so a caller has to
// test the code before it uses a result.
bool KsClassIsA(const TTypeRec* cls, const TTypeRec* ancestor)
{
    // The walk starts at cls itself, so a class counts as its own ancestor, and a null cls gives
    // false. Ext is read as a TKsClassType, so cls must be a class type.
    for (const TTypeRec* c = cls; c; c = static_cast<const TKsClassType*>(c->Ext)->Parent)
        if (c == ancestor)
            return true;
    return false;
}

// Recursive copy without type or memory checks; d takes over the type of s. Callers that need the
// rules of the destination's type go through KsAssign.
void KsCopyInto(TKsVariant* d, const TKsVariant* s)
{
    // Has to run while d still has its old TypeRec, because the kind decides which part of the
    // value is owned.
    KsFreeOwned(d);
    d->TypeRec = s->TypeRec;
    switch (s->Kind()) {
    case tyString:
        d->Str = s->Str;
        break;
    case tyArray:
    case tyRecord:
        // A list is created even when the source has none, so a copied array or record ends up
        // with an empty list and not a null one.
        d->V.List = new TKsVariantList;
        d->V.List->reserve(s->V.List ? s->V.List->size() : 0);
        if (s->V.List)
            for (TKsVariant* e : *s->V.List) {
                auto* n = new TKsVariant;
                KsCopyInto(n, e);
                d->V.List->push_back(n);
            }
        break;
    case tyVariant:
        // Cleared before the allocation, so an empty source gives an empty variant and no stale
        // pointer remains if new throws.
        d->V.Content = nullptr;
        if (s->V.Content) {
            d->V.Content = new TKsVariant;
            KsCopyInto(d->V.Content, s->V.Content);
        }
        break;
    default:
        // The remaining kinds are copied as plain bits: an object, class reference or routine pair
        // is shared with the source, not cloned.
        d->V = s->V;
        break;
    }
}

// A first filter by kind. Passing it is not enough for strings going into chars, classes, routines
// or enums, which KsAssign examines further.
bool KsIsCompatible(const TKsVariant* d, const TKsVariant* s)
{
    const uint16_t dk = d->Kind(), sk = s->Kind();
    bool ok;
    if (dk == tyRecord)
        ok = s->TypeRec == d->TypeRec;
    else
        ok = dk == sk || (KsIsNumberKind(dk) && KsIsNumberKind(sk))
            || (KsIsStringKind(dk) && KsIsStringKind(sk)) || dk == tyVarRef || dk == tyVariant
            || (sk == tyNil && (dk == tyClass || dk == tyClassRef || dk == tyProcedural));
    // Number kinds mix in one direction only: integer 2 may go into a tyDouble, but real 2.0 is
    // refused by a tyLongInt.
    if (ok && KsIsIntegerKind(dk) && !KsIsIntegerKind(sk))
        ok = false;
    return ok;
}

// Works in stages: follow references, take the quick path for identical simple types, unwrap a
// variant source, filter with KsIsCompatible, then convert by destination kind. Array elements and
// record fields come back through here, so they obey the same rules.
uint16_t KsAssign(const TKsValueEnv& env, TKsVariant* d, TKsVariant* s)
{
    d = Deref(d);
    s = Deref(s);
    // Needed beyond speed: the variant case below deletes the destination's content before reading
    // the source, which would destroy the value if both were the same.
    if (d == s)
        return 0;
    // With one shared type the value is already in range, so no truncation or conversion is
    // needed.
    if (d->TypeRec == s->TypeRec) {
        const uint16_t k = d->Kind();
        if (KsIsIntegerKind(k) || k == tyBoolean || k == tyChar || k == tyEnum || k == tyExtended
            || k == tyDouble) {
            d->V = s->V;
            return 0;
        }
    }
    // An untyped destination takes a variant as it is, so Assigned and GetType see it.
    if (s->Kind() == tyVariant && d->Kind() != tyVariant && d->Kind() != tyVarRef) {
        if (!s->V.Content)
            return kErrVariantIsNil;
        s = Deref(s->V.Content);
    }
    if (!KsIsCompatible(d, s))
        return kErrTypeMismatch;
    // The kinds are read only now, since unwrapping a variant may have replaced s.
    const uint16_t dk = d->Kind(), sk = s->Kind();
    switch (dk) {
    case tyByte:
    case tyShortInt:
    case tyWord:
    case tySmallInt:
    case tyCardinal:
    case tyLongInt:
        // Out-of-range values wrap without an error: 300 stored into a tyByte becomes 44.
        d->V.Int = KsTruncInt(dk, s->V.Int);
        return 0;
    case tyChar:
        if (sk == tyChar) {
            d->V.Int = s->V.Int;
            return 0;
        }
        // Only a string of exactly one byte converts to a char; an empty or longer one is a
        // mismatch.
        if (s->Str.size() != 1)
            return kErrTypeMismatch;
        // The cast keeps bytes above 127 positive: byte 0xE9 is stored as 233, not -23.
        d->V.Int = static_cast<uint8_t>(s->Str[0]);
        return 0;
    case tyString:
        if (sk == tyString) {
            // The check is asked only when the buffer must grow and the text is long. Assigning
            // 5000 bytes asks if the capacity is 100, but not if it is 8192.
            if (s->Str.size() > d->Str.capacity() && s->Str.size() >= kKsCheckedStringBytes
                && !env.allows(s->Str.size()))
                return kErrOutOfMemory;
            d->Str = s->Str;
        } else
            d->Str.assign(1, static_cast<char>(s->V.Int));
        return 0;
    case tyReal:
    case tySingle:
    case tyDouble:
    case tyExtended:
    case tyComp:
        SetReal(d, GetReal(s));
        return 0;
    case tyBoolean:
        d->V.Bool = s->V.Bool;
        return 0;
    case tyVarRef:
        // An untyped destination takes the source's type along with its value, so it no longer has
        // kind tyVarRef afterwards unless the source had it.
        KsCopyInto(d, s);
        return 0;
    case tyArray: {
        // Counts this level only; nested arrays ask for themselves when their elements pass
        // through KsAssign.
        if (s->V.List->size() >= 1024 && !env.allows(s->V.List->size() * kKsArrayElementBytes))
            return kErrOutOfMemory;
        // The copy is built aside and replaces the old list only when complete, so a failure
        // (an element that does not fit, memory running out) leaves the destination as it was.
        struct Building {
            // Owns the unfinished list: any early return or exception runs the destructor, which
            // frees the elements made so far.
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
            TKsVariant* n = CreateVariant(e->TypeRec ? e->TypeRec : env.VarRef);
            // Stored before it is assigned, so the guard also frees this element if KsAssign
            // fails. The reserve above means the push cannot throw and lose it.
            copy.list->push_back(n);
            if (const uint16_t code = KsAssign(env, n, e))
                return code;
        }
        // The source is not read after this point, so the old elements can go.
        for (TKsVariant* e : *d->V.List)
            KsDeleteElement(e);
        delete d->V.List;
        d->V.List = copy.list;
        // Hands ownership to d; without this the destructor would free the list just installed.
        copy.list = nullptr;
        return 0;
    }
    case tyRecord:
        // Fields are assigned in place, each by its own type's rules. When one fails, the fields
        // before it keep their new values.
        for (size_t i = 0; i < d->V.List->size() && i < s->V.List->size(); ++i)
            if (const uint16_t code = KsAssign(env, (*d->V.List)[i], (*s->V.List)[i]))
                return code;
        return 0;
    case tyClass:
        if (sk == tyNil || !s->V.Obj) {
            d->V.Obj = nullptr;
            return 0;
        }
        // Tests the class of the object itself, not the declared type of the source, so an
        // ancestor variable holding a descendant can be assigned to a descendant variable.
        if (!KsClassIsA(s->V.Obj->Class, d->TypeRec))
            return kErrTypeMismatch;
        d->V.Obj = s->V.Obj;
        return 0;
    case tyClassRef:
        if (sk == tyNil || !s->V.ClassRef) {
            d->V.ClassRef = nullptr;
            return 0;
        }
        // A reference to the variable's own class or to a descendant of it.
        if (!KsClassIsA(s->V.ClassRef, d->TypeRec->ExtType()))
            return kErrTypeMismatch;
        d->V.ClassRef = s->V.ClassRef;
        return 0;
    case tyProcedural: {
        if (sk == tyNil) {
            d->V.Pair = { nullptr, nullptr };
            return 0;
        }
        if (s->TypeRec == d->TypeRec) {
            d->V.Pair = s->V.Pair;
            return 0;
        }
        // A source type without Ext is a bare routine, matched by its parameters and by whether it
        // belongs to a class. Two different procedural types that both have a signature never mix.
        if (s->TypeRec->Ext)
            return kErrTypeMismatch;
        auto* routine = static_cast<TProcedure*>(s->V.Pair.A);
        auto* pt = static_cast<TKsProcType*>(d->TypeRec->Ext);
        if (!pt || !routine || routine->Params != pt->Params
            || (routine->ClassType != nullptr) != pt->OfObject)
            return kErrTypeMismatch;
        d->V.Pair = s->V.Pair;
        return 0;
    }
    case tyNil:
        d->V.Int = 0;
        return 0;
    case tyVariant:
        delete d->V.Content;
        d->V.Content = nullptr;
        if (sk == tyNil)
            return 0;
        // Copies the content and not the variant around it, so assigning one variant to another
        // adds no level of nesting.
        if (sk == tyVariant) {
            if (s->V.Content) {
                d->V.Content = new TKsVariant;
                KsCopyInto(d->V.Content, s->V.Content);
            }
            return 0;
        }
        d->V.Content = new TKsVariant;
        KsCopyInto(d->V.Content, s);
        return 0;
    case tyEnum:
        // Enums of one type normally return on the quick path above; equal types get here when s
        // was unwrapped from a variant.
        if (s->TypeRec != d->TypeRec)
            return kErrTypeMismatch;
        d->V.Int = s->V.Int;
        return 0;
    default:
        return kErrTypeMismatch;
    }
}

// The left operand's kind selects the rule, so swapping the operands can change the outcome. res
// is written only on success.
uint16_t KsCompare(TKsVariant* l, TKsVariant* r, uint8_t op, bool& res)
{
    l = Deref(l);
    r = Deref(r);
    uint16_t lk = l->Kind(), rk = r->Kind();
    if (rk == tyVariant && lk != tyVariant) {
        if (!r->V.Content)
            return kErrVariantIsNil;
        r = Deref(r->V.Content);
        rk = r->Kind();
    }
    if (lk == tyVariant) {
        // A variant on the left allows only equality, while one on the right is unwrapped first.
        // With v holding 5, 3 < v is true but v > 3 is a type mismatch.
        if (op != tkEqual && op != tkNotEqual)
            return l->V.Content ? kErrTypeMismatch : kErrVariantIsNil;
        if (rk == tyVariant) {
            // Two empty variants are equal, and an empty one differs from a filled one, without an
            // error.
            if (!l->V.Content || !r->V.Content) {
                const bool eq = !l->V.Content && !r->V.Content;
                res = op == tkEqual ? eq : !eq;
                return 0;
            }
            return KsCompare(l->V.Content, r->V.Content, op, res);
        }
        if (!l->V.Content)
            return kErrVariantIsNil;
        return KsCompare(l->V.Content, r, op, res);
    }
    if (KsIsIntegerKind(lk)) {
        if (KsIsIntegerKind(rk)) {
            // The right side is cut to the left kind first, as in KsIntOp: a tyByte 44 equals 300,
            // while a tyLongInt 300 does not equal 44.
            res = KsCompareResult(l->V.Int, KsTruncInt(lk, r->V.Int), op);
            return 0;
        }
        if (KsIsRealKind(rk)) {
            res = KsCompareResult(static_cast<long double>(l->V.Int), GetReal(r), op);
            return 0;
        }
        return kErrTypeMismatch;
    }
    if (KsIsRealKind(lk)) {
        if (!KsIsNumberKind(rk))
            return kErrTypeMismatch;
        res = KsCompareResult(GetReal(l), GetReal(r), op);
        return 0;
    }
    if (lk == tyChar) {
        int64_t rv;
        if (rk == tyChar)
            rv = r->V.Int;
        else if (rk == tyString && r->Str.size() == 1)
            rv = static_cast<uint8_t>(r->Str[0]);
        else
            return kErrTypeMismatch;
        res = KsCompareResult(l->V.Int, rv, op);
        return 0;
    }
    if (lk == tyString) {
        if (!KsIsStringKind(rk))
            return kErrTypeMismatch;
        int c;
        if (rk == tyString) {
            c = l->Str.compare(r->Str);
        } else {
            const char ch = static_cast<char>(r->V.Int);
            // Here the string may have any length, unlike the char-on-the-left case above: 'ab'
            // compares greater than the char 'a'.
            c = l->Str.compare(std::string_view(&ch, 1));
        }
        res = KsCompareResult(c, 0, op);
        return 0;
    }
    if (lk == tyBoolean) {
        if (rk != tyBoolean)
            return kErrTypeMismatch;
        res = KsCompareResult(l->V.Bool, r->V.Bool, op);
        return 0;
    }
    if (lk == tyEnum) {
        if (l->TypeRec != r->TypeRec)
            return kErrTypeMismatch;
        res = KsCompareResult(l->V.Int, r->V.Int, op);
        return 0;
    }
    if (KsIsReferenceKind(lk) || KsIsReferenceKind(rk)) {
        if (op != tkEqual && op != tkNotEqual)
            return kErrTypeMismatch;
        if (lk != rk && lk != tyNil && rk != tyNil)
            return kErrTypeMismatch;
        // Reduces a value to two pointers. Nil leaves both null and so equals any unset reference;
        // routines are equal only if both halves of the pair match.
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
        return 0;
    }
    return kErrTypeMismatch;
}

uint16_t KsBinaryOp(const TKsValueEnv& env, TKsVariant* left, TKsVariant* right, uint8_t op, TKsVariant* out)
{
    TKsVariant* l = Deref(left);
    // A blank out is filled the first time the result needs a place of its own.
    bool fresh = out != left;
    TKsVariant* r = Deref(right);
    // Integer operands: the common case, computed without copying the left side first.
    if (KsIsIntegerKind(l->Kind()) && KsIsIntegerKind(r->Kind())) {
        int64_t v;
        bool isBool = false;
        // False means a zero divisor or an operator KsIntOp does not handle, such as '/', AND or
        // SHL; those continue in the general part.
        if (!KsIntOp(l->Kind(), l->V.Int, r->V.Int, op, v, isBool)) {
            if (op == tkDiv || op == tkMod)
                return kErrDivideByZero;
            goto general;
        }
        if (isBool) {
            out->TypeRec = env.Boolean;
            out->V.Int = 0;
            out->V.Bool = v != 0;
            return 0;
        }
        if (fresh)
            out->TypeRec = l->TypeRec;
        out->V.Int = v; // already truncated to the left operand's kind
        return 0;
    }
general:
    if (r->Kind() == tyVariant && l->Kind() != tyVariant) {
        if (!r->V.Content)
            return kErrVariantIsNil;
        r = Deref(r->V.Content);
    }
    uint16_t lk = l->Kind(), rk = r->Kind();
    const bool eqOp = op == tkEqual || op == tkNotEqual;
    // Lets a variant on the left through unexamined, since its content is not known yet; the
    // operator cases below therefore test the kinds again.
    const bool compatible = lk == rk || (KsIsNumberKind(lk) && KsIsNumberKind(rk))
        || (KsIsStringKind(lk) && KsIsStringKind(rk)) || lk == tyVarRef || lk == tyVariant
        || ((op == tkIs || op == tkAs) && lk == tyClass && rk == tyClassRef)
        || (eqOp && ((rk == tyNil && KsIsReferenceKind(lk)) || (lk == tyNil && KsIsReferenceKind(rk))));
    if (!compatible)
        return kErrTypeMismatch;

    // Moves the work into out: a blank out first receives a copy of the left operand, so left
    // stays unchanged. Afterwards l is out, and writing through l writes the result.
    auto makeTemp = [&]() {
        if (fresh) {
            KsCopyInto(out, l);
            fresh = false;
        }
        l = out;
    };
    // May run after the variant branch has already filled out, so it goes by out's present state.
    auto setBool = [&](bool b) {
        if (fresh) // blank: nothing owned to free
            out->TypeRec = env.Boolean;
        else if (out->Kind() != tyBoolean)
            ChangeType(out, env.Boolean);
        out->V.Bool = b;
    };

    // Handled before makeTemp, so long strings are compared without being copied.
    if (KsIsComparisonOp(op)) {
        bool res = false;
        if (const uint16_t code = KsCompare(l, r, op, res))
            return code;
        setBool(res);
        return 0;
    }
    if (lk == tyVariant) {
        if (!l->V.Content)
            return kErrVariantIsNil;
        // The content becomes the left operand; when out is left itself the copy is built aside
        // first (out's own content is what it copies).
        if (fresh) {
            KsCopyInto(out, Deref(l->V.Content));
            fresh = false;
        } else {
            TKsVariant content;
            KsCopyInto(&content, Deref(l->V.Content));
            KsCopyInto(out, &content);
        }
        l = out;
        // Read again because the rules from here on concern the content, not the variant.
        lk = l->Kind();
    }
    if (op == tkIs || op == tkAs) {
        if (lk != tyClass || rk != tyClassRef)
            return kErrTypeMismatch;
        TKsObject* obj = l->V.Obj;
        TTypeRec* cls = r->V.ClassRef;
        if (op == tkIs) {
            // IS on a nil object is simply false, whereas AS on one fails with
            // kErrClassNotCreated.
            setBool(obj && cls && KsClassIsA(obj->Class, cls));
            return 0;
        }
        if (!obj)
            return kErrClassNotCreated;
        if (!cls || !KsClassIsA(obj->Class, cls))
            return kErrTypeMismatch;
        makeTemp();
        // AS yields the same object pointer under the requested class type; the object is not
        // converted.
        l->TypeRec = cls;
        return 0;
    }
    if (op == tkPlus && KsIsStringKind(lk) && KsIsStringKind(rk)) {
        // A char counts as one byte, and asking here refuses before the left string is copied.
        // Lengths 4000 and 96 reach 4096 and ask; 4000 and 95 do not.
        const size_t need = (lk == tyString ? l->Str.size() : 1) + (rk == tyString ? r->Str.size() : 1);
        if (need >= kKsCheckedStringBytes && !env.allows(need))
            return kErrOutOfMemory;
    }
    makeTemp();
    switch (op) {
    case tkPlus:
    case tkMinus:
    case tkMultiply:
        if (KsIsIntegerKind(lk)) {
            if (KsIsIntegerKind(rk)) {
                // Integer pairs reach this only when an operand came out of a variant. Unsigned
                // arithmetic makes overflow wrap, where signed overflow would be undefined.
                const uint64_t a = static_cast<uint64_t>(l->V.Int), b = static_cast<uint64_t>(r->V.Int);
                const uint64_t v = op == tkPlus ? a + b : op == tkMinus ? a - b : a * b;
                l->V.Int = KsTruncInt(lk, static_cast<int64_t>(v));
                return 0;
            }
            if (KsIsRealKind(rk)) {
                // Both operands are read before ChangeType alters the left one's slot. Integer 2
                // plus 0.5 gives 2.5 as Extended.
                const long double a = static_cast<long double>(l->V.Int), b = GetReal(r);
                const long double v = op == tkPlus ? a + b : op == tkMinus ? a - b : a * b;
                ChangeType(l, env.Extended);
                l->V.Ext = v;
                return 0;
            }
            return kErrTypeMismatch;
        }
        if (KsIsRealKind(lk)) {
            if (!KsIsNumberKind(rk))
                return kErrTypeMismatch;
            const long double a = GetReal(l), b = GetReal(r);
            SetReal(l, op == tkPlus ? a + b : op == tkMinus ? a - b : a * b);
            return 0;
        }
        if (op == tkPlus && KsIsStringKind(lk) && KsIsStringKind(rk)) {
            // A char on the left becomes a one-character string first, so char + char gives a
            // string.
            if (lk == tyChar) {
                l->Str.assign(1, static_cast<char>(l->V.Int));
                l->TypeRec = env.String;
            }
            if (rk == tyString)
                l->Str += r->Str;
            else
                l->Str += static_cast<char>(r->V.Int);
            return 0;
        }
        return kErrTypeMismatch;
    case tkDivide: {
        if (!KsIsNumberKind(lk) || !KsIsNumberKind(rk))
            return kErrTypeMismatch;
        const long double b = GetReal(r);
        // Tested for reals too, so dividing by 0.0 is an error and not an infinity.
        if (b == 0)
            return kErrDivideByZero;
        const long double q = GetReal(l) / b;
        // '/' on integers leaves the integer kind: 7 / 2 gives 3.5 as Extended.
        if (KsIsIntegerKind(lk)) {
            ChangeType(l, env.Extended);
            l->V.Ext = q;
        } else {
            SetReal(l, q);
        }
        return 0;
    }
    case tkDiv:
    case tkMod: {
        if (!KsIsIntegerKind(lk) || !KsIsIntegerKind(rk))
            return kErrTypeMismatch;
        const int32_t b = static_cast<int32_t>(r->V.Int);
        if (b == 0)
            return kErrDivideByZero;
        int64_t v;
        // Cardinals divide unsigned, so 4294967290 DIV 10 is 429496729; a signed reading would
        // take the left side as -6.
        if (lk == tyCardinal) {
            const uint32_t a = static_cast<uint32_t>(l->V.Int), ub = static_cast<uint32_t>(b);
            v = op == tkDiv ? a / ub : a % ub;
        } else {
            // Kept in 64 bits so that -2147483648 DIV -1 cannot overflow in the division;
            // KsTruncInt wraps the quotient afterwards. Results round toward zero: -7 DIV 2 is -3
            // and -7 MOD 2 is -1.
            const int64_t a = l->V.Int;
            v = op == tkDiv ? a / b : a % b;
        }
        l->V.Int = KsTruncInt(lk, v);
        return 0;
    }
    case tkAnd:
    case tkOr:
    case tkXor:
        if (KsIsIntegerKind(lk) && KsIsIntegerKind(rk)) {
            const int64_t a = l->V.Int, b = r->V.Int;
            l->V.Int = KsTruncInt(lk, op == tkAnd ? (a & b) : op == tkOr ? (a | b) : (a ^ b));
            return 0;
        }
        if (lk == tyBoolean && rk == tyBoolean) {
            const bool a = l->V.Bool, b = r->V.Bool;
            l->V.Bool = op == tkAnd ? (a && b) : op == tkOr ? (a || b) : (a != b);
            return 0;
        }
        return kErrTypeMismatch;
    case tkShl:
    case tkShr: {
        if (!KsIsIntegerKind(lk) || !KsIsIntegerKind(rk))
            return kErrTypeMismatch;
        // Only the low five bits of the count are used, which keeps the 32-bit shift below
        // defined: a count of 33 shifts by 1.
        const unsigned s = static_cast<unsigned>(r->V.Int) & 31u;
        if (op == tkShl) {
            l->V.Int = KsTruncInt(lk, static_cast<int64_t>(static_cast<uint64_t>(l->V.Int) << s));
        } else {
            // SHR fills with zeros from a 32-bit view of the value, so a tyLongInt -8 SHR 1 gives
            // 2147483644, not -4.
            const uint32_t a = static_cast<uint32_t>(static_cast<int32_t>(l->V.Int));
            l->V.Int = KsTruncInt(lk, static_cast<int64_t>(a >> s));
        }
        return 0;
    }
    default:
        return kErrTypeMismatch;
    }
}
