/*
 * Runs a parsed script program by walking its syntax tree: TImpl::Eval computes expression values
 * and TImpl::Exec runs statements, and both resolve names through the active with-objects, the
 * current frame, the globals, the constants, registered functions, built-ins and the host. Each
 * call of a script procedure pushes a Frame onto Stack, and var parameters alias the caller's
 * storage through Frame::Refs. Break, continue and exit travel back as TFlow values, while errors
 * travel as exceptions that carry line and column. A stack-address guard and a call-depth count
 * both bound recursion, and every 32nd statement checks whether the run must stop. TfsScript wraps
 * this: SetLines parses and initialises the globals, Execute runs the main block, and Call,
 * EvaluateValue and the variable accessors let the host drive the script.
 */
#include "platform/report/Script.h"
#include "platform/report/ScriptBuiltins.h"
#include "platform/report/ScriptSyntax.h"

#include "platform/core/DateUtils.h"
#include "platform/core/Format.h"
#include "platform/core/Guard.h"
#include "platform/core/ProgramEnding.h"

#include <QMutex>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <pthread.h>
#include <utility>
#include <vector>

using fsSyntax::Param;
using fsSyntax::Proc;
using fsSyntax::Program;
using fsSyntax::VarDecl;

namespace {

// ---------------------------------------------------------------------------------------------
// Constants

const QHash<QString, Variant>& Constants()
{
    // Keys are lower case because lookups use the lowered name of an identifier. Colour values are
    // stored with blue in the high byte, so clred is 0x0000FF and clblue is 0xFF0000.
    static const QHash<QString, Variant> c = [] {
        QHash<QString, Variant> h;
        h.insert("true", Variant(true));
        h.insert("false", Variant(false));
        h.insert("null", Variant::Null());
        h.insert("nil", Variant::Null());
        h.insert("unassigned", Variant());
        h.insert("crlf", Variant(QStringLiteral("\r\n")));
        h.insert("clblack", Variant(0x000000)); h.insert("clmaroon", Variant(0x000080));
        h.insert("clgreen", Variant(0x008000)); h.insert("clolive", Variant(0x008080));
        h.insert("clnavy", Variant(0x800000)); h.insert("clpurple", Variant(0x800080));
        h.insert("clteal", Variant(0x808000)); h.insert("clgray", Variant(0x808080));
        h.insert("clsilver", Variant(0xC0C0C0)); h.insert("clred", Variant(0x0000FF));
        h.insert("cllime", Variant(0x00FF00)); h.insert("clyellow", Variant(0x00FFFF));
        h.insert("clblue", Variant(0xFF0000)); h.insert("clfuchsia", Variant(0xFF00FF));
        h.insert("claqua", Variant(0xFFFF00)); h.insert("clwhite", Variant(0xFFFFFF));
        h.insert("clnone", Variant(0x1FFFFFFF));
        // Each enumeration name evaluates to its own spelling as a string, for example fsbold
        // gives "fsBold", so hosts compare property values by name.
        for (const char* e : {"fsBold", "fsItalic", "fsUnderline", "fsStrikeOut", "haLeft", "haRight", "haCenter",
                              "haBlock", "vaTop", "vaBottom", "vaCenter", "rfReplaceAll", "rfIgnoreCase",
                              "smDontStretch", "smActualHeight", "smMaxHeight", "ftLeft", "ftRight", "ftTop", "ftBottom"})
            h.insert(QString::fromLatin1(e).toLower(), Variant(QString::fromLatin1(e)));
        return h;
    }();
    return c;
}

// ---------------------------------------------------------------------------------------------
// Module registry

struct ModuleEntry {
    // Compared case-sensitively when a module is registered or removed.
    QString Name;
    TfsModuleFactory Factory;
};

// A function-local static, so the lock exists before any module registers, even during static
// initialisation.
QMutex& RegistryLock()
{
    static QMutex m;
    return m;
}

QList<ModuleEntry>& Registry()
{
    static QList<ModuleEntry> r;
    return r;
}

}  // namespace

void fsRegisterRTTIModule(const QString& name, TfsModuleFactory factory)
{
    // A name that is already registered keeps its place in the list and only gets the new factory,
    // so the order in which scripts create their modules stays stable.
    QMutexLocker lock(&RegistryLock());
    for (auto& e : Registry())
        if (e.Name == name) {
            e.Factory = std::move(factory);
            return;
        }
    Registry().append({name, std::move(factory)});
}

void fsUnregisterRTTIModule(const QString& name)
{
    QMutexLocker lock(&RegistryLock());
    Registry().removeIf([&](const ModuleEntry& e) { return e.Name == name; });
}

QStringList fsRTTIModules()
{
    QMutexLocker lock(&RegistryLock());
    QStringList r;
    for (const auto& e : Registry()) r.append(e.Name);
    return r;
}

// ---------------------------------------------------------------------------------------------
// Interpreter

enum TFlow { flNormal, flBreak, flContinue, flExit };

// Holds the variables of one call of a script procedure, or the globals.
struct Frame {
    QHash<QString, TfsValue> Vars;
    // Points into another frame's storage, so an assignment through a var parameter changes the
    // caller's variable.
    QHash<QString, TfsValue*> Refs;  // var parameters
    TfsValue* Lookup(const QString& name)
    {
        // Refs are checked before Vars, so a var parameter wins over any local that has the same
        // name.
        auto r = Refs.constFind(name);
        if (r != Refs.constEnd()) return *r;
        auto it = Vars.find(name);
        return it != Vars.end() ? &*it : nullptr;
    }
};

// The lowest stack address the interpreter may reach when it starts at `here`: the thread's stack
// less a reserve for what runs below the interpreter (built-ins, the host, unwinding). A recursive
// script function with a large body runs out of stack long before a count of calls would stop it.
uintptr_t StackFloorFrom(uintptr_t here)
{
    // Cached per thread: the stack bounds are asked for once per thread and reused on every later
    // outermost Eval or Exec.
    thread_local uintptr_t low = 0;
    thread_local size_t size = 0;
    thread_local bool asked = false;
    if (!asked) {
        asked = true;
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            void* addr = nullptr;
            if (pthread_attr_getstack(&attr, &addr, &size) == 0) low = reinterpret_cast<uintptr_t>(addr);
            pthread_attr_destroy(&attr);
        }
    }
    // When the bounds are unknown, or `here` is not inside them, the floor is 1 MiB below `here`,
    // clamped at address 0.
    if (!low || here <= low || here - low > size) return here - std::min<uintptr_t>(here, 1 << 20);
    // For an 8 MiB stack the reserve is 2 MiB, so the floor is low + 2 MiB. When `here` already
    // lies inside the reserve, the floor is `here` itself, and any deeper nested Eval or Exec
    // fails.
    const uintptr_t reserve = std::max<uintptr_t>(256 * 1024, size / 4);
    return here - low > reserve ? low + reserve : here;
}


struct TfsScript::TImpl {
    // The owning script, through which the host, the registered functions and the modules are
    // reached.
    TfsScript* Q;
    Program Prog;
    // Called from CheckBetweenStatements; the run's owner stops the script by throwing from it.
    std::function<void()> StatementCheck;
    // Counts executed statements, so the stop checks run once every 32 statements.
    unsigned Statements = 0;
    Frame Globals;
    // Frames of the running script procedures. Only the innermost frame and the globals are
    // searched, so a procedure never sees the locals of its caller.
    std::vector<Frame*> Stack;
    // Objects of the enclosing with statements, innermost last.
    std::vector<TfsValue> WithStack;
    // The message of the last exception caught by try/except, read by ExceptionMessage and by a
    // bare raise.
    QString LastError;
    // Nesting of script procedure calls, capped at 256 in Invoke.
    int Depth = 0;
    // Eval and Exec frames on the stack, and the lowest address they may reach.
    int Active = 0;
    uintptr_t StackFloor = 0;

    struct TStackGuard {
        // The stack grows downward: the outermost guard fixes the floor, and each nested guard
        // fails once its frame lies below that floor.
        TImpl& I;
        TStackGuard(TImpl& impl, const TfsNode* n) : I(impl)
        {
            const uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
            if (I.Active == 0) I.StackFloor = StackFloorFrom(here);
            else if (here < I.StackFloor) Fail(n, QStringLiteral("Stack overflow: the script nests or recurses too deeply"));
            ++I.Active;
        }
        ~TStackGuard() { --I.Active; }
        TStackGuard(const TStackGuard&) = delete;
        TStackGuard& operator=(const TStackGuard&) = delete;
    };

    explicit TImpl(TfsScript* q) : Q(q) {}

    // The text of an object expression as the script writes it ("MasterData1.DataSet"), for
    // messages that name the object a member was asked of.
    static QString SourceText(const TfsNode* n, int depth = 0)
    {
        // The depth cap bounds the recursion on deeply chained member expressions.
        if (!n || depth > 16) return QStringLiteral("...");
        switch (n->Kind) {
        case nIdent:
        case nVarRef: return n->Orig;
        // A data-set field is shown as <DataSet."Field">.
        case nField: return QStringLiteral("<%1.\"%2\">").arg(n->Orig, n->Name2);
        case nMember: return SourceText(n->Args[0].get(), depth + 1) + QLatin1Char('.') + n->Orig;
        case nMethodCall: return SourceText(n->Args[0].get(), depth + 1) + QLatin1Char('.') + n->Orig + QStringLiteral("(...)");
        case nCall: return n->Orig + QStringLiteral("(...)");
        case nIndex: return SourceText(n->Args[0].get(), depth + 1) + QStringLiteral("[...]");
        case nConst: return n->Value.ToString();
        default: return QStringLiteral("the expression");
        }
    }

    [[noreturn]] static void Fail(const TfsNode* n, const QString& m)
    {
        // Line and column are added only for nodes with a positive line.
        if (n && n->Line > 0)
            throw EfsScriptError(QStringLiteral("%1 at line %2, column %3").arg(m).arg(n->Line).arg(n->Col));
        throw EfsScriptError(m);
    }

    static TfsValue DefaultFor(const QString& type)
    {
        // Type names arrive in lower case. Types not listed here, such as objects and variants,
        // start as an empty TfsValue.
        if (type == QLatin1String("integer") || type == QLatin1String("int64") || type == QLatin1String("byte") ||
            type == QLatin1String("word") || type == QLatin1String("cardinal") || type == QLatin1String("longint") ||
            type == QLatin1String("smallint"))
            return Variant(0);
        if (type == QLatin1String("extended") || type == QLatin1String("double") || type == QLatin1String("real") ||
            type == QLatin1String("single") || type == QLatin1String("currency") || type == QLatin1String("tdatetime") ||
            type == QLatin1String("tdate") || type == QLatin1String("ttime"))
            return Variant(0.0);
        if (type == QLatin1String("string") || type == QLatin1String("char") || type == QLatin1String("widestring") ||
            type == QLatin1String("ansistring"))
            return Variant(QString());
        if (type == QLatin1String("boolean")) return Variant(false);
        return TfsValue();
    }

    void InitGlobals()
    {
        Globals.Vars.clear();
        Globals.Refs.clear();
        // Initialisers are evaluated in declaration order, so an initialiser can read globals that
        // are declared above it.
        for (const VarDecl& v : Prog.Globals) Globals.Vars.insert(v.Name, v.Init ? Eval(v.Init.get()) : DefaultFor(v.Type));
    }

    Frame* Top() { return Stack.empty() ? nullptr : Stack.back(); }

    TfsValue* FindVar(const QString& name)
    {
        // Only the innermost procedure frame is searched, and after it the globals.
        if (Frame* f = Top())
            if (TfsValue* v = f->Lookup(name)) return v;
        return Globals.Lookup(name);
    }

    bool FindIdent(const TfsNode* n, TfsValue& out)
    {
        const QString& name = n->Name;
        // With-objects are searched innermost first. They are asked with the spelling as written,
        // while variables and constants use the lowered name.
        for (auto it = WithStack.rbegin(); it != WithStack.rend(); ++it)
            if (it->Obj && it->Obj->GetProp(n->Orig, out)) return true;
        if (TfsValue* v = FindVar(name)) {
            out = *v;
            return true;
        }
        auto c = Prog.Consts.constFind(name);
        if (c != Prog.Consts.constEnd()) {
            // Program constants keep their expression and are evaluated again at each use.
            out = Eval(c->get());
            return true;
        }
        auto k = Constants().constFind(name);
        if (k != Constants().constEnd()) {
            out = *k;
            return true;
        }
        // The host is asked last, so a script variable or constant hides a host object of the same
        // name.
        if (Q->FHost && Q->FHost->FindIdent(n->Orig, out)) return true;
        return false;
    }

    TfsValue Eval(const TfsNode* n)
    {
        // Every nested Eval and Exec passes this guard, which turns runaway nesting into a script
        // error instead of a crash.
        TStackGuard guard(*this, n);
        switch (n->Kind) {
        case nConst: return n->Value;
        case nField: {
            if (!Q->FHost) Fail(n, QStringLiteral("Unknown data set \"%1\"").arg(n->Orig));
            return Q->FHost->GetField(n->Orig, n->Name2);
        }
        case nVarRef: {
            TfsValue v;
            if (FindIdent(n, v)) return v;
            Fail(n, QStringLiteral("Unknown variable \"%1\"").arg(n->Orig));
        }
        case nIdent: {
            TfsValue v;
            if (FindIdent(n, v)) return v;
            // A function called without parentheses.
            QList<TfsValue> none;
            if (CallByName(n, n->Name, none, v)) return v;
            Fail(n, QStringLiteral("Undeclared identifier: '%1'").arg(n->Orig));
        }
        case nMember: {
            TfsValue base = Eval(n->Args[0].get());
            // The member is what is unknown: a value that is no object has no properties.
            if (!base.Obj) Fail(n, QStringLiteral("Unknown property '%1' of '%2'").arg(n->Orig, SourceText(n->Args[0].get())));
            TfsValue v;
            // A property is tried before a method without arguments, so Obj.Count finds either
            // one.
            if (base.Obj->GetProp(n->Orig, v)) return v;
            QList<TfsValue> none;
            if (base.Obj->CallMethod(n->Orig, none, v)) return v;
            Fail(n, QStringLiteral("Unknown property or method '%1' of '%2'").arg(n->Orig, SourceText(n->Args[0].get())));
        }
        case nMethodCall: {
            TfsValue base = Eval(n->Args[0].get());
            if (!base.Obj) Fail(n, QStringLiteral("Unknown method '%1' of '%2'").arg(n->Orig, SourceText(n->Args[0].get())));
            QList<TfsValue> args;
            for (size_t i = 1; i < n->Args.size(); ++i) args.append(Eval(n->Args[i].get()));
            TfsValue v;
            if (base.Obj->CallMethod(n->Orig, args, v)) return v;
            // With one argument, a property whose value is an object is indexed through its Items
            // method; Obj.Lines(2) gives Obj.Lines.Items(2).
            if (args.size() == 1 && base.Obj->GetProp(n->Orig, v) && v.Obj) {
                // Items['x'] style access through a default method.
                TfsValue r;
                if (v.Obj->CallMethod(QStringLiteral("Items"), args, r)) return r;
            }
            Fail(n, QStringLiteral("Unknown method '%1' of '%2'").arg(n->Orig, SourceText(n->Args[0].get())));
        }
        case nIndex: {
            TfsValue base = Eval(n->Args[0].get());
            QList<TfsValue> idx;
            for (size_t i = 1; i < n->Args.size(); ++i) idx.append(Eval(n->Args[i].get()));
            // Objects are indexed through their Items method, with every index passed on in order.
            if (base.Obj) {
                TfsValue r;
                if (base.Obj->CallMethod(QStringLiteral("Items"), idx, r)) return r;
                Fail(n, QStringLiteral("The object has no default index"));
            }
            // Sets are indexed from 0: for [5, 7], s[1] gives 7.
            if (base.IsSet) {
                const qint64 i = idx.value(0).V.ToInt64();
                if (i < 0 || i >= base.Items.size()) Fail(n, QStringLiteral("Index out of bounds (%1)").arg(i));
                return base.Items[i];
            }
            const QString s = base.V.ToString();
            const qint64 i = idx.value(0).V.ToInt64();
            // Strings are indexed from 1: s := 'abc'; s[2] gives 'b', and both s[0] and s[4] fail.
            if (i < 1 || i > s.size()) Fail(n, QStringLiteral("Index out of bounds (%1)").arg(i));
            return Variant(QString(s[i - 1]));
        }
        case nCall: {
            QList<TfsValue> args;
            TfsValue v;
            if (CallByName(n, n->Name, args, v, true)) return v;
            Fail(n, QStringLiteral("Unknown function '%1'").arg(n->Orig));
        }
        case nUnary: {
            TfsValue a = Eval(n->Args[0].get());
            if (n->Op == uNeg) return fsvar::Negate(a.V);
            if (n->Op == uNot) return fsvar::Not(a.V);
            return a;
        }
        case nBinary: {
            TfsValue a = Eval(n->Args[0].get());
            // and/or on Booleans stop as soon as the result is known.
            if (a.V.Type() == TVarType::Boolean) {
                if (n->Op == fsvar::opAnd && !a.V.RawInt()) return Variant(false);
                if (n->Op == fsvar::opOr && a.V.RawInt()) return Variant(true);
            }
            TfsValue b = Eval(n->Args[1].get());
            // Objects compare by identity. Sets compare as unordered collections in which
            // duplicates do not count, so [1, 2] = [2, 1, 1] is true.
            if ((n->Op == fsvar::opEq || n->Op == fsvar::opNe) && (a.Obj || b.Obj || a.IsSet || b.IsSet)) {
                bool eq = a.Obj == b.Obj && a.IsSet == b.IsSet;
                if (eq && a.IsSet) eq = SetEquals(a, b);
                else if (eq && !a.Obj) eq = fsvar::BinaryOp(fsvar::opEq, a.V, b.V).ToBool();
                if (!a.Obj && !a.IsSet && b.Obj) eq = false;
                return Variant(n->Op == fsvar::opEq ? eq : !eq);
            }
            // On sets, + gives the union, - the difference and * the intersection.
            if (a.IsSet && b.IsSet && (n->Op == fsvar::opAdd || n->Op == fsvar::opSub || n->Op == fsvar::opMul))
                return SetOp(n->Op, a, b);
            try {
                return fsvar::BinaryOp(static_cast<fsvar::TOp>(n->Op), a.V, b.V);
            } catch (const EfsScriptError&) {
                throw;
            } catch (const Exception& e) {
                Fail(n, e.Message());
            }
        }
        case nSet: {
            TfsValue s;
            s.IsSet = true;
            for (const auto& a : n->Args) {
                if (a->Kind == nRange) {
                    const qint64 lo = Eval(a->Args[0].get()).V.ToInt64(), hi = Eval(a->Args[1].get()).V.ToInt64();
                    // Every integer in the range is stored. [1..65537] gives 65537 items,
                    // [0..65537] fails, and a range with hi below lo adds nothing.
                    if (hi - lo > 65536) Fail(a.get(), QStringLiteral("Set range too large"));
                    for (qint64 i = lo; i <= hi; ++i) s.Items.append(Variant(i));
                } else {
                    s.Items.append(Eval(a.get()).V);
                }
            }
            return s;
        }
        case nIn: {
            TfsValue x = Eval(n->Args[0].get());
            TfsValue s = Eval(n->Args[1].get());
            if (!s.IsSet) Fail(n, QStringLiteral("Set expected after 'in'"));
            for (const Variant& v : s.Items)
                if (ItemEquals(x.V, v)) return Variant(true);
            return Variant(false);
        }
        default: Fail(n, QStringLiteral("Statement used as an expression"));
        }
    }

    static bool ItemEquals(const Variant& a, const Variant& b)
    {
        // Strings match without regard to case, so 'A' in ['a'] is true. Other values also need
        // the same null state, so Null never matches a value that is not null.
        if (a.IsString() && b.IsString()) return a.RawString().compare(b.RawString(), Qt::CaseInsensitive) == 0;
        return fsvar::Compare(a, b) == 0 && a.IsNull() == b.IsNull();
    }
    static bool SetEquals(const TfsValue& a, const TfsValue& b)
    {
        auto contains = [](const TfsValue& s, const Variant& v) {
            for (const Variant& x : s.Items)
                if (ItemEquals(x, v)) return true;
            return false;
        };
        for (const Variant& v : a.Items) if (!contains(b, v)) return false;
        for (const Variant& v : b.Items) if (!contains(a, v)) return false;
        return true;
    }
    static TfsValue SetOp(int op, const TfsValue& a, const TfsValue& b)
    {
        TfsValue r;
        r.IsSet = true;
        auto contains = [](const TfsValue& s, const Variant& v) {
            for (const Variant& x : s.Items)
                if (ItemEquals(x, v)) return true;
            return false;
        };
        if (op == fsvar::opAdd) {
            // The union keeps the order of a and appends the items of b that are not in it yet.
            r.Items = a.Items;
            for (const Variant& v : b.Items) if (!contains(r, v)) r.Items.append(v);
        } else if (op == fsvar::opSub) {
            for (const Variant& v : a.Items) if (!contains(b, v)) r.Items.append(v);
        } else {
            for (const Variant& v : a.Items) if (contains(b, v)) r.Items.append(v);
        }
        return r;
    }

    // Var-parameter built-ins change their first argument in place.
    bool CallVarBuiltin(const TfsNode* n, const QString& name, TfsValue& result)
    {
        // These built-ins run only for calls with parentheses and at least one argument; the
        // result is written back through Assign.
        static const QSet<QString> names = {"inc", "dec", "delete", "insert"};
        if (!names.contains(name) || n->Kind != nCall || n->Args.empty()) return false;
        // For insert(sub, s, index) the string to change is the second argument; for the others it
        // is the first.
        const TfsNode* target = name == QLatin1String("insert") ? (n->Args.size() > 1 ? n->Args[1].get() : nullptr) : n->Args[0].get();
        if (!target) Fail(n, QStringLiteral("Not enough actual parameters"));
        TfsValue cur = Eval(target);
        Variant v;
        if (name == QLatin1String("inc") || name == QLatin1String("dec")) {
            const Variant step = n->Args.size() > 1 ? Eval(n->Args[1].get()).V : Variant(1);
            v = fsvar::BinaryOp(name == QLatin1String("inc") ? fsvar::opAdd : fsvar::opSub, cur.V, step);
        } else if (name == QLatin1String("delete")) {
            if (n->Args.size() < 3) Fail(n, QStringLiteral("Not enough actual parameters"));
            QString s = cur.V.ToString();
            const qint64 i = Eval(n->Args[1].get()).V.ToInt64(), c = Eval(n->Args[2].get()).V.ToInt64();
            // delete(s, 2, 3) on 'hello' gives 'ho'. A start outside 1..length, or a count of zero
            // or less, leaves the string as it is.
            if (i >= 1 && i <= s.size() && c > 0) s.remove(static_cast<int>(i - 1), static_cast<int>(std::min<qint64>(c, s.size())));
            v = s;
        } else {
            if (n->Args.size() < 3) Fail(n, QStringLiteral("Not enough actual parameters"));
            QString s = cur.V.ToString();
            const QString sub = Eval(n->Args[0].get()).V.ToString();
            qint64 i = Eval(n->Args[2].get()).V.ToInt64();
            // The position is clamped: insert('X', s, 10) on 'abc' gives 'abcX', and a position of
            // 0 inserts at the front.
            i = std::clamp<qint64>(i, 1, s.size() + 1);
            // Checks the length of the text before it is built, so a script growing a string in a
            // loop stops here.
            fsCheckBuiltText(qint64(s.size()) + sub.size());
            s.insert(static_cast<int>(i - 1), sub);
            v = s;
        }
        Assign(target, v);
        result = TfsValue();
        return true;
    }

    bool CallByName(const TfsNode* n, const QString& name, QList<TfsValue>& args, TfsValue& result, bool evalArgs = false)
    {
        // Resolution order: var built-ins, script procedures, host aggregates, registered
        // functions, built-ins, ExceptionMessage, then type casts. A script procedure therefore
        // hides any function of the same name.
        if (evalArgs && CallVarBuiltin(n, name, result)) return true;
        auto p = Prog.Procs.constFind(name);
        if (p != Prog.Procs.constEnd()) {
            // Script procedures take var parameters by reference.
            std::vector<TfsValue*> refs;
            if (evalArgs) {
                for (size_t i = 0; i < n->Args.size(); ++i) {
                    const bool byRef = i < static_cast<size_t>(p->Params.size()) && p->Params[i].ByRef;
                    TfsValue* ref = nullptr;
                    // Only an argument that is a plain variable binds by reference. Other
                    // arguments, and names found nowhere but on with-objects or the host, are
                    // passed as copies.
                    if (byRef && n->Args[i]->Kind == nIdent) ref = FindVar(n->Args[i]->Name);
                    refs.push_back(ref);
                    args.append(ref ? *ref : Eval(n->Args[i].get()));
                }
            }
            result = Invoke(*p, args, refs, n);
            return true;
        }
        if (evalArgs)
            for (const auto& a : n->Args) args.append(Eval(a.get()));
        if (Q->FHost && (name == QLatin1String("sum") || name == QLatin1String("count") || name == QLatin1String("avg") ||
                         name == QLatin1String("min") || name == QLatin1String("max"))) {
            Variant v;
            // The host receives the call node, so it can read the argument expressions itself.
            if (Q->FHost->GetAggregate(n, v)) {
                result = v;
                return true;
            }
        }
        auto f = Q->FFunctionIndex.constFind(name);
        if (f != Q->FFunctionIndex.constEnd()) {
            const TfsFunctionInfo& info = Q->FFunctions[*f];
            TVariantList vargs;
            // A set is passed to a registered function as its first item, or as an empty value
            // when the set is empty.
            for (const TfsValue& a : args) vargs.append(a.IsSet ? (a.Items.isEmpty() ? Variant() : a.Items.first()) : a.V);
            if (vargs.size() > info.ParamNames.size())
                Fail(n, QStringLiteral("Too many actual parameters for '%1'").arg(info.Name));
            if (vargs.size() < info.RequiredParams)
                Fail(n, QStringLiteral("Not enough actual parameters for '%1'").arg(info.Name));
            while (vargs.size() < info.ParamNames.size()) vargs.append(Variant());
            try {
                result = info.Handler(info.Name, vargs);
            } catch (const EfsScriptError&) {
                throw;
            } catch (const Exception& e) {
                Fail(n, e.Message());
            } catch (const std::bad_alloc&) {
                Fail(n, QStringLiteral("Not enough memory for '%1'").arg(info.Name));
            }
            CheckBuiltText(n, result);
            return true;
        }
        auto b = Builtins().constFind(name);
        if (b != Builtins().constEnd()) {
            if (args.size() > BuiltinMaxParams(name)) Fail(n, QStringLiteral("Too many actual parameters for '%1'").arg(n->Orig));
            try {
                result = (*b)(args);
            } catch (const EfsScriptError& e) {
                Fail(n, e.Message());
            } catch (const Exception& e) {
                Fail(n, e.Message());
            } catch (const std::bad_alloc&) {
                Fail(n, QStringLiteral("Not enough memory for '%1'").arg(n->Orig));
            }
            CheckBuiltText(n, result);
            return true;
        }
        if (name == QLatin1String("exceptionmessage")) {
            result = Variant(LastError);
            return true;
        }
        // Type casts such as TfrxMemoView(Sender) give back their argument.
        if (args.size() == 1 && name.startsWith(QLatin1Char('t'))) {
            result = args[0];
            return true;
        }
        return false;
    }

    TfsValue Invoke(const Proc& p, QList<TfsValue>& args, const std::vector<TfsValue*>& refs, const TfsNode* at)
    {
        // Depth is lowered here because the guard below does not exist yet; from the guard on,
        // every exit lowers it.
        if (++Depth > 256) {
            --Depth;
            Fail(at, QStringLiteral("Stack overflow in '%1'").arg(p.Name));
        }
        struct DepthGuard { int& d; ~DepthGuard() { --d; } } guard{Depth};
        if (args.size() > p.Params.size()) Fail(at, QStringLiteral("Too many actual parameters for '%1'").arg(p.Name));
        Frame f;
        for (int i = 0; i < p.Params.size(); ++i) {
            const Param& prm = p.Params[i];
            if (i < args.size()) {
                if (prm.ByRef && i < static_cast<int>(refs.size()) && refs[i]) f.Refs.insert(prm.Name, refs[i]);
                else f.Vars.insert(prm.Name, args[i]);
            } else if (prm.Default) {
                // Defaults and local initialisers are evaluated before the new frame is pushed, so
                // they see the caller's variables and the globals, not the other parameters.
                f.Vars.insert(prm.Name, Eval(prm.Default.get()));
            } else {
                Fail(at, QStringLiteral("Not enough actual parameters for '%1'").arg(p.Name));
            }
        }
        for (const VarDecl& v : p.Locals) f.Vars.insert(v.Name, v.Init ? Eval(v.Init.get()) : DefaultFor(v.Type));
        // Inserted after the locals, so a procedure starts with an empty result; a procedure that
        // sets none returns an empty value.
        f.Vars.insert(QStringLiteral("result"), TfsValue());
        Stack.push_back(&f);
        {
            // The frame lives on the C++ stack, so it is popped even when the body throws; the
            // result is read from it after the pop.
            const auto pop = Finally([this] { Stack.pop_back(); });
            Exec(p.Body.get());
        }
        return f.Vars.value(QStringLiteral("result"));
    }

    void Assign(const TfsNode* target, const TfsValue& value)
    {
        switch (target->Kind) {
        case nIdent:
        case nVarRef: {
            for (auto it = WithStack.rbegin(); it != WithStack.rend(); ++it) {
                TfsValue probe;
                // A with-object takes the assignment only when it already reports the property and
                // accepts the new value; otherwise the name falls through to the variables.
                if (it->Obj && it->Obj->GetProp(target->Orig, probe) && it->Obj->SetProp(target->Orig, value)) return;
            }
            if (TfsValue* v = FindVar(target->Name)) {
                *v = value;
                return;
            }
            // Assigning to the function's own name sets its result.
            if (Frame* f = Top()) {
                for (auto it = Prog.Procs.constBegin(); it != Prog.Procs.constEnd(); ++it)
                    if (it.key() == target->Name && it->IsFunction) {
                        f->Vars[QStringLiteral("result")] = value;
                        return;
                    }
            }
            if (Q->FHost && Q->FHost->SetIdent(target->Orig, value)) return;
            Fail(target, QStringLiteral("Undeclared identifier: '%1'").arg(target->Orig));
        }
        case nMember: {
            TfsValue base = Eval(target->Args[0].get());
            if (!base.Obj || !base.Obj->SetProp(target->Orig, value))
                Fail(target, QStringLiteral("Cannot assign to property '%1' of '%2'").arg(target->Orig, SourceText(target->Args[0].get())));
            return;
        }
        case nIndex: {
            const TfsNode* baseNode = target->Args[0].get();
            QList<TfsValue> idx;
            // The indexes are evaluated before the base expression.
            for (size_t i = 1; i < target->Args.size(); ++i) idx.append(Eval(target->Args[i].get()));
            TfsValue base = Eval(baseNode);
            if (base.Obj) {
                QList<TfsValue> args = idx;
                args.append(value);
                TfsValue r;
                // Objects receive the indexes followed by the value in their SetItems method.
                if (base.Obj->CallMethod(QStringLiteral("SetItems"), args, r)) return;
                Fail(target, QStringLiteral("The object has no default index"));
            }
            QString s = base.V.ToString();
            const qint64 i = idx.value(0).V.ToInt64();
            if (i < 1 || i > s.size()) Fail(target, QStringLiteral("Index out of bounds (%1)").arg(i));
            const QString c = value.V.ToString();
            // Strings change one character, from position 1; an empty value stores character 0.
            // The whole new string is then assigned back to the base, so s[2] := 'x' rewrites the
            // variable s.
            s[i - 1] = c.isEmpty() ? QChar(0) : c[0];
            Assign(baseNode, Variant(s));
            return;
        }
        default: Fail(target, QStringLiteral("Left side cannot be assigned to"));
        }
    }

    // A function's text beyond what a script builds (one quoted or padded over and over) stops
    // the script where the function was called.
    void CheckBuiltText(const TfsNode* n, const TfsValue& result)
    {
        if (!result.V.IsString()) return;
        try {
            // fsCheckBuiltText sets the limit, and its error is thrown again with the call's line
            // and column.
            fsCheckBuiltText(result.V.RawString().size());
        } catch (const EfsScriptError& e) {
            Fail(n, e.Message());
        }
    }

    TFlow ExecList(const std::vector<TfsExpr>& list)
    {
        for (const auto& s : list) {
            TFlow f = Exec(s.get());
            if (f != flNormal) return f;
        }
        return flNormal;
    }

    // Every few statements: the program may be ending, or the run's owner may stop it.
    void CheckBetweenStatements()
    {
        // Runs the checks on every 32nd statement only, which keeps tight loops cheap.
        if ((++Statements & 31) != 0) return;
        // EfsCancelled is not caught by a script's try/except, so the stop reaches the caller.
        if (ProgramEnding()) throw EfsCancelled(QStringLiteral("The script was stopped: the program is ending"));
        if (StatementCheck) StatementCheck();
    }

    TFlow Exec(const TfsNode* n)
    {
        TStackGuard guard(*this, n);
        CheckBetweenStatements();
        switch (n->Kind) {
        case nEmpty: return flNormal;
        case nCompound: return ExecList(n->Args);
        case nAssign: Assign(n->Args[0].get(), Eval(n->Args[1].get())); return flNormal;
        case nExprStmt: {
            const TfsNode* e = n->Args[0].get();
            // A bare name that is a script procedure is called directly, before any variable or
            // with-property of that name is tried.
            if (e->Kind == nIdent) {
                // A procedure called without parentheses.
                QList<TfsValue> none;
                TfsValue r;
                if (Prog.Procs.contains(e->Name) && CallByName(e, e->Name, none, r)) return flNormal;
            }
            Eval(e);
            return flNormal;
        }
        case nIf:
            if (fsvar::ToBool(Eval(n->Args[0].get()).V)) return Exec(n->Args[1].get());
            if (n->Args.size() > 2) return Exec(n->Args[2].get());
            return flNormal;
        case nCase: {
            const TfsValue v = Eval(n->Args[0].get());
            for (size_t i = 1; i < n->Args.size(); ++i) {
                const TfsNode* b = n->Args[i].get();
                // A compound branch is the else part; the labels of any branch after it are never
                // tested.
                if (b->Kind == nCompound) return ExecList(b->Args);  // else
                // The last child of a branch is its statement and the children before it are its
                // labels; the first matching label wins, and ranges include both ends.
                for (size_t j = 0; j + 1 < b->Args.size(); ++j) {
                    const TfsNode* label = b->Args[j].get();
                    bool hit;
                    if (label->Kind == nRange)
                        hit = fsvar::Compare(v.V, Eval(label->Args[0].get()).V) >= 0 && fsvar::Compare(v.V, Eval(label->Args[1].get()).V) <= 0;
                    else
                        hit = fsvar::Compare(v.V, Eval(label).V) == 0;
                    if (hit) return Exec(b->Args.back().get());
                }
            }
            return flNormal;
        }
        case nFor: {
            // Both bounds are evaluated once. Changing the counter variable in the body does not
            // change the run, because it is overwritten with i on each pass.
            const TfsValue from = Eval(n->Args[0].get());
            const qint64 to = Eval(n->Args[1].get()).V.ToInt64();
            // A temporary name node lets the counter be stored like any assignment: to a
            // with-property, a variable or the host.
            TfsNode var;
            var.Kind = nIdent;
            var.Name = n->Name;
            var.Orig = n->Name;
            var.Line = n->Line;
            var.Col = n->Col;
            qint64 i = from.V.ToInt64();
            for (;;) {
                // Op 0 counts up (to), any other Op counts down (downto). For 5 to 3 the body
                // never runs, and for 1 to 3 it runs with 1, 2 and 3.
                if (n->Op == 0 ? i > to : i < to) break;
                Assign(&var, Variant(i));
                TFlow f = Exec(n->Args[2].get());
                if (f == flBreak) break;
                if (f == flExit) return f;
                // The last value ends the loop before the counter could step past the type's range.
                if (i == to) break;
                i += n->Op == 0 ? 1 : -1;
            }
            return flNormal;
        }
        case nWhile:
            // Continue returns flContinue, which the loops treat like the normal end of the body.
            while (fsvar::ToBool(Eval(n->Args[0].get()).V)) {
                TFlow f = Exec(n->Args[1].get());
                if (f == flBreak) break;
                if (f == flExit) return f;
            }
            return flNormal;
        case nRepeat:
            for (;;) {
                TFlow f = Exec(n->Args[0].get());
                if (f == flBreak) break;
                if (f == flExit) return f;
                // The body runs at least once; the condition is tested after it and ends the loop
                // when true.
                if (fsvar::ToBool(Eval(n->Args[1].get()).V)) break;
            }
            return flNormal;
        case nWith: {
            const size_t base = WithStack.size();
            // The last child is the statement and the children before it are the objects; objects
            // named later are searched first.
            for (size_t i = 0; i + 1 < n->Args.size(); ++i) {
                TfsValue o = Eval(n->Args[i].get());
                if (!o.Obj) Fail(n->Args[i].get(), QStringLiteral("Object expected in 'with'"));
                WithStack.push_back(o);
            }
            // The stack is cut back on every exit path, including exceptions and flExit.
            const auto pop = Finally([this, base] { WithStack.resize(base); });
            return Exec(n->Args.back().get());
        }
        case nTry: {
            // Op 1 is try/finally. The finally part runs on an exception, which is then thrown on;
            // when it returns break, continue or exit, that flow replaces the flow of the try
            // part.
            if (n->Op == 1) {
                TFlow f;
                try {
                    f = Exec(n->Args[0].get());
                } catch (...) {
                    Exec(n->Args[1].get());
                    throw;
                }
                TFlow g = Exec(n->Args[1].get());
                return g != flNormal ? g : f;
            }
            const size_t withDepth = WithStack.size();
            try {
                return Exec(n->Args[0].get());
            } catch (const EfsCancelled&) {
                throw;
            } catch (const Exception& e) {
                // The exception is stored for ExceptionMessage and for a bare raise. Exceptions
                // that are not derived from Exception are not caught here.
                WithStack.resize(withDepth);
                LastError = e.Message();
                return Exec(n->Args[1].get());
            }
        }
        case nExit: return flExit;
        case nBreak: return flBreak;
        case nContinue: return flContinue;
        case nRaise: {
            // A bare raise throws again the message of the last caught exception.
            if (n->Args.empty()) throw EfsScriptError(LastError);
            const TfsNode* e = n->Args[0].get();
            // raise Exception.Create('text')
            if (e->Kind == nMethodCall && e->Name == QLatin1String("create") && e->Args.size() > 1)
                throw EfsScriptError(Eval(e->Args[1].get()).V.ToString());
            throw EfsScriptError(Eval(e).V.ToString());
        }
        default: Eval(n); return flNormal;
        }
    }
};

// ---------------------------------------------------------------------------------------------
// TfsScript

TfsScript::TfsScript() : d(std::make_unique<TImpl>(this))
{
    // One instance of each registered function module per script.
    QList<ModuleEntry> modules;
    {
        // The registry is copied under the lock and the factories run without it, so a factory may
        // itself call the registry functions without blocking on the lock.
        QMutexLocker lock(&RegistryLock());
        modules = Registry();
    }
    for (const auto& m : modules) FModules.push_back(m.Factory(this));
}

TfsScript::~TfsScript()
{
    // The modules are released in the body, before any member is destroyed.
    FModules.clear();
}

void TfsScript::AddMethod(const QString& declaration, TfsCallMethod handler, const QString& category, const QString& description)
{
    TfsFunctionInfo info = fsSyntax::ParseDeclaration(declaration);
    info.Declaration = declaration;
    info.Category = category;
    info.Description = description;
    info.Handler = std::move(handler);
    // Functions are keyed by lowered name. Adding a name again replaces its entry in place, so
    // indexes stored in FFunctionIndex stay valid.
    const QString key = info.Name.toLower();
    auto it = FFunctionIndex.constFind(key);
    if (it != FFunctionIndex.constEnd()) {
        FFunctions[*it] = info;
        return;
    }
    FFunctionIndex.insert(key, FFunctions.size());
    FFunctions.append(info);
}

const TfsFunctionInfo* TfsScript::FindFunction(const QString& name) const
{
    auto it = FFunctionIndex.constFind(name.toLower());
    return it == FFunctionIndex.constEnd() ? nullptr : &FFunctions[*it];
}

QStringList TfsScript::BuiltinFunctions()
{
    QStringList r = Builtins().keys();
    // These names are handled inside the interpreter, not through the table of built-ins.
    r << "inc" << "dec" << "delete" << "insert" << "exceptionmessage";
    r.sort();
    return r;
}

void TfsScript::SetLines(const QString& text)
{
    // The program is replaced only after the text has parsed, so a syntax error leaves the
    // previous program in place.
    Program p = fsSyntax::ParseProgram(text);
    d->Prog = std::move(p);
    d->InitGlobals();
}

void TfsScript::Execute()
{
    // The globals are initialised again on each run, which clears values stored through
    // SetVariable or RestoreGlobals before the call.
    d->InitGlobals();
    if (d->Prog.Main) d->Exec(d->Prog.Main.get());
}

bool TfsScript::HasProcedure(const QString& name) const
{
    return d->Prog.Procs.contains(name.toLower());
}

TfsValue TfsScript::Call(const QString& name, const QList<TfsValue>& args)
{
    // Arguments arrive already evaluated, so var parameters receive copies and inc, dec, delete
    // and insert cannot be reached this way.
    TfsNode at;
    at.Kind = nCall;
    at.Name = name.toLower();
    at.Orig = name;
    QList<TfsValue> a = args;
    TfsValue r;
    if (!d->CallByName(&at, at.Name, a, r)) throw EfsScriptError(QStringLiteral("Undeclared identifier: '%1'").arg(name));
    return r;
}

TfsExpr TfsScript::ParseExpression(const QString& text) const
{
    return fsSyntax::ParseWholeExpression(text);
}

TfsValue TfsScript::EvaluateValue(const TfsExpr& expr)
{
    // Evaluated against the current globals and, outside a procedure call, without any frame.
    return d->Eval(expr.get());
}

void TfsScript::SetVariable(const QString& name, const TfsValue& value)
{
    // Names are lowered to match the way the script looks them up; only globals are touched.
    d->Globals.Vars.insert(name.toLower(), value);
}

bool TfsScript::GetVariable(const QString& name, TfsValue& value) const
{
    auto it = d->Globals.Vars.constFind(name.toLower());
    if (it == d->Globals.Vars.constEnd()) return false;
    value = *it;
    return true;
}

QHash<QString, TfsValue> TfsScript::SaveGlobals() const { return d->Globals.Vars; }

void TfsScript::RestoreGlobals(const QHash<QString, TfsValue>& globals) { d->Globals.Vars = globals; }

void TfsScript::SetStatementCheck(std::function<void()> check) { d->StatementCheck = std::move(check); }

void TfsScript::ForEachCall(const TfsExpr& expr, const QStringList& names,
                            const std::function<void(const TfsNode*, const QString&, const QList<TfsExpr>&)>& fn)
{
    // Walks the tree depth first and calls fn for each call whose name is in `names`.
    if (!expr) return;
    if (expr->Kind == nCall && names.contains(expr->Name, Qt::CaseInsensitive)) {
        QList<TfsExpr> args(expr->Args.begin(), expr->Args.end());
        fn(expr.get(), expr->Name, args);
        return;  // an aggregate inside an aggregate is evaluated by the outer one
    }
    for (const auto& a : expr->Args) ForEachCall(a, names, fn);
}
