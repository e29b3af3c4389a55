/*
 * Implements the remote-method command layer: parameters checked by kind, commands prepared
 * against a signature the caller gives, and connections that make and count commands. Prepare
 * builds one parameter per signature entry. Callers then fill them through setters that check the
 * kind. ExecuteUpdate clears the out values and the result, then hands the whole list to the
 * connection's transport, which stores answers through SetReceived for the getters to read.
 * TDSAdminClient only keeps the connection it calls through and its ownership flag.
 */
#include "platform/rpc/DBXCommand.h"

#include "platform/rpc/RpcTransport.h"

// Gives kind names for error messages only; a value outside the listed cases yields an empty
// string.
QString RpcKindName(TRpcKind kind)
{
    switch (kind) {
    case TRpcKind::Variant: return QStringLiteral("Variant");
    case TRpcKind::String: return QStringLiteral("String");
    case TRpcKind::Integer: return QStringLiteral("Integer");
    case TRpcKind::Int64: return QStringLiteral("Int64");
    case TRpcKind::Double: return QStringLiteral("Double");
    case TRpcKind::Boolean: return QStringLiteral("Boolean");
    case TRpcKind::DateTime: return QStringLiteral("DateTime");
    case TRpcKind::Callback: return QStringLiteral("Callback");
    }
    return QString();
}

// ---- parameters --------------------------------------------------------------------------------

TDBXParameter::TDBXParameter(const TRpcParamDesc& desc) : FDesc(desc) {}

void TDBXParameter::Expect(TRpcKind kind) const
{
    // Every typed setter and getter goes through here: SetInt32 on a parameter declared String
    // throws, naming the parameter and both kinds.
    if (FDesc.Kind != kind)
        throw ERpcError(QStringLiteral("The parameter \"%1\" is of kind %2, not %3")
                            .arg(FDesc.Name, RpcKindName(FDesc.Kind), RpcKindName(kind)));
}

void TDBXParameter::SetAsVariant(const Variant& value)
{
    Expect(TRpcKind::Variant);
    // An empty Variant is stored as Null, the same as SetReceived does, so Value() has a single
    // form for "no value".
    FValue = value.IsEmpty() ? Variant::Null() : value;
    FSet = true;
}

void TDBXParameter::SetWideString(const QString& value)
{
    Expect(TRpcKind::String);
    FValue = Variant(value);
    FSet = true;
}

void TDBXParameter::SetInt32(int value)
{
    Expect(TRpcKind::Integer);
    FValue = Variant(value);
    FSet = true;
}

void TDBXParameter::SetInt64(qint64 value)
{
    Expect(TRpcKind::Int64);
    FValue = Variant(static_cast<long long>(value));
    FSet = true;
}

void TDBXParameter::SetDouble(double value)
{
    Expect(TRpcKind::Double);
    FValue = Variant(value);
    FSet = true;
}

void TDBXParameter::SetBoolean(bool value)
{
    Expect(TRpcKind::Boolean);
    FValue = Variant(value);
    FSet = true;
}

void TDBXParameter::SetDateTime(TDateTime value)
{
    Expect(TRpcKind::DateTime);
    FValue = Variant(value);
    FSet = true;
}

void TDBXParameter::SetCallbackValue(TDBXCallback* value)
{
    Expect(TRpcKind::Callback);
    // Only the pointer is kept, not owned; the value stays Null, so the transport's value carries
    // nothing for a callback.
    FCallback = value;
    FValue = Variant::Null();
    FSet = true;
}

Variant TDBXParameter::AsVariant() const
{
    Expect(TRpcKind::Variant);
    return FValue;
}

QString TDBXParameter::GetWideString() const
{
    Expect(TRpcKind::String);
    // A Null or empty value yields the kind's default (here an empty string, below 0, 0.0, false
    // or a default TDateTime), e.g. an out parameter cleared before a call.
    return FValue.IsNullOrEmpty() ? QString() : FValue.ToString();
}

int TDBXParameter::GetInt32() const
{
    Expect(TRpcKind::Integer);
    return FValue.IsNullOrEmpty() ? 0 : FValue.ToInt();
}

qint64 TDBXParameter::GetInt64() const
{
    Expect(TRpcKind::Int64);
    return FValue.IsNullOrEmpty() ? 0 : FValue.ToInt64();
}

double TDBXParameter::GetDouble() const
{
    Expect(TRpcKind::Double);
    return FValue.IsNullOrEmpty() ? 0.0 : FValue.ToDouble();
}

bool TDBXParameter::GetBoolean() const
{
    Expect(TRpcKind::Boolean);
    return FValue.IsNullOrEmpty() ? false : FValue.ToBool();
}

TDateTime TDBXParameter::GetDateTime() const
{
    Expect(TRpcKind::DateTime);
    return FValue.IsNullOrEmpty() ? TDateTime() : FValue.ToDateTime();
}

TDBXCallback* TDBXParameter::GetCallbackValue() const
{
    Expect(TRpcKind::Callback);
    return FCallback;
}

// Skips Expect: the transport stores what it decoded for this parameter without choosing a typed
// setter.
void TDBXParameter::SetReceived(const Variant& value)
{
    FValue = value.IsEmpty() ? Variant::Null() : value;
    FSet = true;
}

// Returns the parameter to its state right after Prepare: no value, no callback, IsSet false.
void TDBXParameter::Clear()
{
    FValue = Variant::Null();
    FCallback = nullptr;
    FSet = false;
}

// ---- commands ----------------------------------------------------------------------------------

TDBXCommand::TDBXCommand(TDBXConnection* connection) : FConnection(connection) {}

TDBXCommand::~TDBXCommand() = default;

void TDBXCommand::Prepare(const QList<TRpcParamDesc>& signature)
{
    if (CommandType != QLatin1String("DataSnap.ServerMethod"))
        throw ERpcError(QStringLiteral("Command type \"%1\" is not supported").arg(CommandType));
    // "Admin.Ping" passes (dot at 5); ".Ping" (dot at 0), "Admin." (dot last) and a text without a
    // dot (-1) are refused.
    const qsizetype dot = Text.indexOf(u'.');
    if (dot <= 0 || dot == Text.size() - 1)
        throw ERpcError(QStringLiteral("\"%1\" names no server method (Class.Method)").arg(Text));
    // A ReturnValue anywhere but the last entry is refused, e.g. index 1 of three.
    for (qsizetype i = 0; i < signature.size(); ++i)
        if (signature[i].Direction == TRpcDirection::ReturnValue && i != signature.size() - 1)
            throw ERpcError(QStringLiteral("The result of \"%1\" must be its last parameter").arg(Text));
    // Preparing again replaces every parameter and drops values already set; the connection's
    // counter grows on each Prepare, not once per command.
    FParameters.clear();
    for (const TRpcParamDesc& desc : signature)
        FParameters.append(TDBXParameter(desc));
    FPrepared = true;
    ++FConnection->FCommandsPrepared;
}

TDBXParameter& TDBXCommand::Parameter(int ordinal)
{
    if (ordinal < 0 || ordinal >= FParameters.size())
        throw ERpcError(QStringLiteral("\"%1\" has no parameter %2").arg(Text).arg(ordinal));
    return FParameters[ordinal];
}

void TDBXCommand::ExecuteUpdate()
{
    if (!FPrepared)
        throw ERpcError(QStringLiteral("The command \"%1\" is not prepared").arg(Text));
    // What the previous call answered must not pass for this call's answer.
    for (TDBXParameter& p : FParameters)
        if (p.Direction() == TRpcDirection::Out || p.Direction() == TRpcDirection::ReturnValue)
            p.Clear();
    // Transport errors pass through unchanged and FPrepared stays true, so the command can be
    // executed again.
    FConnection->Transport().Execute(Text, FParameters);
}

// ---- connections -------------------------------------------------------------------------------

TDBXConnection::TDBXConnection(std::unique_ptr<IRpcTransport> transport) : FTransport(std::move(transport)) {}

TDBXConnection::~TDBXConnection() = default;

std::unique_ptr<TDBXCommand> TDBXConnection::CreateCommand()
{
    // Counts every command made, whether or not it is ever prepared.
    ++FCommandsCreated;
    return std::unique_ptr<TDBXCommand>(new TDBXCommand(this));
}

TDSAdminClient::TDSAdminClient(TDBXConnection* ADBXConnection, bool AInstanceOwner)
    : FDBXConnection(ADBXConnection), FInstanceOwner(AInstanceOwner)
{
    // Only the null check happens here; AInstanceOwner is stored and not used by this class
    // itself.
    if (!FDBXConnection)
        throw ERpcError(QStringLiteral("A server-method client needs an open connection"));
}
