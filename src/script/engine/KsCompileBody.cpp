// Script engine: compiled BEGIN blocks.
//
// The first time the walker runs a BEGIN block of the loaded script (the main block, a routine's
// body, any block nested in them), the block is translated into statement and expression nodes
// with every name resolved once: locals and parameters to their index in the frame's list,
// globals to theirs, routines to their record. From then on the block runs from that form.
//
// The form does exactly what the walker does, step by step: the line check at the same
// statements with the same positions, the block depth counted and limited at the same places,
// the same skipping of branches not taken (a skip that would pass a nested block is left to the
// walker, since that one runs line checks), the same order of evaluation and calls, cursor
// positions where errors or host routines can see them. The native stack guard stands where a
// compiled block is entered and where a call begins; what is nested inside one compiled block is
// bounded by the translation.
//
// What it does not cover it hands to the walker a whole statement at a time, with the cursor on
// the statement and the same frame, so the walker runs it as it would have. Expressions are
// evaluated without side effects up to their first call; anything unusual before that point (a
// zero divisor, an index out of range, a value of an unexpected type, a read-only target) hands
// the statement over before anything changed, and the walker computes or reports it. After a
// call only operations that cannot fail are compiled, so no statement is ever run twice.
//
// Once translated, each node, statement and block is linked to the ones it runs, and each gets
// the function that runs its kind (an operator also by how it reads each operand). A node that
// cannot fail and whose value has its static integer or boolean type (a literal, a variable held
// in place, a fixed operator on such nodes) also has a function that returns the value itself,
// which conditions, assignments of the same type, arguments and other operators use.
//
// A host routine with a direct form (TProcedure::Direct) is called by it where its arguments call
// nothing else: nothing can then change what they read before the call, so they are handed over
// as they are (a text in place), and there is no argument list, call record or result value.
#include "script/engine/KsCompile.h"

#include "script/engine/KsEngineParts.h"

#include <algorithm>
#include <array>
#include <utility>
#include <climits>
#include <new>
#include <stdexcept>

namespace {

inline bool opensLevel(TKsTokenKind k)
{
    return k == tkBegin || k == tkCase || k == tkRepeat || k == tkTry;
}

// Where a single statement ends as the walker sees it.
inline bool endsStatement(TKsTokenKind k)
{
    return k == tkSemicolon || k == tkElse || k == tkEnd || k == tkUntil || k == tkExcept || k == tkFinally;
}

// The literal type of an expression evaluated into a value of type t.
inline TTypeRec* literalTypeFor(TTypeRec* t, TTypeRec* longInt)
{
    const uint16_t k = t ? t->Kind : uint16_t(tyNone);
    return k >= tyShortInt && k <= tyLongInt ? t : longInt;
}

inline bool isStrType(const TTypeRec* t)
{
    return t && (t->Kind == tyString || t->Kind == tyChar);
}

inline bool isRealType(const TTypeRec* t)
{
    return t && KsIsRealKind(t->Kind);
}

// Binary operators by level as the reader has them; '/' beside those the integer form covers.
inline int opLevel(TKsTokenKind k)
{
    return k == tkDivide ? 1 : KsCodeLevel(k);
}

// A real value as a variable of type t holds it (SetReal's rounding, GetReal's reading).
inline long double roundReal(TTypeRec* t, long double x)
{
    switch (t->Kind) {
    case tyExtended:
        return x;
    case tyDouble:
        return static_cast<double>(x);
    case tySingle:
        return static_cast<float>(x);
    default: {
        TKsVariant v;
        v.TypeRec = t;
        SetReal(&v, x);
        return GetReal(&v);
    }
    }
}

constexpr int kMaxNesting = 32;
constexpr int32_t kMaxStrOperands = 32; // operands of one string expression (not nested ones)
constexpr size_t kMaxBlockNodes = 65536;
constexpr int kMaxRecompiles = 4;

} // namespace

// ---- The compiled form --------------------------------------------------------------------------

struct TKsBodyRunner;
struct TKsXNode;
struct TKsXValue {
    // A string's: 0 when s is a view (a literal, a variable), 1 a buffer of the string stack, 2 a
    // host routine's result kept at its call site; 1 and 2 are the value's own.
    int64_t v = 0;
    TTypeRec* type = nullptr;
    union {
        std::string* s; // a string's text (a Char has its code in v); set only for a string
        long double x; // a real's value, as its type holds it
    };
};
// Evaluates one node: 1 settled, 0 handed back (nothing changed), -1 failed (error set).
using TKsXEval = int (*)(TKsBodyRunner& run, const TKsXNode& n, TKsXValue& out);
// The value of a node that cannot fail and whose value has its static integer or boolean type.
using TKsXInt = int64_t (*)(TKsBodyRunner& run, const TKsXNode& n);

struct TKsXNode {
    TKsXEval fn = nullptr; // chosen by kind, type and operator once the block is translated
    uint8_t leaf = 0; // read in place by its parent: 1 a literal, 2 a local integer, 3 a global one
    bool direct = false; // Fixed: the entry is the variable itself, no reference to one
    enum Kind : uint8_t {
        Literal,
        Variable,
        Element,
        Group,
        Negate,
        Not,
        Binary,
        Call,
        Fixed,
        FixedBinary,
        StrLiteral, // slot: index into strLits
        StrVar, // a variable of a static string or Char type
        StrList, // operands a.. (b of them) in strOperands, steps from slot in strSteps
        RealLiteral, // slot: index into realLits
        RealVar, // a variable of a static real type
        RealBinary, // + - * / or a comparison with a real operand, or '/' of integers
        RealCast // a, as an Extended (a group whose '/' made its value one)
    };
    Kind kind = Literal;
    uint8_t op = 0;
    bool global = false;
    bool self = false; // Variable, Element: a field of SELF (slot is its index among the fields)
    // Fixed: a Variable of a static integer or boolean type, read without looking at its kind.
    // FixedBinary: a Binary of two static integer operands whose operator cannot fail.
    int32_t a = -1, b = -1; // operands; Element: a is the index
    int32_t slot = -1; // Variable, Element: entry index; Call: index into calls
    int32_t end = -1; // StrList: the token where its expression ends (its errors' position)
    int64_t value = 0; // Literal: typed by its destination already
    TTypeRec* type = nullptr; // the static type; null when only the run knows it
    // The operand nodes a and b themselves, for the kinds whose a and b are nodes (set once the
    // block is translated).
    const TKsXNode* pa = nullptr;
    const TKsXNode* pb = nullptr;
    // Set for a literal, an integer or boolean variable held in place and a fixed operator on
    // such nodes: the value, returned at once (fn gives the same as a settled value).
    TKsXInt ival = nullptr;
};

struct TKsXArg {
    int32_t expr = -1; // a value parameter's expression
    bool global = false; // VAR and CONST parameters: the variable
    int32_t slot = -1;
    int32_t tok = -1; // where the argument starts
};

struct TKsXCall {
    TProcedure* routine = nullptr;
    int32_t firstArg = 0;
    int32_t after = -1; // the token after the call
    // A script routine whose frame can be kept between calls (see TKsCodeBlock::Frames): the
    // index of this call's frames, or -1.
    int32_t frames = -1;
    // The callee's compiled body as last found (checked before each use).
    mutable TKsCodeBlock* body = nullptr;
    // A method called on the object a variable holds ("v.M(...)"): the variable and its class.
    bool method = false;
    bool objGlobal = false;
    int32_t objSlot = -1;
    TTypeRec* objClass = nullptr;
    // A host routine whose argument list and result are kept between calls (see
    // TKsCodeBlock::HostArgs): their index, or -1.
    int32_t kept = -1;
    // A host routine called by its direct form (see TKsCodeBlock::Direct): its index, or -1.
    int32_t direct = -1;
};

struct TKsXExpr {
    int32_t root = -1;
    int32_t start = -1, end = -1; // first token, the token that ends it
    const TKsXNode* node = nullptr; // the root node itself (set once the block is translated)
};

struct TKsXBlock;

struct TKsXStmt;
// Runs one statement: a TKsBodyRunner::Status.
using TKsXRun = int (*)(TKsBodyRunner& run, const TKsXStmt& s);

struct TKsXStmt {
    enum Kind : uint8_t {
        Walker,
        Assign,
        ElementAssign,
        Call,
        If,
        While,
        For,
        Case,
        Repeat,
        Try,
        Block,
        Break,
        Continue,
        Exit,
        StrAssign,
        RealAssign
    };
    Kind kind = Walker;
    bool global = false; // Assign, For: the target
    bool self = false; // Assign, ElementAssign: the target is a field of SELF
    bool down = false; // For
    int32_t tok = -1; // the first token
    int32_t slot = -1; // Assign, For: the target's entry; Call: the call
    TTypeRec* type = nullptr; // Assign, For: the target's type; ElementAssign: the element's
    // Expressions: Assign value, If/While condition, For start and end, Case selector;
    // ElementAssign: x the index, y the value.
    int32_t x = -1, y = -1;
    int32_t body = -1; // If then-branch, While/For body (blocks); Case: first branch
    int32_t alt = -1; // If else-branch (block); Case: number of branches
    int32_t altTok = -1; // If: the ELSE; While: the condition's first token; Repeat: the UNTIL;
                         // Try: the EXCEPT or FINALLY
    int32_t other = -1; // Case: else-branch (block) or -1
    bool simple = false; // Case: every skip is only the depth check, and a table is there
    bool append = false; // StrAssign: "s := s + ..." without calls but direct ones, which may append in place
    // Set once the block is translated: x's root node, and the blocks body and alt of the kinds
    // whose body and alt are blocks.
    const TKsXNode* xNode = nullptr;
    const TKsXBlock* bodyBlock = nullptr;
    const TKsXBlock* altBlock = nullptr;
    // x's value comes from its ival: as a BOOLEAN (If, While, Repeat), or as a value of the
    // target's type (Assign).
    bool xInt = false;
    TKsXRun run = nullptr; // chosen by kind once the block is translated
};

struct TKsXBlock {
    int32_t tok = -1; // where the walker's runBlock would stand: the BEGIN or the statement
    int32_t first = 0, count = 0; // statements in stmtList
    int32_t endTok = -1; // a BEGIN block's END
    bool simpleSkip = true; // skipping it passes no nested block (only the depth check)
    const TKsXStmt* one = nullptr; // the statement of a block of one (set once translated)
};

struct TKsXBranch {
    int32_t labelTok = -1;
    int32_t firstLabel = 0, labelCount = 0;
    int32_t block = -1;
};

struct TKsCodeBlock {
    std::vector<TKsXNode> nodes;
    std::vector<TKsXExpr> exprs;
    std::vector<TKsXCall> calls;
    std::vector<TKsXArg> args;
    std::vector<TKsXStmt> stmts;
    std::vector<int32_t> stmtList;
    std::vector<TKsXBlock> blocks;
    std::vector<TKsXBranch> branches;
    std::vector<int64_t> labels;
    // CASE dispatch: per CASE statement (by its stmt index) a table from label to branch.
    struct Table {
        int64_t low = 0;
        std::vector<int32_t> branch; // -1 no branch
    };
    std::vector<Table> tables;
    std::vector<int32_t> tableOf; // by stmt index; -1 none
    // String expressions: literal texts, and per StrList node its operands in the order they
    // are read and the steps that reduce them (operators by level, left to right; a step's
    // result takes its left operand's place).
    std::vector<std::string> strLits;
    std::vector<long double> realLits; // real literals, rounded to the type they are read as
    struct StrOperand {
        int32_t node;
        // A variable, or a routine's result kept at its call site, read before a call that
        // could change it: copied when read.
        bool snap;
    };
    std::vector<StrOperand> strOperands;
    struct StrStep {
        uint8_t l, r, op;
    };
    std::vector<StrStep> strSteps;
    // Frames kept for calls of script routines whose parameters are integers, booleans or
    // references and whose result (if any) is an integer or a boolean: the list holds the
    // parameters and RESULT itself with their names, so a call only sets values. One list per
    // call in progress; a list comes back when its call ends.
    struct Frame {
        TKsVarList list;
        std::vector<TKsVariant*> self; // a method's SELF list, for its body
        std::vector<TKsVariant*> params; // the parameters' entries in the list, in order
        TKsVariant* result = nullptr; // RESULT in the list, or null
        TTypeRec* intResult = nullptr; // RESULT's type when it is an integer type
        Frame* next = nullptr; // the next free one
    };
    struct Frames {
        Frame* free = nullptr; // the lists not in use, most recently returned first
        // Each argument as every call here passes it, found with the first frame: a value
        // parameter's expression, or a VAR/CONST parameter's variable.
        struct Arg {
            const TKsXNode* root = nullptr; // a value parameter's expression
            int32_t end = -1; // the token that ends it
            const TKsXArg* ref = nullptr; // a VAR or CONST parameter's variable
            const TKsParam* prm = nullptr;
            TKsXInt ival = nullptr; // root's ival when its value has the parameter's type
        };
        std::vector<Arg> args;
    };
    std::vector<Frames> frames;
    // For calls of host routines whose values are integers, booleans, texts or Chars: the
    // argument list (named, typed) and the result value, made at the first call and filled anew
    // at each. A call takes them out while it runs; a call of the same place meanwhile (from
    // inside the routine) finds them taken and makes a list of its own as any call does.
    struct HostArgs {
        TKsVarList* list = nullptr;
        TKsVariant* result = nullptr;
        bool made = false;
        bool texts = false; // a value parameter is a text or a Char
        // Each parameter as this call passes it, found with the first list: its type resolved
        // (a value parameter's), the argument, and a value argument's expression.
        struct Param {
            const TKsParam* prm = nullptr;
            const TKsXArg* arg = nullptr;
            TTypeRec* type = nullptr;
            const TKsXNode* root = nullptr;
            int32_t end = -1;
            bool value = false; // a value parameter
        };
        std::vector<Param> params;
        TTypeRec* resultType = nullptr; // resolved
    };
    std::vector<HostArgs> hostArgs;
    // For calls of host routines by their direct form (TProcedure::Direct) whose arguments call
    // nothing else: how each argument is read, and the text result kept at the call site (the
    // expression's own until this place is called again; nothing but script code, which the
    // arguments do not run, could call it meanwhile).
    struct Direct {
        enum Read : uint8_t { Text, Value, Real };
        struct Param {
            const TKsXNode* root = nullptr;
            int32_t end = -1; // the token that ends the argument
            TTypeRec* type = nullptr; // resolved
            TKsXInt ival = nullptr; // root's, when its value has the parameter's integer type
            Read read = Value;
            // The argument as a value parameter takes it, for a value of another type than the
            // parameter's (made at the first such call).
            TKsVariant* value = nullptr;
            std::string made; // its text, when it does not hold one (see KsReadDirectArg)
        };
        enum Result : uint8_t { None, TextResult, IntResult, RealResult, CharResult, BoolResult };
        TKsDirectFunction fn = nullptr;
        std::array<Param, kKsDirectParams> params {};
        uint8_t count = 0;
        Result result = None;
        TTypeRec* resultType = nullptr; // resolved; null for a procedure
        std::string text;
    };
    std::vector<Direct> directs;
    ~TKsCodeBlock()
    {
        for (Direct& d : directs)
            for (Direct::Param& prm : d.params)
                delete prm.value;
        for (Frames& f : frames)
            while (Frame* l = f.free) {
                f.free = l->next;
                delete l;
            }
        for (HostArgs& h : hostArgs) {
            delete h.list;
            delete h.result;
        }
    }
    int32_t root = -1;
    // What the names were resolved against.
    int32_t localsCount = -1;
    uint64_t globalsGen = 0;
    const void* typeList = nullptr;
    size_t typesCount = 0;
    uint64_t routineGen = 0;
    int recompiles = 0;
    bool withSelf = false; // a method's body: SELF's members come first
    int32_t beginTok = -1;
};

TKsCodeCache::TKsCodeCache() = default;
TKsCodeCache::~TKsCodeCache() = default;

// ---- Translation and running --------------------------------------------------------------------

struct TKsBodyRunner {
    struct Compiler;
    enum Status { kFailed = 0, kDone = 1, kBreak = 2, kContinue = 3 };

    TKsEngine& e;
    TKsCodeBlock& b;
    TKsVarList* locals;
    const std::vector<TKsVariant*>* objs = nullptr; // a method's SELF list, for the walker
    int32_t stopTok = -1; // the BREAK or CONTINUE that ended a statement

    using Value = TKsXValue;

    void seek(int32_t tok) { e.m_p->SeekIndex(tok); }
    bool failAt(int32_t tok, uint16_t code)
    {
        seek(tok);
        return e.fail(code);
    }

    TKsVariant* entry(bool global, int32_t slot) const
    {
        return global ? e.m_globals.Get(slot) : locals->Get(slot);
    }
    // Field `slot` of SELF; null when the object was destroyed (the walker reports that).
    TKsVariant* selfField(int32_t slot) const
    {
        const TKsObject* o = Deref(locals->Get(0))->V.Obj;
        return o && !o->Destroyed ? o->Fields->Get(slot) : nullptr;
    }

    // What each line check counts down: the host's countdown, or the runner's own when the host
    // has none (set so that it runs out at every statement when the host has OnRunLine and
    // almost never when it has not). OnRunLine and LineCountdown are read as a run starts.
    int32_t own = INT32_MAX;
    int32_t* countdown = &own;
    TKsBodyRunner(TKsEngine& engine, TKsCodeBlock& block, TKsVarList* l, const std::vector<TKsVariant*>* o)
        : e(engine), b(block), locals(l), objs(o)
    {
        if (e.OnRunLine) {
            if (e.LineCountdown)
                countdown = e.LineCountdown;
            else
                own = 1;
        }
    }
    // A callee's block, counting down what its caller counts down.
    TKsBodyRunner(TKsEngine& engine, TKsCodeBlock& block, TKsVarList* l, const std::vector<TKsVariant*>* o,
        int32_t* callerCountdown)
        : e(engine), b(block), locals(l), objs(o), countdown(callerCountdown)
    {
    }

    // The line check before the statement at tok, as lineCheck with the cursor there.
    [[gnu::always_inline]] bool line(int32_t tok) { return --*countdown > 0 || lineCall(tok); }
    [[gnu::noinline]] bool lineCall(int32_t tok)
    {
        if (!e.OnRunLine) {
            *countdown = INT32_MAX;
            return true;
        }
        if (!e.LineCountdown)
            *countdown = 1; // asked at every statement
        seek(tok);
        const uint16_t code = e.RunLine(e.m_parser.TokenAt(tok).Pos); // the cursor's position
        if (code == 0) {
            if (e.m_error.Code != 0 || e.m_error.Pos != -1)
                e.RunError(0);
            return true;
        }
        seek(tok);
        e.RunError(code);
        return false;
    }

    // 1 settled, 0 handed back (nothing changed), -1 failed (error set).
    [[gnu::always_inline]] int eval(int32_t node, Value& out)
    {
        const TKsXNode& n = b.nodes[static_cast<size_t>(node)];
        return n.fn(*this, n, out);
    }
    [[gnu::always_inline]] int eval(const TKsXNode& n, Value& out) { return n.fn(*this, n, out); }
    // A loop's condition x, as eval gives it (an IF reads its value at once itself).
    [[gnu::always_inline]] int condition(const TKsXStmt& s, Value& c)
    {
        if (s.xInt) {
            c.v = s.xNode->ival(*this, *s.xNode);
            c.type = e.m_tyBoolean;
            return 1;
        }
        return eval(*s.xNode, c);
    }
    int evalNode(const TKsXNode& n, Value& out); // the kinds without a function of their own
    int64_t fixed(const TKsXNode& n) const;
    static void chooseFunctions(TKsCodeBlock& b, const TTypeRec* booleanType);
    // The native stack is guarded where it grows: at every block and every call (an
    // expression's own nesting is bounded by the translation).
    [[gnu::always_inline]] int evalExpr(int32_t x, Value& out)
    {
        return eval(b.exprs[static_cast<size_t>(x)].root, out);
    }
    int call(int32_t c, Value* out);
    // The variable a VAR or CONST argument names, as the reader checks it before the call; null
    // (nothing changed) where the reader is to report it.
    TKsVariant* refTarget(const TKsParam& prm, const TKsXArg& a) const
    {
        TKsVariant* ent = entry(a.global, a.slot);
        TKsVariant* target = Deref(ent);
        if (target->Kind() == tyProperty || (prm.Mode == pmVar && (ent->IsReadOnly() || target->IsReadOnly()))
            || (target->TypeRec != prm.Type && prm.Type != e.m_tyArray && prm.Type != e.m_tyVarRef))
            return nullptr;
        return target;
    }
    // A value argument evaluated into its new value v: 1, 0 handed back, -1 failed. The texts it
    // made are given back once it is stored.
    int valueArg(const TKsXArg& a, TKsVariant* v)
    {
        const TKsXExpr& x = b.exprs[static_cast<size_t>(a.expr)];
        return valueInto(*x.node, x.end, v);
    }
    // The same for the expression at root ending at the token end.
    int valueInto(const TKsXNode& root, int32_t end, TKsVariant* v)
    {
        if (root.ival && root.type == v->TypeRec && KsIsIntegerKind(v->TypeRec->Kind)) {
            v->V.Int = root.ival(*this, root);
            return 1;
        }
        StrMark mark(strs());
        Value r;
        const int k = eval(root, r);
        if (k <= 0)
            return k;
        if (r.type == v->TypeRec && KsIsIntegerKind(r.type->Kind)) {
            v->V.Int = r.v; // the value has the parameter's type
            return 1;
        }
        return storeAny(v, r, end) ? 1 : -1;
    }
    static constexpr int kHostListTaken = 2;
    [[gnu::noinline]] int hostCall(const TKsXCall& c, Value* out);
    [[gnu::noinline]] int directCall(const TKsXCall& c, Value* out);
    [[gnu::noinline]] bool directConvert(TKsCodeBlock::Direct::Param& prm, Value& r, TKsDirectArg& a);
    static void planDirect(TKsCodeBlock& b, const TKsXCall& c);
    [[gnu::noinline]] void makeHostList(const TKsXCall& c, TKsCodeBlock::HostArgs& h);
    int callInFrame(const TKsXCall& c, TKsObject* self, Value* out);
    template <bool Method> int callKept(const TKsXCall& c, TKsObject* self, Value* out);
    [[gnu::noinline]] TKsCodeBlock::Frame* newFrame(const TKsXCall& c);
    struct CallRecord;
    // Stores a settled integer or boolean result into dest as evaluate does; false with the
    // error set. (Texts: storeStr; reals: storeReal.)
    bool store(TKsVariant* dest, const Value& r, int32_t endTok);

    // Strings (see "Strings" below).
    TKsStrStack& strs() const { return e.m_code->strs; }
    // The string stack's top on entry, set again on every way out (an exception included).
    struct StrMark {
        TKsStrStack& st;
        size_t mark;
        explicit StrMark(TKsStrStack& s)
            : st(s)
            , mark(s.top)
        {
        }
        ~StrMark() { st.release(mark); }
    };
    int strList(const TKsXNode& n, Value& out);
    // A routine's text result kept at its call site, given to the expression as its own: in
    // place while it is small, else moved to a buffer of the string stack (the place keeps no
    // long text).
    void keptText(std::string& kept, Value& out)
    {
        if (kept.capacity() <= 1024) {
            out.s = &kept;
            out.v = 2; // the expression's own until this place is called again
            return;
        }
        out.s = strs().push();
        out.s->swap(kept);
        out.v = 1;
        if (kept.capacity() > 1024)
            std::string().swap(kept);
    }
    bool storeStr(TKsVariant* dest, Value& r, int32_t endTok, bool fresh);
    [[gnu::noinline]] bool storeStrRules(TKsVariant* dest, Value& r, int32_t endTok, bool fresh);
    [[gnu::noinline]] bool storeReal(TKsVariant* dest, const Value& r, int32_t endTok);
    // An argument's value of any kind into its new value.
    bool storeAny(TKsVariant* dest, Value& r, int32_t endTok)
    {
        const uint16_t k = r.type->Kind;
        return KsIsStringKind(k) ? storeStr(dest, r, endTok, true)
            : KsIsRealKind(k)    ? storeReal(dest, r, endTok)
                                 : store(dest, r, endTok);
    }
    [[gnu::noinline]] int runRealAssign(const TKsXStmt& s);
    int appendInPlace(const TKsXStmt& s, TKsVariant* dest, int32_t endTok);
    [[gnu::noinline]] int runStrAssign(const TKsXStmt& s);

    [[gnu::always_inline]] inline int runBlock(const TKsXBlock& bl);
    [[gnu::always_inline]] int runBlock(int32_t block) { return runBlock(b.blocks[static_cast<size_t>(block)]); }
    [[gnu::always_inline]] bool skip(const TKsXBlock& bl);
    [[gnu::always_inline]] bool skip(int32_t block) { return skip(b.blocks[static_cast<size_t>(block)]); }
    int runList(const TKsXBlock& bl);
    [[gnu::always_inline]] int runStmt(const TKsXStmt& s) { return s.run(*this, s); }
    int runStmt(int32_t s) { return runStmt(b.stmts[static_cast<size_t>(s)]); }
    int runKind(const TKsXStmt& s);
    [[gnu::always_inline]] inline int runAssign(const TKsXStmt& s);
    [[gnu::always_inline]] inline int runIf(const TKsXStmt& s);
    static int stmtAssign(TKsBodyRunner& run, const TKsXStmt& s);
    static int stmtIf(TKsBodyRunner& run, const TKsXStmt& s);
    static int stmtKind(TKsBodyRunner& run, const TKsXStmt& s);
    int walker(int32_t tok);
    [[gnu::noinline]] int runCase(const TKsXStmt& s, int32_t index);
    [[gnu::noinline]] int runElementAssign(const TKsXStmt& s);
    [[gnu::noinline]] int runWhile(const TKsXStmt& s);
    [[gnu::noinline]] int runFor(const TKsXStmt& s);
    [[gnu::noinline]] int runRepeat(const TKsXStmt& s);
    [[gnu::noinline]] int runTry(const TKsXStmt& s);
    int afterWalker(bool ok);
    static bool compile(TKsEngine& e, TKsCodeBlock& b, int32_t beginTok, TKsVarList* locals, bool withSelf);
};

// ---- Compiler -----------------------------------------------------------------------------------

struct TKsBodyRunner::Compiler {
    TKsEngine& e;
    const TKsParser& p;
    TKsCodeBlock& c;
    TKsVarList* locals;
    TProcedure* routine;
    int32_t count;
    TKsObject* selfObj = nullptr; // a method's SELF, whose members names find first
    TTypeRec* selfClass = nullptr;
    // The type real literals are read as: the destination's when it is a real, else Extended
    // (null), as the reader types them.
    TTypeRec* realLit = nullptr;
    struct RealLit { // realLit for one destination, put back afterwards
        Compiler& c;
        TTypeRec* saved;
        RealLit(Compiler& comp, TTypeRec* t)
            : c(comp)
            , saved(comp.realLit)
        {
            c.realLit = isRealType(t) ? t : nullptr;
        }
        ~RealLit() { c.realLit = saved; }
    };
    // Whether a '/' stands among the operators between from and to (not inside brackets).
    bool topDivide(int32_t from, int32_t to) const
    {
        int level = 0;
        for (int32_t j = from; j < to; ++j) {
            const TKsTokenKind k = kind(j);
            if (k == tkOpenRound || k == tkOpenBlock)
                ++level;
            else if (k == tkCloseRound || k == tkCloseBlock)
                --level;
            else if (k == tkDivide && level == 0)
                return true;
        }
        return false;
    }

    // What the name is among SELF's members: 1 a field (its index in slot), -1 none of them,
    // 0 one the compiled form leaves to the walker (a method, a property, a destroyed object).
    int selfMember(const TKsToken& t, int32_t& slot) const
    {
        if (!selfObj)
            return -1;
        const int32_t fi = e.findMember(selfObj, selfClass, t.Text, t.Hash, true);
        if (selfObj->Destroyed)
            return fi >= 0 || e.findMethod(selfClass, t.Text, t.Hash, false) ? 0 : -1;
        if (fi >= 0) {
            const TKsClassType* rt = KsClassOf(selfObj->Class);
            if (fi >= rt->InheritedFields + rt->FieldCount)
                return 0;
            slot = fi;
            return 1;
        }
        return e.findMethod(selfClass, t.Text, t.Hash, false) ? 0 : -1;
    }

    TKsTokenKind kind(int32_t i) const { return i >= 0 && i < count ? p.TokenAt(i).Kind : tkEndOfText; }

    bool tooBig() const { return c.nodes.size() + c.stmts.size() > kMaxBlockNodes; }

    // Where the walker's skip of the statement at i stops (the token it stands on after it);
    // -1 at the end of the text.
    int32_t skipEnd(int32_t i) const
    {
        const TKsTokenKind first = kind(i);
        if (opensLevel(first) || first == tkExcept || first == tkFinally) {
            int level = 0;
            for (;; ++i) {
                const TKsTokenKind k = kind(i);
                if (k == tkEndOfText)
                    return -1;
                if (level == 0 || opensLevel(k)) {
                    ++level;
                } else if ((k == tkEnd || k == tkUntil) && --level == 0) {
                    ++i;
                    break;
                }
            }
            return first == tkRepeat ? simpleEnd(i) : i;
        }
        return simpleEnd(i);
    }
    int32_t simpleEnd(int32_t i) const
    {
        int ifLevel = 0;
        for (;;) {
            const TKsTokenKind k = kind(i);
            switch (k) {
            case tkEndOfText:
                return -1;
            case tkSemicolon:
            case tkEnd:
            case tkUntil:
            case tkExcept:
            case tkFinally:
                return i;
            case tkElse:
                if (ifLevel == 0)
                    return i;
                --ifLevel;
                ++i;
                break;
            case tkIf:
                ++ifLevel;
                ++i;
                break;
            case tkBegin:
            case tkCase:
            case tkRepeat:
            case tkTry:
                i = skipEnd(i);
                if (i < 0)
                    return -1;
                break;
            default:
                ++i;
                break;
            }
        }
    }

    // ---- Names ----

    bool isTypeName(const TKsToken& t) const
    {
        if (!e.m_types->MaybeHas(t.Hash))
            return false;
        const TTypeRec* type = ResolveType(e.m_types->Find(t.Text, t.Hash));
        return type && !e.findRoutineHashed(t.Text, t.Hash);
    }

    // A variable as a designator finds it (locals, then globals); false when none has it.
    bool variable(const TKsToken& t, bool& global, int32_t& slot) const
    {
        if (locals) {
            const int32_t i = locals->Find(t.Text, t.Hash);
            if (i >= 0) {
                global = false;
                slot = i;
                return true;
            }
        }
        const int32_t i = e.m_globals.Find(t.Text, t.Hash);
        if (i < 0)
            return false;
        global = true;
        slot = i;
        return true;
    }

    // The variable's type when no run can change it; null otherwise.
    TTypeRec* staticType(bool global, int32_t slot) const
    {
        TKsVariant* ent = global ? e.m_globals.Get(slot) : locals->Get(slot);
        TKsVariant* v = Deref(ent);
        if (!v || !v->TypeRec)
            return nullptr;
        const uint16_t k = v->Kind();
        if (k == tyVarRef || k == tyVariant || k == tyProperty || k == tyNone)
            return nullptr;
        if (ent->Kind() != tyVarRef)
            return v->TypeRec; // a declared variable or a value parameter
        if (global || !routine)
            return nullptr;
        // A reference: the function's result or a VAR or CONST parameter of a fixed type.
        const std::string& name = locals->GetName(slot);
        if (name == "RESULT")
            return routine->ResultType && ResolveType(routine->ResultType) == v->TypeRec ? v->TypeRec
                                                                                         : nullptr;
        const int32_t i = slot - (routine->ClassType ? 1 : 0);
        if (i < 0 || i >= static_cast<int32_t>(routine->ParamList.size()))
            return nullptr;
        const TKsParam& prm = routine->ParamList[static_cast<size_t>(i)];
        if (prm.Name != name || prm.Mode == pmValue || prm.Type != v->TypeRec || prm.Type == e.m_tyArray
            || prm.Type == e.m_tyVarRef)
            return nullptr;
        return v->TypeRec;
    }

    static bool isIntOrBool(const TTypeRec* t)
    {
        return t && (KsIsIntegerKind(t->Kind) || t->Kind == tyBoolean);
    }

    int32_t add(const TKsXNode& n)
    {
        c.nodes.push_back(n);
        return static_cast<int32_t>(c.nodes.size() - 1);
    }

    // ---- Expressions ----

    // The expression at i ending at stop (or a terminator), its literals typed litType; the
    // index into exprs or -1 when it holds anything not covered.
    int32_t expression(int32_t i, TKsTokenKind stop, TTypeRec* litType)
    {
        int32_t end = -1;
        const int32_t root = expr(i, stop, litType, end, 0);
        if (root < 0 || tooBig())
            return -1;
        c.exprs.push_back({ root, i, end });
        return static_cast<int32_t>(c.exprs.size() - 1);
    }

    int32_t expr(int32_t i, TKsTokenKind stop, TTypeRec* litType, int32_t& end, int depth)
    {
        if (depth > kMaxNesting)
            return -1;
        std::vector<int32_t> operands;
        std::vector<uint8_t> ops;
        for (;;) {
            uint8_t unary[8];
            int nUnary = 0;
            for (TKsTokenKind u = kind(i); u == tkMinus || u == tkNot || u == tkPlus; u = kind(i)) {
                if (nUnary == 8)
                    return -1;
                unary[nUnary++] = static_cast<uint8_t>(u);
                ++i;
            }
            int32_t node = operand(i, litType, depth);
            if (node < 0)
                return -1;
            // Unary operators apply in the order written, as the walker applies them.
            for (int u = 0; u < nUnary; ++u) {
                if (unary[u] == tkPlus)
                    continue;
                const TTypeRec* t = c.nodes[static_cast<size_t>(node)].type;
                TKsXNode n;
                n.kind = unary[u] == tkMinus ? TKsXNode::Negate : TKsXNode::Not;
                n.a = node;
                if (t) {
                    if (unary[u] == tkMinus ? !(KsIsIntegerKind(t->Kind) || isRealType(t)) : !isIntOrBool(t))
                        return -1;
                    n.type = c.nodes[static_cast<size_t>(node)].type;
                }
                node = add(n);
            }
            operands.push_back(node);
            const TKsTokenKind k = kind(i);
            if (k == stop || KsCodeEndsExpression(k)) {
                end = i;
                break;
            }
            if (!opLevel(k))
                return -1;
            ops.push_back(static_cast<uint8_t>(k));
            ++i;
        }
        for (const int32_t o : operands)
            if (isStrType(c.nodes[static_cast<size_t>(o)].type))
                return strList(operands, ops, end);
        for (int level = 1; level <= 3; ++level) {
            std::vector<int32_t> heads { operands[0] };
            std::vector<uint8_t> kept;
            for (size_t r = 0; r < ops.size(); ++r) {
                if (opLevel(static_cast<TKsTokenKind>(ops[r])) == level) {
                    TKsXNode n;
                    n.kind = TKsXNode::Binary;
                    n.op = ops[r];
                    n.a = heads.back();
                    n.b = operands[r + 1];
                    const TTypeRec* lt = c.nodes[static_cast<size_t>(n.a)].type;
                    const TTypeRec* rt = c.nodes[static_cast<size_t>(n.b)].type;
                    if ((!lt || !rt) && n.op == tkDivide)
                        return -1;
                    if (lt && rt) {
                        if (n.op == tkDivide || isRealType(lt) || isRealType(rt)) {
                            // Reals, mixed with integers as the reader mixes them.
                            if (!KsIsNumberKind(lt->Kind) || !KsIsNumberKind(rt->Kind)
                                || !(n.op == tkPlus || n.op == tkMinus || n.op == tkMultiply
                                    || n.op == tkDivide || KsIsComparisonOp(n.op)))
                                return -1;
                            n.kind = TKsXNode::RealBinary;
                            n.type = KsIsComparisonOp(n.op) ? e.m_tyBoolean
                                : isRealType(lt)            ? c.nodes[static_cast<size_t>(n.a)].type
                                                            : e.m_tyExtended;
                        } else if (KsIsIntegerKind(lt->Kind) && KsIsIntegerKind(rt->Kind)) {
                            n.type = KsIsComparisonOp(n.op) ? e.m_tyBoolean
                                                              : c.nodes[static_cast<size_t>(n.a)].type;
                            // DIV and MOD fail only on a zero divisor (in its low 32 bits).
                            const TKsXNode& d = c.nodes[static_cast<size_t>(n.b)];
                            if ((n.op != tkDiv && n.op != tkMod)
                                || (d.kind == TKsXNode::Literal && static_cast<int32_t>(d.value) != 0))
                                n.kind = TKsXNode::FixedBinary;
                        } else if (lt->Kind == tyBoolean && rt->Kind == tyBoolean
                            && (n.op == tkAnd || n.op == tkOr || n.op == tkXor || KsIsComparisonOp(n.op)))
                            n.type = e.m_tyBoolean;
                        else
                            return -1; // the walker reports it
                    }
                    heads.back() = add(n);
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

    int32_t operand(int32_t& i, TTypeRec* litType, int depth)
    {
        const TKsToken& t = p.TokenAt(i);
        TKsXNode n;
        if ((t.Kind == tkInteger || t.Kind == tkHexInt) && !t.Wide) {
            n.kind = TKsXNode::Literal;
            n.type = litType;
            n.value = KsTruncInt(litType->Kind, t.IntValue);
            ++i;
            return add(n);
        }
        if (t.Kind == tkReal) {
            n.kind = TKsXNode::RealLiteral;
            n.type = realLit ? realLit : e.m_tyExtended;
            n.slot = static_cast<int32_t>(c.realLits.size());
            c.realLits.push_back(roundReal(n.type, t.RealValue));
            ++i;
            return add(n);
        }
        if (t.Kind == tkString || t.Kind == tkChar) {
            // A run of literals is one text, joined as the reader joins it.
            std::string text;
            bool prevString = false;
            for (;; ++i) {
                const TKsTokenKind k = kind(i);
                if (k == tkString) {
                    const TKsToken& lt = p.TokenAt(i);
                    if (prevString)
                        text += '\'';
                    text.append(lt.Text, 1, lt.Text.size() - 2);
                    prevString = true;
                } else if (k == tkChar) {
                    text += static_cast<char>(p.TokenAt(i).IntValue & 0xFF);
                    prevString = false;
                } else {
                    break;
                }
            }
            n.kind = TKsXNode::StrLiteral;
            n.type = e.m_tyString;
            n.slot = static_cast<int32_t>(c.strLits.size());
            c.strLits.push_back(std::move(text));
            return add(n);
        }
        if (t.Kind == tkOpenRound) {
            int32_t close = -1;
            int32_t inner;
            {
                RealLit untyped(*this, nullptr); // a group is read into an untyped value
                inner = expr(i + 1, tkCloseRound, e.m_tyLongInt, close, depth + 1);
            }
            if (inner < 0 || kind(close) != tkCloseRound)
                return -1;
            if (topDivide(i + 1, close)) {
                // A '/' makes the group's untyped value an Extended, which then takes the result.
                const TKsXNode& in = c.nodes[static_cast<size_t>(inner)];
                if (!isRealType(in.type))
                    return -1;
                if (in.type != e.m_tyExtended) {
                    TKsXNode cast;
                    cast.kind = TKsXNode::RealCast;
                    cast.a = inner;
                    cast.type = e.m_tyExtended;
                    i = close + 1;
                    return add(cast);
                }
            }
            // Parentheses only decide the order and the type of their literals: the inner
            // expression stands for itself. Not a lone text read in place, though: the reader
            // copies it into a value of its own, which an assignment then takes unchecked.
            const TKsXNode& in = c.nodes[static_cast<size_t>(inner)];
            if (in.kind == TKsXNode::StrLiteral || (in.kind == TKsXNode::StrVar && in.type->Kind == tyString))
                return -1;
            i = close + 1;
            return inner;
        }
        if (t.Kind != tkIdentifier)
            return -1;
        const TKsTokenKind next = kind(i + 1);
        if (next == tkPeriod || next == tkDereference)
            return -1;
        bool global = false;
        int32_t slot = -1;
        if (const int sm = selfMember(t, slot); sm >= 0) {
            if (sm == 0 || next == tkOpenBlock || next == tkOpenRound)
                return -1;
            n.kind = TKsXNode::Variable;
            n.self = true;
            n.slot = slot;
            ++i;
            return add(n);
        }
        if (isTypeName(t))
            return -1;
        if (variable(t, global, slot)) {
            if (next == tkOpenRound)
                return -1;
            n.global = global;
            n.slot = slot;
            if (next == tkOpenBlock) {
                if (Deref(global ? e.m_globals.Get(slot) : locals->Get(slot))->Kind() != tyArray)
                    return -1;
                int32_t close = -1;
                int32_t index;
                {
                    RealLit intoIndex(*this, nullptr);
                    index = expr(i + 2, tkCloseBlock, e.m_tyLongInt, close, depth + 1);
                }
                if (index < 0 || kind(close) != tkCloseBlock)
                    return -1;
                const TKsTokenKind after = kind(close + 1);
                if (after == tkOpenBlock || after == tkPeriod || after == tkDereference
                    || after == tkOpenRound)
                    return -1;
                n.kind = TKsXNode::Element;
                n.a = index;
                i = close + 1;
                return add(n);
            }
            n.kind = TKsXNode::Variable;
            n.type = staticType(global, slot);
            if (isStrType(n.type)) {
                n.kind = TKsXNode::StrVar;
                ++i;
                return add(n);
            }
            if (isRealType(n.type)) {
                n.kind = TKsXNode::RealVar;
                ++i;
                return add(n);
            }
            if (n.type && !isIntOrBool(n.type))
                return -1;
            if (n.type) {
                n.kind = TKsXNode::Fixed;
                n.direct = (global ? e.m_globals.Get(slot) : locals->Get(slot))->Kind() != tyVarRef;
            }
            if (!n.type) {
                const uint16_t k = Deref(global ? e.m_globals.Get(slot) : locals->Get(slot))->Kind();
                if (!(KsIsIntegerKind(k) || k == tyBoolean || k == tyVarRef || k == tyVariant))
                    return -1;
            }
            ++i;
            return add(n);
        }
        // A function call.
        int32_t callIndex = -1;
        TTypeRec* rt = nullptr;
        if (!callAt(i, callIndex, depth)
            || !(rt = ResolveType(c.calls[static_cast<size_t>(callIndex)].routine->ResultType))
            || !(isIntOrBool(rt) || isStrType(rt) || isRealType(rt)))
            return -1;
        n.kind = TKsXNode::Call;
        n.slot = callIndex;
        n.type = rt;
        i = c.calls[static_cast<size_t>(callIndex)].after;
        return add(n);
    }

    // A call of the routine named at i with its arguments; false when not covered. A method
    // comes as `method` (the name at i is the method's, after the object and the period).
    bool callAt(int32_t i, int32_t& index, int depth, TProcedure* method = nullptr)
    {
        const TKsToken& t = p.TokenAt(i);
        TProcedure* r = method ? method : e.findRoutineHashed(t.Text, t.Hash);
        if (!r || r->Owner != &e || (r->ClassType && !method) || (r->Implementation == 0 && r->BodyIndex < 0))
            return false;
        const bool callFollows = kind(i + 1) == tkOpenRound;
        // Inside a function its own name without "(" is its result variable.
        if (r == routine && r->ResultType && r->Implementation == 0 && !callFollows)
            return false;
        TKsXCall call;
        call.routine = r;
        int32_t j = i + 1;
        const size_t n = r->ParamList.size();
        std::vector<TKsXArg> args;
        if (n == 0) {
            if (callFollows) {
                if (kind(j + 1) != tkCloseRound)
                    return false;
                j += 2;
            }
        } else {
            if (!callFollows)
                return false;
            for (size_t a = 0; a < n; ++a) {
                ++j; // past "(" or ","
                const TKsParam& prm = r->ParamList[a];
                TKsXArg arg;
                arg.tok = j;
                if (prm.Mode == pmValue) {
                    int32_t end = -1;
                    TTypeRec* pt = ResolveType(prm.Type);
                    int32_t root;
                    {
                        RealLit into(*this, pt);
                        root = expr(j, tkCloseRound, literalTypeFor(pt, e.m_tyLongInt), end, depth + 1);
                    }
                    if (root < 0)
                        return false;
                    // A text goes only where a text or any value may go, a real where a real or
                    // any value may (the assignment rules refuse it elsewhere; the reader reports
                    // that); a '/' would make an untyped argument an Extended first.
                    const TTypeRec* at = c.nodes[static_cast<size_t>(root)].type;
                    const bool anyValue = pt && (pt->Kind == tyVarRef || pt->Kind == tyVariant);
                    if ((isStrType(at) && !(anyValue || isStrType(pt)))
                        || (isRealType(at) && !(anyValue || isRealType(pt)))
                        || (anyValue && topDivide(j, end)))
                        return false;
                    c.exprs.push_back({ root, j, end });
                    arg.expr = static_cast<int32_t>(c.exprs.size() - 1);
                    j = end;
                } else {
                    const TKsToken& v = p.TokenAt(j);
                    int32_t ignored = -1;
                    if (v.Kind != tkIdentifier || selfMember(v, ignored) >= 0 || isTypeName(v)
                        || !variable(v, arg.global, arg.slot))
                        return false;
                    const TKsTokenKind after = kind(j + 1);
                    if (after != tkComma && after != tkCloseRound)
                        return false;
                    ++j;
                }
                if (kind(j) != (a + 1 == n ? tkCloseRound : tkComma))
                    return false;
                args.push_back(arg);
            }
            ++j; // past ")"
        }
        if (r->Implementation == 0 && kind(r->BodyIndex) == tkBegin && framable(r)
            && !(r->Flags & (kProcVirtual | kProcOverride))) {
            call.frames = static_cast<int32_t>(c.frames.size());
            c.frames.emplace_back();
        }
        if (r->Implementation == 1 && !r->ClassType && directArgs(r, args)) {
            call.direct = static_cast<int32_t>(c.directs.size());
            c.directs.emplace_back();
        } else if (r->Implementation == 1 && !r->ClassType && keepable(r)) {
            call.kept = static_cast<int32_t>(c.hostArgs.size());
            c.hostArgs.emplace_back();
        }
        call.firstArg = static_cast<int32_t>(c.args.size()); // after those of calls inside the arguments
        c.args.insert(c.args.end(), args.begin(), args.end());
        call.after = j;
        c.calls.push_back(call);
        index = static_cast<int32_t>(c.calls.size() - 1);
        return true;
    }

    // A host routine whose value parameters and result (if any) are integers, booleans, texts
    // or Chars: values without parts of their own, which a kept list can refill.
    static bool keepable(const TProcedure* r)
    {
        auto plain = [](TTypeRec* t) {
            const TTypeRec* rt = ResolveType(t);
            return rt
                && (KsIsIntegerKind(rt->Kind) || rt->Kind == tyBoolean || isStrType(rt) || isRealType(rt));
        };
        if (r->ResultType && !plain(r->ResultType))
            return false;
        for (const TKsParam& prm : r->ParamList)
            if (prm.Mode == pmValue && !plain(prm.Type))
                return false;
        return true;
    }

    // A host routine with a direct form, value parameters only, and arguments that call nothing
    // but routines called by their direct form: nothing can change a variable or call this place
    // again while its arguments are read.
    bool directArgs(const TProcedure* r, const std::vector<TKsXArg>& args) const
    {
        if (!r->Direct || !r->Handler || r->ParamList.size() > kKsDirectParams || !keepable(r))
            return false;
        for (const TKsXArg& a : args)
            if (a.expr < 0 || runsCode(c.exprs[static_cast<size_t>(a.expr)].root))
                return false;
        return true;
    }

    bool framable(const TProcedure* r) const
    {
        if (r->ResultType && !isIntOrBool(ResolveType(r->ResultType)))
            return false;
        for (const TKsParam& prm : r->ParamList)
            if (prm.Mode == pmValue && !isIntOrBool(ResolveType(prm.Type)))
                return false;
        return true;
    }

    // Whether evaluating the expression can hand back after a call has run (which would run
    // that call twice): walks it in evaluation order with `called` telling whether a call ran.
    bool safeAfterCalls(int32_t node, bool& called) const
    {
        const TKsXNode& n = c.nodes[static_cast<size_t>(node)];
        switch (n.kind) {
        case TKsXNode::Literal:
            return true;
        case TKsXNode::Variable:
        case TKsXNode::Fixed:
            return n.type || !called;
        case TKsXNode::Element:
            return safeAfterCalls(n.a, called) && !called;
        case TKsXNode::Group:
            return safeAfterCalls(n.a, called);
        case TKsXNode::Negate:
        case TKsXNode::Not:
            return safeAfterCalls(n.a, called) && (n.type || !called);
        case TKsXNode::Binary:
            return safeAfterCalls(n.a, called) && safeAfterCalls(n.b, called)
                && ((n.type && n.op != tkDiv && n.op != tkMod) || !called);
        case TKsXNode::FixedBinary:
            return safeAfterCalls(n.a, called) && safeAfterCalls(n.b, called);
        case TKsXNode::Call: {
            const TKsXCall& call = c.calls[static_cast<size_t>(n.slot)];
            if (!argsSafe(call, called))
                return false;
            called = true;
            return true;
        }
        case TKsXNode::StrLiteral:
        case TKsXNode::StrVar:
        case TKsXNode::RealLiteral:
        case TKsXNode::RealVar:
            return true;
        case TKsXNode::RealCast:
            return safeAfterCalls(n.a, called);
        case TKsXNode::RealBinary: {
            // Only '/' fails (on a zero divisor, which hands the statement back).
            const TKsXNode& d = c.nodes[static_cast<size_t>(n.b)];
            const bool sureDivisor = (d.kind == TKsXNode::Literal && d.value != 0)
                || (d.kind == TKsXNode::RealLiteral && c.realLits[static_cast<size_t>(d.slot)] != 0);
            return safeAfterCalls(n.a, called) && safeAfterCalls(n.b, called)
                && (n.op != tkDivide || sureDivisor || !called);
        }
        case TKsXNode::StrList:
            for (int32_t o = 0; o < n.b; ++o)
                if (!safeAfterCalls(c.strOperands[static_cast<size_t>(n.a + o)].node, called))
                    return false;
            return true; // its steps fail with an error, never hand back
        }
        return false;
    }
    // Whether evaluating the node calls a routine; with `code`, only a routine that could change
    // a variable or call back (one not called by its direct form).
    bool hasCall(int32_t node, bool code = false) const
    {
        const TKsXNode& n = c.nodes[static_cast<size_t>(node)];
        switch (n.kind) {
        case TKsXNode::Call:
            return !code || c.calls[static_cast<size_t>(n.slot)].direct < 0;
        case TKsXNode::StrList:
            for (int32_t o = 0; o < n.b; ++o)
                if (hasCall(c.strOperands[static_cast<size_t>(n.a + o)].node, code))
                    return true;
            return false;
        case TKsXNode::Element:
        case TKsXNode::Group:
        case TKsXNode::Negate:
        case TKsXNode::Not:
        case TKsXNode::RealCast:
            return hasCall(n.a, code);
        case TKsXNode::Binary:
        case TKsXNode::FixedBinary:
        case TKsXNode::RealBinary:
            return hasCall(n.a, code) || hasCall(n.b, code);
        default:
            return false;
        }
    }
    bool runsCode(int32_t node) const { return hasCall(node, true); }

    // One level of an expression with string or Char operands (all of them, or it is left to
    // the reader): read in order, then reduced as the reader reduces, operators by level and
    // left to right; '+' joins texts and the comparisons give a boolean. Every type is known
    // here, so only the memory check and a Char compared with a text of another length can
    // fail at run time.
    int32_t strList(const std::vector<int32_t>& operands, const std::vector<uint8_t>& ops, int32_t end)
    {
        const size_t n = operands.size();
        if (n > static_cast<size_t>(kMaxStrOperands))
            return -1;
        TTypeRec* types[kMaxStrOperands];
        for (size_t j = 0; j < n; ++j) {
            types[j] = c.nodes[static_cast<size_t>(operands[j])].type;
            if (!isStrType(types[j]))
                return -1;
        }
        if (ops.empty())
            return operands[0];
        TKsXNode list;
        list.kind = TKsXNode::StrList;
        list.end = end;
        list.a = static_cast<int32_t>(c.strOperands.size());
        list.b = static_cast<int32_t>(n);
        list.slot = static_cast<int32_t>(c.strSteps.size());
        uint8_t heads[kMaxStrOperands];
        uint8_t left[kMaxStrOperands];
        for (size_t j = 0; j < n; ++j) {
            heads[j] = static_cast<uint8_t>(j);
            if (j + 1 < n)
                left[j] = ops[j];
        }
        size_t m = n;
        for (int level = 1; level <= 3; ++level) {
            size_t w = 0;
            for (size_t r = 0; r + 1 < m; ++r) {
                const uint8_t op = left[r];
                if (opLevel(static_cast<TKsTokenKind>(op)) != level) {
                    left[w++] = op;
                    heads[w] = heads[r + 1];
                    continue;
                }
                const uint8_t l = heads[w], rt = heads[r + 1];
                if (level == 2 && op == tkPlus && types[l] != e.m_tyBoolean && types[rt] != e.m_tyBoolean) {
                    if (types[l]->Kind != tyString)
                        types[l] = e.m_tyString; // Char + text gives a text
                } else if (level == 3 && types[l] != e.m_tyBoolean && types[rt] != e.m_tyBoolean) {
                    types[l] = e.m_tyBoolean;
                } else {
                    return -1; // the reader reports it
                }
                c.strSteps.push_back({ l, rt, op });
            }
            m = w + 1;
        }
        if (m != 1)
            return -1; // an operator no level took
        for (size_t j = 0; j < n; ++j) {
            bool later = false;
            for (size_t k = j + 1; k < n && !later; ++k)
                later = runsCode(operands[k]);
            // A variable, or a host routine's result kept at its call site (see hostCall).
            const TKsXNode& o = c.nodes[static_cast<size_t>(operands[j])];
            c.strOperands.push_back({ operands[j],
                later && (o.kind == TKsXNode::StrVar || o.kind == TKsXNode::Call)
                    && o.type->Kind == tyString });
        }
        list.type = types[0];
        return add(list);
    }
    bool argsSafe(const TKsXCall& call, bool& called) const
    {
        for (size_t a = 0; a < call.routine->ParamList.size(); ++a) {
            const TKsXArg& arg = c.args[static_cast<size_t>(call.firstArg) + a];
            if (arg.expr >= 0) {
                if (!safeAfterCalls(c.exprs[static_cast<size_t>(arg.expr)].root, called))
                    return false;
            } else if (called) {
                return false; // the reference is checked when it is made
            }
        }
        return true;
    }
    bool safe(int32_t x, bool& called) const
    {
        return safeAfterCalls(c.exprs[static_cast<size_t>(x)].root, called);
    }
    TTypeRec* typeOf(int32_t x) const
    {
        return c.nodes[static_cast<size_t>(c.exprs[static_cast<size_t>(x)].root)].type;
    }

    // ---- Statements ----

    int32_t addStmt(const TKsXStmt& s)
    {
        c.stmts.push_back(s);
        return static_cast<int32_t>(c.stmts.size() - 1);
    }

    // The statement at i as the walker's own; its end (the token after it) or -1.
    int32_t walkerStmt(int32_t i, int32_t& out)
    {
        const int32_t end = skipEnd(i);
        if (end < 0)
            return -1;
        TKsXStmt s;
        s.kind = TKsXStmt::Walker;
        s.tok = i;
        out = addStmt(s);
        return end;
    }

    // A statement starting at i: its index in `out` and the token after it, or -1.
    int32_t statement(int32_t i, int32_t& out, int depth)
    {
        if (depth > kMaxNesting || tooBig())
            return -1;
        int32_t end = -1;
        switch (kind(i)) {
        case tkIdentifier:
            end = assignOrCall(i, out);
            break;
        case tkIf:
            end = ifStmt(i, out, depth);
            break;
        case tkWhile:
            end = whileStmt(i, out, depth);
            break;
        case tkFor:
            end = forStmt(i, out, depth);
            break;
        case tkCase:
            end = caseStmt(i, out, depth);
            break;
        case tkBegin: {
            const int32_t bl = block(i, depth);
            if (bl >= 0) {
                TKsXStmt s;
                s.kind = TKsXStmt::Block;
                s.tok = i;
                s.body = bl;
                out = addStmt(s);
                end = c.blocks[static_cast<size_t>(bl)].endTok + 1;
            }
            break;
        }
        case tkBreak:
        case tkContinue:
        case tkExit: {
            TKsXStmt s;
            s.kind = kind(i) == tkBreak ? TKsXStmt::Break
                : kind(i) == tkContinue ? TKsXStmt::Continue
                                        : TKsXStmt::Exit;
            s.tok = i;
            out = addStmt(s);
            return i + 1;
        }
        case tkRepeat:
            end = repeatStmt(i, out, depth);
            break;
        case tkTry:
            end = tryStmt(i, out, depth);
            break;
        case tkOpenRound:
        case tkInherited:
        case tkWith:
            break;
        default:
            return -1;
        }
        if (end >= 0)
            return end;
        return walkerStmt(i, out);
    }

    int32_t assignOrCall(int32_t i, int32_t& out)
    {
        const TKsToken& t = p.TokenAt(i);
        TKsXStmt s;
        s.tok = i;
        bool called = false;
        const int sm = selfMember(t, s.slot);
        if (sm == 0 || (sm == 1 && kind(i + 1) != tkAssign) || (sm < 0 && isTypeName(t)))
            return -1;
        if (kind(i + 1) == tkAssign) {
            if (sm == 1) {
                s.self = true;
                const TKsVariant* f = Deref(selfObj->Fields->Get(s.slot));
                const uint16_t k = f->Kind();
                s.type = k == tyVarRef || k == tyVariant || k == tyProperty || k == tyNone ? nullptr
                                                                                           : f->TypeRec;
            } else {
                if (!variable(t, s.global, s.slot))
                    return -1;
                s.type = staticType(s.global, s.slot);
            }
            if (!s.type)
                return -1;
            if (isStrType(s.type))
                return s.self ? -1 : strAssign(i, s, out);
            s.kind = isRealType(s.type) ? TKsXStmt::RealAssign : TKsXStmt::Assign;
            {
                RealLit into(*this, s.type);
                s.x = expression(i + 2, tkSemicolon, literalTypeFor(s.type, e.m_tyLongInt));
            }
            if (s.x < 0 || !safe(s.x, called) || isStrType(typeOf(s.x))
                || (isRealType(typeOf(s.x)) && !isRealType(s.type))
                || (isRealType(s.type) && !(typeOf(s.x) && KsIsNumberKind(typeOf(s.x)->Kind))))
                return -1;
            const int32_t end = c.exprs[static_cast<size_t>(s.x)].end;
            if (!endsStatement(kind(end)))
                return -1;
            out = addStmt(s);
            return end;
        }
        bool global = false;
        int32_t slot = -1;
        if (variable(t, global, slot)) {
            if (kind(i + 1) == tkOpenBlock)
                return elementAssign(i, global, slot, out);
            if (kind(i + 1) == tkPeriod)
                return methodCall(i, global, slot, out);
            return -1;
        }
        int32_t call = -1;
        if (!callAt(i, call, 0))
            return -1;
        const TKsXCall& cl = c.calls[static_cast<size_t>(call)];
        if (!argsSafe(cl, called) || !endsStatement(kind(cl.after)))
            return -1;
        s.kind = TKsXStmt::Call;
        s.slot = call;
        out = addStmt(s);
        return cl.after;
    }

    // "s := text" for a variable of a string or Char type: its own statement kind.
    int32_t strAssign(int32_t i, TKsXStmt& s, int32_t& out)
    {
        s.kind = TKsXStmt::StrAssign;
        s.x = expression(i + 2, tkSemicolon, e.m_tyLongInt);
        bool called = false;
        if (s.x < 0 || !safe(s.x, called) || !isStrType(typeOf(s.x)))
            return -1;
        const int32_t end = c.exprs[static_cast<size_t>(s.x)].end;
        if (!endsStatement(kind(end)))
            return -1;
        // "s := s + a + ...": the reader appends to s in place when the first operand is the
        // variable itself and no call runs while the others are read (but of routines called by
        // their direct form, which change no variable).
        const TKsXNode& root = c.nodes[static_cast<size_t>(c.exprs[static_cast<size_t>(s.x)].root)];
        if (root.kind == TKsXNode::StrList) {
            const TKsXNode& first
                = c.nodes[static_cast<size_t>(c.strOperands[static_cast<size_t>(root.a)].node)];
            bool shape = first.kind == TKsXNode::StrVar && first.type->Kind == tyString;
            for (int32_t k = 0; k + 1 < root.b && shape; ++k)
                shape = c.strSteps[static_cast<size_t>(root.slot + k)].op == tkPlus
                    && !runsCode(c.strOperands[static_cast<size_t>(root.a + k + 1)].node);
            s.append = shape;
        }
        out = addStmt(s);
        return end;
    }

    // "a[i] := value" for an array variable whose elements have a fixed type, the value
    // without calls (a call could resize the array under the element being written).
    int32_t elementAssign(int32_t i, bool global, int32_t slot, int32_t& out)
    {
        TKsVariant* arr = Deref(global ? e.m_globals.Get(slot) : locals->Get(slot));
        if (arr->Kind() != tyArray || !staticType(global, slot))
            return -1;
        TTypeRec* et = ResolveType(arr->TypeRec->ExtType());
        if (!et || et->Kind == tyVarRef || et->Kind == tyVariant || et->Kind == tyProperty
            || et->Kind == tyNone)
            return -1;
        TKsXStmt s;
        s.kind = TKsXStmt::ElementAssign;
        s.tok = i;
        s.global = global;
        s.slot = slot;
        s.type = et;
        s.x = expression(i + 2, tkCloseBlock, e.m_tyLongInt);
        if (s.x < 0)
            return -1;
        const int32_t close = c.exprs[static_cast<size_t>(s.x)].end;
        if (kind(close) != tkCloseBlock || kind(close + 1) != tkAssign)
            return -1;
        {
            RealLit into(*this, et);
            s.y = expression(close + 2, tkSemicolon, literalTypeFor(et, e.m_tyLongInt));
        }
        bool called = false;
        if (s.y < 0 || !safe(s.x, called) || !safe(s.y, called) || called || isStrType(typeOf(s.x))
            || isStrType(typeOf(s.y)) || isRealType(typeOf(s.x)) || isRealType(typeOf(s.y)) || isRealType(et))
            return -1;
        const int32_t end = c.exprs[static_cast<size_t>(s.y)].end;
        if (!endsStatement(kind(end)))
            return -1;
        out = addStmt(s);
        return end;
    }

    // "v.M(...)" for a variable of a class type whose public method M is no field or property
    // of it, as a statement.
    int32_t methodCall(int32_t i, bool global, int32_t slot, int32_t& out)
    {
        TTypeRec* cls = staticType(global, slot);
        const TKsToken& m = p.TokenAt(i + 2);
        if (!cls || cls->Kind != tyClass || m.Kind != tkIdentifier)
            return -1;
        // A field or property of that name visible from outside would be the walker's answer.
        for (TTypeRec* k = cls; k; k = KsClassOf(k)->Parent) {
            const TKsClassType* ct = KsClassOf(k);
            for (const auto& f : ct->Fields)
                if (f.Hash == m.Hash && f.Name == m.Text)
                    return -1;
            for (const void* pd : ct->Properties)
                if (static_cast<const TPropertyDef*>(pd)->Name == m.Text)
                    return -1;
        }
        TProcedure* method = e.findMethod(cls, m.Text, m.Hash, true);
        if (!method || method->Implementation != 0)
            return -1;
        int32_t call = -1;
        if (!callAt(i + 2, call, 0, method))
            return -1;
        TKsXCall& cl = c.calls[static_cast<size_t>(call)];
        cl.method = true;
        cl.objGlobal = global;
        cl.objSlot = slot;
        cl.objClass = cls;
        bool called = false;
        if (!argsSafe(cl, called) || !endsStatement(kind(cl.after)))
            return -1;
        TKsXStmt s;
        s.kind = TKsXStmt::Call;
        s.tok = i;
        s.slot = call;
        out = addStmt(s);
        return cl.after;
    }

    // A condition: an expression into a boolean.
    int32_t condition(int32_t i, TKsTokenKind stop)
    {
        const int32_t x = expression(i, stop, e.m_tyLongInt);
        if (x < 0)
            return -1;
        bool called = false;
        const TTypeRec* t = typeOf(x);
        if (!safe(x, called) || (t && t != e.m_tyBoolean) || (called && !t))
            return -1;
        return kind(c.exprs[static_cast<size_t>(x)].end) == stop ? x : -1;
    }

    int32_t ifStmt(int32_t i, int32_t& out, int depth)
    {
        TKsXStmt s;
        s.kind = TKsXStmt::If;
        s.tok = i;
        s.x = condition(i + 1, tkThen);
        if (s.x < 0)
            return -1;
        int32_t after = -1;
        s.body = branch(c.exprs[static_cast<size_t>(s.x)].end + 1, after, depth);
        if (s.body < 0)
            return -1;
        if (kind(after) == tkElse) {
            s.altTok = after;
            s.alt = branch(after + 1, after, depth);
            if (s.alt < 0)
                return -1;
        }
        out = addStmt(s);
        return after;
    }

    int32_t whileStmt(int32_t i, int32_t& out, int depth)
    {
        TKsXStmt s;
        s.kind = TKsXStmt::While;
        s.tok = i;
        s.altTok = i + 1;
        s.x = condition(i + 1, tkDo);
        if (s.x < 0)
            return -1;
        int32_t after = -1;
        s.body = branch(c.exprs[static_cast<size_t>(s.x)].end + 1, after, depth);
        if (s.body < 0)
            return -1;
        out = addStmt(s);
        return after;
    }

    int32_t forStmt(int32_t i, int32_t& out, int depth)
    {
        TKsXStmt s;
        s.kind = TKsXStmt::For;
        s.tok = i;
        // The loop variable is looked up among the locals, then the globals, and nowhere else.
        const TKsToken& t = p.TokenAt(i + 1);
        if (t.Kind != tkIdentifier || !variable(t, s.global, s.slot) || kind(i + 2) != tkAssign)
            return -1;
        s.type = staticType(s.global, s.slot);
        if (!s.type || !KsIsIntegerKind(s.type->Kind))
            return -1;
        TTypeRec* lit = literalTypeFor(s.type, e.m_tyLongInt);
        s.x = expression(i + 3, tkTo, lit);
        if (s.x < 0)
            return -1;
        const int32_t toTok = c.exprs[static_cast<size_t>(s.x)].end;
        if (kind(toTok) != tkTo && kind(toTok) != tkDownto)
            return -1;
        s.down = kind(toTok) == tkDownto;
        s.y = expression(toTok + 1, tkDo, lit);
        if (s.y < 0 || kind(c.exprs[static_cast<size_t>(s.y)].end) != tkDo)
            return -1;
        // Both bounds must be integers; one found otherwise at run time is handed back before
        // anything changed, which a call before it would forbid.
        bool called = false;
        const TTypeRec* st = typeOf(s.x);
        if (!safe(s.x, called) || (st && !KsIsIntegerKind(st->Kind)) || (called && !st))
            return -1;
        const TTypeRec* et = typeOf(s.y);
        if (!safe(s.y, called) || (et && !KsIsIntegerKind(et->Kind)) || (called && !et))
            return -1;
        int32_t after = -1;
        s.body = branch(c.exprs[static_cast<size_t>(s.y)].end + 1, after, depth);
        if (s.body < 0)
            return -1;
        out = addStmt(s);
        return after;
    }

    int32_t caseStmt(int32_t i, int32_t& out, int depth)
    {
        TKsXStmt s;
        s.kind = TKsXStmt::Case;
        s.tok = i;
        s.x = expression(i + 1, tkOf, e.m_tyLongInt);
        if (s.x < 0 || kind(c.exprs[static_cast<size_t>(s.x)].end) != tkOf)
            return -1;
        bool called = false;
        TTypeRec* st = typeOf(s.x);
        if (!safe(s.x, called) || (st && !(st->Kind >= tyShortInt && st->Kind <= tyLongInt))
            || (called && !st))
            return -1;
        std::vector<TKsXBranch> branches;
        int32_t j = c.exprs[static_cast<size_t>(s.x)].end + 1;
        bool simple = true;
        for (;;) {
            const TKsTokenKind k = kind(j);
            if (k == tkEnd) {
                ++j;
                break;
            }
            if (k == tkElse) {
                int32_t after = -1;
                s.other = branch(j + 1, after, depth);
                if (s.other < 0)
                    return -1;
                simple = simple && c.blocks[static_cast<size_t>(s.other)].simpleSkip;
                if (kind(after) == tkSemicolon)
                    ++after;
                if (kind(after) != tkEnd)
                    return -1;
                j = after + 1;
                break;
            }
            TKsXBranch br;
            br.labelTok = j;
            br.firstLabel = static_cast<int32_t>(c.labels.size());
            for (;;) {
                const TKsToken& l = p.TokenAt(j);
                if (!((l.Kind == tkInteger || l.Kind == tkHexInt) && !l.Wide))
                    return -1;
                const TKsTokenKind after = kind(j + 1);
                if (after != tkComma && after != tkColon)
                    return -1;
                c.labels.push_back(l.IntValue);
                ++br.labelCount;
                j += 2;
                if (after == tkColon)
                    break;
            }
            int32_t after = -1;
            br.block = branch(j, after, depth);
            if (br.block < 0)
                return -1;
            simple = simple && c.blocks[static_cast<size_t>(br.block)].simpleSkip;
            branches.push_back(br);
            j = after;
            if (kind(j) == tkSemicolon)
                ++j;
        }
        if (branches.empty())
            return -1;
        s.body = static_cast<int32_t>(c.branches.size());
        s.alt = static_cast<int32_t>(branches.size());
        c.branches.insert(c.branches.end(), branches.begin(), branches.end());
        out = addStmt(s);
        // A table from label to branch for a selector of a known type: the first branch that
        // has the value, as the walker's compares find it.
        if (c.tableOf.size() < c.stmts.size())
            c.tableOf.resize(c.stmts.size(), -1);
        if (simple && st) {
            int64_t low = INT64_MAX, high = INT64_MIN;
            for (const TKsXBranch& br : branches)
                for (int32_t l = 0; l < br.labelCount; ++l) {
                    const int64_t v = KsTruncInt(st->Kind, c.labels[static_cast<size_t>(br.firstLabel + l)]);
                    low = std::min(low, v);
                    high = std::max(high, v);
                }
            if (high - low < 4096) {
                TKsCodeBlock::Table table;
                table.low = low;
                table.branch.assign(static_cast<size_t>(high - low + 1), -1);
                for (size_t bi = 0; bi < branches.size(); ++bi)
                    for (int32_t l = 0; l < branches[bi].labelCount; ++l) {
                        const int64_t v = KsTruncInt(
                            st->Kind, c.labels[static_cast<size_t>(branches[bi].firstLabel + l)]);
                        int32_t& slot = table.branch[static_cast<size_t>(v - low)];
                        if (slot < 0)
                            slot = static_cast<int32_t>(bi);
                    }
                c.tables.push_back(std::move(table));
                c.tableOf[static_cast<size_t>(out)] = static_cast<int32_t>(c.tables.size() - 1);
                c.stmts[static_cast<size_t>(out)].simple = true;
            }
        }
        return j;
    }

    // A branch (one statement, which may be a BEGIN block, or none) starting at i; the block
    // index and `after` the token after it, or -1.
    int32_t branch(int32_t i, int32_t& after, int depth)
    {
        const TKsTokenKind k = kind(i);
        if (k == tkBegin) {
            const int32_t bl = block(i, depth + 1);
            if (bl < 0)
                return -1;
            after = c.blocks[static_cast<size_t>(bl)].endTok + 1;
            return bl;
        }
        TKsXBlock bl;
        bl.tok = i;
        if (k == tkSemicolon || k == tkElse || k == tkEnd || k == tkUntil) {
            after = i; // an empty statement
        } else {
            int32_t s = -1;
            after = statement(i, s, depth + 1);
            if (after < 0 || !endsStatement(kind(after)))
                return -1;
            bl.first = static_cast<int32_t>(c.stmtList.size());
            bl.count = 1;
            c.stmtList.push_back(s);
            if (!opensLevel(k))
                for (int32_t j = i; j < after; ++j)
                    if (opensLevel(kind(j)))
                        bl.simpleSkip = false;
        }
        c.blocks.push_back(bl);
        return static_cast<int32_t>(c.blocks.size() - 1);
    }

    // The statements from j up to the first token (at their level) for which `last` holds, as
    // the walker runs them: their block (standing at `at`), and in `endAt` that token; -1 when
    // anything there is not as the walker would take it (it reports that).
    template <typename Last> int32_t statements(int32_t at, int32_t j, Last last, int32_t& endAt, int depth)
    {
        if (depth > kMaxNesting)
            return -1;
        std::vector<int32_t> list;
        for (;;) {
            const TKsTokenKind k = kind(j);
            if (k == tkSemicolon) {
                ++j;
                continue;
            }
            if (last(k))
                break;
            switch (k) {
            case tkIdentifier:
            case tkOpenRound:
            case tkInherited:
            case tkBegin:
            case tkIf:
            case tkCase:
            case tkWhile:
            case tkRepeat:
            case tkFor:
            case tkWith:
            case tkTry:
            case tkExit:
            case tkBreak:
            case tkContinue:
                break;
            default:
                return -1; // the walker reports it
            }
            int32_t s = -1;
            const int32_t after = statement(j, s, depth + 1);
            if (after < 0 || (kind(after) != tkSemicolon && !last(kind(after))))
                return -1;
            list.push_back(s);
            j = after;
        }
        endAt = j;
        TKsXBlock bl;
        bl.tok = at;
        bl.endTok = j;
        bl.first = static_cast<int32_t>(c.stmtList.size());
        bl.count = static_cast<int32_t>(list.size());
        c.stmtList.insert(c.stmtList.end(), list.begin(), list.end());
        c.blocks.push_back(bl);
        return static_cast<int32_t>(c.blocks.size() - 1);
    }

    // The BEGIN block at i: its index or -1.
    int32_t block(int32_t i, int depth)
    {
        int32_t endAt = -1;
        return statements(i, i + 1, [](TKsTokenKind k) { return k == tkEnd; }, endAt, depth);
    }

    // REPEAT at i: its body up to the UNTIL, then the condition; the token after it or -1.
    int32_t repeatStmt(int32_t i, int32_t& out, int depth)
    {
        TKsXStmt s;
        s.kind = TKsXStmt::Repeat;
        s.tok = i;
        s.body = statements(i, i + 1, [](TKsTokenKind k) { return k == tkUntil; }, s.altTok, depth);
        if (s.body < 0)
            return -1;
        s.x = expression(s.altTok + 1, tkSemicolon, e.m_tyLongInt);
        if (s.x < 0)
            return -1;
        bool called = false;
        const TTypeRec* t = typeOf(s.x);
        const int32_t end = c.exprs[static_cast<size_t>(s.x)].end;
        if (!safe(s.x, called) || (t && t != e.m_tyBoolean) || (called && !t) || !endsStatement(kind(end)))
            return -1;
        out = addStmt(s);
        return end;
    }

    // TRY at i: its protected part compiled; what follows it is the walker's (finishTry).
    int32_t tryStmt(int32_t i, int32_t& out, int depth)
    {
        TKsXStmt s;
        s.kind = TKsXStmt::Try;
        s.tok = i;
        s.body = statements(
            i, i + 1, [](TKsTokenKind k) { return k == tkExcept || k == tkFinally; }, s.altTok, depth);
        if (s.body < 0)
            return -1;
        const int32_t end = skipEnd(i);
        if (end < 0)
            return -1;
        out = addStmt(s);
        return end;
    }
};

bool TKsBodyRunner::compile(
    TKsEngine& e, TKsCodeBlock& b, int32_t beginTok, TKsVarList* locals, bool withSelf)
{
    Compiler c { e, e.m_parser, b, locals, locals ? e.CurrentRoutine() : nullptr, e.m_parser.Count() };
    if (withSelf) {
        const TKsVariant* self = Deref(locals->Get(0));
        if (self->Kind() != tyClass || !self->V.Obj)
            return false;
        c.selfObj = self->V.Obj;
        c.selfClass = self->TypeRec;
    }
    b.withSelf = withSelf;
    b.beginTok = beginTok;
    b.root = c.block(beginTok, 0);
    if (b.root < 0 || c.tooBig())
        return false;
    b.tableOf.resize(b.stmts.size(), -1);
    chooseFunctions(b, e.m_tyBoolean);
    b.localsCount = locals ? locals->Count() : -1;
    b.globalsGen = e.m_globals.Generation();
    b.typeList = e.m_types.get();
    b.typesCount = e.m_types->Count();
    b.routineGen = e.m_routineGen;
    return true;
}

// ---- Running ------------------------------------------------------------------------------------

namespace {

// An integer operator that cannot fail on operands of the left kind lk (KsCodeBinary's rules).
[[gnu::always_inline]] inline int64_t fixedIntOp(uint8_t op, uint16_t lk, int64_t a, int64_t b)
{
    int64_t r;
    switch (op) {
    case tkPlus:
        r = static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
        break;
    case tkMinus:
        r = static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
        break;
    case tkMultiply:
        r = static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
        break;
    case tkAnd:
        r = a & b;
        break;
    case tkOr:
        r = a | b;
        break;
    case tkXor:
        r = a ^ b;
        break;
    case tkShl:
        r = static_cast<int64_t>(static_cast<uint64_t>(a) << (static_cast<unsigned>(b) & 31u));
        break;
    case tkShr:
        r = static_cast<int64_t>(
            static_cast<uint32_t>(static_cast<int32_t>(a)) >> (static_cast<unsigned>(b) & 31u));
        break;
    case tkDiv:
    case tkMod: { // the divisor is known not to be zero
        const int32_t d = static_cast<int32_t>(b);
        if (lk == tyCardinal) {
            const uint32_t ua = static_cast<uint32_t>(a), ub = static_cast<uint32_t>(d);
            r = op == tkDiv ? ua / ub : ua % ub;
        } else {
            r = op == tkDiv ? a / d : a % d;
        }
        break;
    }
    default:
        return KsCompareResult(a, KsTruncInt(lk, b), op);
    }
    return KsTruncInt(lk, r);
}

} // namespace

inline int64_t TKsBodyRunner::fixed(const TKsXNode& n) const
{
    const TKsVariant* v = Deref(entry(n.global, n.slot));
    return n.type->Kind == tyBoolean ? int64_t(v->V.Bool) : v->V.Int;
}

int TKsBodyRunner::evalNode(const TKsXNode& n, Value& out)
{
    switch (n.kind) {
    case TKsXNode::Variable: {
        TKsVariant* v = n.self ? selfField(n.slot) : Deref(entry(n.global, n.slot));
        if (!v)
            return 0;
        v = Deref(v);
        if (!KsReadIntOrBool(v, out.v))
            return 0;
        out.type = v->TypeRec;
        return 1;
    }
    case TKsXNode::Group:
        return eval(*n.pa, out);
    case TKsXNode::Negate: {
        const int r = eval(*n.pa, out);
        if (r <= 0)
            return r;
        if (isRealType(out.type)) {
            out.x = roundReal(out.type, -out.x);
            return 1;
        }
        if (!KsIsIntegerKind(out.type->Kind))
            return 0;
        out.v = KsTruncInt(out.type->Kind, static_cast<int64_t>(0ull - static_cast<uint64_t>(out.v)));
        return 1;
    }
    case TKsXNode::Not: {
        const int r = eval(*n.pa, out);
        if (r <= 0)
            return r;
        if (KsIsIntegerKind(out.type->Kind))
            out.v = KsTruncInt(out.type->Kind, ~out.v);
        else if (out.type->Kind == tyBoolean)
            out.v = !out.v;
        else
            return 0;
        return 1;
    }
    case TKsXNode::FixedBinary: // an operator without a function of its own: as any other
    case TKsXNode::Binary: {
        int r = eval(*n.pa, out);
        if (r <= 0)
            return r;
        Value right;
        r = eval(*n.pb, right);
        if (r <= 0)
            return r;
        return KsCodeBinary(n.op, out.v, out.type, right.v, right.type, e.m_tyBoolean) ? 1 : 0;
    }
    case TKsXNode::Fixed:
    case TKsXNode::Literal:
    case TKsXNode::Element:
    case TKsXNode::Call:
    case TKsXNode::RealCast:
    case TKsXNode::StrLiteral:
    case TKsXNode::StrVar:
    case TKsXNode::StrList:
    case TKsXNode::RealLiteral:
    case TKsXNode::RealVar:
    case TKsXNode::RealBinary:
        return n.fn(*this, n, out); // functions of their own
    }
    return 0;
}

namespace {

int evGeneric(TKsBodyRunner& run, const TKsXNode& n, TKsXValue& out)
{
    return run.evalNode(n, out);
}

int evLiteral(TKsBodyRunner&, const TKsXNode& n, TKsXValue& out)
{
    out.v = n.value;
    out.type = n.type;
    return 1;
}

int evLocalInt(TKsBodyRunner& run, const TKsXNode& n, TKsXValue& out)
{
    out.v = Deref(run.locals->Get(n.slot))->V.Int;
    out.type = n.type;
    return 1;
}

int evGlobalInt(TKsBodyRunner& run, const TKsXNode& n, TKsXValue& out)
{
    out.v = Deref(run.entry(true, n.slot))->V.Int;
    out.type = n.type;
    return 1;
}

int evFixed(TKsBodyRunner& run, const TKsXNode& n, TKsXValue& out)
{
    out.v = run.fixed(n);
    out.type = n.type;
    return 1;
}

// A leaf operand of a fixed binary operator read in place; false when it is no leaf.
[[gnu::always_inline]] inline bool leafValue(TKsBodyRunner& run, const TKsXNode& x, int64_t& v)
{
    switch (x.leaf) {
    case 1:
        v = x.value;
        return true;
    case 2:
        v = Deref(run.locals->Get(x.slot))->V.Int;
        return true;
    case 3:
        v = Deref(run.entry(true, x.slot))->V.Int;
        return true;
    default:
        return false;
    }
}

template <uint8_t Op> [[gnu::always_inline]] inline int64_t fixedResult(uint16_t lk, int64_t a, int64_t c)
{
    return lk == tyLongInt && !KsIsComparisonOp(Op)
        ? static_cast<int32_t>(fixedIntOp(Op, tyNone, a, c)) // the width of the common case at once
        : fixedIntOp(Op, lk, a, c);
}

// How a fixed binary operator reads an operand, chosen once per node: a literal, a local or
// global integer variable held in its entry (no reference to follow), another node evaluated
// first, or any of these told apart as it runs.
enum TKsOperandRead : uint8_t { kReadAny, kReadLiteral, kReadLocal, kReadGlobal, kReadNode, kReadInt };
constexpr size_t kReadKinds = 6;

template <uint8_t K>
[[gnu::always_inline]] inline int readOperand(TKsBodyRunner& run, const TKsXNode& x, int64_t& v, TKsXValue& scratch)
{
    if constexpr (K == kReadLiteral) {
        v = x.value;
        return 1;
    } else if constexpr (K == kReadLocal) {
        v = run.locals->Get(x.slot)->V.Int;
        return 1;
    } else if constexpr (K == kReadGlobal) {
        v = run.entry(true, x.slot)->V.Int;
        return 1;
    } else if constexpr (K == kReadInt) {
        v = x.ival(run, x);
        return 1;
    } else {
        if (K == kReadAny && leafValue(run, x, v))
            return 1;
        const int k = x.fn(run, x, scratch);
        v = scratch.v;
        return k;
    }
}

// Operands in order; one that is no leaf evaluated first.
template <uint8_t Op, uint8_t L, uint8_t R> int evFixedBinary(TKsBodyRunner& run, const TKsXNode& n, TKsXValue& out)
{
    const TKsXNode& l = *n.pa;
    const TKsXNode& r = *n.pb;
    int64_t a, c;
    int k = readOperand<L>(run, l, a, out);
    if (k <= 0)
        return k;
    TKsXValue rv;
    k = readOperand<R>(run, r, c, rv);
    if (k <= 0)
        return k;
    out.v = fixedResult<Op>(l.type->Kind, a, c);
    out.type = n.type;
    return 1;
}

// The same for operands that cannot fail (none is read as kReadNode): the value at once.
template <uint8_t Op, uint8_t L, uint8_t R> int64_t ivFixedBinary(TKsBodyRunner& run, const TKsXNode& n)
{
    const TKsXNode& l = *n.pa;
    int64_t a, c;
    TKsXValue unused;
    readOperand<L>(run, l, a, unused);
    readOperand<R>(run, *n.pb, c, unused);
    return fixedResult<Op>(l.type->Kind, a, c);
}

template <uint8_t Op, uint8_t L, size_t... R>
constexpr std::array<TKsXEval, sizeof...(R)> fixedBinaryRow(std::index_sequence<R...>)
{
    return { &evFixedBinary<Op, L, static_cast<uint8_t>(R)>... };
}

template <uint8_t Op, uint8_t L, size_t... R>
constexpr std::array<TKsXInt, sizeof...(R)> fixedIntRow(std::index_sequence<R...>)
{
    return { (R == kReadNode ? nullptr : &ivFixedBinary<Op, L, static_cast<uint8_t>(R)>)... };
}

template <uint8_t Op> TKsXEval fixedBinaryOf(uint8_t l, uint8_t r)
{
    // A literal on the left is rare: read as any operand.
    constexpr auto seq = std::make_index_sequence<kReadKinds>();
    static constexpr std::array<std::array<TKsXEval, kReadKinds>, kReadKinds> kTable {
        fixedBinaryRow<Op, kReadAny>(seq),
        fixedBinaryRow<Op, kReadAny>(seq),
        fixedBinaryRow<Op, kReadLocal>(seq),
        fixedBinaryRow<Op, kReadGlobal>(seq),
        fixedBinaryRow<Op, kReadNode>(seq),
        fixedBinaryRow<Op, kReadInt>(seq),
    };
    return kTable[l][r];
}

template <uint8_t Op> TKsXInt fixedIntOf(uint8_t l, uint8_t r)
{
    constexpr auto seq = std::make_index_sequence<kReadKinds>();
    static constexpr std::array<std::array<TKsXInt, kReadKinds>, kReadKinds> kTable {
        fixedIntRow<Op, kReadAny>(seq),
        fixedIntRow<Op, kReadAny>(seq),
        fixedIntRow<Op, kReadLocal>(seq),
        fixedIntRow<Op, kReadGlobal>(seq),
        std::array<TKsXInt, kReadKinds> {},
        fixedIntRow<Op, kReadInt>(seq),
    };
    return kTable[l][r];
}

template <uint8_t... Ops> TKsXEval fixedBinaryFor(uint8_t op, uint8_t l, uint8_t r)
{
    TKsXEval fn = nullptr;
    ((fn = op == Ops ? fixedBinaryOf<Ops>(l, r) : fn), ...);
    return fn;
}

template <uint8_t... Ops> TKsXInt fixedIntFor(uint8_t op, uint8_t l, uint8_t r)
{
    TKsXInt fn = nullptr;
    ((fn = op == Ops ? fixedIntOf<Ops>(l, r) : fn), ...);
    return fn;
}

uint8_t operandRead(const TKsXNode& x)
{
    if (x.leaf == 1)
        return kReadLiteral;
    if (x.leaf == 2 || x.leaf == 3)
        return !x.direct ? kReadAny : x.leaf == 2 ? kReadLocal : kReadGlobal;
    return x.ival ? kReadInt : kReadNode;
}

int64_t ivLiteral(TKsBodyRunner&, const TKsXNode& n)
{
    return n.value;
}

int64_t ivLocalInt(TKsBodyRunner& run, const TKsXNode& n)
{
    return Deref(run.locals->Get(n.slot))->V.Int;
}

int64_t ivGlobalInt(TKsBodyRunner& run, const TKsXNode& n)
{
    return Deref(run.entry(true, n.slot))->V.Int;
}

int64_t ivFixed(TKsBodyRunner& run, const TKsXNode& n)
{
    return run.fixed(n);
}

int evElement(TKsBodyRunner& run, const TKsXNode& n, TKsXValue& out)
{
    const TKsVariant* v = Deref(run.entry(n.global, n.slot));
    if (v->Kind() != tyArray)
        return 0;
    TKsXValue at;
    const int r = run.eval(*n.pa, at);
    if (r <= 0)
        return r;
    if (!KsIsIntegerKind(at.type->Kind))
        return 0;
    const int64_t i = static_cast<int32_t>(at.v); // read into a LONGINT
    if (i < 0 || i >= static_cast<int64_t>(v->V.List->size()))
        return 0;
    v = Deref((*v->V.List)[static_cast<size_t>(i)]);
    if (!KsReadIntOrBool(v, out.v))
        return 0;
    out.type = v->TypeRec;
    return 1;
}

int evCall(TKsBodyRunner& run, const TKsXNode& n, TKsXValue& out)
{
    return run.call(n.slot, &out);
}

int evStrLiteral(TKsBodyRunner& run, const TKsXNode& n, TKsXValue& out)
{
    out.s = &run.b.strLits[static_cast<size_t>(n.slot)];
    out.v = 0;
    out.type = n.type;
    return 1;
}

// A variable of a static string or Char type: a text is read in place (a view), a Char by value.
int evStrVar(TKsBodyRunner& run, const TKsXNode& n, TKsXValue& out)
{
    TKsVariant* v = Deref(run.entry(n.global, n.slot));
    out.type = n.type;
    if (n.type->Kind == tyString) {
        out.s = &v->Str;
        out.v = 0;
    } else {
        out.v = v->V.Int;
    }
    return 1;
}

int evStrList(TKsBodyRunner& run, const TKsXNode& n, TKsXValue& out)
{
    return run.strList(n, out);
}

int evRealCast(TKsBodyRunner& run, const TKsXNode& n, TKsXValue& out)
{
    const int r = run.eval(*n.pa, out);
    if (r > 0)
        out.type = n.type;
    return r;
}

int evRealLiteral(TKsBodyRunner& run, const TKsXNode& n, TKsXValue& out)
{
    out.x = run.b.realLits[static_cast<size_t>(n.slot)];
    out.type = n.type;
    return 1;
}

int evRealVar(TKsBodyRunner& run, const TKsXNode& n, TKsXValue& out)
{
    out.x = GetReal(Deref(run.entry(n.global, n.slot)));
    out.type = n.type;
    return 1;
}

// A real operator as KsBinaryOp and KsCompare apply it: both sides read as reals; the result
// takes the left operand's real type (rounded to it), an Extended when the left one is an
// integer; a zero divisor hands the statement back.
int evRealBinary(TKsBodyRunner& run, const TKsXNode& n, TKsXValue& out)
{
    TKsXValue l, r;
    int k = run.eval(*n.pa, l);
    if (k <= 0)
        return k;
    k = run.eval(*n.pb, r);
    if (k <= 0)
        return k;
    const bool lr = isRealType(l.type);
    const long double a = lr ? l.x : static_cast<long double>(l.v);
    const long double b = isRealType(r.type) ? r.x : static_cast<long double>(r.v);
    long double q;
    switch (n.op) {
    case tkPlus:
        q = a + b;
        break;
    case tkMinus:
        q = a - b;
        break;
    case tkMultiply:
        q = a * b;
        break;
    case tkDivide:
        if (b == 0)
            return 0;
        q = a / b;
        break;
    default:
        out.v = KsCompareResult(a, b, n.op);
        out.type = n.type;
        return 1;
    }
    out.x = lr ? roundReal(l.type, q) : q;
    out.type = lr ? l.type : n.type;
    return 1;
}

int evKeptCall(TKsBodyRunner& run, const TKsXNode& n, TKsXValue& out); // after callKept

int evDirectCall(TKsBodyRunner& run, const TKsXNode& n, TKsXValue& out)
{
    return run.directCall(run.b.calls[static_cast<size_t>(n.slot)], &out);
}

// A host routine with a list kept at its call site, called at once (the general path when a
// call further out holds the list).
int evHostCall(TKsBodyRunner& run, const TKsXNode& n, TKsXValue& out)
{
    const int k = run.hostCall(run.b.calls[static_cast<size_t>(n.slot)], &out);
    return k != TKsBodyRunner::kHostListTaken ? k : run.call(n.slot, &out);
}

} // namespace

void TKsBodyRunner::chooseFunctions(TKsCodeBlock& b, const TTypeRec* booleanType)
{
    // The links from node to node, statement to block and block to statement; the lists do not
    // change after translation.
    auto node = [&b](int32_t i) { return i >= 0 ? &b.nodes[static_cast<size_t>(i)] : nullptr; };
    auto block = [&b](int32_t i) { return i >= 0 ? &b.blocks[static_cast<size_t>(i)] : nullptr; };
    for (TKsXNode& n : b.nodes) {
        switch (n.kind) {
        case TKsXNode::Element:
        case TKsXNode::Group:
        case TKsXNode::Negate:
        case TKsXNode::Not:
        case TKsXNode::Binary:
        case TKsXNode::FixedBinary:
        case TKsXNode::RealBinary:
        case TKsXNode::RealCast:
            n.pa = node(n.a);
            n.pb = node(n.b);
            break;
        default:
            break;
        }
    }
    for (TKsXExpr& x : b.exprs)
        x.node = node(x.root);
    for (TKsXStmt& st : b.stmts) {
        if (st.x >= 0)
            st.xNode = b.exprs[static_cast<size_t>(st.x)].node;
        switch (st.kind) {
        case TKsXStmt::If:
            st.altBlock = block(st.alt);
            [[fallthrough]];
        case TKsXStmt::While:
        case TKsXStmt::For:
        case TKsXStmt::Repeat:
        case TKsXStmt::Try:
        case TKsXStmt::Block:
            st.bodyBlock = block(st.body);
            break;
        default:
            break;
        }
    }
    for (TKsXStmt& st : b.stmts)
        st.run = st.kind == TKsXStmt::Assign ? &stmtAssign : st.kind == TKsXStmt::If ? &stmtIf : &stmtKind;
    for (TKsXBlock& bl : b.blocks)
        if (bl.count == 1)
            bl.one = &b.stmts[static_cast<size_t>(b.stmtList[static_cast<size_t>(bl.first)])];
    for (TKsXNode& n : b.nodes) {
        if (n.kind == TKsXNode::Literal)
            n.leaf = 1;
        else if (n.kind == TKsXNode::Fixed && KsIsIntegerKind(n.type->Kind))
            n.leaf = n.global ? 3 : 2;
    }
    // Operands come before the nodes that use them.
    for (TKsXNode& n : b.nodes) {
        if (n.kind == TKsXNode::Literal)
            n.ival = &ivLiteral;
        else if (n.kind == TKsXNode::Fixed)
            n.ival = !KsIsIntegerKind(n.type->Kind) ? &ivFixed : n.global ? &ivGlobalInt : &ivLocalInt;
        else if (n.kind == TKsXNode::FixedBinary)
            n.ival = fixedIntFor<tkPlus, tkMinus, tkMultiply, tkDiv, tkMod, tkAnd, tkOr, tkXor, tkShl, tkShr,
                tkEqual, tkNotEqual, tkLess, tkGreater, tkLessEqual, tkGreaterEqual>(
                n.op, operandRead(*n.pa), operandRead(*n.pb));
    }
    for (const TKsXCall& c : b.calls)
        if (c.direct >= 0)
            planDirect(b, c);
    for (TKsXStmt& st : b.stmts) {
        if (!st.xNode || !st.xNode->ival)
            continue;
        switch (st.kind) {
        case TKsXStmt::If:
        case TKsXStmt::While:
        case TKsXStmt::Repeat:
            st.xInt = st.xNode->type == booleanType;
            break;
        case TKsXStmt::Assign:
            st.xInt = st.xNode->type == st.type && KsIsIntegerKind(st.type->Kind);
            break;
        default:
            break;
        }
    }
    for (TKsXNode& n : b.nodes) {
        switch (n.kind) {
        case TKsXNode::Literal:
            n.fn = &evLiteral;
            break;
        case TKsXNode::Fixed:
            n.fn = !KsIsIntegerKind(n.type->Kind) ? &evFixed : n.global ? &evGlobalInt : &evLocalInt;
            break;
        case TKsXNode::FixedBinary:
            n.fn = fixedBinaryFor<tkPlus, tkMinus, tkMultiply, tkDiv, tkMod, tkAnd, tkOr, tkXor, tkShl, tkShr,
                tkEqual, tkNotEqual, tkLess, tkGreater, tkLessEqual, tkGreaterEqual>(n.op,
                operandRead(b.nodes[static_cast<size_t>(n.a)]), operandRead(b.nodes[static_cast<size_t>(n.b)]));
            if (!n.fn)
                n.fn = &evGeneric;
            break;
        case TKsXNode::Call: {
            const TKsXCall& c = b.calls[static_cast<size_t>(n.slot)];
            n.fn = c.frames >= 0 && !c.method ? &evKeptCall
                : c.kept >= 0                 ? &evHostCall
                : c.direct >= 0               ? &evDirectCall
                                              : &evCall;
            break;
        }
        case TKsXNode::Element:
            n.fn = &evElement;
            break;
        case TKsXNode::StrLiteral:
            n.fn = &evStrLiteral;
            break;
        case TKsXNode::StrVar:
            n.fn = &evStrVar;
            break;
        case TKsXNode::StrList:
            n.fn = &evStrList;
            break;
        case TKsXNode::RealLiteral:
            n.fn = &evRealLiteral;
            break;
        case TKsXNode::RealVar:
            n.fn = &evRealVar;
            break;
        case TKsXNode::RealBinary:
            n.fn = &evRealBinary;
            break;
        case TKsXNode::RealCast:
            n.fn = &evRealCast;
            break;
        default:
            n.fn = &evGeneric;
            break;
        }
    }
}

namespace {
// Whether a compiled block still resolves its names as it did for a frame like this one.
inline bool blockFits(const TKsCodeBlock* b, const TKsVarList* locals, bool withSelf,
    const TKsVarList& globals, const TKsTypeList* types, uint64_t routineGen)
{
    return b->withSelf == withSelf && b->localsCount == (locals ? locals->Count() : -1)
        && b->globalsGen == globals.Generation() && b->typeList == types && b->typesCount == types->Count()
        && b->routineGen == routineGen;
}
} // namespace

// The call record of a script routine entered: on the engine's stack of calls, its arguments the
// current ones; undone on every way out, an exception included.
struct TKsBodyRunner::CallRecord {
    TKsEngine& e;
    TKsVarList* savedArgs;
    CallRecord(TKsEngine& en, TProcedure* p, TKsVarList* args)
        : e(en)
        , savedArgs(en.m_call.currentArgs)
    {
        en.m_call.stack.push_back(p);
        en.m_call.currentArgs = args;
    }
    ~CallRecord()
    {
        e.m_call.stack.pop_back();
        e.m_call.currentArgs = savedArgs;
    }
    CallRecord(const CallRecord&) = delete;
    CallRecord& operator=(const CallRecord&) = delete;
};

// A new list for the kept frames of c: SELF for a method, the parameters, RESULT for a function,
// with their names. The first one also finds how the call passes its arguments.
TKsCodeBlock::Frame* TKsBodyRunner::newFrame(const TKsXCall& c)
{
    TProcedure* p = c.routine;
    TKsCodeBlock::Frames& frames = b.frames[static_cast<size_t>(c.frames)];
    if (frames.args.size() != p->ParamList.size()) {
        frames.args.resize(p->ParamList.size());
        for (size_t i = 0; i < frames.args.size(); ++i) {
            TKsCodeBlock::Frames::Arg& a = frames.args[i];
            const TKsXArg& x = b.args[static_cast<size_t>(c.firstArg) + i];
            a.prm = &p->ParamList[i];
            if (a.prm->Mode == pmValue) {
                const TKsXExpr& ex = b.exprs[static_cast<size_t>(x.expr)];
                a.root = &b.nodes[static_cast<size_t>(ex.root)];
                a.end = ex.end;
                if (a.root->type == a.prm->Type && KsIsIntegerKind(a.prm->Type->Kind))
                    a.ival = a.root->ival;
            } else {
                a.ref = &x;
            }
        }
    }
    auto frame = std::make_unique<TKsCodeBlock::Frame>();
    TKsVarList* f = &frame->list;
    auto add = [f](TTypeRec* type, std::string_view name, uint32_t hash) {
        auto v = std::make_unique<TKsVariant>(type);
        f->Add(v.get(), name, hash);
        return v.release();
    };
    static const uint32_t kSelfHash = KsNameHash("SELF");
    if (p->ClassType)
        frame->self.push_back(add(p->ClassType, "SELF", kSelfHash));
    for (const TKsParam& prm : p->ParamList)
        frame->params.push_back(add(prm.Mode == pmValue ? prm.Type : e.m_tyVarRef, prm.Name, prm.Hash));
    if (p->ResultType) {
        static const uint32_t kResultHash = KsNameHash("RESULT");
        frame->result = add(p->ResultType, "RESULT", kResultHash);
        if (KsIsIntegerKind(frame->result->Kind()))
            frame->intResult = frame->result->TypeRec;
    }
    return frame.release();
}

// A call of a script routine in a kept frame: the arguments set in place, then the callee's
// compiled body run at once when the form found last time still fits (else through
// runScriptFrame, which finds or compiles it), with the same steps runScriptFrame takes.
template <bool Method>
[[gnu::always_inline]] inline int TKsBodyRunner::callKept(const TKsXCall& c, TKsObject* self, Value* out)
{
    TProcedure* p = c.routine;
    TKsCodeBlock::Frames& frames = b.frames[static_cast<size_t>(c.frames)];
    TKsCodeBlock::Frame* frame = frames.free ? frames.free : newFrame(c);
    frames.free = frame->next;
    struct Back { // on every way out, an exception included
        TKsCodeBlock::Frames& frames;
        TKsCodeBlock::Frame* f;
        ~Back()
        {
            f->next = frames.free;
            frames.free = f;
        }
    } back { frames, frame };
    constexpr bool method = Method; // the routine has a class (SELF first in its list)
    if constexpr (method) {
        TKsVariant* sv = frame->self[0];
        sv->V.Obj = self;
        sv->Flags = kKsReadOnly;
    }
    TKsVariant* const* params = frame->params.data();
    Value spare;
    Value& r = out ? *out : spare; // each argument's value on its way, before the result comes
    for (const TKsCodeBlock::Frames::Arg& a : frames.args) {
        TKsVariant* v = *params++;
        v->Flags = 0;
        if (a.ival && v->TypeRec == a.root->type) {
            v->V.Int = a.ival(*this, *a.root);
        } else if (a.root) {
            const int k = a.root->fn(*this, *a.root, r);
            if (k <= 0)
                return k;
            if (r.type == v->TypeRec && KsIsIntegerKind(r.type->Kind))
                v->V.Int = r.v; // the value has the parameter's type
            else if (!store(v, r, a.end))
                return -1;
        } else {
            const TKsParam& prm = *a.prm;
            TKsVariant* ent = entry(a.ref->global, a.ref->slot);
            TKsVariant* target = Deref(ent);
            if (target->Kind() == tyProperty
                || (prm.Mode == pmVar && (ent->IsReadOnly() || target->IsReadOnly()))
                || (target->TypeRec != prm.Type && prm.Type != e.m_tyArray && prm.Type != e.m_tyVarRef))
                return 0;
            v->V.Ref = target;
            if (prm.Mode == pmConst)
                v->Flags = kKsReadOnly;
        }
    }
    TKsVariant* result = frame->result;
    if (result) {
        result->V.Pair = { nullptr, nullptr }; // blank, as a new result starts
        result->Flags = 0;
    }
    TKsEngine& en = e;
    TKsVarList* f = &frame->list;
    const std::vector<TKsVariant*>* selfList = method ? &frame->self : nullptr;
    // The form found last time fits every frame of this call (its SELF and its count of
    // locals); the names it resolved may have changed since.
    TKsCodeBlock* body = c.body;
    if (!body || body->beginTok != p->BodyIndex || body->globalsGen != en.m_globals.Generation()
        || body->typeList != en.m_types.get() || body->typesCount != en.m_types->Count()
        || body->routineGen != en.m_routineGen) [[unlikely]] {
        seek(c.after);
        if (!en.runScriptFrame(p, f, selfList, &c.body))
            return -1;
    } else {
        // runScriptFrame's steps for a body known to start with its BEGIN. The cursor goes
        // past the call first only where something could see it there: an allocation failing
        // (the call record's stack growing, borrowed operands copied).
        if (en.m_eval.borrowLow != SIZE_MAX || en.m_call.stack.size() == en.m_call.stack.capacity()) [[unlikely]] {
            seek(c.after);
            if (en.m_eval.borrowLow != SIZE_MAX)
                en.materializeBorrowed();
        }
        CallRecord record(en, p, f);
        en.m_p->SeekIndex(body->beginTok);
        bool ok;
        if (++en.m_blockDepth > en.MaxBlockDepth || en.nativeStackExceeded()) [[unlikely]] {
            --en.m_blockDepth;
            ok = en.fail(kErrOutOfMemory);
        } else {
            TKsBodyRunner run { en, *body, f, selfList, countdown };
            const TKsXBlock& root = body->blocks[static_cast<size_t>(body->root)];
            // A body of one IF (as a recursive function's often is) runs in this frame.
            const TKsXStmt* one = root.one;
            ok = (!one                         ? run.runList(root)
                    : one->kind == TKsXStmt::If ? run.runIf(*one)
                                                : run.runStmt(*one))
                != kFailed;
            --en.m_blockDepth;
        }
        if (!ok && en.m_error.Code == kErrStop) {
            en.RunError(0);
            ok = true;
        }
        en.m_p->SeekIndex(c.after);
        if (!ok)
            return -1;
    }
    if (out) {
        TTypeRec* rt = result->TypeRec;
        out->v = rt != frame->intResult && result->Kind() == tyBoolean ? int64_t(result->V.Bool) : result->V.Int;
        out->type = rt;
    }
    return 1;
}

namespace {
// A call of a script routine (no method) whose frames are kept.
int evKeptCall(TKsBodyRunner& run, const TKsXNode& n, TKsXValue& out)
{
    return run.callKept<false>(run.b.calls[static_cast<size_t>(n.slot)], nullptr, &out);
}
} // namespace

int TKsBodyRunner::callInFrame(const TKsXCall& c, TKsObject* self, Value* out)
{
    return c.routine->ClassType ? callKept<true>(c, self, out) : callKept<false>(c, nullptr, out);
}

int TKsBodyRunner::call(int32_t index, Value* out)
{
    const TKsXCall& c = b.calls[static_cast<size_t>(index)];
    if (c.direct >= 0)
        return directCall(c, out);
    TKsObject* self = nullptr;
    TProcedure* p = c.routine;
    if (c.method) {
        // The object as the walker checks it before the arguments: a nil or freed one, or a
        // value of another class, is the walker's to report.
        const TKsVariant* v = Deref(entry(c.objGlobal, c.objSlot));
        if (v->TypeRec != c.objClass || !v->V.Obj || v->V.Obj->Destroyed)
            return 0;
        self = v->V.Obj;
        if (p->Flags & (kProcVirtual | kProcOverride)) // else it is the routine itself
            p = e.dispatchVirtual(p, self->Class);
        if (p != c.routine) {
            // An override: its parameters must take the arguments as they were read.
            if (p->ParamList.size() != c.routine->ParamList.size())
                return 0;
            for (size_t i = 0; i < p->ParamList.size(); ++i)
                if (p->ParamList[i].Mode != c.routine->ParamList[i].Mode)
                    return 0;
        }
    }
    if (c.frames >= 0)
        return callInFrame(c, self, out);
    if (c.kept >= 0) {
        const int k = hostCall(c, out);
        if (k != kHostListTaken)
            return k;
    }
    struct Args { // released on every way out, an exception included
        TKsEngine& e;
        TKsVarList* list;
        ~Args() { e.releaseArgs(list); }
    } args { e, e.acquireArgs() };
    if (p->ClassType) {
        TKsVariant* sv = e.acquireTemp(p->ClassType);
        sv->V.Obj = self;
        sv->Flags |= kKsReadOnly;
        args.list->Add(sv, "SELF");
    }
    const size_t n = p->ParamList.size();
    for (size_t i = 0; i < n; ++i) {
        const TKsParam& prm = p->ParamList[i];
        const TKsXArg& a = b.args[static_cast<size_t>(c.firstArg) + i];
        if (prm.Mode == pmValue) {
            TKsVariant* v = e.acquireTemp(prm.Type);
            args.list->Add(v, prm.Name, prm.Hash);
            if (const int k = valueArg(a, v); k <= 0)
                return k;
        } else {
            TKsVariant* target = refTarget(prm, a);
            if (!target)
                return 0;
            TKsVariant* ref = e.acquireTemp(e.m_tyVarRef);
            ref->V.Ref = target;
            if (prm.Mode == pmConst)
                ref->Flags |= kKsReadOnly;
            args.list->Add(ref, prm.Name, prm.Hash);
        }
    }
    seek(c.after);
    bool ok = true;
    TKsVariant* r
        = p->Implementation == 0 && !self ? e.invokeScript(p, args.list) : e.invoke(p, args.list, self, ok);
    if (!ok || (p->Implementation == 0 && e.m_error.Code != 0))
        return -1;
    TKsEngine::TempRef result(&e, r);
    if (out) {
        if (r->Kind() == tyBoolean) {
            out->v = r->V.Bool;
        } else if (KsIsRealKind(r->Kind())) {
            out->x = GetReal(r);
        } else if (r->Kind() == tyString) {
            // The text becomes the expression's own; the result value takes the buffer's old
            // memory back to the pool.
            out->s = strs().push();
            out->s->swap(r->Str);
            out->v = 1;
        } else {
            out->v = r->V.Int;
        }
        out->type = r->TypeRec;
    }
    return 1;
}

// The argument list and the result kept at host call site c, and how each parameter is passed.
void TKsBodyRunner::makeHostList(const TKsXCall& c, TKsCodeBlock::HostArgs& h)
{
    TProcedure* p = c.routine;
    const size_t n = p->ParamList.size();
    auto list = std::make_unique<TKsVarList>();
    for (const TKsParam& prm : p->ParamList)
        list->Add(new TKsVariant(prm.Mode == pmValue ? prm.Type : e.m_tyVarRef), prm.Name, prm.Hash);
    h.result = p->ResultType ? new TKsVariant(p->ResultType) : nullptr;
    h.list = list.release();
    h.made = true;
    h.params.assign(n, {});
    for (size_t i = 0; i < n; ++i) {
        TKsCodeBlock::HostArgs::Param& hp = h.params[i];
        hp.prm = &p->ParamList[i];
        hp.arg = &b.args[static_cast<size_t>(c.firstArg) + i];
        if (hp.prm->Mode != pmValue)
            continue;
        hp.value = true;
        hp.type = ResolveType(hp.prm->Type);
        const TKsXExpr& x = b.exprs[static_cast<size_t>(hp.arg->expr)];
        hp.root = x.node;
        hp.end = x.end;
        h.texts = h.texts || isStrType(hp.type);
    }
    h.resultType = ResolveType(p->ResultType);
}

// A call of a host routine with its kept argument list and result: the arguments as the
// general path reads them, then invoke's steps for a host routine. kHostListTaken when a call
// further out holds the list (nothing done yet).
int TKsBodyRunner::hostCall(const TKsXCall& c, Value* out)
{
    TKsCodeBlock::HostArgs& h = b.hostArgs[static_cast<size_t>(c.kept)];
    TProcedure* p = c.routine;
    if (!h.list) {
        if (h.made)
            return kHostListTaken;
        makeHostList(c, h);
    }
    struct Back { // put back on every way out, an exception included
        TKsCodeBlock::HostArgs& h;
        TKsVarList* list;
        TKsVariant* result;
        ~Back()
        {
            h.list = list;
            h.result = result;
        }
    } back { h, h.list, h.result };
    h.list = nullptr;
    h.result = nullptr;
    TKsVarList* list = back.list;
    const size_t n = h.params.size();
    for (size_t i = 0; i < n; ++i) {
        const TKsCodeBlock::HostArgs::Param& hp = h.params[i];
        TKsVariant* v = list->Get(static_cast<int32_t>(i));
        if (hp.value) {
            // Blank and of the parameter's type, as a value from the pool is.
            TTypeRec* t = hp.type;
            if (v->TypeRec != t) {
                KsResetValue(v);
                v->TypeRec = t;
            }
            v->Flags = 0;
            v->V.Pair = { nullptr, nullptr };
            if (const int k = valueInto(*hp.root, hp.end, v); k <= 0)
                return k;
        } else {
            const TKsParam& prm = *hp.prm;
            TKsVariant* target = refTarget(prm, *hp.arg);
            if (!target)
                return 0;
            if (v->TypeRec != e.m_tyVarRef) {
                KsResetValue(v);
                v->TypeRec = e.m_tyVarRef;
            }
            v->V.Ref = target;
            v->Flags = prm.Mode == pmConst ? kKsReadOnly : 0;
        }
    }
    seek(c.after);
    if (e.m_eval.borrowLow != SIZE_MAX)
        e.materializeBorrowed();
    e.m_call.stack.push_back(p);
    struct Frame { // undone on every way out, an exception included
        TKsEngine& e;
        TKsVarList* savedArgs;
        ~Frame()
        {
            e.m_call.stack.pop_back();
            e.m_call.currentArgs = savedArgs;
        }
    } frame { e, e.m_call.currentArgs };
    e.m_call.currentArgs = list;
    TKsVariant* res = back.result;
    if (res) {
        TTypeRec* t = h.resultType;
        if (res->TypeRec != t) {
            KsResetValue(res);
            res->TypeRec = t;
        } else if (res->Str.capacity() > 1024) {
            std::string().swap(res->Str); // what the pool would not keep
        } else {
            res->Str.clear();
        }
        res->Flags = 0;
        res->V.Pair = { nullptr, nullptr };
    }
    uint16_t code = p->Handler ? p->Handler(&e, e.HostData, p, res, list) : uint16_t(kErrCommandNotSupported);
    // A library's long text counts against the run's memory budget like the engine's own.
    if ((code == 0 || code == kErrStop) && res && res->Kind() == tyString
        && res->Str.size() >= kKsCheckedStringBytes && !e.MemoryAllows(res->Str.size()))
        code = kErrOutOfMemory;
    if (code != 0 && code != kErrStop) {
        e.RunError(code);
        return -1;
    }
    if (e.m_error.Code != 0 || e.m_error.Pos != -1)
        e.RunError(0);
    if (out) {
        const uint16_t rk = res->Kind();
        if (rk == tyBoolean) {
            out->v = res->V.Bool;
        } else if (KsIsRealKind(rk)) {
            out->x = GetReal(res);
        } else if (rk == tyString) {
            keptText(res->Str, *out);
        } else {
            out->v = res->V.Int;
        }
        out->type = res->TypeRec;
    }
    // What the pool would not keep either: long texts, and a list the routine changed.
    if (res && res->Str.capacity() > 1024)
        std::string().swap(res->Str);
    if (list->Count() != static_cast<int32_t>(n)) {
        delete list;
        back.list = nullptr;
        h.made = false;
        return 1;
    }
    if (h.texts)
        for (size_t i = 0; i < n; ++i) {
            TKsVariant* v = list->Get(static_cast<int32_t>(i));
            if (v->Str.capacity() > 1024)
                std::string().swap(v->Str);
        }
    return 1;
}

// How direct call site c reads each argument (its operands' functions chosen already).
void TKsBodyRunner::planDirect(TKsCodeBlock& b, const TKsXCall& c)
{
    TKsCodeBlock::Direct& d = b.directs[static_cast<size_t>(c.direct)];
    const TProcedure* p = c.routine;
    d.fn = p->Direct;
    d.count = static_cast<uint8_t>(p->ParamList.size());
    for (size_t i = 0; i < d.count; ++i) {
        TKsCodeBlock::Direct::Param& prm = d.params[i];
        const TKsXExpr& x = b.exprs[static_cast<size_t>(b.args[static_cast<size_t>(c.firstArg) + i].expr)];
        prm.root = x.node;
        prm.end = x.end;
        prm.type = ResolveType(p->ParamList[i].Type);
        const uint16_t k = prm.type->Kind;
        prm.read = k == tyString ? TKsCodeBlock::Direct::Text
            : KsIsRealKind(k)    ? TKsCodeBlock::Direct::Real
                                 : TKsCodeBlock::Direct::Value;
        if (prm.root->ival && prm.root->type == prm.type && KsIsIntegerKind(k))
            prm.ival = prm.root->ival;
    }
    d.resultType = ResolveType(p->ResultType);
    const uint16_t rk = d.resultType ? d.resultType->Kind : uint16_t(tyNone);
    using D = TKsCodeBlock::Direct;
    d.result = !d.resultType ? D::None
        : rk == tyString     ? D::TextResult
        : KsIsIntegerKind(rk) ? D::IntResult
        : KsIsRealKind(rk)   ? D::RealResult
        : rk == tyChar       ? D::CharResult
                             : D::BoolResult;
}

// An argument of a direct call that is not of the parameter's own type (or kind, for a text or
// an Extended): made into the parameter's value by the assignment rules, as a value parameter
// takes it, and read from there. False with the error set.
bool TKsBodyRunner::directConvert(TKsCodeBlock::Direct::Param& prm, Value& r, TKsDirectArg& a)
{
    if (!prm.value)
        prm.value = new TKsVariant(prm.type);
    TKsVariant* v = prm.value;
    if (v->TypeRec != prm.type) {
        KsResetValue(v);
        v->TypeRec = prm.type;
    }
    v->Flags = 0;
    v->V.Pair = { nullptr, nullptr };
    if (!storeAny(v, r, prm.end))
        return false;
    KsReadDirectArg(prm.type, v, a, prm.made);
    return true;
}

// A call of a host routine by its direct form: the arguments read as the general path reads
// them (a text in place, since nothing can change it before the call), the routine's function,
// then invoke's checks of its result. The call record a handler could look at is left out, as
// a direct form looks at nothing.
int TKsBodyRunner::directCall(const TKsXCall& c, Value* out)
{
    TKsCodeBlock::Direct& d = b.directs[static_cast<size_t>(c.direct)];
    TKsDirectArg args[kKsDirectParams]; // each set by the loop below
    TKsDirectCall call;
    call.engine = &e;
    call.args = args;
    call.text = &d.text;
    uint16_t code;
    {
        StrMark mark(strs()); // the texts the arguments made live until the call returns
        for (uint8_t i = 0; i < d.count; ++i) {
            TKsCodeBlock::Direct::Param& prm = d.params[i];
            if (prm.ival) {
                args[i].value = prm.ival(*this, *prm.root);
                continue;
            }
            Value r;
            if (const int k = eval(*prm.root, r); k <= 0)
                return k;
            const uint16_t rk = r.type->Kind;
            if (prm.read == TKsCodeBlock::Direct::Text ? rk == tyString
                    : prm.read == TKsCodeBlock::Direct::Value
                    ? r.type == prm.type && (KsIsIntegerKind(rk) || rk == tyChar || rk == tyBoolean)
                    : KsIsRealKind(rk) && prm.type->Kind == tyExtended) {
                if (prm.read == TKsCodeBlock::Direct::Text)
                    args[i].text = *r.s;
                else if (prm.read == TKsCodeBlock::Direct::Value)
                    args[i].value = rk == tyBoolean ? r.v != 0 : r.v;
                else
                    args[i].real = r.x;
                continue;
            }
            if (!directConvert(prm, r, args[i]))
                return -1;
        }
        seek(c.after);
        try {
            code = d.fn(call);
        } catch (const std::bad_alloc&) {
            code = kErrOutOfMemory;
        } catch (const std::length_error&) {
            code = kErrOutOfMemory;
        }
    }
    using D = TKsCodeBlock::Direct;
    // A library's long text counts against the run's memory budget like the engine's own.
    if (d.result == D::TextResult && (code == 0 || code == kErrStop) && d.text.size() >= kKsCheckedStringBytes
        && !e.MemoryAllows(d.text.size()))
        code = kErrOutOfMemory;
    if (code != 0 && code != kErrStop) {
        e.RunError(code);
        return -1;
    }
    if (e.m_error.Code != 0 || e.m_error.Pos != -1)
        e.RunError(0);
    if (!out) {
        if (d.text.capacity() > 1024)
            std::string().swap(d.text); // what the pool would not keep
        return 1;
    }
    TTypeRec* t = d.resultType;
    switch (d.result) {
    case D::TextResult:
        keptText(d.text, *out);
        break;
    case D::IntResult:
        out->v = KsTruncInt(t->Kind, call.value);
        break;
    case D::RealResult:
        out->x = roundReal(t, call.real);
        break;
    case D::CharResult:
        out->v = static_cast<uint8_t>(call.value);
        break;
    default: // a boolean (a procedure has no value to give)
        out->v = call.value != 0;
        break;
    }
    out->type = t;
    return 1;
}

bool TKsBodyRunner::store(TKsVariant* dest, const Value& r, int32_t endTok)
{
    const uint16_t dk = dest->Kind();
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
        return true;
    }
    if (r.type == dest->TypeRec) {
        dest->V = rv;
        return true;
    }
    seek(endTok);
    TKsVariant t;
    t.TypeRec = r.type;
    t.V = rv;
    return e.assignCore(dest, &t);
}

// ---- Strings ------------------------------------------------------------------------------------
//
// A text is read in place where nothing can change it before it is used (a literal, a variable
// followed by no call in its expression), and is copied into a buffer of the string stack
// otherwise; every result the expression makes (a routine's result, a join) is a buffer of its
// own, which an assignment swaps into the variable, so buffers cycle between variables and the
// stack. The reader's steps and checks are kept one by one: operands first, in order, then the
// operators; the memory check before each join, and where the reader makes it for the copy an
// assignment makes.

namespace {

struct TKsStrPiece {
    std::string* s; // a text (kind 0)
    int64_t c; // a Char's code (kind 1), a comparison's result (kind 2)
    TTypeRec* type;
    uint8_t kind;
    bool owned; // s is a buffer of the stack, the piece's own
    size_t size() const { return kind == 0 ? s->size() : 1; }
};

} // namespace

int TKsBodyRunner::strList(const TKsXNode& n, Value& out)
{
    TKsStrStack& st = strs();
    const size_t mark = st.top;
    TKsStrPiece p[kMaxStrOperands];
    p[0].kind = 0; // (a list has two operands at least)
    const TKsCodeBlock::StrOperand* ops = &b.strOperands[static_cast<size_t>(n.a)];
    for (int32_t i = 0; i < n.b; ++i) {
        Value v;
        const int k = eval(ops[i].node, v);
        if (k <= 0) {
            st.release(mark);
            return k;
        }
        const uint16_t vk = v.type->Kind;
        if (vk == tyString) {
            p[i] = { v.s, 0, v.type, 0, v.v != 0 };
            if (ops[i].snap && v.v != 1) { // a later call could change it: its value now
                p[i].s = st.push();
                p[i].s->assign(*v.s);
                p[i].owned = true;
            }
        } else if (vk == tyChar) {
            p[i] = { nullptr, v.v, v.type, 1, false };
        } else {
            // A routine answered a value of another kind than it declares.
            st.release(mark);
            failAt(n.end, kErrTypeMismatch);
            return -1;
        }
    }
    const TKsCodeBlock::StrStep* steps = &b.strSteps[static_cast<size_t>(n.slot)];
    for (int32_t k = 0; k + 1 < n.b; ++k) {
        const TKsCodeBlock::StrStep& step = steps[k];
        TKsStrPiece& l = p[step.l];
        const TKsStrPiece& r = p[step.r];
        if (step.op == tkPlus) {
            const size_t need = l.size() + r.size();
            if (need >= kKsCheckedStringBytes && !e.MemoryAllows(need)) {
                st.release(mark);
                failAt(n.end, kErrOutOfMemory);
                return -1;
            }
            if (!l.owned) {
                std::string* buf = st.push();
                if (l.kind == 1) {
                    buf->assign(1, static_cast<char>(l.c));
                    l.type = e.m_tyString;
                } else {
                    buf->assign(*l.s);
                }
                l.s = buf;
                l.kind = 0;
                l.owned = true;
            }
            if (r.kind == 1)
                l.s->push_back(static_cast<char>(r.c));
            else
                l.s->append(*r.s);
            continue;
        }
        // A comparison, by the rules of KsCompare.
        bool res;
        if (l.kind == 1) {
            int64_t rv;
            if (r.kind == 1) {
                rv = r.c;
            } else if (r.s->size() == 1) {
                rv = static_cast<uint8_t>((*r.s)[0]);
            } else {
                st.release(mark);
                failAt(n.end, kErrTypeMismatch);
                return -1;
            }
            res = KsCompareResult(l.c, rv, step.op);
        } else {
            const char ch = static_cast<char>(r.c);
            const int cmp = r.kind == 1 ? l.s->compare(std::string_view(&ch, 1)) : l.s->compare(*r.s);
            res = KsCompareResult(cmp, 0, step.op);
        }
        l = { nullptr, res, e.m_tyBoolean, 2, false };
    }
    const TKsStrPiece& res = p[0];
    if (res.kind == 2) {
        st.release(mark);
        out.v = res.c;
        out.type = e.m_tyBoolean;
        return 1;
    }
    // A join: the text is the list's own, moved down to the first place this list took (a
    // routine's kept result, joined in place, takes one of the stack's now).
    std::string* slot = st.top > mark ? st.at(mark) : st.push();
    if (res.s != slot)
        slot->swap(*res.s);
    st.release(mark + 1);
    out.s = slot;
    out.v = 1;
    out.type = res.type;
    return 1;
}

inline bool TKsBodyRunner::storeStr(TKsVariant* d, Value& r, int32_t endTok, bool fresh)
{
    // As evaluate ends: a value of the expression's own is taken as it is by a text or an
    // untyped destination, anything else goes by the assignment rules (KsAssign), whose memory
    // check a new argument value (from the pool, of a small capacity) always makes.
    if (d->Kind() == tyString && r.type->Kind == tyString) {
        std::string& src = *r.s;
        if (r.v) {
            d->Str.swap(src);
            return true;
        }
        if (src.size() < kKsCheckedStringBytes) { // no memory check
            if (&d->Str != &src)
                d->Str.assign(src);
            return true;
        }
    }
    return storeStrRules(d, r, endTok, fresh);
}

bool TKsBodyRunner::storeReal(TKsVariant* d, const Value& r, int32_t endTok)
{
    // A real destination takes the value rounded to its type (KsAssign's SetReal, or the copy
    // of an Extended or Double of the same type, which is the same); an untyped one takes it as
    // it is; anything else goes by the assignment rules.
    const uint16_t dk = d->Kind();
    if (KsIsRealKind(dk)) {
        SetReal(d, r.x);
        return true;
    }
    if (dk == tyVarRef && !d->V.Ref) {
        KsFreeOwned(d);
        d->TypeRec = r.type;
        d->V.Pair = { nullptr, nullptr };
        d->Str.clear();
        SetReal(d, r.x);
        return true;
    }
    seek(endTok);
    TKsVariant t;
    t.TypeRec = r.type;
    SetReal(&t, r.x);
    return e.assignCore(d, &t);
}

bool TKsBodyRunner::storeStrRules(TKsVariant* d, Value& r, int32_t endTok, bool fresh)
{
    const uint16_t dk = d->Kind();
    if (r.type->Kind == tyString) {
        std::string& src = *r.s;
        if (dk == tyString) {
            if (r.v) {
                d->Str.swap(src);
                return true;
            }
            if (&d->Str == &src)
                return true;
            const size_t n = src.size();
            if ((fresh || n > d->Str.capacity()) && n >= kKsCheckedStringBytes && !e.MemoryAllows(n))
                return failAt(endTok, kErrOutOfMemory);
            d->Str.assign(src);
            return true;
        }
        if (dk == tyChar) {
            if (src.size() != 1)
                return failAt(endTok, kErrTypeMismatch);
            d->V.Int = static_cast<uint8_t>(src[0]);
            return true;
        }
        if (dk == tyVarRef && !d->V.Ref) {
            KsFreeOwned(d);
            d->TypeRec = r.type;
            d->V.Pair = { nullptr, nullptr };
            if (r.v)
                d->Str.swap(src);
            else
                d->Str.assign(src);
            return true;
        }
        seek(endTok);
        TKsVariant t;
        t.TypeRec = r.type;
        if (r.v)
            t.Str.swap(src);
        else
            t.Str.assign(src);
        return e.assignCore(d, &t);
    }
    if (d->TypeRec == r.type) { // a Char
        d->V.Int = r.v;
        return true;
    }
    seek(endTok);
    TKsVariant t;
    t.TypeRec = r.type;
    t.V.Int = r.v;
    return e.assignCore(d, &t);
}

// "s := s + a + ..." appended to s itself as the reader does: when the first operand is the
// destination and no other is; 0 otherwise (nothing read yet), 1 done, -1 failed.
int TKsBodyRunner::appendInPlace(const TKsXStmt& s, TKsVariant* dest, int32_t endTok)
{
    const TKsXNode& root = b.nodes[static_cast<size_t>(b.exprs[static_cast<size_t>(s.x)].root)];
    const TKsCodeBlock::StrOperand* ops = &b.strOperands[static_cast<size_t>(root.a)];
    for (int32_t i = 0; i < root.b; ++i) {
        const TKsXNode& o = b.nodes[static_cast<size_t>(ops[i].node)];
        const bool isDest = o.kind == TKsXNode::StrVar && Deref(entry(o.global, o.slot)) == dest;
        if (isDest != (i == 0))
            return 0;
    }
    TKsStrPiece p[kMaxStrOperands];
    size_t total = dest->Str.size();
    for (int32_t i = 1; i < root.b; ++i) {
        Value v;
        const int k = eval(ops[i].node, v);
        if (k <= 0)
            return k; // no call has run: a hand-back reads it all again
        p[i] = { v.s, v.v, v.type, static_cast<uint8_t>(v.type->Kind == tyString ? 0 : 1), false };
        total += p[i].size();
    }
    if (total > dest->Str.capacity() && total >= kKsCheckedStringBytes && !e.MemoryAllows(total)) {
        failAt(endTok, kErrOutOfMemory);
        return -1;
    }
    for (int32_t i = 1; i < root.b; ++i) {
        if (p[i].kind == 1)
            dest->Str.push_back(static_cast<char>(p[i].c));
        else
            dest->Str.append(*p[i].s);
    }
    return 1;
}

int TKsBodyRunner::runStrAssign(const TKsXStmt& s)
{
    if (!line(s.tok))
        return kFailed;
    TKsVariant* ent = entry(s.global, s.slot);
    TKsVariant* v = Deref(ent);
    if (v->TypeRec == s.type && !ent->IsReadOnly() && !v->IsReadOnly()) {
        StrMark mark(strs());
        const int32_t end = b.exprs[static_cast<size_t>(s.x)].end;
        if (s.append && v->Kind() == tyString) {
            const int k = appendInPlace(s, v, end);
            if (k != 0)
                return k > 0 ? kDone : kFailed;
        }
        Value r;
        const int k = eval(*s.xNode, r);
        if (k > 0)
            return storeStr(v, r, end, false) ? kDone : kFailed;
        if (k < 0)
            return kFailed;
    }
    seek(s.tok);
    return e.assignOrCallChecked(objs, locals) ? kDone : kFailed;
}

// "x := value" for a variable of a real type, as the integer assignment with storeReal's rules.
int TKsBodyRunner::runRealAssign(const TKsXStmt& s)
{
    if (!line(s.tok))
        return kFailed;
    TKsVariant* ent = s.self ? selfField(s.slot) : entry(s.global, s.slot);
    TKsVariant* v = ent ? Deref(ent) : nullptr;
    if (v && v->TypeRec == s.type && !ent->IsReadOnly() && !v->IsReadOnly()) {
        Value r;
        const int k = eval(*s.xNode, r);
        if (k > 0) {
            if (!isRealType(r.type)) { // an integer, read as a real
                SetReal(v, static_cast<long double>(r.v));
                return kDone;
            }
            return storeReal(v, r, b.exprs[static_cast<size_t>(s.x)].end) ? kDone : kFailed;
        }
        if (k < 0)
            return kFailed;
    }
    seek(s.tok);
    return e.assignOrCallChecked(objs, locals) ? kDone : kFailed;
}

int TKsBodyRunner::walker(int32_t tok)
{
    seek(tok);
    if (!e.runStatements(objs, locals, 0 /* a single statement */))
        return kFailed;
    const TKsTokenKind k = e.m_p->Kind();
    if (k == tkBreak || k == tkContinue) {
        stopTok = e.m_p->Index();
        return k == tkBreak ? kBreak : kContinue;
    }
    return kDone;
}

inline bool TKsBodyRunner::skip(const TKsXBlock& bl)
{
    if (bl.simpleSkip) {
        if (e.m_blockDepth + 1 > e.MaxBlockDepth)
            return failAt(bl.tok, kErrOutOfMemory);
        return true;
    }
    seek(bl.tok);
    return e.runBlock(objs, locals, true);
}

int TKsBodyRunner::runList(const TKsXBlock& bl)
{
    for (int32_t i = 0; i < bl.count; ++i) {
        const int st = runStmt(b.stmtList[static_cast<size_t>(bl.first + i)]);
        if (st != kDone)
            return st;
    }
    return kDone;
}

// A nested block: its depth counted and checked as the walker's runBlock does. The native stack
// is checked where a compiled block is entered (by the walker or by a call): blocks nested in
// it are bounded in number by the translation, so they cannot use up the stack's margin.
inline int TKsBodyRunner::runBlock(const TKsXBlock& bl)
{
    if (++e.m_blockDepth > e.MaxBlockDepth) [[unlikely]] {
        --e.m_blockDepth;
        failAt(bl.tok, kErrOutOfMemory);
        return kFailed;
    }
    // An assignment alone in its block (as a branch often is) is run here, in this frame.
    const int st = !bl.one                            ? runList(bl)
        : bl.one->kind == TKsXStmt::Assign ? runAssign(*bl.one)
                                                      : runStmt(*bl.one);
    --e.m_blockDepth;
    return st;
}

int TKsBodyRunner::runAssign(const TKsXStmt& s)
{
    if (!line(s.tok))
        return kFailed;
    TKsVariant* ent = s.self ? selfField(s.slot) : entry(s.global, s.slot);
    TKsVariant* v = ent ? Deref(ent) : nullptr;
    if (v && v->TypeRec == s.type && !ent->IsReadOnly() && !v->IsReadOnly()) {
        if (s.xInt) {
            v->V.Int = s.xNode->ival(*this, *s.xNode);
            return kDone;
        }
        Value r;
        const int k = eval(*s.xNode, r);
        if (k > 0 && r.type == s.type && KsIsIntegerKind(s.type->Kind)) {
            v->V.Int = r.v;
            return kDone;
        }
        if (k > 0)
            return store(v, r, b.exprs[static_cast<size_t>(s.x)].end) ? kDone : kFailed;
        if (k < 0)
            return kFailed;
    }
    seek(s.tok);
    return e.assignOrCallChecked(objs, locals) ? kDone : kFailed;
}

int TKsBodyRunner::runIf(const TKsXStmt& s)
{
    if (!line(s.tok))
        return kFailed;
    // The value at once when the condition gives it so (no result record filled).
    bool yes;
    if (s.xInt) {
        yes = s.xNode->ival(*this, *s.xNode) != 0;
    } else {
        Value c;
        const int k = eval(*s.xNode, c);
        if (k < 0)
            return kFailed;
        if (k == 0 || c.type != e.m_tyBoolean) {
            seek(s.tok);
            if (!e.ifChecked(objs, locals))
                return kFailed;
            const TKsTokenKind at = e.m_p->Kind();
            if (at == tkBreak || at == tkContinue) {
                stopTok = e.m_p->Index();
                return at == tkBreak ? kBreak : kContinue;
            }
            return kDone;
        }
        yes = c.v != 0;
    }
    if (yes) {
        const int st = runBlock(*s.bodyBlock);
        if (st != kDone || s.alt < 0)
            return st;
        if (!line(s.altTok))
            return kFailed;
        return skip(*s.altBlock) ? kDone : kFailed;
    }
    if (!skip(*s.bodyBlock))
        return kFailed;
    if (s.alt < 0)
        return kDone;
    if (!line(s.altTok + 1))
        return kFailed;
    return runBlock(*s.altBlock);
}

int TKsBodyRunner::stmtAssign(TKsBodyRunner& run, const TKsXStmt& s)
{
    return run.runAssign(s);
}

int TKsBodyRunner::stmtIf(TKsBodyRunner& run, const TKsXStmt& s)
{
    return run.runIf(s);
}

int TKsBodyRunner::stmtKind(TKsBodyRunner& run, const TKsXStmt& s)
{
    return run.runKind(s);
}

int TKsBodyRunner::runKind(const TKsXStmt& s)
{
    switch (s.kind) {
    case TKsXStmt::Walker:
        return walker(s.tok);
    case TKsXStmt::Assign:
        return runAssign(s);
    case TKsXStmt::ElementAssign:
        return runElementAssign(s);
    case TKsXStmt::Call: {
        if (!line(s.tok))
            return kFailed;
        const int k = call(s.slot, nullptr);
        if (k > 0)
            return kDone;
        if (k < 0)
            return kFailed;
        seek(s.tok);
        return e.assignOrCallChecked(objs, locals) ? kDone : kFailed;
    }
    case TKsXStmt::If:
        return runIf(s);
    case TKsXStmt::While:
        return runWhile(s);
    case TKsXStmt::For:
        return runFor(s);
    case TKsXStmt::Case:
        return runCase(s, static_cast<int32_t>(&s - b.stmts.data()));
    case TKsXStmt::Repeat:
        return runRepeat(s);
    case TKsXStmt::Try:
        return runTry(s);
    case TKsXStmt::Block:
        return runBlock(*s.bodyBlock);
    case TKsXStmt::Break:
        stopTok = s.tok;
        return kBreak;
    case TKsXStmt::Continue:
        stopTok = s.tok;
        return kContinue;
    case TKsXStmt::Exit:
        failAt(s.tok, kErrStop);
        return kFailed;
    case TKsXStmt::StrAssign:
        return runStrAssign(s);
    case TKsXStmt::RealAssign:
        return runRealAssign(s);
    }
    return kFailed;
}

int TKsBodyRunner::runElementAssign(const TKsXStmt& s)
{
    if (!line(s.tok))
        return kFailed;
    TKsVariant* ent = entry(s.global, s.slot);
    TKsVariant* arr = Deref(ent);
    if (arr->Kind() == tyArray && !ent->IsReadOnly() && !arr->IsReadOnly()) {
        // The index as the walker reads it (into a LONGINT), then the range, then the value.
        Value at;
        int k = eval(*s.xNode, at);
        if (k < 0)
            return kFailed;
        if (k > 0 && KsIsIntegerKind(at.type->Kind)) {
            const int64_t i = KsTruncInt(tyLongInt, at.v);
            TKsVariant* el = i >= 0 && i < static_cast<int64_t>(arr->V.List->size())
                ? Deref((*arr->V.List)[static_cast<size_t>(i)])
                : nullptr;
            if (el && el->TypeRec == s.type) {
                Value r;
                k = evalExpr(s.y, r);
                if (k > 0)
                    return store(el, r, b.exprs[static_cast<size_t>(s.y)].end) ? kDone : kFailed;
                if (k < 0)
                    return kFailed;
            }
        }
    }
    seek(s.tok);
    return e.assignOrCallChecked(objs, locals) ? kDone : kFailed;
}

int TKsBodyRunner::runWhile(const TKsXStmt& s)
{
    Value c;
    int k = condition(s, c);
    if (k < 0)
        return kFailed;
    if (k == 0 || c.type != e.m_tyBoolean) {
        seek(s.tok);
        return e.runWhile(objs, locals) ? kDone : kFailed;
    }
    const int32_t bodyTok = s.bodyBlock->tok;
    bool broke = false;
    while (c.v && !broke) {
        if (!line(bodyTok))
            return kFailed;
        const int st = runBlock(*s.bodyBlock);
        if (st == kFailed)
            return kFailed;
        broke = st == kBreak;
        // The condition is read once more even after a BREAK.
        k = condition(s, c);
        if (k < 0)
            return kFailed;
        if (k == 0 || c.type != e.m_tyBoolean) {
            if (!broke) {
                seek(s.tok); // the walker's loop from its condition on
                return e.runWhile(objs, locals) ? kDone : kFailed;
            }
            seek(s.altTok);
            bool ignored = false;
            if (!e.evalCondition(objs, locals, tkDo, ignored) || !e.expect(tkDo, kErrDoExpected))
                return kFailed;
            break;
        }
    }
    return skip(*s.bodyBlock) ? kDone : kFailed;
}

// Where the walker stopped after running part of a statement: a BREAK or CONTINUE it stands on
// is the enclosing loop's.
int TKsBodyRunner::afterWalker(bool ok)
{
    if (!ok)
        return kFailed;
    const TKsTokenKind k = e.m_p->Kind();
    if (k == tkBreak || k == tkContinue) {
        stopTok = e.m_p->Index();
        return k == tkBreak ? kBreak : kContinue;
    }
    return kDone;
}

int TKsBodyRunner::runRepeat(const TKsXStmt& s)
{
    for (;;) {
        if (!line(s.tok))
            return kFailed;
        const int st = runBlock(*s.bodyBlock);
        if (st == kFailed)
            return kFailed;
        if (st == kBreak) {
            seek(s.tok); // the whole statement skipped, as the walker does
            return e.runBlock(objs, locals, true) ? kDone : kFailed;
        }
        // Done or CONTINUE: the condition after the UNTIL.
        Value c;
        const int k = condition(s, c);
        if (k < 0)
            return kFailed;
        if (k == 0 || c.type != e.m_tyBoolean) {
            seek(s.altTok + 1);
            bool cond = false;
            if (!e.evalCondition(objs, locals, tkSemicolon, cond))
                return kFailed;
            if (cond)
                return kDone;
            continue;
        }
        if (c.v)
            return kDone;
    }
}

int TKsBodyRunner::runTry(const TKsXStmt& s)
{
    // Memory running out inside the protected part is a run-time error like any other (the
    // frames that unwound released what they held).
    const TKsEngine::EntryState entry = e.entryState();
    int st;
    try {
        st = runBlock(*s.bodyBlock);
    } catch (const std::bad_alloc&) {
        st = e.exhausted(entry) ? kDone : kFailed;
    } catch (const std::length_error&) {
        st = e.exhausted(entry) ? kDone : kFailed;
    }
    if (st == kBreak || st == kContinue)
        return st; // neither part runs
    if (st == kDone)
        seek(s.altTok);
    return afterWalker(e.finishTry(objs, locals, s.tok, st == kDone));
}

int TKsBodyRunner::runFor(const TKsXStmt& s)
{
    TKsVariant* ent = entry(s.global, s.slot);
    TKsVariant* var = Deref(ent);
    Value from, to;
    int k = 0;
    if (var->TypeRec == s.type && !ent->IsReadOnly() && !var->IsReadOnly()) {
        k = eval(*s.xNode, from);
        if (k < 0)
            return kFailed;
        if (k > 0 && !KsIsIntegerKind(from.type->Kind))
            k = 0;
    }
    if (k > 0) {
        const int64_t before = var->V.Int;
        if (!store(var, from, b.exprs[static_cast<size_t>(s.x)].end))
            return kFailed;
        k = evalExpr(s.y, to);
        if (k < 0)
            return kFailed;
        if (k == 0 || !KsIsIntegerKind(to.type->Kind)) {
            var->V.Int = before; // the walker starts the loop again from its first bound
            k = 0;
        }
    }
    if (k == 0) {
        seek(s.tok);
        return e.runFor(objs, locals) ? kDone : kFailed;
    }
    const int32_t start = static_cast<int32_t>(var->V.Int);
    if (!store(var, to, b.exprs[static_cast<size_t>(s.y)].end))
        return kFailed;
    const int32_t end = static_cast<int32_t>(var->V.Int);
    const int32_t bodyTok = s.bodyBlock->tok;
    const uint16_t vk = var->Kind();
    var->Flags |= kKsReadOnly;
    if (s.down ? end <= start : end >= start) {
        const int32_t step = s.down ? -1 : 1;
        for (int32_t i = start;; i += step) {
            var->V.Int = KsTruncInt(vk, i);
            if (!line(bodyTok)) {
                var->Flags &= ~kKsReadOnly;
                return kFailed;
            }
            const int st = runBlock(*s.bodyBlock);
            if (st == kFailed) {
                var->Flags &= ~kKsReadOnly;
                return kFailed;
            }
            if (st == kBreak || i == end)
                break;
        }
    }
    var->Flags &= ~kKsReadOnly;
    return skip(*s.bodyBlock) ? kDone : kFailed;
}

int TKsBodyRunner::runCase(const TKsXStmt& s, int32_t index)
{
    Value sel;
    const int k = eval(*s.xNode, sel);
    if (k < 0)
        return kFailed;
    const uint16_t sk = k > 0 ? sel.type->Kind : uint16_t(tyNone);
    if (k == 0 || sk < tyShortInt || sk > tyLongInt) {
        seek(s.tok);
        return e.runCase(objs, locals) ? kDone : kFailed;
    }
    const TKsXBranch* branches = &b.branches[static_cast<size_t>(s.body)];
    const int32_t count = s.alt;
    // Every branch but the one taken only has its line check and its skip's depth check, which
    // passes for all when it passes for one: the table picks the branch, and the line checks
    // of the branches before it and after it are made in turn (counted down at once when the
    // host's countdown has room for them).
    if (s.simple && (!e.OnRunLine || e.LineCountdown) && e.m_blockDepth + 1 <= e.MaxBlockDepth
        && sel.type == b.nodes[static_cast<size_t>(b.exprs[static_cast<size_t>(s.x)].root)].type) {
        const TKsCodeBlock::Table& t = b.tables[static_cast<size_t>(b.tableOf[static_cast<size_t>(index)])];
        const int64_t at = sel.v - t.low;
        const int32_t hit
            = at >= 0 && at < static_cast<int64_t>(t.branch.size()) ? t.branch[static_cast<size_t>(at)] : -1;
        auto lines = [&](int32_t from, int32_t to) {
            if (*countdown > to - from) {
                *countdown -= to - from;
                return true;
            }
            for (int32_t i = from; i < to; ++i)
                if (!line(branches[i].labelTok))
                    return false;
            return true;
        };
        if (hit >= 0) {
            if (!lines(0, hit + 1))
                return kFailed;
            const int st = runBlock(branches[hit].block);
            if (st != kDone)
                return st;
            return lines(hit + 1, count) ? kDone : kFailed;
        }
        if (!lines(0, count))
            return kFailed;
        return s.other >= 0 ? runBlock(s.other) : kDone;
    }
    // Every branch in turn: its line check, its labels, then run or skipped. With a table the
    // first branch holding the value is known at once (a later one holding it too only counts
    // as matched, which the first made so already).
    int32_t first = -2; // no table
    const int32_t table = b.tableOf[static_cast<size_t>(index)];
    if (table >= 0 && sel.type == b.nodes[static_cast<size_t>(b.exprs[static_cast<size_t>(s.x)].root)].type) {
        const TKsCodeBlock::Table& t = b.tables[static_cast<size_t>(table)];
        const int64_t at = sel.v - t.low;
        first
            = at >= 0 && at < static_cast<int64_t>(t.branch.size()) ? t.branch[static_cast<size_t>(at)] : -1;
    }
    bool matched = false;
    for (int32_t i = 0; i < count; ++i) {
        const TKsXBranch& br = branches[i];
        if (!line(br.labelTok))
            return kFailed;
        bool hit;
        if (first != -2) {
            hit = i == first;
        } else {
            hit = false;
            for (int32_t l = 0; l < br.labelCount; ++l)
                hit = hit || sel.v == KsTruncInt(sk, b.labels[static_cast<size_t>(br.firstLabel + l)]);
        }
        const bool run = hit && !matched;
        matched = matched || hit;
        if (run) {
            const int st = runBlock(br.block);
            if (st != kDone)
                return st;
        } else if (b.blocks[static_cast<size_t>(br.block)].simpleSkip) {
            if (e.m_blockDepth + 1 > e.MaxBlockDepth) {
                failAt(b.blocks[static_cast<size_t>(br.block)].tok, kErrOutOfMemory);
                return kFailed;
            }
        } else if (!skip(br.block)) {
            return kFailed;
        }
    }
    if (s.other >= 0) {
        if (matched)
            return skip(s.other) ? kDone : kFailed;
        return runBlock(s.other);
    }
    return kDone;
}

TKsCodeBlock* TKsEngine::compiledBlock(int32_t at, TKsVarList* locals, bool withSelf)
{
    if (!m_code || m_code->at.size() != static_cast<size_t>(m_parser.Count())) {
        m_code = std::make_shared<TKsCodeCache>(); // the first, or the tokens changed
        m_code->at.assign(static_cast<size_t>(m_parser.Count()), 0);
    }
    TKsCodeCache& cache = *m_code;
    if (cache.blocksAt.empty())
        cache.blocksAt.assign(static_cast<size_t>(m_parser.Count()), 0);
    int32_t& slot = cache.blocksAt[static_cast<size_t>(at)];
    if (slot < 0)
        return nullptr;
    TKsCodeBlock* b = slot > 0 ? cache.blocks[static_cast<size_t>(slot - 1)].get() : nullptr;
    if (b && blockFits(b, locals, withSelf, m_globals, m_types.get(), m_routineGen)) [[likely]]
        return b;
    int recompiles = 0;
    if (b) {
        // The names may resolve otherwise now: compile again, keeping the old form for frames
        // that still run it.
        recompiles = b->recompiles + 1;
        cache.retired.push_back(std::move(cache.blocks[static_cast<size_t>(slot - 1)]));
        if (recompiles > kMaxRecompiles) {
            slot = -1;
            return nullptr;
        }
    }
    auto fresh = std::make_unique<TKsCodeBlock>();
    fresh->recompiles = recompiles;
    if (!TKsBodyRunner::compile(*this, *fresh, at, locals, withSelf)) {
        if (b)
            cache.blocks[static_cast<size_t>(slot - 1)] = std::make_unique<TKsCodeBlock>();
        slot = -1;
        return nullptr;
    }
    if (b) {
        cache.blocks[static_cast<size_t>(slot - 1)] = std::move(fresh);
    } else {
        cache.blocks.push_back(std::move(fresh));
        slot = static_cast<int32_t>(cache.blocks.size());
    }
    return cache.blocks[static_cast<size_t>(slot - 1)].get();
}

int TKsEngine::runCompiledBlock(const ObjList* objs, TKsVarList* locals)
{
    const int32_t at = m_p->Index();
    // Blocks inside WITH are the walker's; a method's body has SELF alone as its list.
    const bool withSelf = objs != nullptr;
    if (at < 0
        || (withSelf
            && (objs->size() != 1 || !locals || locals->Count() == 0 || (*objs)[0] != locals->Get(0)
                || locals->GetName(0) != "SELF")))
        return -1;
    TKsCodeBlock* b = compiledBlock(at, locals, withSelf);
    if (!b)
        return -1;
    TKsBodyRunner run { *this, *b, locals, objs };
    // The walker's runBlock counted this block's depth already.
    const int st = run.runList(b->blocks[static_cast<size_t>(b->root)]);
    if (st == TKsBodyRunner::kFailed)
        return 0;
    if (st == TKsBodyRunner::kDone) {
        m_p->SeekIndex(b->blocks[static_cast<size_t>(b->root)].endTok);
        m_p->Next();
    } else {
        m_p->SeekIndex(run.stopTok); // BREAK or CONTINUE for the loop that runs this block
    }
    return 1;
}

TKsVariant* TKsEngine::invokeScript(TProcedure* p, TKsVarList* args)
{
    // invoke, runScriptBody and runBlock for a script routine called from a compiled block, in
    // the same steps, its body's compiled form found at once.
    TempRef result(this, p->ResultType ? acquireTemp(p->ResultType) : nullptr);
    if (result.get()) {
        TKsVariant* ref = acquireTemp(m_tyVarRef);
        ref->V.Ref = result.get();
        static const uint32_t kResultHash = KsNameHash("RESULT");
        args->Add(ref, "RESULT", kResultHash);
    }
    return runScriptFrame(p, args) ? result.take() : nullptr;
}

bool TKsEngine::runScriptFrame(TProcedure* p, TKsVarList* args, const ObjList* selfList, TKsCodeBlock** known)
{
    if (m_eval.borrowLow != SIZE_MAX)
        materializeBorrowed();
    TKsBodyRunner::CallRecord record(*this, p, args);
    const int32_t savedIndex = m_p->Index();
    bool ok = true;
    if (p->BodyIndex < 0) {
        ok = fail(kErrUnsatisfiedForward);
    } else {
        m_p->SeekIndex(p->BodyIndex);
        if (m_p->Kind() == tkVar)
            ok = readVarSection(args, false);
        if (ok) {
            const bool withSelf = p->ClassType != nullptr;
            ObjList ownSelf;
            if (withSelf && !selfList)
                ownSelf.push_back(args->Get(0));
            const ObjList* objs = !withSelf ? nullptr : selfList ? selfList : &ownSelf;
            TKsCodeBlock* b = nullptr;
            if (known && *known && m_p->Index() == (*known)->beginTok
                && blockFits(*known, args, withSelf, m_globals, m_types.get(), m_routineGen))
                b = *known;
            else if (m_p->Kind() == tkBegin && (b = compiledBlock(m_p->Index(), args, withSelf)) && known)
                *known = b;
            if (!b) {
                ok = runBlock(objs, args, false);
            } else if (++m_blockDepth > MaxBlockDepth || nativeStackExceeded()) {
                --m_blockDepth;
                ok = fail(kErrOutOfMemory);
            } else {
                TKsBodyRunner run { *this, *b, args, objs };
                ok = run.runList(b->blocks[static_cast<size_t>(b->root)]) != TKsBodyRunner::kFailed;
                --m_blockDepth;
            }
            if (!ok && m_error.Code == kErrStop) {
                RunError(0);
                ok = true;
            }
        }
    }
    m_p->SeekIndex(savedIndex);
    return ok;
}
