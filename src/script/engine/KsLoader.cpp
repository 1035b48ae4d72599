// Script engine: loading a script text, its declarations (uses, constants, variables, types,
// routines) and the registration of host routines, types and variables.
#include "script/engine/KsEngineParts.h"

#include <algorithm>
#include <unordered_set>

namespace {
// The names of one declaration group (A, B, C: T), for the duplicate check: a scan while the group
// is short, a hash set once it is long, so that a list of a hundred thousand names loads in
// linear time. Holds views of token texts, which the parser keeps while it is read.
class NameGroup {
public:
    // False when the name is in the group already.
    bool insert(std::string_view name)
    {
        // While the set is empty the group is in scan mode. The first 16 names go only into the
        // vector; the 17th distinct name copies those 16 into the set and then joins them there,
        // after which the vector is no longer consulted.
        if (m_set.empty()) {
            if (std::find(m_names.begin(), m_names.end(), name) != m_names.end())
                return false;
            if (m_names.size() < kScanLimit) {
                m_names.push_back(name);
                return true;
            }
            m_set.insert(m_names.begin(), m_names.end());
        }
        // The second member of the result is false when the set held the name already, which gives
        // the same answer as the scan above.
        return m_set.insert(name).second;
    }
    void clear()
    {
        // Both containers have to be emptied: a set left filled would keep the next group out of
        // scan mode and report names of the previous group as duplicates.
        m_names.clear();
        m_set.clear();
    }

private:
    static constexpr size_t kScanLimit = 16;
    std::vector<std::string_view> m_names;
    std::unordered_set<std::string_view> m_set;
};
} // namespace

// ---- Routine records ----------------------------------------------------------------------------

TProcedure* TKsEngine::addRoutine(std::string_view upperName, uint8_t impl)
{
    // Implementation 0 marks a script routine, whose body is located by BodyPos and BodyIndex; the
    // registration methods pass 1 for a routine served by a host handler. The record is reachable
    // both by its place in m_routines and by name hash, so both have to be filled together.
    auto* p = new TProcedure;
    p->Owner = this;
    p->Implementation = impl;
    p->Name.assign(upperName);
    p->NameHash = KsNameHash(p->Name);
    // Seq is taken before the push, so it equals the record's index in m_routines: the first
    // routine gets 0.
    p->Seq = static_cast<int32_t>(m_routines.size());
    m_routines.push_back(p);
    m_routineIndex.emplace(p->NameHash, p);
    ++m_routineGen;
    return p;
}

// Takes the encoded heading and unpacks it into ParamList, so that later users need not walk the
// bytes. The encoding is the result type's handle in 4 bytes, then per parameter what
// appendParamGroup writes. Calling it again replaces the earlier list.
void TKsEngine::setParams(TProcedure* p, std::string params)
{
    p->Params = std::move(params);
    p->ResultType = TypeFromHandle(ParamTypeHandle(p->Params, 0));
    p->ParamList.clear();
    const int32_t n = ParamCount(p->Params);
    // The first parameter starts behind the 4 bytes of the result handle. A parameter named X
    // takes 1 byte of mode, 4 of length, 1 of name and 4 of type handle, so the next one starts at
    // 4 + 10 = 14.
    size_t at = 4;
    for (int32_t i = 0; i < n; ++i) {
        TKsParam prm;
        prm.Mode = static_cast<uint8_t>(p->Params[at]);
        const uint32_t len = KsReadU32(p->Params, at + 1);
        prm.Name = p->Params.substr(at + 5, len);
        prm.Hash = KsNameHash(prm.Name);
        // The type is resolved here, once, while Params keeps the handle as it was written.
        prm.Type = ResolveType(TypeFromHandle(KsReadU32(p->Params, at + 5 + len)));
        at += 5 + len + 4;
        p->ParamList.push_back(std::move(prm));
    }
}

// ---- Loading --------------------------------------------------------------------------------------

bool TKsEngine::LoadText(std::string_view text)
{
    // Tokenizes the whole text first and then lets prescan read the declarations from the tokens.
    // A false result leaves mainBlockPos at -1 when the tokenizer failed or memory ran out.
    StackBase stackBase(this);
    m_p = &m_parser;
    RunError(0);
    m_load.moduleName = "MAIN";
    if (!m_parser.Tokenize(text)) {
        // Nothing of an earlier load stays runnable after a failed tokenize.
        reset();
        m_load.mainBlockPos = -1;
        const auto& te = m_parser.LastError();
        // Indexed by the tokenizer's Failure value, so the entries have to stay in the order of
        // that enumeration; slot 0 stands for no failure.
        static const uint16_t codes[]
            = { 0, kErrCommentError, kErrStringError, kErrCharError, kErrSyntaxError };
        m_error.Code = codes[static_cast<int>(te.Failure)];
        m_error.Pos = te.Pos;
        m_error.Param.clear();
        m_error.Module = m_load.moduleName;
        return false;
    }
    // Taken before prescan changes anything, because both handlers below need the state at entry
    // to recover to.
    const EntryState entry = entryState();
    try {
        return prescan();
    } catch (const std::bad_alloc&) {
        recoverFromExhaustion(entry);
    } catch (const std::length_error&) {
        recoverFromExhaustion(entry);
    }
    m_load.mainBlockPos = -1;
    return false;
}

// Reads declaration sections in a loop until the main block, a unit's closing end or the end of
// the text. Routine bodies are passed over and only their positions kept, and the main block is
// located but not run. Section readers leave the parser on the first token they do not own, which
// this loop then dispatches on.
bool TKsEngine::prescan()
{
    reset();
    // SYSTEM is brought in before the first token is read, so the script can use what the host
    // registers for it without naming it in a uses clause.
    m_load.units.Add("SYSTEM");
    if (OnUses)
        OnUses(HostData, this, "SYSTEM");
    // The host callback can call back into the engine, so the parser, the error and the position
    // are set afresh before the script's own tokens are read.
    m_p = &m_parser;
    RunError(0);
    m_load.mainBlockPos = -1;
    m_parser.SeekIndex(0);
    bool headerAllowed = true;
    bool usesRead = false;
    for (;;) {
        const TKsTokenKind k = m_parser.Kind();
        bool ok = true;
        switch (k) {
        // A text that ends without a main block still loads; mainBlockPos then stays -1.
        case tkEndOfText:
            return true;
        case tkProgram:
        case tkUnit:
            if (!headerAllowed)
                return fail(kErrBeginExpected);
            m_parser.Next();
            if (m_parser.Kind() != tkIdentifier)
                return fail(kErrIdentifierExpected);
            m_load.moduleName = m_parser.Text();
            m_parser.Next();
            if (!expect(tkSemicolon, kErrSemicolonExpected))
                return false;
            // k still holds the opening keyword, although the parser has moved past the header.
            // The flag decides below whether a bare end may close the text.
            m_load.isUnit = k == tkUnit;
            headerAllowed = false;
            break;
        case tkUses:
            if (usesRead)
                return fail(kErrBeginExpected);
            usesRead = true;
            headerAllowed = false;
            ok = readUses();
            break;
        case tkType:
            ok = readTypeSection();
            break;
        case tkVar:
            // Variables declared at this level go straight into the globals; the true makes the
            // name check cover the global scope.
            ok = readVarSection(&m_globals, true);
            break;
        case tkConst:
            ok = readConstSection();
            break;
        case tkProcedure:
        case tkFunction:
        case tkConstructor:
        case tkDestructor:
            ok = readRoutineDeclaration();
            break;
        case tkBegin:
            // By now the declarations are complete, so a forward without a body can no longer be
            // satisfied.
            if (!checkForwards())
                return false;
            // The position of the begin token itself is kept, and the parser is not advanced past
            // it.
            m_load.mainBlockPos = m_parser.Position();
            return true;
        case tkEnd:
            if (!m_load.isUnit)
                return fail(kErrBeginExpected);
            if (!checkForwards())
                return false;
            m_load.mainBlockPos = m_parser.Position();
            return true;
        default:
            return fail(kErrBeginExpected);
        }
        if (!ok)
            return false;
    }
}

// Fails on the first routine that has neither a host implementation nor a body position. That is
// the state left by a forward declaration, and by a class method whose body has not been read.
bool TKsEngine::checkForwards()
{
    for (TProcedure* p : m_routines) {
        if (p->Implementation != 0 || p->BodyPos != -1)
            continue;
        std::string name = p->Name;
        // Method names are stored with a leading "!", which is dropped for the message: "!RUN" of
        // class TJOB is reported as TJOB.RUN.
        if (p->ClassType)
            name = p->ClassType->Name + "." + (name.empty() ? name : name.substr(1));
        return failParam(kErrUnsatisfiedForward, name);
    }
    return true;
}

// Hands the names to the host one at a time and in order, so what one unit registers is present
// before the next name is checked and loaded.
bool TKsEngine::readUses()
{
    m_p->Next();
    for (;;) {
        if (m_p->Kind() == tkEndOfText)
            return fail(kErrUnexpectedEndOfFile);
        if (m_p->Kind() != tkIdentifier)
            return fail(kErrIdentifierExpected);
        // A copy, since the name is still needed after the host callback has run.
        const std::string name = m_p->Text();
        if (IsNameTaken(name, true, nullptr))
            return fail(kErrDuplicateIdentifier);
        m_load.units.Add(name);
        // Without a callback nothing can supply a unit, so any name listed here is an unknown
        // identifier.
        if (!OnUses)
            return failParam(kErrUnknownIdentifier, name);
        // A result of 0 means the unit was accepted; another value is reported as the error code
        // itself.
        const uint16_t code = OnUses(HostData, this, name);
        if (code != 0)
            return fail(code);
        m_p->Next();
        if (m_p->Kind() == tkComma) {
            m_p->Next();
            continue;
        }
        if (m_p->Kind() == tkSemicolon) {
            m_p->Next();
            return true;
        }
        if (m_p->Kind() == tkEndOfText)
            return fail(kErrUnexpectedEndOfFile);
        return fail(kErrSemicolonExpected);
    }
}

// Reads `NAME =` that opens a constant or a type: a name no global uses yet, then the equal sign.
bool TKsEngine::readNewGlobalName(std::string& name)
{
    // The name is copied out before the parser advances. It is only checked here, not entered
    // anywhere: the caller adds it once the value or type is complete.
    if (m_p->Kind() != tkIdentifier)
        return fail(kErrIdentifierExpected);
    name = m_p->Text();
    if (IsNameTaken(name, true, nullptr))
        return fail(kErrDuplicateIdentifier);
    m_p->Next();
    return expect(tkEqual, kErrIsExpected);
}

// Evaluates the constants while loading, so an expression can use the constants above it. A
// constant's own name is not yet in the globals while its expression is evaluated. The loop goes
// on as long as an identifier follows, so one keyword can open many constants but needs at least
// one.
bool TKsEngine::readConstSection()
{
    m_p->Next();
    do {
        std::string name;
        if (!readNewGlobalName(name))
            return false;
        // Until it is added to m_globals the variant belongs to this method, which is why both
        // failure paths delete it.
        TKsVariant* v = CreateVariant(m_tyVarRef);
        if (!evaluate(nullptr, nullptr, tkSemicolon, v)) {
            delete v;
            return false;
        }
        if (!expect(tkSemicolon, kErrSemicolonExpected)) {
            delete v;
            return false;
        }
        // Set after evaluation has stored the value, and before the variant becomes visible.
        // readStringConstant relies on this flag to tell a constant from a variable.
        v->Flags |= kKsReadOnly;
        m_globals.Add(v, name);
    } while (m_p->Kind() == tkIdentifier);
    return true;
}

// Collects the names of a group first, because their type is known only after the colon. Nothing
// of a group is added to list until its closing semicolon has been read, so a group with an error
// adds no variables, while the groups before it stay.
bool TKsEngine::readVarSection(TKsVarList* list, bool global)
{
    m_p->Next();
    std::vector<std::string> group;
    NameGroup seen;
    do {
        group.clear();
        seen.clear();
        for (;;) {
            if (m_p->Kind() == tkEndOfText)
                return fail(kErrUnexpectedEndOfFile);
            if (m_p->Kind() != tkIdentifier)
                return fail(kErrIdentifierExpected);
            const std::string& name = m_p->Text();
            // Names of the current group are not in list yet, so the first test cannot see them
            // and seen covers them: in `A, B, A: T` the second A is caught by seen.
            if (IsNameTaken(name, global, global ? nullptr : list) || !seen.insert(name))
                return fail(kErrDuplicateIdentifier);
            group.push_back(name);
            m_p->Next();
            if (m_p->Kind() == tkComma) {
                m_p->Next();
                continue;
            }
            if (m_p->Kind() == tkEndOfText)
                return fail(kErrUnexpectedEndOfFile);
            if (!expect(tkColon, kErrColonExpected))
                return false;
            break;
        }
        TTypeRec* t = readType(false, {});
        if (!t)
            return false;
        if (m_p->Kind() == tkEndOfText)
            return fail(kErrUnexpectedEndOfFile);
        if (!expect(tkSemicolon, kErrSemicolonExpected))
            return false;
        // The names share the type record, but a separate variant is created for each.
        for (const auto& n : group)
            list->Add(CreateVariant(t), n);
    } while (m_p->Kind() == tkIdentifier);
    return true;
}

// Enters each type under its new name, either by having readType create it with that name or by
// adding an alias to a type that already exists.
bool TKsEngine::readTypeSection()
{
    m_p->Next();
    do {
        std::string name;
        if (!readNewGlobalName(name))
            return false;
        TTypeRec* t = readType(true, name);
        if (!t)
            return false;
        // A record or enumeration is registered under the new name by its reader, so the names
        // agree and nothing more is needed. For `T = U` readType returns the record of U, and `T =
        // array of U` adds the array with an empty name; both then get T as an alias.
        if (t->Name != name && !m_types->Add(name, tyAlias, t))
            return fail(kErrDuplicateIdentifier);
        if (!expect(tkSemicolon, kErrSemicolonExpected))
            return false;
    } while (m_p->Kind() == tkIdentifier);
    return true;
}

// Accepts only the name of a known type, not a type written out in place. On failure the error is
// set and the parser stays on the offending token.
TTypeRec* TKsEngine::readTypeName()
{
    if (m_p->Kind() != tkIdentifier) {
        RunErrorWithParam(kErrUnknownIdentifier, m_p->Text());
        return nullptr;
    }
    TTypeRec* t = m_types->Find(m_p->Text(), m_p->Current()->Hash);
    if (!t) {
        RunErrorWithParam(kErrUnknownIdentifier, m_p->Text());
        return nullptr;
    }
    m_p->Next();
    // The caller receives the resolved type, so the handles written into parameter lists are those
    // of resolved types.
    return ResolveType(t);
}

// Reads one type and leaves the parser behind it; null means the error has been set. newName is
// the name a new type is to be registered under and is empty for a type written in place. Classes
// are allowed only where the caller is naming a type.
TTypeRec* TKsEngine::readType(bool allowClass, std::string_view newName)
{
    // readType calls itself for array elements and through the fields of records, so the nesting
    // depth is set by the script text and has to be bounded before descending further.
    if (nativeStackExceeded()) { // "array of array of ..." nested beyond reason
        RunError(kErrOutOfMemory);
        return nullptr;
    }
    switch (m_p->Kind()) {
    case tkIdentifier:
        return readTypeName();
    case tkArray: {
        m_p->Next();
        if (!expect(tkOf, kErrOfExpected))
            return nullptr;
        TTypeRec* elem;
        // `array of const` takes elements of the engine's own m_tyVarRef type, the one constants
        // are created with as well.
        if (m_p->Kind() == tkConst) {
            m_p->Next();
            elem = m_tyVarRef;
        } else {
            elem = readType(false, {});
            if (!elem)
                return nullptr;
        }
        return m_types->Add("", tyArray, elem);
    }
    case tkRecord:
        return readRecordType(newName);
    case tkOpenRound:
        return readEnumType(newName);
    case tkProcedure:
    case tkFunction:
        return readProcType(newName);
    case tkClass:
        if (!allowClass) {
            RunError(kErrClassNotAllowedHere);
            return nullptr;
        }
        return readClassType(newName);
    default:
        RunError(kErrIdentifierExpected);
        return nullptr;
    }
}

// Reads `A, B, C :` that opens a group of record or class fields into group. A name already in
// the group, or one that taken says the type already has, is a duplicate.
bool TKsEngine::readFieldNames(
    std::vector<std::string>& group, const std::function<bool(const std::string&)>& taken)
{
    // Names already in group count as taken too, so the check covers what the caller passed in as
    // well as what is read here.
    NameGroup seen;
    for (const auto& n : group)
        seen.insert(n);
    for (;;) {
        if (m_p->Kind() != tkIdentifier)
            return fail(kErrIdentifierExpected);
        const std::string& name = m_p->Text();
        if (taken(name) || !seen.insert(name))
            return fail(kErrDuplicateIdentifier);
        group.push_back(name);
        m_p->Next();
        if (m_p->Kind() == tkComma) {
            m_p->Next();
            continue;
        }
        return expect(tkColon, kErrColonExpected);
    }
}

// Builds the description completely before registering the type, so a record with a faulty field
// leaves no type of its own behind. A record without fields is accepted, and the last field needs
// its semicolon like the others.
TTypeRec* TKsEngine::readRecordType(std::string_view newName)
{
    m_p->Next();
    auto desc = std::make_unique<TKsRecordType>();
    std::vector<std::string> group;
    // The names of the fields declared so far, for a duplicate check in linear time however many
    // fields the record has.
    std::unordered_set<std::string> fieldNames;
    while (m_p->Kind() != tkEnd) {
        group.clear();
        const bool named = readFieldNames(
            group, [&fieldNames](const std::string& name) { return fieldNames.count(name) != 0; });
        if (!named)
            return nullptr;
        TTypeRec* t = readType(false, {});
        if (!t)
            return nullptr;
        // Each field is kept twice, as text and decoded, in the same order. With a type of handle
        // 7, `A, B: T` adds "A 7 B 7" to the text and two entries to Decoded. Names join
        // fieldNames only now, since readFieldNames checks within the group itself.
        for (const auto& n : group) {
            if (!desc->Fields.empty())
                desc->Fields += ' ';
            desc->Fields += n + ' ' + std::to_string(t->Handle);
            desc->Decoded.push_back({ n, KsNameHash(n), t });
            fieldNames.insert(n);
        }
        if (!expect(tkSemicolon, kErrSemicolonExpected))
            return nullptr;
    }
    m_p->Next();
    // The type table gets the raw pointer first and the type record takes ownership below. Moving
    // the unique_ptr does not change the address, so the pointer stays valid; if Add fails, desc
    // frees the description on return.
    TKsRecordType* raw = desc.get();
    TTypeRec* t = m_types->Add(newName, tyRecord, raw);
    if (!t) {
        RunError(kErrDuplicateIdentifier);
        return nullptr;
    }
    t->Desc = std::move(desc);
    return t;
}

// Reads the names, registers the type, then makes each name a read-only global whose value is its
// place in the list. The type comes before the values because their variants are created with it.
TTypeRec* TKsEngine::readEnumType(std::string_view newName)
{
    m_p->Next();
    std::vector<std::string> names;
    std::unordered_set<std::string> seen; // the duplicate check stays linear however long the list
    for (;;) {
        if (m_p->Kind() != tkIdentifier) {
            RunError(kErrIdentifierExpected);
            return nullptr;
        }
        const std::string& name = m_p->Text();
        // The type's own name has to be compared separately, as the type is not registered until
        // the list is complete.
        if (IsNameTaken(name, true, nullptr) || seen.count(name) != 0 || name == newName) {
            RunError(kErrDuplicateIdentifier);
            return nullptr;
        }
        names.push_back(name);
        seen.insert(name);
        m_p->Next();
        if (m_p->Kind() == tkComma) {
            m_p->Next();
            continue;
        }
        if (!expect(tkCloseRound, kErrCloseRoundExpected))
            return nullptr;
        break;
    }
    TTypeRec* t
        = m_types->Add(newName, tyEnum, reinterpret_cast<void*>(static_cast<intptr_t>(names.size() - 1)));
    if (!t) {
        RunError(kErrDuplicateIdentifier);
        return nullptr;
    }
    for (size_t i = 0; i < names.size(); ++i) {
        TKsVariant* v = CreateVariant(t);
        // Ordinals start at 0, so in `(RED, GREEN, BLUE)` BLUE gets 2, equal to the limit stored
        // with the type.
        v->V.Int = static_cast<int64_t>(i);
        v->Flags |= kKsReadOnly;
        m_globals.Add(v, names[i]);
    }
    return t;
}

namespace {
// A routine's parameters as stored: per name its mode, the name's length, the name and the
// handle of its type.
void appendParamGroup(std::string& body, uint8_t mode, const std::vector<std::string>& group, uint32_t type)
{
    // A group is flattened: `var A, B: T` becomes two full entries that both carry the mode and
    // the type handle, so a reader needs no notion of groups. setParams reads this layout back,
    // and the two have to change together.
    for (const auto& n : group) {
        body.push_back(static_cast<char>(mode));
        KsAppendU32(body, static_cast<uint32_t>(n.size()));
        body += n;
        KsAppendU32(body, type);
    }
}
} // namespace

// Reads a procedure or function type into the same encoding routines use. Unlike a routine heading
// it takes no const parameters, and parameter and result types must be given by name.
TTypeRec* TKsEngine::readProcType(std::string_view newName)
{
    const bool isFunction = m_p->Kind() == tkFunction;
    m_p->Next();
    std::string body;
    std::vector<std::string> names;
    std::unordered_set<std::string> seen; // the duplicate check stays linear however many parameters
    if (m_p->Kind() == tkOpenRound) {
        m_p->Next();
        while (m_p->Kind() != tkCloseRound) {
            uint8_t mode = pmValue;
            if (m_p->Kind() == tkVar) {
                mode = pmVar;
                m_p->Next();
            }
            std::vector<std::string> group;
            for (;;) {
                if (m_p->Kind() != tkIdentifier) {
                    RunError(kErrIdentifierExpected);
                    return nullptr;
                }
                const std::string& n = m_p->Text();
                if (!seen.insert(n).second) {
                    RunError(kErrDuplicateIdentifier);
                    return nullptr;
                }
                names.push_back(n);
                group.push_back(n);
                m_p->Next();
                if (m_p->Kind() == tkComma) {
                    m_p->Next();
                    continue;
                }
                if (!expect(tkColon, kErrColonExpected))
                    return nullptr;
                break;
            }
            TTypeRec* t = readTypeName();
            if (!t)
                return nullptr;
            appendParamGroup(body, mode, group, t->Handle);
            if (m_p->Kind() == tkSemicolon)
                m_p->Next();
            else if (m_p->Kind() != tkCloseRound) {
                RunError(kErrCloseRoundExpected);
                return nullptr;
            }
        }
        m_p->Next();
    }
    // A handle of 0 stands for no result, which is how a procedure is told from a function later
    // on.
    uint32_t resultHandle = 0;
    if (isFunction) {
        if (!expect(tkColon, kErrColonExpected))
            return nullptr;
        TTypeRec* r = readTypeName();
        if (!r)
            return nullptr;
        resultHandle = r->Handle;
    }
    auto desc = std::make_unique<TKsProcType>();
    KsAppendU32(desc->Params, resultHandle);
    desc->Params += body;
    if (m_p->Kind() == tkOf) {
        m_p->Next();
        // OBJECT has no token kind here: it arrives as an ordinary identifier and is recognised by
        // its upper-case text.
        if (m_p->Kind() != tkIdentifier || m_p->Text() != "OBJECT") {
            RunError(kErrObjectExpected);
            return nullptr;
        }
        m_p->Next();
        desc->OfObject = true;
    }
    // Same order as for records: register with the raw pointer, then move the ownership into the
    // type record.
    TKsProcType* raw = desc.get();
    TTypeRec* t = m_types->Add(newName, tyProcedural, raw);
    if (!t) {
        RunError(kErrDuplicateIdentifier);
        return nullptr;
    }
    t->Desc = std::move(desc);
    return t;
}

// Appends the encoded parameters to body and their names to names, starting on the opening bracket
// and ending behind the closing one. An empty pair of brackets adds nothing. On failure body and
// names may be partly filled, so the caller must discard them.
bool TKsEngine::readParamList(std::string& body, std::vector<std::string>& names, bool allowConst,
    bool isFunction, const std::string& ownName, bool checkTaken, const TKsClassType* members)
{
    m_p->Next(); // (
    if (m_p->Kind() == tkCloseRound) {
        m_p->Next();
        return true;
    }
    // The duplicate check stays linear however many parameters the heading has.
    std::unordered_set<std::string> seen(names.begin(), names.end());
    for (;;) {
        uint8_t mode = pmValue;
        if (m_p->Kind() == tkVar) {
            mode = pmVar;
            m_p->Next();
        } else if (allowConst && m_p->Kind() == tkConst) {
            mode = pmConst;
            m_p->Next();
        }
        std::vector<std::string> group;
        for (;;) {
            if (m_p->Kind() != tkIdentifier)
                return fail(kErrIdentifierExpected);
            const std::string& n = m_p->Text();
            // Besides duplicates in the list, a parameter may not carry the routine's own name,
            // nor RESULT in a function, where that name is reserved. The checks against global
            // names and class members apply only when the caller asks for them.
            if ((checkTaken && IsNameTaken(n, false, nullptr)) || (members && isOwnMember(members, n))
                || seen.count(n) != 0 || n == ownName || (isFunction && n == "RESULT"))
                return fail(kErrDuplicateIdentifier);
            names.push_back(n);
            seen.insert(n);
            group.push_back(n);
            m_p->Next();
            if (m_p->Kind() == tkComma) {
                m_p->Next();
                continue;
            }
            if (m_p->Kind() != tkColon)
                return fail(kErrCommaExpected);
            m_p->Next();
            break;
        }
        TTypeRec* t = readType(false, {});
        if (!t)
            return false;
        appendParamGroup(body, mode, group, t->Handle);
        // After a semicolon another parameter has to follow, so `(A: T;)` fails on the closing
        // bracket.
        if (m_p->Kind() == tkSemicolon) {
            m_p->Next();
            continue;
        }
        if (m_p->Kind() == tkCloseRound) {
            m_p->Next();
            return true;
        }
        return fail(kErrSemicolonExpected);
    }
}

// Accepts a string literal or the name of a read-only global of a string kind, and moves past it
// only on success. A plain variable is refused even if it holds a string.
bool TKsEngine::readStringConstant(std::string& out)
{
    if (m_p->Kind() == tkString) {
        const std::string& t = m_p->Text();
        // The token text still includes its delimiters, so the five characters 'abc' yield abc.
        out = t.substr(1, t.size() - 2);
        m_p->Next();
        return true;
    }
    if (m_p->Kind() == tkIdentifier) {
        const int32_t i = m_globals.Find(m_p->Text(), m_p->Current()->Hash);
        if (i < 0)
            return failParam(kErrUnknownIdentifier, m_p->Text());
        TKsVariant* v = m_globals.Get(i);
        if (!v->IsReadOnly() || !KsIsStringKind(v->Kind()))
            return fail(kErrStringExpected);
        out = GetString(v);
        m_p->Next();
        return true;
    }
    return fail(kErrStringExpected);
}

// Reads what follows a routine's name: the parameters if any, a function's result type and the
// closing semicolon. params gets the result type's handle (0 for a procedure), then the
// parameters as readParamList writes them.
bool TKsEngine::readRoutineHeading(bool isFunction, const std::string& name, bool checkTaken,
    const TKsClassType* members, std::string& params)
{
    // The parameters come before the result type in the text but behind its handle in the
    // encoding, so they are gathered separately. params is appended to, not replaced, and only
    // once the whole heading has been read; callers pass it empty.
    std::string body;
    std::vector<std::string> names;
    if (m_p->Kind() == tkOpenRound
        && !readParamList(body, names, true, isFunction, name, checkTaken, members))
        return false;
    uint32_t resultHandle = 0;
    if (isFunction) {
        if (!expect(tkColon, kErrColonExpected))
            return false;
        TTypeRec* r = readTypeName();
        if (!r)
            return false;
        resultHandle = r->Handle;
    }
    if (!expect(tkSemicolon, kErrSemicolonExpected))
        return false;
    KsAppendU32(params, resultHandle);
    params += body;
    return true;
}

// Handles three cases: the body of a method declared in a class, the body of an earlier forward,
// and a new routine. For the first two, target is the existing record, which only gains a body
// position; a new routine gets its own record and may be forward, external or have a body.
bool TKsEngine::readRoutineDeclaration()
{
    const TKsTokenKind kind = m_p->Kind();
    m_p->Next();
    if (m_p->Kind() != tkIdentifier)
        return fail(kErrIdentifierExpected);
    std::string name = m_p->Text();
    m_p->Next();
    TProcedure* target = nullptr;
    // A name that denotes a class means the heading is written as class, period, method; the name
    // read so far is then only the qualifier.
    TTypeRec* cls = ResolveType(m_types->Find(name));
    if (cls && cls->Kind == tyClass) {
        if (!expect(tkPeriod, kErrPeriodExpected))
            return false;
        if (m_p->Kind() != tkIdentifier)
            return fail(kErrIdentifierExpected);
        const std::string method = m_p->Text();
        auto* ct = static_cast<TKsClassType*>(cls->Ext);
        for (void* m : ct->Methods) {
            auto* p = static_cast<TProcedure*>(m);
            // Methods are stored under their name with "!" in front, so RUN is looked up as
            // "!RUN".
            if (p->Name == "!" + method)
                target = p;
        }
        if (!target)
            return failParam(kErrUnknownIdentifier, method);
        // A host implementation or a body position means the method is already provided for.
        if (target->Implementation != 0 || target->BodyPos != -1)
            return fail(kErrDuplicateIdentifier);
        const bool isCtor = target->Flags & kProcConstructor;
        const bool isDtor = target->Flags & kProcDestructor;
        const bool hasResult = ParamTypeHandle(target->Params, 0) != 0;
        // The keyword has to agree with the class declaration. A method declared with a result has
        // a nonzero result handle, so writing its body under `procedure` fails here, before the
        // parameters are compared.
        const bool match = kind == tkConstructor ? isCtor
            : kind == tkDestructor               ? isDtor
            : kind == tkFunction                 ? (!isCtor && !isDtor && hasResult)
                                                 : (!isCtor && !isDtor && !hasResult);
        if (!match)
            return fail(kErrParameterError);
        m_p->Next();
        name = method;
    } else {
        if (kind == tkConstructor || kind == tkDestructor)
            return fail(kErrIdentifierExpected);
        TProcedure* p = FindRoutine(name);
        // Only a routine still waiting for its body may be named again, and a class method does
        // not count. Without this test first, the body of a forward would be refused as a
        // duplicate name.
        if (p && p->Implementation == 0 && p->BodyPos == -1 && !p->ClassType)
            target = p;
        else if (IsNameTaken(name, true, nullptr))
            return fail(kErrDuplicateIdentifier);
    }
    std::string params;
    if (!readRoutineHeading(kind == tkFunction, name, true, nullptr, params))
        return false;
    if (target) {
        // The encoded headings are compared byte for byte, so the body's heading has to repeat the
        // parameters in full, with the same names, modes and type handles.
        if (params != target->Params)
            return fail(kErrParameterError);
        // The heading's semicolon has been read, so this is where the body starts: at its var
        // section or its begin.
        target->BodyPos = m_p->Position();
        target->BodyIndex = m_p->Index();
        return skipRoutineBody();
    }
    TProcedure* p = addRoutine(name, 0);
    setParams(p, std::move(params));
    p->BodyPos = m_p->Position();
    p->BodyIndex = m_p->Index();
    if (m_p->Kind() == tkForward) {
        m_p->Next();
        // -1 is the mark that checkForwards and the lookup above recognise as still waiting for a
        // body.
        p->BodyPos = -1;
        p->BodyIndex = -1;
        return expect(tkSemicolon, kErrSemicolonExpected);
    }
    if (m_p->Kind() == tkExternal) {
        m_p->Next();
        // The external name defaults to the routine's own name in upper case, as the tokens give
        // it; a NAME clause replaces it.
        std::string library, extName = name, convention;
        if (!readStringConstant(library))
            return false;
        if (m_p->Kind() == tkIdentifier && m_p->Text() == "NAME") {
            m_p->Next();
            if (!readStringConstant(extName))
                return false;
        }
        if (!expect(tkSemicolon, kErrSemicolonExpected))
            return false;
        // A calling convention stands behind the semicolon and has one of its own. An identifier
        // cannot open a declaration section, so one found here is taken as the convention and
        // passed on unchecked for the resolver to judge.
        if (m_p->Kind() == tkIdentifier) {
            convention = m_p->Text();
            m_p->Next();
            if (!expect(tkSemicolon, kErrSemicolonExpected))
                return false;
        }
        // The body position is cleared before the resolver runs, so that the test after it can
        // tell whether the resolver set one.
        p->BodyPos = -1;
        p->BodyIndex = -1;
        if (!OnExternal || !OnExternal(HostData, this, library, convention, p, extName))
            return failParam(kErrUnknownIdentifier, m_p->Text());
        // Without this a routine the resolver accepted but left unmarked would look like an
        // unsatisfied forward to checkForwards and fail the load.
        if (p->Implementation == 0 && p->BodyPos == -1)
            p->Implementation = 1; // the resolver supplied a handler
        return true;
    }
    return skipRoutineBody();
}

// Moves past a body without executing it, relying on the position the caller has stored for
// running it later. Local variable declarations are passed over token by token up to begin, so
// they are not checked at this point.
bool TKsEngine::skipRoutineBody()
{
    if (m_p->Kind() == tkVar)
        while (m_p->Kind() != tkBegin && m_p->Kind() != tkEndOfText)
            m_p->Next();
    // The last argument asks for the block to be skipped rather than run, so no procedure or
    // result is passed.
    if (!runBlock(nullptr, nullptr, true))
        return false;
    return expect(tkSemicolon, kErrSemicolonExpected);
}

// ---- Registration ------------------------------------------------------------------------------

TProcedure* TKsEngine::RegisterRoutine(TKsRoutineHandler handler, std::string_view declaration)
{
    // Parses a host declaration with a parser of its own and registers the routine only when all
    // of it could be read; null means nothing was added.
    StackBase stackBase(this);
    TKsParser temp;
    if (!temp.Tokenize(declaration))
        return nullptr;
    // readType reads through m_p, so the temporary parser has to stand in for it. The guard puts
    // the old one back on each return path; otherwise m_p would point to a destroyed local. It is
    // declared after temp and is thus destroyed before it.
    TKsParser* saved = m_p;
    m_p = &temp;
    struct Restore {
        TKsEngine* e;
        TKsParser* p;
        ~Restore() { e->m_p = p; }
    } restore { this, saved };

    // Anything but the procedure keyword is read as a function, which then needs a result type
    // behind the parameters.
    const bool isProcedure = temp.Kind() == tkProcedure;
    temp.Next();
    if (temp.Kind() != tkIdentifier)
        return nullptr;
    const std::string name = temp.Text();
    temp.Next();
    std::string body;
    if (temp.Kind() == tkOpenRound) {
        // An opening bracket promises at least one parameter; a host routine without parameters is
        // declared without brackets.
        temp.Next();
        for (;;) {
            uint8_t mode = pmValue;
            if (temp.Kind() == tkVar) {
                mode = pmVar;
                temp.Next();
            } else if (temp.Kind() == tkConst) {
                mode = pmConst;
                temp.Next();
            }
            std::vector<std::string> group;
            for (;;) {
                if (temp.Kind() != tkIdentifier)
                    return nullptr;
                group.push_back(temp.Text());
                temp.Next();
                if (temp.Kind() == tkComma) {
                    temp.Next();
                    continue;
                }
                if (temp.Kind() != tkColon)
                    return nullptr;
                temp.Next();
                break;
            }
            TTypeRec* t = readType(false, {});
            if (!t)
                return nullptr;
            appendParamGroup(body, mode, group, t->Handle);
            const TKsTokenKind after = temp.Kind();
            temp.Next();
            // A semicolon leads to the next parameter group; another token, normally the closing
            // bracket, ends the list and has been consumed already.
            if (after != tkSemicolon)
                break;
        }
    }
    uint32_t resultHandle = 0;
    if (!isProcedure) {
        temp.Next(); // the ':'
        TTypeRec* r = readType(false, {});
        if (!r)
            return nullptr;
        resultHandle = r->Handle;
    }
    std::string params;
    KsAppendU32(params, resultHandle);
    params += body;
    // Implementation 1 marks the routine as provided by the host, so checkForwards does not expect
    // a body for it.
    TProcedure* p = addRoutine(name, 1);
    p->Handler = handler;
    setParams(p, std::move(params));
    return p;
}

std::string_view TKsRoutineRow::Name() const
{
    // The word after the keyword (procedure, function, constructor, destructor), with the class
    // name before a dot for a method.
    std::string_view d = Declaration;
    // In "procedure Foo(X: T);" the space is at 9 and the scan stops at the bracket at 13, which
    // gives 3 characters from 10: Foo. The result is a view into Declaration and lives no longer
    // than that text. A declaration without a space gives an empty name.
    const size_t start = d.find(' ');
    if (start == std::string_view::npos)
        return {};
    size_t end = start + 1;
    while (end < d.size()
        && ((d[end] >= 'A' && d[end] <= 'Z') || (d[end] >= 'a' && d[end] <= 'z')
            || (d[end] >= '0' && d[end] <= '9') || d[end] == '_' || d[end] == '.'))
        ++end;
    return d.substr(start + 1, end - start - 1);
}

TProcedure* TKsEngine::RegisterRoutine(TKsRoutineHandler handler, const TKsRoutineRow& row)
{
    TProcedure* p = RegisterRoutine(handler, row.Declaration);
    // The record keeps the address of the row, not a copy, so the row has to outlive the routine.
    if (p)
        p->Row = &row;
    return p;
}

// Registers without parsing: params must already be in the encoding that setParams reads, and the
// name must already be in upper case, since neither is converted here.
TProcedure* TKsEngine::AddHostRoutine(
    TKsRoutineHandler handler, std::string_view upperName, std::string params)
{
    TProcedure* p = addRoutine(upperName, 1);
    p->Handler = handler;
    setParams(p, std::move(params));
    return p;
}

// Does for the host what a type section does for a script, including class types. The name is
// converted to upper case first because script names are compared in that form. A failure shows
// only as null, not as a script error.
TTypeRec* TKsEngine::AddType(std::string_view name, std::string_view typeText)
{
    StackBase stackBase(this);
    const std::string upper = KsUpperCase(name);
    TKsParser temp;
    if (upper.empty() || IsNameTaken(upper, true, nullptr) || !temp.Tokenize(typeText))
        return nullptr;
    TKsParser* saved = m_p;
    m_p = &temp;
    TTypeRec* t = readType(true, upper);
    // As in readTypeSection, a type that came back under another name gets the new name as an
    // alias. Add can return null here, which ends in the same failure path as an unreadable type.
    if (t && t->Name != upper)
        t = m_types->Add(upper, tyAlias, t);
    m_p = saved;
    if (!t)
        RunError(0);
    return t;
}

// Creates a global of the type described by typeText, which may be written in place but may not
// define a class. The new variant is returned by way of the globals; null means the name was empty
// or taken, or the type could not be read.
TKsVariant* TKsEngine::AddVariable(std::string_view name, std::string_view typeText, bool readOnly)
{
    StackBase stackBase(this);
    const std::string upper = KsUpperCase(name);
    TKsParser temp;
    if (upper.empty() || IsNameTaken(upper, true, nullptr) || !temp.Tokenize(typeText))
        return nullptr;
    TKsParser* saved = m_p;
    m_p = &temp;
    TTypeRec* t = readType(false, {});
    // Restored before the result is looked at, so the failure path leaves the engine on its former
    // parser too.
    m_p = saved;
    if (!t) {
        RunError(0);
        return nullptr;
    }
    TKsVariant* v = CreateVariant(t);
    // Gives the variable the same flag as a script constant, so a read-only string added here is
    // accepted by readStringConstant as well.
    if (readOnly)
        v->Flags |= kKsReadOnly;
    return m_globals.Add(v, upper);
}
