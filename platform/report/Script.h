#pragma once
// The report script: an interpreter for the Pascal-like language that templates carry (program
// body, var and const sections, procedures and functions, if, case, for, while, repeat, with,
// try/except/finally, sets, Variant arithmetic) and for the expressions inside memo texts.
// Names are found without regard to case; strings are 1-based.
#include "platform/core/Exception.h"
#include "platform/core/Variant.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

QTV_DECLARE_EXCEPTION(EfsScriptError, Exception);
// A run stopped on request (its Cancel, or the program asked to end). A script's try/except does
// not catch it.
QTV_DECLARE_EXCEPTION(EfsCancelled, Exception);

class TfsScript;
struct TfsNode;
// A parsed expression; shared and immutable.
using TfsExpr = std::shared_ptr<const TfsNode>;

class TfsObject;

// A script value: a Variant, an object reference, or a set/array literal.
struct TfsValue {
    Variant V;
    TfsObject* Obj = nullptr;
    std::shared_ptr<TfsObject> Holder;  // keeps a transient object (a sub-object proxy) alive
    bool IsSet = false;
    QList<Variant> Items;

    TfsValue() = default;
    TfsValue(const Variant& v) : V(v) {}
    static TfsValue Object(TfsObject* obj) { TfsValue r; r.Obj = obj; return r; }
    static TfsValue Object(std::shared_ptr<TfsObject> obj) { TfsValue r; r.Obj = obj.get(); r.Holder = std::move(obj); return r; }
};

// An object that scripts can read and change (report components, their fonts, the engine).
class TfsObject {
public:
    virtual ~TfsObject() = default;
    virtual bool GetProp(const QString& name, TfsValue& value) = 0;
    virtual bool SetProp(const QString& name, const TfsValue& value) = 0;
    virtual bool CallMethod(const QString& name, const QList<TfsValue>& args, TfsValue& result)
    {
        Q_UNUSED(name); Q_UNUSED(args); Q_UNUSED(result);
        return false;
    }
};

// What the report gives the script: components and variables by name, data fields, aggregates.
class TfsHost {
public:
    virtual ~TfsHost() = default;
    virtual bool FindIdent(const QString& name, TfsValue& value) { Q_UNUSED(name); Q_UNUSED(value); return false; }
    virtual bool SetIdent(const QString& name, const TfsValue& value) { Q_UNUSED(name); Q_UNUSED(value); return false; }
    // <DataSet."Field">; raises when the data set or the field is unknown.
    virtual Variant GetField(const QString& dataSet, const QString& field) = 0;
    // SUM, COUNT, AVG, MIN, MAX: the value of the aggregate call node `call`.
    virtual bool GetAggregate(const TfsNode* call, Variant& result) { Q_UNUSED(call); Q_UNUSED(result); return false; }
};

// The one call handler of a function module: the called function's name and its arguments.
using TfsCallMethod = std::function<Variant(const QString& name, TVariantList& args)>;

struct TfsFunctionInfo {
    QString Name;
    QString Declaration;
    QString Category;
    QString Description;
    QStringList ParamNames;
    QStringList ParamTypes;
    int RequiredParams = 0;  // the parameters before the first one with a default value
    QString ResultType;  // empty for a procedure
    TfsCallMethod Handler;
};

// A function module: created once per script (so each report has its own instance), it adds its
// functions with AddMethod in its constructor.
class TfsRTTIModule {
public:
    explicit TfsRTTIModule(TfsScript* script) : FScript(script) {}
    virtual ~TfsRTTIModule() = default;
    TfsScript* Script() const { return FScript; }

private:
    TfsScript* FScript;
};

using TfsModuleFactory = std::function<std::unique_ptr<TfsRTTIModule>(TfsScript*)>;
// The process-wide list of function modules; every new script creates one instance of each.
void fsRegisterRTTIModule(const QString& name, TfsModuleFactory factory);
void fsUnregisterRTTIModule(const QString& name);
QStringList fsRTTIModules();

class TfsScript {
public:
    TfsScript();
    ~TfsScript();
    TfsScript(const TfsScript&) = delete;
    TfsScript& operator=(const TfsScript&) = delete;

    void SetHost(TfsHost* host) { FHost = host; }
    TfsHost* Host() const { return FHost; }

    // Registers a function by its declaration text ("function Name(const a: T; b: T): R").
    // Raises EfsScriptError when the declaration cannot be read.
    void AddMethod(const QString& declaration, TfsCallMethod handler, const QString& category = QString(),
                   const QString& description = QString());
    const QList<TfsFunctionInfo>& Functions() const { return FFunctions; }
    const TfsFunctionInfo* FindFunction(const QString& name) const;
    // Names of the built-in functions (for a designer's function list).
    static QStringList BuiltinFunctions();

    // Compiles a program; raises EfsScriptError "<message> at line L, column C".
    void SetLines(const QString& text);
    // Runs the program's main block; the global variables are set up afresh first, so a
    // compiled program can run again from its start.
    void Execute();
    bool HasProcedure(const QString& name) const;
    // Calls a procedure or function of the program, or a registered or built-in function.
    TfsValue Call(const QString& name, const QList<TfsValue>& args = {});

    // Expressions (memo texts, group conditions, variable values).
    TfsExpr ParseExpression(const QString& text) const;
    TfsValue EvaluateValue(const TfsExpr& expr);
    Variant Evaluate(const TfsExpr& expr) { return EvaluateValue(expr).V; }
    Variant Evaluate(const QString& text) { return Evaluate(ParseExpression(text)); }

    // Global variables of the program (created when missing).
    void SetVariable(const QString& name, const TfsValue& value);
    bool GetVariable(const QString& name, TfsValue& value) const;
    // All global variables as they stand, and back to such a state (a layout laid out again).
    QHash<QString, TfsValue> SaveGlobals() const;
    void RestoreGlobals(const QHash<QString, TfsValue>& globals);

    // Called between statements (every few dozen of them): it raises to stop the script, so that
    // a script that never ends can be stopped. Empty: none. A script also stops there, with
    // EfsCancelled, once the program is asked to end (ProgramEnding).
    void SetStatementCheck(std::function<void()> check);

    // Calls of the named functions inside an expression (aggregates), with their arguments.
    static void ForEachCall(const TfsExpr& expr, const QStringList& names,
                            const std::function<void(const TfsNode* call, const QString& name, const QList<TfsExpr>& args)>& fn);

private:
    struct TImpl;
    friend struct TImpl;
    std::unique_ptr<TImpl> d;
    TfsHost* FHost = nullptr;
    QList<TfsFunctionInfo> FFunctions;
    QHash<QString, int> FFunctionIndex;
    std::vector<std::unique_ptr<TfsRTTIModule>> FModules;
};

// The longest text a script function builds to a size it is asked for (a count, a width, a
// precision): far more than a report prints, far less than would exhaust the memory.
constexpr qint64 fsMaxTextSize = qint64(1) << 20;
// `size` as an int; raises EfsScriptError naming `what` when it is beyond fsMaxTextSize.
int fsCheckTextSize(qint64 size, const QString& what);
// The longest text a script builds from other texts (joined, inserted, formatted, replaced, a
// memo's lines): far beyond what a report prints, and short of the memory a text that is built
// from itself over and over would take.
constexpr qint64 fsMaxBuiltTextSize = qint64(1) << 26;
// Raises EfsScriptError when a text of `size` characters would be beyond fsMaxBuiltTextSize.
void fsCheckBuiltText(qint64 size);

// The platform's Format: %[index:][-][width][.precision]type with d u e f g n m p s x.
QString fsFormat(const QString& format, const QList<Variant>& args);

// Variant arithmetic and comparison as scripts see them.
namespace fsvar {
enum TOp { opAdd, opSub, opMul, opDiv, opIntDiv, opMod, opAnd, opOr, opXor, opShl, opShr,
           opEq, opNe, opLt, opGt, opLe, opGe };
Variant BinaryOp(TOp op, const Variant& a, const Variant& b);
Variant Negate(const Variant& a);
Variant Not(const Variant& a);
// -1, 0, 1; Null sorts first.
int Compare(const Variant& a, const Variant& b);
bool ToBool(const Variant& v);
// The text a report shows for a value: a date-time without a date part (a time of day, as Time
// gives) shows as a time only; every other value as its general text.
QString ToText(const Variant& v);
}  // namespace fsvar
