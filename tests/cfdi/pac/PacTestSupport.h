#pragma once
// The PAC tests' common ground: an HTTPS stand-in for the provider and the SAT, an engine holding
// a sealed or a stamped document, a recorder of the engine's callback, the secrets the requests
// carry (which no callback text or log line may show), and the SOAP answers the stand-ins give.
#include "cfdi/engine/CfdiTestSupport.h"
#include "cfdi/pac/ServicePACProviders.h"
#include "support/HttpTestServer.h"

#include <gtest/gtest.h>

#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>

inline void PrintTo(const QByteArray& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

// Distinct secrets, with characters that need escaping in XML and JSON.
extern const QString kUser;
extern const QString kPassword;
extern const QString kCancelUser;
extern const QString kCancelPassword;
extern const QString kToken;

// The stamped sample document and its stamp's values.
QString StampedFixture();
extern const QString kStampUUID;
// The document a test engine sends for stamping (the sample invoice, sealed), and that document
// as a PAC stamps it: the sample's stamp (kStampUUID) with its SelloCFD set to the document's Sello.
// What the stand-ins of stamping answer with.
QString SentForStamping();
QString StampedSent();
// ADocument stamped as StampedSent is: the sample's stamp with SelloCFD = ADocument's Sello.
QString StampedAs(const QString& ADocument);

struct TCallbackRecord {
    int Kind = 0;
    QString Text;
    int Length = 0;
};

// What a PAC operation left: the exception it raised (class and message; empty when none), and
// the engine's fields.
struct TOutcome {
    QString ErrorClass;
    QString Error;
    QString VoidStatus;
    QString VoidSignature;
    bool PACResponseOK = false;
};

class TPacTest : public ::testing::Test {
public:
    enum class TOp { Stamp, Cancel };

protected:
    void SetUp() override;
    void TearDown() override;

    // An engine for the provider, addressed at the stand-in ("/stamp", "/cancel"; the SAT at
    // "/ConsultaCFDIService.svc"), with the document stamped (for cancellations and queries) or
    // only sealed (for stamping).
    std::unique_ptr<TCFDEngine> NewEngine(const QString& AProvider, bool AStamped);
    // Runs the operation and catches what it raises.
    TOutcome Run(TCFDEngine& AEngine, const std::function<void()>& AOperation);

    QList<TRecordedRequest> RequestsTo(const QByteArray& APath) const;
    QList<int> Kinds() const;
    // A fresh stand-in (no script left over), with the SAT's address in the settings on it.
    void ResetServer();

    // One row of a provider's table: the answers its stand-in gives (the provider's at "/stamp" or
    // "/cancel", the SAT's), and what the engine ends with.
    struct TProviderCase {
        const char* Name;
        TOp Op;
        QList<TScriptedAnswer> Provider;
        QList<TScriptedAnswer> Sat;
        QString ErrorClass; // empty: success
        QString Error;      // the message (the user message for a business-rule exception)
        QString VoidSignature;
        QString VoidStatus;
        std::function<void(TCFDEngine&)> Prepare;
        QString Path = QString(); // where the provider's answers wait, when not "/stamp" or "/cancel"
    };
    // Runs every row on a fresh stand-in. A stamping that succeeds must leave the stamp read, its
    // chain string equal to xsltproc's and the stamped document reported with kind 3; one that
    // fails leaves PACResponseOK False.
    void RunProviderTable(const QString& AProvider, const QList<TProviderCase>& ACases);

    std::unique_ptr<THttpTestServer> Server;
    QList<TRecordedRequest> PastRequests;
    QList<TCallbackRecord> Callbacks;
    // Every callback text of the test, whatever a test clears of Callbacks.
    QStringList AllCallbackTexts;
    QTemporaryDir ProgramDir;
};

// The bytes of a recorded XML body, loaded with prefixes registered: reads values by XPath.
class TRecordedXml {
public:
    explicit TRecordedXml(const QByteArray& ABody, const QList<QPair<QString, QString>>& APrefixes);
    QString Value(const QString& AXPath);
    bool Has(const QString& AXPath);

private:
    std::unique_ptr<TXmlObject> FXml;
};

// SOAP 1.1 envelope around a body.
QByteArray Envelope(const QString& ABody, const QString& APrefix = QStringLiteral("soapenv"), const QString& AExtraNamespaces = QString());
// A SOAP 1.1 fault with faultcode and faultstring (and detail when given).
QByteArray Fault(const QString& APrefix, const QString& ACode, const QString& AText, const QString& ADetail = QString());
TScriptedAnswer Xml(const QByteArray& ABody, int AStatus = 200);
TScriptedAnswer Json(const QByteArray& ABody, int AStatus = 200);
// The SAT status answer with the four texts.
TScriptedAnswer SatAnswer(const QString& AEstatusCancelacion, const QString& AEstado = QStringLiteral("Cancelado"));
// The SAT's cancellation acknowledgement with a status per UUID.
QString Acuse(const QString& AStatus);
QString Base64(const QString& AText);
// The document as the XML facade writes it back (what the engine keeps of an acknowledgement).
QString FacadeText(const QString& AXml);
// xsltproc's chain string of the stamp of StampedSent().
QString StampChainByXsltproc();
QString XmlEscape(const QString& AText);
