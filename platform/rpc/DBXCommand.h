#pragma once
// The command layer of the remote-method client: a connection makes commands; a command names a
// server method ("Class.Method"), is prepared once with the method's signature, has its input
// parameters set by ordinal, is executed, and has its out parameters and result read by ordinal.
// Calls travel through the connection's transport (RpcTransport.h).
#include "platform/core/Types.h"
#include "platform/core/Variant.h"
#include "platform/rpc/Rpc.h"

#include <QList>
#include <QString>

#include <memory>

class IRpcTransport;

// A callback a client hands to a server method. The HTTP transport carries none: a method that
// takes one is called without it.
class TDBXCallback {
public:
    virtual ~TDBXCallback() = default;
};

// One parameter of a prepared command. Each setter and getter belongs to one value kind and
// refuses a parameter of another kind (ERpcError), so a proxy that mixes them up fails at once.
class TDBXParameter {
public:
    explicit TDBXParameter(const TRpcParamDesc& desc);

    const QString& Name() const { return FDesc.Name; }
    TRpcDirection Direction() const { return FDesc.Direction; }
    TRpcKind Kind() const { return FDesc.Kind; }
    // Whether a value was set (or received) since the command was prepared.
    bool IsSet() const { return FSet; }

    void SetAsVariant(const Variant& value);
    void SetWideString(const QString& value);
    void SetInt32(int value);
    void SetInt64(qint64 value);
    void SetDouble(double value);
    void SetBoolean(bool value);
    void SetDateTime(TDateTime value);
    void SetCallbackValue(TDBXCallback* value);

    Variant AsVariant() const;
    QString GetWideString() const;
    int GetInt32() const;
    qint64 GetInt64() const;
    double GetDouble() const;
    bool GetBoolean() const;
    TDateTime GetDateTime() const;
    TDBXCallback* GetCallbackValue() const;

    // The value as the transport sends or received it (Null when none).
    const Variant& Value() const { return FValue; }
    // For transports: stores a received value of the parameter's kind.
    void SetReceived(const Variant& value);
    void Clear();

private:
    void Expect(TRpcKind kind) const;

    TRpcParamDesc FDesc;
    Variant FValue = Variant::Null();
    TDBXCallback* FCallback = nullptr;
    bool FSet = false;
};

class TDBXConnection;

class TDBXCommand {
public:
    ~TDBXCommand();
    TDBXCommand(const TDBXCommand&) = delete;
    TDBXCommand& operator=(const TDBXCommand&) = delete;

    // "DataSnap.ServerMethod" for a server method, the only type this client runs.
    QString CommandType;
    // "Class.Method".
    QString Text;

    // Readies the command for its method. The REST form of the server carries no method
    // descriptions, so the caller gives the method's signature (parameters in declaration order,
    // the result last). Raises ERpcError for another command type or a text that names no method.
    void Prepare(const QList<TRpcParamDesc>& signature);
    bool IsPrepared() const { return FPrepared; }

    int ParameterCount() const { return static_cast<int>(FParameters.size()); }
    // By ordinal (declaration order, from 0); ERpcError outside the parameters.
    TDBXParameter& Parameter(int ordinal);

    // Runs the method with the input values set; afterwards the out parameters and the result
    // hold what the server answered. Errors of the call (connection, server) propagate
    // unchanged; the command stays prepared for a later call.
    void ExecuteUpdate();

private:
    friend class TDBXConnection;
    explicit TDBXCommand(TDBXConnection* connection);

    TDBXConnection* FConnection;
    QList<TDBXParameter> FParameters;
    bool FPrepared = false;
};

// An open connection of the client to one server.
class TDBXConnection {
public:
    explicit TDBXConnection(std::unique_ptr<IRpcTransport> transport);
    ~TDBXConnection();
    TDBXConnection(const TDBXConnection&) = delete;
    TDBXConnection& operator=(const TDBXConnection&) = delete;

    std::unique_ptr<TDBXCommand> CreateCommand();
    IRpcTransport& Transport() { return *FTransport; }

    // How many commands this connection made and prepared (for checks and logs).
    int CommandsCreated() const { return FCommandsCreated; }
    int CommandsPrepared() const { return FCommandsPrepared; }

private:
    friend class TDBXCommand;
    std::unique_ptr<IRpcTransport> FTransport;
    int FCommandsCreated = 0;
    int FCommandsPrepared = 0;
};

// The base of the generated server-method clients: the connection they call through and whether
// they own what they return.
class TDSAdminClient {
public:
    explicit TDSAdminClient(TDBXConnection* ADBXConnection, bool AInstanceOwner = true);
    virtual ~TDSAdminClient() = default;
    TDSAdminClient(const TDSAdminClient&) = delete;
    TDSAdminClient& operator=(const TDSAdminClient&) = delete;

    TDBXConnection* DBXConnection() const { return FDBXConnection; }
    bool InstanceOwner() const { return FInstanceOwner; }

protected:
    TDBXConnection* FDBXConnection;
    bool FInstanceOwner;
};
