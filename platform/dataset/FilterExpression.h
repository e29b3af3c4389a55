#pragma once
// Filter expressions of the client data set (internal): parsed once, evaluated per record.
#include "platform/core/Variant.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

struct TFilterNode;

class TFilterExpression {
public:
    // resolve: field name → field index (-1 when there is no such field).
    // Raises EDatabaseError on a syntax error or an unknown field.
    TFilterExpression(const QString& text, const std::function<int(const QString&)>& resolve, bool caseInsensitive);
    ~TFilterExpression();
    TFilterExpression(const TFilterExpression&) = delete;
    TFilterExpression& operator=(const TFilterExpression&) = delete;

    bool Evaluate(const std::function<Variant(int)>& fieldValue) const;
    bool IsEmpty() const { return !FRoot; }

private:
    std::unique_ptr<TFilterNode> FRoot;
    bool FCaseInsensitive;
};

// Compares two values for sorting and filtering: -1, 0, 1; Null sorts first. caseInsensitive
// applies to texts.
int CompareVariants(const Variant& a, const Variant& b, bool caseInsensitive = false);
