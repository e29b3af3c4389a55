// Texts from the central server: business-rule messages and the answers of remote methods.
#include "fuzz/FuzzTargets.h"

#include "common/bre/BusinessRuleException.h"
#include "platform/rpc/HttpTransport.h"
#include "platform/rpc/RpcJson.h"

int FuzzBusinessRule(const uint8_t* data, size_t size)
{
    // Runs on every error shown: it must never raise.
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        // Each input is read twice, as it came and behind the prefix "Error:
        // #EBusinessRuleException", so the text after that marker gets the same test.
        ParseBusinessRuleMessage(text);
        ParseBusinessRuleMessage(QStringLiteral("Error: #EBusinessRuleException") + text);
    } catch (...) {
        FuzzExpect(false, "reading a business-rule message never raises");
    }
    return 0;
}

int FuzzRpcAnswer(const uint8_t* data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        const nlohmann::json answer = RpcAnswerObject(200, body, QStringLiteral("127.0.0.1:211"));
        // Each element of "result" is read as all seven kinds. The inner try lets a refusal of one
        // kind leave the other kinds to run.
        for (const nlohmann::json& value : answer["result"])
            for (TRpcKind kind : {TRpcKind::String, TRpcKind::Integer, TRpcKind::Int64, TRpcKind::Double,
                                  TRpcKind::Boolean, TRpcKind::DateTime, TRpcKind::Variant}) {
                try {
                    RpcValueFromJson(kind, value, QStringLiteral("Fuzz.Value"));
                } catch (const Exception&) {
                }
            }
    } catch (const Exception&) {
    }
    return 0;
}
