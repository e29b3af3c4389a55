/*
 * Implements the proxy by expanding ServerMethodsTable.inc twice: once into a signature list built
 * on first use, and once into one member per table line that forwards to Invoke. SetInput and
 * GetOutput pick a parameter's typed setter or getter from the C++ type at compile time. Invoke
 * finds a method's signature by its table index and drives the command through it. Both expansions
 * must read the same table, so that each smi index names its own signature.
 */
#include "workbench/servermethods/ServerMethods.h"

#include <type_traits>

namespace {

// Choosing the branch by type makes an unsupported argument type fail at compile time. The
// static_assert depends on T, so it fires only in the branch that is instantiated.
template <class T>
void SetInput(TDBXParameter& p, const T& value)
{
    using V = std::remove_cv_t<T>;
    if constexpr (std::is_same_v<V, Variant>)
        p.SetAsVariant(value);
    else if constexpr (std::is_same_v<V, QString>)
        p.SetWideString(value);
    else if constexpr (std::is_same_v<V, int>)
        p.SetInt32(value);
    else if constexpr (std::is_same_v<V, qint64>)
        p.SetInt64(value);
    else if constexpr (std::is_same_v<V, double>)
        p.SetDouble(value);
    else if constexpr (std::is_same_v<V, bool>)
        p.SetBoolean(value);
    else if constexpr (std::is_same_v<V, TDateTime>)
        p.SetDateTime(value);
    else if constexpr (std::is_same_v<V, TDBXCallback*>)
        p.SetCallbackValue(value);
    else
        static_assert(sizeof(T) == 0, "no setter for this type");
}

// T is always named by the caller, without const. There is no callback branch, and the table's Out
// and result kinds have no callback kind either.
template <class T>
T GetOutput(const TDBXParameter& p)
{
    if constexpr (std::is_same_v<T, Variant>)
        return p.AsVariant();
    else if constexpr (std::is_same_v<T, QString>)
        return p.GetWideString();
    else if constexpr (std::is_same_v<T, int>)
        return p.GetInt32();
    else if constexpr (std::is_same_v<T, qint64>)
        return p.GetInt64();
    else if constexpr (std::is_same_v<T, double>)
        return p.GetDouble();
    else if constexpr (std::is_same_v<T, bool>)
        return p.GetBoolean();
    else if constexpr (std::is_same_v<T, TDateTime>)
        return p.GetDateTime();
    else
        static_assert(sizeof(T) == 0, "no getter for this type");
}

}  // namespace

// The function-local static builds the list once, in table order. Each entry holds the declared
// parameters in order and then a "Result" entry, unless the result kind is None.
const QList<TRpcMethodSignature>& TQTVServerMethodsClient::Signatures()
{
#define QTV_SM_RETURN_None
// QTV_SM_RETURN_None expands to nothing, so its result list is empty and no Result entry is
// appended.
#define QTV_SM_RETURN_Variant TRpcParamDesc{QString(), TRpcDirection::ReturnValue, TRpcKind::Variant}
#define QTV_SM_RETURN_String TRpcParamDesc{QString(), TRpcDirection::ReturnValue, TRpcKind::String}
#define QTV_SM_RETURN_Integer TRpcParamDesc{QString(), TRpcDirection::ReturnValue, TRpcKind::Integer}
#define QTV_SM_RETURN_Int64 TRpcParamDesc{QString(), TRpcDirection::ReturnValue, TRpcKind::Int64}
#define QTV_SM_RETURN_Double TRpcParamDesc{QString(), TRpcDirection::ReturnValue, TRpcKind::Double}
#define QTV_SM_RETURN_Boolean TRpcParamDesc{QString(), TRpcDirection::ReturnValue, TRpcKind::Boolean}
#define QTV_SM_RETURN_DateTime TRpcParamDesc{QString(), TRpcDirection::ReturnValue, TRpcKind::DateTime}
    static const QList<TRpcMethodSignature> signatures = [] {
        QList<TRpcMethodSignature> list;
// For example, a line with the parameters (In, String, Key) and (Out, Integer, Count) and the
// result Integer yields Key, Count and Result at ordinals 0, 1 and 2.
#define QTV_SERVER_METHOD(Method, Result, ...)                                                          \
    {                                                                                                   \
        QList<TRpcParamDesc> params{QTV_SM_FOR_EACH(QTV_SM_DESC, __VA_ARGS__)};                         \
        const QList<TRpcParamDesc> result{QTV_SM_RETURN_##Result};                                      \
        for (TRpcParamDesc r : result) {                                                                \
            r.Name = QStringLiteral("Result");                                                          \
            params.append(r);                                                                           \
        }                                                                                               \
        list.append(TRpcMethodSignature{ClassName, QStringLiteral(#Method), params});                   \
    }
#include "workbench/servermethods/ServerMethodsTable.inc"
#undef QTV_SERVER_METHOD
        return list;
    }();
    return signatures;
}

TQTVServerMethodsClient::TQTVServerMethodsClient(TDBXConnection* ADBXConnection) : TDSAdminClient(ADBXConnection) {}

TQTVServerMethodsClient::TQTVServerMethodsClient(TDBXConnection* ADBXConnection, bool AInstanceOwner)
    : TDSAdminClient(ADBXConnection, AInstanceOwner)
{
}

TQTVServerMethodsClient::~TQTVServerMethodsClient() = default;

template <class R, class... A>
R TQTVServerMethodsClient::Invoke(std::unique_ptr<TDBXCommand>& ACommand, TServerMethodIndex AMethod, A&... AArgs)
{
    const TRpcMethodSignature& signature = Signatures().at(AMethod);
    // The command is kept in the method's member and reused. Prepare runs before the move, so if
    // it throws, the member stays empty and the next call tries again.
    if (!ACommand) {
        auto command = FDBXConnection->CreateCommand();
        command->CommandType = QStringLiteral("DataSnap.ServerMethod");
        command->Text = signature.Text();
        command->Prepare(signature.Params);
        ACommand = std::move(command);
    }
    TDBXCommand& command = *ACommand;
    // When a method has no parameters, both folds are empty and ordinal goes unused.
    [[maybe_unused]] int ordinal = 0;
    (
        [&] {
            // The comma fold runs the lambdas left to right, so ordinal tracks declaration
            // position. Out arguments are skipped but still advance it.
            if (signature.Params.at(ordinal).Direction == TRpcDirection::In)
                SetInput(command.Parameter(ordinal), AArgs);
            ++ordinal;
        }(),
        ...);
    command.ExecuteUpdate();
    ordinal = 0;
    (
        [&] {
            // In arguments are const (see the QTV_SM_IN_ types), so this assignment is compiled
            // out for them. Only the non-const Out references are written back.
            if constexpr (!std::is_const_v<A>) {
                if (signature.Params.at(ordinal).Direction == TRpcDirection::Out)
                    AArgs = GetOutput<std::remove_cv_t<A>>(command.Parameter(ordinal));
            }
            ++ordinal;
        }(),
        ...);
    // The result sits after all parameters: with two arguments it is read from ordinal 2, which
    // matches the Result entry appended in Signatures.
    if constexpr (!std::is_void_v<R>)
        return GetOutput<R>(command.Parameter(static_cast<int>(sizeof...(A))));
}

// Each table line becomes a member that passes its own command field and index. __VA_OPT__ drops
// the comma when a method has no parameters.
#define QTV_SERVER_METHOD(Name, Result, ...)                                                                   \
    QTV_SM_RESULT_##Result TQTVServerMethodsClient::Name(QTV_SM_FOR_EACH(QTV_SM_DECL, __VA_ARGS__))           \
    {                                                                                                          \
        return Invoke<QTV_SM_RESULT_##Result>(F##Name##Command, smi##Name __VA_OPT__(, )                        \
                                                  QTV_SM_FOR_EACH(QTV_SM_ARG, __VA_ARGS__));                     \
    }
#include "workbench/servermethods/ServerMethodsTable.inc"
#undef QTV_SERVER_METHOD
