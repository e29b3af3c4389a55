#pragma once
// Values of server-method parameters as the REST form writes them in JSON: texts as strings,
// numbers as numbers, Booleans as true/false, date-times as "yyyy-mm-ddThh:nn:ss.zzz", byte
// arrays (data packets) as arrays of the byte values, Null and callbacks as null.
#include "platform/core/Variant.h"
#include "platform/rpc/Rpc.h"

#include <nlohmann/json.hpp>

// ERpcError for a value that the kind cannot carry (a NaN, bytes in a text parameter, ...).
nlohmann::json RpcValueToJson(TRpcKind AKind, const Variant& AValue);
// The value of a parameter of the kind; ERpcError (naming AWhat) for JSON of another form.
Variant RpcValueFromJson(TRpcKind AKind, const nlohmann::json& AJson, const QString& AWhat);
