/*
 * Every unhandled error ends here. The exception_ptr and std::exception overloads reduce it to a
 * message string, and the string overload chooses between a business-rule warning and a logged
 * error box. GuardedCall wraps a callable so that its exceptions take the same path instead of
 * reaching the caller.
 */
#include "workbench/main/ExceptionDisplay.h"

#include "common/bre/BusinessRuleException.h"
#include "common/log/Logger.h"
#include "common/vcl/UtilVcl.h"
#include "platform/core/Exception.h"

#include <cstdio>

void ShowException(const QString& AMessage)
{
    try {
        const TBusinessRuleException rule = ParseBusinessRuleMessage(AMessage);
        if (!rule.Msg.isEmpty()) {
            // Errors meant for the user: a warning, never logged.
            if (rule.Code == QLatin1String("2"))
                return;
            // Code "0" gives an empty caption, and any other code is the caption itself: a rule
            // with code "17" shows a warning captioned "17".
            const QString caption = rule.Code == QLatin1String("0") ? QString() : rule.Code;
            TUtilVcl::MsgDlg(rule.Msg, MB_ICONWARNING, caption);
            return;
        }
        // The message alone: a stack of bare addresses tells the reader of the log nothing.
        if (GlobalLogger)
            GlobalLogger->Log(AMessage, llError);
        TUtilVcl::MsgErrorDlg(AMessage, 0, QString());
    } catch (...) {
        // Nowhere left to send it.
        std::fprintf(stderr, "Unhandled exception: %s\n", qUtf8Printable(AMessage));
    }
}

void ShowException(const std::exception& E)
{
    if (const auto* e = dynamic_cast<const Exception*>(&E))
        ShowException(e->Message());
    else
        ShowException(QString::fromLocal8Bit(E.what()));
}

void ShowException(std::exception_ptr E)
{
    // A null pointer carries no exception, so nothing is shown or logged.
    if (!E)
        return;
    try {
        std::rethrow_exception(E);
    } catch (const std::exception& e) {
        ShowException(e);
    } catch (...) {
        ShowException(QStringLiteral("Unknown exception"));
    }
}

void GuardedCall(const std::function<void()>& AProc)
{
    try {
        AProc();
    } catch (...) {
        ShowException(std::current_exception());
    }
}
