#pragma once
// The client-side proxy of the central server's remote class TQTVServerMethods: one local method
// per remote method, with the same name, parameters and result. Every method is made from one
// line of ServerMethodsTable.inc; each forwards its call in the same way:
//   1. at its first call, the method's command is made on the connection, typed
//      "DataSnap.ServerMethod", named "TQTVServerMethods.<method>" and prepared; it is kept;
//   2. the input parameters are set at the ordinals of their declaration (0 for the first);
//   3. the command is executed;
//   4. the out parameters are read from their ordinals, the result from the ordinal after the
//      last parameter.
// So ordinals follow declaration order whatever the direction (ERP_Intelisis_GetCards sets 0
// and 2, reads 1). Errors of the call propagate unchanged; a command stays for later calls.
#include "platform/core/Types.h"
#include "platform/core/Variant.h"
#include "platform/rpc/DBXCommand.h"

#include <QList>
#include <QString>

#include <memory>

// ---- the table's vocabulary --------------------------------------------------------------------

// C++ types of the table's kinds: inputs by value or constant reference, outputs by reference.
#define QTV_SM_IN_Variant const Variant&
#define QTV_SM_IN_String const QString&
#define QTV_SM_IN_Integer const int
#define QTV_SM_IN_Int64 const qint64
#define QTV_SM_IN_Double const double
#define QTV_SM_IN_Boolean const bool
#define QTV_SM_IN_DateTime const TDateTime
#define QTV_SM_IN_Callback TDBXCallback* const
#define QTV_SM_OUT_Variant Variant&
#define QTV_SM_OUT_String QString&
#define QTV_SM_OUT_Integer int&
#define QTV_SM_OUT_Int64 qint64&
#define QTV_SM_OUT_Double double&
#define QTV_SM_OUT_Boolean bool&
#define QTV_SM_OUT_DateTime TDateTime&
#define QTV_SM_RESULT_None void
#define QTV_SM_RESULT_Variant Variant
#define QTV_SM_RESULT_String QString
#define QTV_SM_RESULT_Integer int
#define QTV_SM_RESULT_Int64 qint64
#define QTV_SM_RESULT_Double double
#define QTV_SM_RESULT_Boolean bool
#define QTV_SM_RESULT_DateTime TDateTime

// One parameter (direction, kind, name) as a declaration, an argument, or a signature entry.
#define QTV_SM_DECL(Dir, Kind, Name) QTV_SM_DECL_##Dir(Kind, Name)
#define QTV_SM_DECL_In(Kind, Name) QTV_SM_IN_##Kind Name
#define QTV_SM_DECL_Out(Kind, Name) QTV_SM_OUT_##Kind Name
#define QTV_SM_ARG(Dir, Kind, Name) Name
#define QTV_SM_DESC(Dir, Kind, Name) TRpcParamDesc{QStringLiteral(#Name), TRpcDirection::Dir, TRpcKind::Kind}

// Applies F to each parameter, the results separated by commas (up to six parameters).
#define QTV_SM_FE0(F)
#define QTV_SM_FE1(F, a) F a
#define QTV_SM_FE2(F, a, ...) F a, QTV_SM_FE1(F, __VA_ARGS__)
#define QTV_SM_FE3(F, a, ...) F a, QTV_SM_FE2(F, __VA_ARGS__)
#define QTV_SM_FE4(F, a, ...) F a, QTV_SM_FE3(F, __VA_ARGS__)
#define QTV_SM_FE5(F, a, ...) F a, QTV_SM_FE4(F, __VA_ARGS__)
#define QTV_SM_FE6(F, a, ...) F a, QTV_SM_FE5(F, __VA_ARGS__)
#define QTV_SM_PICK(_1, _2, _3, _4, _5, _6, N, ...) N
#define QTV_SM_FOR_EACH(F, ...)                                                                              \
    QTV_SM_PICK(__VA_ARGS__ __VA_OPT__(, ) QTV_SM_FE6, QTV_SM_FE5, QTV_SM_FE4, QTV_SM_FE3, QTV_SM_FE2, QTV_SM_FE1, \
                QTV_SM_FE0)                                                                                  \
    (F __VA_OPT__(, ) __VA_ARGS__)

// The methods' positions in the table.
enum TServerMethodIndex : int {
#define QTV_SERVER_METHOD(Name, Result, ...) smi##Name,
#include "workbench/servermethods/ServerMethodsTable.inc"
#undef QTV_SERVER_METHOD
    smiCount
};

class TQTVServerMethodsClient : public TDSAdminClient {
public:
    explicit TQTVServerMethodsClient(TDBXConnection* ADBXConnection);
    TQTVServerMethodsClient(TDBXConnection* ADBXConnection, bool AInstanceOwner);
    // Frees every command that was made, then the base.
    ~TQTVServerMethodsClient() override;

    // The remote class's name.
    static inline const QString ClassName = QStringLiteral("TQTVServerMethods");
    // The signatures of the methods in the table's order (for servers that play this one).
    static const QList<TRpcMethodSignature>& Signatures();

#define QTV_SERVER_METHOD(Name, Result, ...) QTV_SM_RESULT_##Result Name(QTV_SM_FOR_EACH(QTV_SM_DECL, __VA_ARGS__));
#include "workbench/servermethods/ServerMethodsTable.inc"
#undef QTV_SERVER_METHOD

private:
    template <class R, class... A>
    R Invoke(std::unique_ptr<TDBXCommand>& ACommand, TServerMethodIndex AMethod, A&... AArgs);

#define QTV_SERVER_METHOD(Name, Result, ...) std::unique_ptr<TDBXCommand> F##Name##Command;
#include "workbench/servermethods/ServerMethodsTable.inc"
#undef QTV_SERVER_METHOD
};
