#pragma once
// The remote-method client's vocabulary: the kinds of values a server method takes and returns,
// the direction of each parameter, a method's signature, and the client's errors.
#include "platform/core/Exception.h"

#include <QList>
#include <QString>

// Errors of the remote call: no connection, refused credentials, a malformed answer, and the
// server's own errors (their message unchanged, so a business-rule marker survives).
QTV_DECLARE_EXCEPTION(ERpcError, Exception);
// A call that went out whole and whose answer was lost (the connection dropped, the time ran out,
// an answer that cannot be read): the server may have done it. The message names the call and
// says "outcome unknown: check the server before sending again".
QTV_DECLARE_EXCEPTION(ERpcOutcomeUnknown, ERpcError);

// The value kinds on the wire, one per declared parameter type of a server method.
enum class TRpcKind {
    Variant,   // a variant: data packets (bytes), texts, numbers, Null
    String,    // wide string
    Integer,   // 32-bit signed
    Int64,     // 64-bit signed
    Double,
    Boolean,
    DateTime,
    Callback   // a callback object; the HTTP transport carries none
};

enum class TRpcDirection { In, Out, InOut, ReturnValue };

struct TRpcParamDesc {
    QString Name;
    TRpcDirection Direction = TRpcDirection::In;
    TRpcKind Kind = TRpcKind::Variant;
};

// A server method: its class, its name and its parameters in declaration order, the result (a
// ReturnValue parameter) last when there is one.
struct TRpcMethodSignature {
    QString ClassName;
    QString Name;
    QList<TRpcParamDesc> Params;

    // "Class.Name", the command text that names the method.
    QString Text() const { return ClassName + u'.' + Name; }
};

// "Variant", "String", ...: the kind's name in messages.
QString RpcKindName(TRpcKind kind);
