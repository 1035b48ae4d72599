// Script engine: translating expressions into their compiled form and evaluating it.
#include "script/engine/KsCompile.h"

#include "script/engine/KsEngine.h"

namespace {

constexpr int kMaxNesting = 32;
constexpr size_t kMaxNodes = 512; // in one expression
constexpr size_t kMaxTotalNodes = size_t(1) << 20; // for the whole script

class Translator {
public:
    Translator(const TKsParser& p, TKsCodeCache& c)
        : m_p(p)
        , m_c(c)
    {
    }

    // Reads an expression from token i up to stop or a terminator; answers its root node and
    // sets `end` to the ending token, or -1.
    int32_t expression(int32_t i, TKsTokenKind stop, int32_t& end, int depth)
    {
        if (depth > kMaxNesting)
            return -1;
        std::vector<int32_t> operands;
        std::vector<uint8_t> ops;
        const int32_t count = m_p.Count();
        for (;;) {
            if (i >= count)
                return -1;
            // An operand, with its unary operators applied in the order written.
            uint8_t unary[8];
            int nUnary = 0;
            for (TKsTokenKind u = m_p.TokenAt(i).Kind; u == tkMinus || u == tkNot || u == tkPlus;
                 u = m_p.TokenAt(i).Kind) {
                if (nUnary == 8 || ++i >= count)
                    return -1;
                unary[nUnary++] = static_cast<uint8_t>(u);
            }
            const TKsToken& t = m_p.TokenAt(i);
            int32_t node;
            if ((t.Kind == tkInteger || t.Kind == tkHexInt) && !t.Wide) {
                node = add({ TKsCodeNode::Literal, 0, i, -1, -1, t.IntValue });
                ++i;
            } else if (t.Kind == tkIdentifier) {
                // A name with an index, a field, a dereference or arguments is a designator.
                const TKsTokenKind next = i + 1 < count ? m_p.TokenAt(i + 1).Kind : tkEndOfText;
                if (next == tkOpenRound || next == tkPeriod || next == tkDereference)
                    return -1;
                if (next == tkOpenBlock) {
                    // An element by one index, with no suffix after it.
                    int32_t close = -1;
                    const int32_t index = expression(i + 2, tkCloseBlock, close, depth + 1);
                    if (index < 0 || m_p.TokenAt(close).Kind != tkCloseBlock || close + 1 >= count)
                        return -1;
                    const TKsTokenKind after = m_p.TokenAt(close + 1).Kind;
                    if (after == tkOpenBlock || after == tkPeriod || after == tkDereference || after == tkOpenRound)
                        return -1;
                    node = add({ TKsCodeNode::Element, 0, i, index, -1, 0, t.Hash });
                    i = close + 1;
                } else {
                    node = add({ TKsCodeNode::Variable, 0, i, -1, -1, 0, t.Hash });
                    ++i;
                }
            } else if (t.Kind == tkOpenRound) {
                int32_t close = -1;
                const int32_t inner = expression(i + 1, tkCloseRound, close, depth + 1);
                if (inner < 0 || m_p.TokenAt(close).Kind != tkCloseRound)
                    return -1;
                node = add({ TKsCodeNode::Group, 0, i, inner, -1, 0 });
                i = close + 1;
            } else {
                return -1;
            }
            for (int u = 0; u < nUnary && node >= 0; ++u)
                if (unary[u] != tkPlus)
                    node = add({ unary[u] == tkMinus ? TKsCodeNode::Negate : TKsCodeNode::Not, 0, i, node, -1, 0 });
            if (node < 0)
                return -1;
            operands.push_back(node);
            if (i >= count)
                return -1;
            const TKsTokenKind k = m_p.TokenAt(i).Kind;
            if (k == stop || KsCodeEndsExpression(k)) {
                end = i;
                break;
            }
            if (!KsCodeLevel(k))
                return -1;
            ops.push_back(static_cast<uint8_t>(k));
            ++i;
        }
        // The operators by level, left to right within a level, as the token reader reduces.
        for (int level = 1; level <= 3; ++level) {
            std::vector<int32_t> heads { operands[0] };
            std::vector<uint8_t> kept;
            for (size_t r = 0; r < ops.size(); ++r) {
                if (KsCodeLevel(static_cast<TKsTokenKind>(ops[r])) == level) {
                    const int32_t n = add({ TKsCodeNode::Binary, ops[r], 0, heads.back(), operands[r + 1], 0 });
                    if (n < 0)
                        return -1;
                    heads.back() = n;
                } else {
                    kept.push_back(ops[r]);
                    heads.push_back(operands[r + 1]);
                }
            }
            operands.swap(heads);
            ops.swap(kept);
        }
        return operands[0];
    }

private:
    int32_t add(const TKsCodeNode& n)
    {
        if (m_c.nodes.size() >= kMaxTotalNodes)
            return -1;
        m_c.nodes.push_back(n);
        return static_cast<int32_t>(m_c.nodes.size() - 1);
    }

    const TKsParser& m_p;
    TKsCodeCache& m_c;
};

} // namespace

bool KsCompileExpression(const TKsParser& parser, int32_t start, TKsTokenKind stop, TKsCodeCache& cache)
{
    const size_t mark = cache.nodes.size();
    Translator t(parser, cache);
    int32_t end = -1;
    const int32_t root = t.expression(start, stop, end, 0);
    // A lone literal or variable is left to the reader's own shortcut for it.
    const bool lone = root >= 0
        && (cache.nodes[static_cast<size_t>(root)].kind == TKsCodeNode::Literal
            || cache.nodes[static_cast<size_t>(root)].kind == TKsCodeNode::Variable);
    if (root < 0 || lone || cache.nodes.size() - mark > kMaxNodes) {
        cache.nodes.resize(mark);
        return false;
    }
    cache.exprs.push_back({ root, end, stop });
    return true;
}

// ---- Evaluation ---------------------------------------------------------------------------------

inline TKsVariant* TKsEngine::codeVariable(TKsCodeNode& b, TKsVarList* locals)
{
    const uint64_t localGen = locals ? locals->Generation() : 0;
    if (b.bound != locals || b.boundLocalGen != localGen || b.boundGlobalGen != m_globals.Generation())
        [[unlikely]] {
        // Locals first, then globals, as a name is looked up. An entry that carries the name
        // in a list without two equal hashes is the one a search would find.
        const TKsToken& t = m_parser.TokenAt(b.token);
        b.slot = -1;
        b.inLocals = false;
        if (locals && !locals->SurelyLacks(t.Hash)) {
            if (b.localSlot < 0 || !locals->IsFirstAt(b.localSlot, t.Text, t.Hash))
                b.localSlot = locals->Find(t.Text, t.Hash);
            if (b.localSlot >= 0) {
                b.slot = b.localSlot;
                b.inLocals = true;
            }
        }
        if (!b.inLocals) {
            if (b.globalSlot < 0 || !m_globals.IsFirstAt(b.globalSlot, t.Text, t.Hash))
                b.globalSlot = m_globals.Find(t.Text, t.Hash);
            b.slot = b.globalSlot;
        }
        b.bound = locals;
        b.boundLocalGen = localGen;
        b.boundGlobalGen = m_globals.Generation();
    }
    if (b.slot < 0)
        return nullptr;
    // A name that is a type is read by the token reader (a cast or a class reference). Types
    // are only ever added, so the answer holds while the lists keep their sizes.
    if (m_types->MaybeHas(b.hash)) [[unlikely]] {
        if (b.typesBound != m_types.get() || b.typesCount != m_types->Count() || b.routineGen != m_routineGen) {
            const TKsToken& t = m_parser.TokenAt(b.token);
            const TTypeRec* type = ResolveType(m_types->Find(t.Text, t.Hash));
            b.typeName = type && !findRoutineHashed(t.Text, t.Hash);
            b.typesBound = m_types.get();
            b.typesCount = m_types->Count();
            b.routineGen = m_routineGen;
        }
        if (b.typeName)
            return nullptr;
    }
    return Deref(b.inLocals ? locals->Get(b.slot) : m_globals.Get(b.slot));
}

inline bool TKsEngine::evalOperand(int32_t node, TKsVarList* locals, TTypeRec* litType, CodeValue& out)
{
    // Literals and plain variables here, without a call; anything else through evalCode.
    TKsCodeNode& n = m_code->nodes[static_cast<size_t>(node)];
    if (n.kind == TKsCodeNode::Literal) {
        out.v = KsTruncInt(litType->Kind, n.value);
        out.type = litType;
        return true;
    }
    if (n.kind != TKsCodeNode::Variable)
        return evalCode(node, locals, litType, out);
    const TKsVariant* v = codeVariable(n, locals);
    if (!v || !KsReadIntOrBool(v, out.v))
        return false;
    out.type = v->TypeRec;
    return true;
}

bool TKsEngine::evalCode(int32_t node, TKsVarList* locals, TTypeRec* litType, CodeValue& out)
{
    TKsCodeNode& n = m_code->nodes[static_cast<size_t>(node)];
    switch (n.kind) {
    case TKsCodeNode::Literal:
    case TKsCodeNode::Variable:
        return evalOperand(node, locals, litType, out);
    case TKsCodeNode::Element: {
        const TKsVariant* v = codeVariable(n, locals);
        // The index is read into a LONGINT, then checked against the array's length.
        if (!v || v->Kind() != tyArray)
            return false;
        CodeValue at;
        if (!evalOperand(n.a, locals, m_tyLongInt, at) || !KsIsIntegerKind(at.type->Kind))
            return false;
        const int64_t i = KsTruncInt(tyLongInt, at.v);
        if (i < 0 || i >= static_cast<int64_t>(v->V.List->size()))
            return false;
        v = Deref((*v->V.List)[static_cast<size_t>(i)]);
        if (!KsReadIntOrBool(v, out.v))
            return false;
        out.type = v->TypeRec;
        return true;
    }
    case TKsCodeNode::Group:
        // A parenthesised group is evaluated into an untyped value: its literals are LONGINT.
        return evalCode(n.a, locals, m_tyLongInt, out);
    case TKsCodeNode::Negate:
        if (!evalCode(n.a, locals, litType, out) || !KsIsIntegerKind(out.type->Kind))
            return false;
        out.v = KsTruncInt(out.type->Kind, static_cast<int64_t>(0ull - static_cast<uint64_t>(out.v)));
        return true;
    case TKsCodeNode::Not:
        if (!evalCode(n.a, locals, litType, out))
            return false;
        if (KsIsIntegerKind(out.type->Kind))
            out.v = KsTruncInt(out.type->Kind, ~out.v);
        else if (out.type->Kind == tyBoolean)
            out.v = !out.v;
        else
            return false;
        return true;
    case TKsCodeNode::Binary:
        break;
    }
    CodeValue r;
    if (!evalOperand(n.a, locals, litType, out) || !evalOperand(n.b, locals, litType, r))
        return false;
    return KsCodeBinary(n.op, out.v, out.type, r.v, r.type, m_tyBoolean);
}

int TKsEngine::evaluateCompiled(TKsVarList* locals, TKsTokenKind stop, TKsVariant* dest)
{
    const int32_t start = m_p->Index();
    if (!m_code || m_code->at.size() != static_cast<size_t>(m_parser.Count())) {
        m_code = std::make_shared<TKsCodeCache>(); // the first, or the tokens changed
        m_code->at.assign(static_cast<size_t>(m_parser.Count()), 0);
    }
    int32_t& slot = m_code->at[static_cast<size_t>(start)];
    if (slot < 0)
        return 0;
    if (slot == 0) {
        if (!KsCompileExpression(m_parser, start, stop, *m_code)) {
            slot = -1;
            return 0;
        }
        slot = static_cast<int32_t>(m_code->exprs.size());
    }
    const TKsCodeExpr& x = m_code->exprs[static_cast<size_t>(slot - 1)];
    if (x.stop != stop)
        return 0; // the same tokens read to another stop: left to the token reader
    const uint16_t dk = dest->Kind();
    TTypeRec* litType = (dk >= tyShortInt && dk <= tyLongInt) ? dest->TypeRec : m_tyLongInt;
    CodeValue r;
    if (!evalCode(x.root, locals, litType, r))
        return 0; // the token reader computes or reports it (nothing was changed)
    m_p->SeekIndex(x.end);
    decltype(dest->V) rv {};
    if (r.type->Kind == tyBoolean)
        rv.Bool = r.v != 0;
    else
        rv.Int = r.v;
    if (dk == tyVarRef && !dest->V.Ref) {
        // An untyped destination takes the result as it is.
        KsFreeOwned(dest);
        dest->TypeRec = r.type;
        dest->V = rv;
        dest->Str.clear();
        return 1;
    }
    if (r.type == dest->TypeRec) {
        dest->V = rv;
        return 1;
    }
    TKsVariant* t = acquireTemp(r.type);
    t->V = rv;
    const bool ok = assignCore(dest, t);
    releaseTemp(t);
    return ok ? 1 : -1;
}
