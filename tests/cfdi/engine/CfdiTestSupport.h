#pragma once
// Helpers of the CFDI tests: the modules' start-up, the test certificate, documents built from the
// model, and the outside tools (xmllint, xsltproc, openssl) that serve as oracles.
#include "cfdi/engine/CFDEngine.h"
#include "cfdi/model/Version33.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "support/SharedFiles.h"
#include "support/ToolRun.h"

#include <memory>
#include <ostream>

inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

QString SharedFixture(const QString& relative);
QString SatFile(const QString& relative);
QByteArray ReadFileBytes(const QString& path);
void WriteFileBytes(const QString& path, const QByteArray& bytes);


// The SAT's test certificate and key.
QByteArray TestCertificate();
QByteArray TestPrivateKey();
QString TestPassword();
// An engine loaded with them.
std::unique_ptr<TCFDEngine> NewTestEngine();

// A 3.3 invoice: a discounted concept with VAT and an exempt one, within the certificate's dates.
std::unique_ptr<SAT::CFDi::Version33::TComprobante> MakeInvoice();
// A 3.3 payment CFDI: one payment of two related documents.
std::unique_ptr<SAT::CFDi::Version33::TComprobante> MakePayment();

// Oracles. xmllint's verdict on a file against the SAT's 3.3, payments and stamp schemas (empty
// when valid); xsltproc's chain string of a file by a stylesheet of the SAT's tree; openssl's
// verdict on a Base64 seal over a text with the certificate's key (true when it verifies).
QString XmllintErrors(const QString& dir, const QString& file);
QString XsltprocChain(const QString& satStylesheet, const QString& file);
bool OpensslVerifies(const QString& dir, const QString& text, const QString& signatureBase64);
