// Script engine: the compiled form of expressions. The first time an expression of the loaded
// script is evaluated, its tokens are translated into a small tree (literals, variables,
// parenthesised groups, unary and binary operators) kept by the token index it starts at; from
// then on the tree is evaluated instead of the tokens. Only integer and boolean operands (also
// elements of arrays by one index) and the operators that act on them are translated: an expression with
// anything else is marked and left to the token reader for good.
//
// A variable node remembers where its name was found, for the local list and the generations
// of both lists at that time. When one of them changed (a recursive call has a list of its own)
// it first checks the entry where the name was found before, and searches only when that entry
// no longer answers the name.
//
// Evaluating a tree computes exactly what reading the tokens computes (operands typed as the
// reader types them, results typed by their left operand and truncated to its width) and has no
// side effects, so any case it does not settle itself (a zero divisor, an operand of another
// type, a name that is no plain variable) is handed back untouched to the token reader, which
// then reports or computes as it always has.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "script/engine/KsParser.h"

#include "script/engine/KsValue.h"
#include "script/engine/KsValueOps.h"

// The tokens that end any expression (as the token reader has them).
inline bool KsCodeEndsExpression(TKsTokenKind k)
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
    case tkExcept:
    case tkFinally:
        return true;
    default:
        return false;
    }
}

// Precedence level (1 binds tightest) of the binary operators the compiled form covers; 0 for
// any other token (among them / IS AS, which the token reader keeps).
inline int KsCodeLevel(TKsTokenKind k)
{
    switch (k) {
    case tkMultiply:
    case tkDiv:
    case tkMod:
    case tkAnd:
    case tkShl:
    case tkShr:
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
        return 3;
    default:
        return 0;
    }
}

// One covered binary operator on integer or boolean operands as the token reader applies it:
// the result keeps the left operand's type (truncated to its width), a comparison gives a
// boolean (the right side truncated to the left's kind first). False (nothing changed) for a
// zero divisor or operands the operator does not take; the token reader reports those.
inline bool KsCodeBinary(
    uint8_t op, int64_t& v, TTypeRec*& type, int64_t b, const TTypeRec* rightType, TTypeRec* booleanType)
{
    const uint16_t lk = type->Kind, rk = rightType->Kind;
    if (KsIsIntegerKind(lk) && KsIsIntegerKind(rk)) {
        const int64_t a = v;
        int64_t r;
        switch (op) {
        case tkPlus:
        case tkMinus:
        case tkMultiply:
        case tkDiv:
        case tkMod: {
            bool isBool = false;
            if (!KsIntOp(lk, a, b, op, r, isBool))
                return false; // a zero divisor
            v = r; // already truncated to the left's width
            return true;
        }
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
        default: // a comparison
            v = KsCompareResult(a, KsTruncInt(lk, b), op);
            type = booleanType;
            return true;
        }
        v = KsTruncInt(lk, r);
        return true;
    }
    if (lk == tyBoolean && rk == tyBoolean) {
        const bool a = v != 0, c = b != 0;
        switch (op) {
        case tkAnd:
            v = a && c;
            return true;
        case tkOr:
            v = a || c;
            return true;
        case tkXor:
            v = a != c;
            return true;
        default:
            if (!KsIsComparisonOp(op))
                return false;
            v = KsCompareResult(a, c, op);
            type = booleanType;
            return true;
        }
    }
    return false;
}

// An integer or boolean value read as the compiled forms carry it (its type is the value's own);
// false, nothing read, for a value of any other kind.
inline bool KsReadIntOrBool(const TKsVariant* v, int64_t& value)
{
    const uint16_t k = v->Kind();
    if (KsIsIntegerKind(k))
        value = v->V.Int;
    else if (k == tyBoolean)
        value = v->V.Bool;
    else
        return false;
    return true;
}

struct TKsCodeNode {
    enum Kind : uint8_t { Literal, Variable, Element, Group, Negate, Not, Binary };
    Kind kind = Literal;
    uint8_t op = 0; // Binary: the operator token kind
    int32_t token = 0; // Literal, Variable, Element: the token index (of the name)
    int32_t a = -1, b = -1; // operands (node indices); Element (its index), Group, Negate, Not use a
    int64_t value = 0; // Literal: the literal's value as read (32-bit)
    uint32_t hash = 0; // Variable, Element: the name's hash
    // Variable, Element: where the name was found for the local list `bound` in the generations noted
    // (list generations are unique, so an equal pair means the same lists unchanged).
    const void* bound = nullptr;
    uint64_t boundLocalGen = 0, boundGlobalGen = 0;
    int32_t slot = -1; // entry index; -1 found nowhere
    bool inLocals = false;
    int32_t localSlot = -1, globalSlot = -1; // where it was last found in either list
    // Whether the name stands for a type (which a name lookup tries first), for the type list of
    // that size and the routine list of that generation.
    const void* typesBound = nullptr;
    size_t typesCount = 0;
    uint64_t routineGen = 0;
    bool typeName = false;
};

struct TKsCodeExpr {
    int32_t root = -1; // node index
    int32_t end = -1; // token index where the expression ends (its stop token or terminator)
    TKsTokenKind stop = tkEndOfText; // the stop token it was translated for
};

struct TKsCodeBlock; // a compiled BEGIN block (KsCompileBody.cpp)

// Texts the compiled blocks compute (results of string routines, concatenations, copies of
// variables a later call could change): one stack of buffers shared by every evaluation in
// progress, nested and re-entered ones included. An evaluation notes the top, takes buffers
// above it and gives them back by setting the top to the mark again, so buffers (and their
// capacity) serve one statement after the other. Buffers never move while they are taken.
struct TKsStrStack {
    std::vector<std::unique_ptr<std::string>> bufs;
    size_t top = 0;
    std::string* push()
    {
        if (top == bufs.size())
            bufs.push_back(std::make_unique<std::string>());
        return bufs[top++].get();
    }
    std::string* at(size_t i) { return bufs[i].get(); }
    // Gives back every buffer from `mark` on; a large one lets its memory go, as the pool of
    // temporaries does.
    void release(size_t mark) noexcept
    {
        for (size_t i = mark; i < top; ++i)
            if (bufs[i]->capacity() > kKsCheckedStringBytes)
                std::string().swap(*bufs[i]);
        top = mark;
    }
};

// Owned by the engine for the loaded script's tokens; dropped whenever they change.
struct TKsCodeCache {
    TKsCodeCache();
    ~TKsCodeCache();
    TKsCodeCache(const TKsCodeCache&) = delete;
    TKsCodeCache& operator=(const TKsCodeCache&) = delete;
    // By token index: 0 not translated yet, -1 not translatable, else 1 + index into exprs.
    std::vector<int32_t> at;
    std::vector<TKsCodeExpr> exprs;
    std::vector<TKsCodeNode> nodes;
    // Compiled BEGIN blocks by the token of their BEGIN, as `at` holds expressions. A block
    // compiled again (its names resolved anew) keeps the old form alive in `retired`: a frame
    // further up may still be running it.
    std::vector<int32_t> blocksAt;
    std::vector<std::unique_ptr<TKsCodeBlock>> blocks;
    std::vector<std::unique_ptr<TKsCodeBlock>> retired;
    TKsStrStack strs;
};

// Translates the expression at token `start` of `parser` ending at `stop` (or a terminator) into
// `cache`; false when it holds anything the compiled form does not cover.
bool KsCompileExpression(const TKsParser& parser, int32_t start, TKsTokenKind stop, TKsCodeCache& cache);
