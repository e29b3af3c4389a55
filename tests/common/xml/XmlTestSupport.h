#pragma once
// Helpers shared by the XML tests: the module's start-up, fixture files and the outside tools that
// serve as oracles.
#include "common/xml/LibXml2Object.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "support/SharedFiles.h"
#include "support/ToolRun.h"

#include <functional>
#include <ostream>

inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

QByteArray ReadFileBytes(const QString& path);
QString SharedFixture(const QString& relative);
QString SatFile(const QString& relative);


// An embedded resource's text, by resource name.
QString Resource(const char* name);

// The schemas that the CFDI engine adds to a 3.3 validation, plus the stamp's, so that stamped
// documents validate too.
QList<TXsdRef> CfdiXsdRefs();

// A loopback port that listens and records whether anything connected.
class TListener {
public:
    TListener();
    ~TListener();
    TListener(const TListener&) = delete;
    TListener& operator=(const TListener&) = delete;
    int Port() const { return FPort; }
    bool SomeoneConnected();

private:
    int FSocket = -1;
    int FPort = 0;
};

// Runs fn and returns the EXmlException it raised (the test fails when it raises nothing).
template <typename TException = EXmlException>
QString MessageOf(const std::function<void()>& fn, bool* raised = nullptr)
{
    try {
        fn();
    } catch (const TException& e) {
        if (raised)
            *raised = true;
        return e.Message();
    }
    if (raised)
        *raised = false;
    return QStringLiteral("<nothing raised>");
}
