/*
 * Gives the XML tests their shared setup and helpers: a global test environment brings the XML
 * module up before the first test and down after the last, small functions fetch fixture bytes,
 * paths and embedded resources, and a loopback listener lets a test see whether the code under
 * test opened a connection.
 */
#include "XmlTestSupport.h"

#include "platform/core/Resources.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

class TXmlEnvironment : public ::testing::Environment {
public:
    void SetUp() override { InitializeXmlModule(); }
    void TearDown() override { FinalizeXmlModule(); }
};

// Registered during static initialisation, so every test binary that links this file gets the
// environment without its main doing anything; the framework takes the pointer.
[[maybe_unused]] ::testing::Environment* const XmlEnvironment = ::testing::AddGlobalTestEnvironment(new TXmlEnvironment);

} // namespace

QByteArray ReadFileBytes(const QString& path)
{
    QFile f(path);
    // An unreadable or missing file gives an empty array, not an error.
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

QString SharedFixture(const QString& relative)
{
    return SharedFixturePath(relative);
}

QString SatFile(const QString& relative)
{
    return SatSourcePath(relative);
}

QString Resource(const char* name)
{
    return QString::fromUtf8(TResources::Get(QString::fromLatin1(name)));
}

QList<TXsdRef> CfdiXsdRefs()
{
    return {
        {QStringLiteral("catCFDIxsd"), QStringLiteral("http://www.sat.gob.mx/sitio_internet/cfd/catalogos")},
        {QStringLiteral("tdCFDIxsd"), QStringLiteral("http://www.sat.gob.mx/sitio_internet/cfd/tipoDatos/tdCFDI")},
        {QStringLiteral("catPagosxsd"), QStringLiteral("http://www.sat.gob.mx/sitio_internet/cfd/catalogos/Pagos")},
        {QStringLiteral("Pagos10xsd"), QStringLiteral("http://www.sat.gob.mx/Pagos")},
        {QStringLiteral("terceros11xsd"), QStringLiteral("http://www.sat.gob.mx/terceros")},
        {QStringLiteral("TimbreFiscalDigitalv11xsd"), QStringLiteral("http://www.sat.gob.mx/TimbreFiscalDigital")},
    };
}

TListener::TListener()
{
    FSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    // sin_port stays 0 from the value-initialisation, so bind lets the kernel pick a free port,
    // which getsockname then reads back.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(FSocket, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(FSocket, 4);
    socklen_t len = sizeof a;
    ::getsockname(FSocket, reinterpret_cast<sockaddr*>(&a), &len);
    FPort = ntohs(a.sin_port);
}

TListener::~TListener()
{
    ::close(FSocket);
}

bool TListener::SomeoneConnected()
{
    // The socket is non-blocking, so accept returns at once and fails when no connection is
    // pending; a connection that did arrive is closed straight away.
    const int c = ::accept(FSocket, nullptr, nullptr);
    if (c >= 0)
        ::close(c);
    return c >= 0;
}
