#pragma once
// The one exception hierarchy of the program: every error is an Exception with a message and a
// class name (for the log and the exception display), and, when stack tracking is on, the text of
// the call stack where it was raised.
#include <QString>
#include <exception>
#include <string>

class Exception : public std::exception {
public:
    explicit Exception(const QString& message = QString());
    ~Exception() override = default;

    const QString& Message() const { return FMessage; }
    void SetMessage(const QString& message);
    // The class name as the platform would report it ("Exception", "EConvertError", ...).
    virtual QString ClassName() const { return QStringLiteral("Exception"); }
    // Text of the call stack at construction; empty when stack tracking is off.
    const QString& StackTrace() const { return FStackTrace; }
    const char* what() const noexcept override { return FWhat.c_str(); }

    // Filled in by the stack-trace module when tracking is switched on; returns the stack text.
    using TStackTraceProvider = QString (*)();
    static void SetStackTraceProvider(TStackTraceProvider provider);

private:
    QString FMessage;
    QString FStackTrace;
    std::string FWhat;
};

// Declares an exception class deriving from Parent, with the constructors of Exception and its
// own class name.
#define QTV_DECLARE_EXCEPTION(Name, Parent)                                  \
    class Name : public Parent {                                             \
    public:                                                                  \
        using Parent::Parent;                                                \
        QString ClassName() const override { return QStringLiteral(#Name); } \
    }

QTV_DECLARE_EXCEPTION(EConvertError, Exception);
QTV_DECLARE_EXCEPTION(EVariantError, Exception);
QTV_DECLARE_EXCEPTION(EVariantTypeCastError, EVariantError);
QTV_DECLARE_EXCEPTION(EArgumentException, Exception);
QTV_DECLARE_EXCEPTION(EArgumentOutOfRangeException, EArgumentException);
QTV_DECLARE_EXCEPTION(ENotSupportedException, Exception);
QTV_DECLARE_EXCEPTION(EListError, Exception);
QTV_DECLARE_EXCEPTION(EStreamError, Exception);
QTV_DECLARE_EXCEPTION(EFileStreamError, EStreamError);
QTV_DECLARE_EXCEPTION(EFOpenError, EFileStreamError);
QTV_DECLARE_EXCEPTION(EFCreateError, EFileStreamError);
QTV_DECLARE_EXCEPTION(EInOutError, Exception);
QTV_DECLARE_EXCEPTION(EOSError, Exception);
QTV_DECLARE_EXCEPTION(EResNotFound, Exception);
QTV_DECLARE_EXCEPTION(EZipException, Exception);
QTV_DECLARE_EXCEPTION(EAbort, Exception);
QTV_DECLARE_EXCEPTION(EInvalidOperation, Exception);
// A typecast to a class the object is not of.
QTV_DECLARE_EXCEPTION(EInvalidCast, Exception);
