// Script engine: the compiled form of expressions. The first time an expression of the loaded
// script is evaluated, its tokens are translated into a small tree (literals, variables,
// parenthesised groups, unary and binary operators) kept by the token index it starts at; from
// then on the tree is evaluated instead of the tokens. Only integer and boolean operands (also
// elements of arrays by one index) and the operators that act on them are translated: an expression with anything else is marked and left
// to the token reader for good.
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
#include <vector>

#include "script/engine/KsParser.h"

struct TTypeRec;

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

// The labels of one CASE branch when they are all integer literals: their values as read and
// the token of the colon after them.
struct TKsCodeLabels {
    std::vector<int64_t> values;
    int32_t colon = -1;
};

// Owned by the engine for the loaded script's tokens; dropped whenever they change.
struct TKsCodeCache {
    // By token index: 0 not translated yet, -1 not translatable, else 1 + index into exprs.
    std::vector<int32_t> at;
    std::vector<TKsCodeExpr> exprs;
    std::vector<TKsCodeNode> nodes;
    // CASE branches by the token of their first label, as `at` holds expressions.
    std::vector<int32_t> labelsAt;
    std::vector<TKsCodeLabels> labels;
};

// Translates the expression at token `start` of `parser` ending at `stop` (or a terminator) into
// `cache`; false when it holds anything the compiled form does not cover.
bool KsCompileExpression(const TKsParser& parser, int32_t start, TKsTokenKind stop, TKsCodeCache& cache);
