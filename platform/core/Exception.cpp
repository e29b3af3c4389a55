/*
 * Each exception keeps its message as a QString and as a std::string for what(); at construction
 * it takes a stack text from a provider that is shared by all threads.
 */
#include "platform/core/Exception.h"

#include <atomic>

namespace {
std::atomic<Exception::TStackTraceProvider> gProvider{nullptr};
}

Exception::Exception(const QString& message) : FMessage(message), FWhat(message.toStdString())
{
    if (auto provider = gProvider.load())
        FStackTrace = provider();
}

void Exception::SetMessage(const QString& message)
{
    FMessage = message;
    FWhat = message.toStdString();
}

void Exception::SetStackTraceProvider(TStackTraceProvider provider)
{
    gProvider.store(provider);
}
