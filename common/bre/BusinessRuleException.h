#pragma once
// Errors meant for the user. The message text carries a marker and a JSON object (code, data,
// message), so the error survives every layer that only passes message texts along and can be
// unpacked at the top with ParseBusinessRuleMessage.
#include "platform/core/Exception.h"
#include "platform/core/Variant.h"

#include <QString>
#include <concepts>

// Free data for the receiver (an identifier, a JSON text): a type of its own so that it is never
// mistaken for the message or the template values.
struct TData {
    TData() = default;
    explicit TData(const QString& text) : Text(text) {}
    QString Text;
};

class EBusinessRuleException : public Exception {
public:
    explicit EBusinessRuleException(const QString& Msg);
    EBusinessRuleException(const QString& Msg, const TVariantList& Values);
    EBusinessRuleException(int Code, const QString& Msg);
    // A template, so that a braced list of values never reads as data.
    template <typename T>
        requires std::same_as<T, TData>
    EBusinessRuleException(int Code, const QString& Msg, const T& Data) : EBusinessRuleException(Code, Msg, Data, 0)
    {
    }
    EBusinessRuleException(int Code, const QString& Msg, const TVariantList& Values);
    EBusinessRuleException(int Code, const QString& Msg, const QString& AData, const TVariantList& Values);

    QString ClassName() const override { return QStringLiteral("EBusinessRuleException"); }
    int Code() const { return FCode; }
    QString Data() const { return FData; }

    // The message text for a code, a user message and data.
    static QString BuildMessage(int Code, const QString& Msg, const QString& Data);

private:
    EBusinessRuleException(int Code, const QString& Msg, const TData& Data, int);

    int FCode = 0;
    QString FData;
};

// The parser's result; all three fields empty when the text was no business-rule message.
struct TBusinessRuleException {
    QString Code;
    QString Msg;
    QString Data;
    bool IsEmpty() const { return Code.isEmpty() && Msg.isEmpty() && Data.isEmpty(); }
};

// Finds the marker anywhere in the text and unpacks the JSON object that follows it to the end
// of the text. Never raises.
TBusinessRuleException ParseBusinessRuleMessage(const QString& AMessage);
