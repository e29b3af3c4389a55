#pragma once
// The script's syntax tree and the parser that builds it from a program's text; the interpreter
// (Script.cpp) walks what comes out of here.
#include "platform/report/Script.h"

#include <QHash>
#include <QList>
#include <QString>

#include <memory>
#include <vector>

// ---------------------------------------------------------------------------------------------
// Syntax tree

enum TfsKind {
    // expressions
    nConst, nIdent, nField, nVarRef, nMember, nIndex, nCall, nMethodCall, nUnary, nBinary, nSet, nRange, nIn,
    // statements
    nCompound, nAssign, nExprStmt, nIf, nCase, nCaseBranch, nFor, nWhile, nRepeat, nWith, nTry, nExit, nBreak,
    nContinue, nRaise, nEmpty
};
enum { uNeg, uNot, uPos };

struct TfsNode {
    TfsKind Kind = nEmpty;
    int Op = 0;
    Variant Value;
    QString Name;   // lower-case identifier
    QString Orig;   // identifier as written / data-set name
    QString Name2;  // field name
    std::vector<TfsExpr> Args;
    int Line = 0, Col = 0;

    TfsNode() = default;
    TfsNode(const TfsNode&) = delete;
    TfsNode& operator=(const TfsNode&) = delete;
    // A long chain (a + b + c ..., a.b.c ...) is freed by a loop: one call per level could run
    // out of stack.
    ~TfsNode()
    {
        std::vector<TfsExpr> pending = std::move(Args);
        while (!pending.empty()) {
            TfsExpr n = std::move(pending.back());
            pending.pop_back();
            if (n && n.use_count() == 1) {
                auto& args = const_cast<TfsNode&>(*n).Args;
                for (auto& a : args) pending.push_back(std::move(a));
                args.clear();
            }
        }
    }
};

namespace fsSyntax {

struct VarDecl {
    QString Name;  // lower-case
    QString Type;  // lower-case
    TfsExpr Init;
};

struct Param {
    QString Name;
    QString Type;
    bool ByRef = false;
    TfsExpr Default;
};

struct Proc {
    QString Name;
    bool IsFunction = false;
    QList<Param> Params;
    QList<VarDecl> Locals;
    TfsExpr Body;
};

struct Program {
    QList<VarDecl> Globals;
    QHash<QString, TfsExpr> Consts;
    QHash<QString, Proc> Procs;
    TfsExpr Main;
};

// A whole program: declarations, routines and the main block.
Program ParseProgram(const QString& text);
// One expression and nothing after it.
TfsExpr ParseWholeExpression(const QString& text);
// A routine's heading as an added method declares it ("function Name(A: Integer): String").
TfsFunctionInfo ParseDeclaration(const QString& text);

}  // namespace fsSyntax
