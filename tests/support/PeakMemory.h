#pragma once
// How much the process's resident memory grew at its peak while a piece of work ran: the peak
// (VmHWM) is reset through /proc/self/clear_refs before the work and read after it. Tests of
// readers that must bound what outside bytes can ask for compare it with a generous margin.
#include <QByteArray>
#include <QFile>

#include <functional>

class TPeakMemory {
public:
    // Whether the kernel lets the peak be reset (a test that needs it skips with a message).
    static bool Available()
    {
        QFile refs(QStringLiteral("/proc/self/clear_refs"));
        return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
    }

    // Whether the peak says anything about the work: under AddressSanitizer freed blocks stay in
    // quarantine and shadow memory is added, so the same work peaks far higher there.
    static constexpr bool Meaningful()
    {
#if defined(__SANITIZE_ADDRESS__)
        return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
        return false;
#else
        return true;
#endif
#else
        return true;
#endif
    }

    // The growth of the peak over the resident size before AWork, in bytes.
    static qint64 GrowthOf(const std::function<void()>& AWork)
    {
        Reset();
        const qint64 before = StatusKb("VmRSS:");
        AWork();
        return (StatusKb("VmHWM:") - before) * 1024;
    }

private:
    static void Reset()
    {
        QFile refs(QStringLiteral("/proc/self/clear_refs"));
        if (refs.open(QIODevice::WriteOnly))
            refs.write("5");
    }
    static qint64 StatusKb(const char* AKey)
    {
        QFile status(QStringLiteral("/proc/self/status"));
        if (!status.open(QIODevice::ReadOnly))
            return 0;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith(AKey))
                return line.mid(qsizetype(qstrlen(AKey))).trimmed().split(' ').value(0).toLongLong();
        return 0;
    }
};
