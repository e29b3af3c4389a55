// XSLT: the SAT's chain strings from the resources, checked against xsltproc, and the failures.
#include "XmlTestSupport.h"
#include "support/SharedFiles.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <libxml/globals.h>
#include <libxml/parser.h>

namespace {

// Runs the external xsltproc as an independent oracle; a non-zero exit is recorded as a failure,
// but the output is still returned so the comparison that follows also reports.
QString ChainByXsltproc(const QString& stylesheet, const QString& xmlFile)
{
    const TToolResult r = RunTool(QStringLiteral("xsltproc"), {stylesheet, xmlFile});
    EXPECT_EQ(r.ExitCode, 0) << r.Err.toStdString();
    return QString::fromUtf8(r.Out);
}

// Copies every attribute and node unchanged, so with this stylesheet a transformation can only
// fail because of its input.
const char* const Identity =
    "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
    "<xsl:template match=\"@*|node()\"><xsl:copy><xsl:apply-templates select=\"@*|node()\"/></xsl:copy></xsl:template>"
    "</xsl:stylesheet>";

} // namespace

TEST(XmlTransform, ChainString33FromTheResourcesMatchesTheSatAndXsltproc)
{
    QTV_REQUIRE_SHARED_FIXTURES();
    QTV_REQUIRE_SAT_RESOURCES();
    const QString file = SharedFixture(QStringLiteral("cfdi/cfdi33-valid.xml"));
    const QString xslt = Resource("cfdv3_3xslt");
    TLibXml2Object xml;
    // Loading gives the object its own document, which the later call with an empty input
    // transforms.
    xml.LoadFromFile(file);

    // The document as it stands, against xsltproc on the SAT's own tree.
    const QString chain = xml.Transform(QString::fromUtf8(ReadFileBytes(file)), xslt);
    // The prefix check fails with the chain's first 80 characters shown, which is easier to read
    // than the whole-string comparison below.
    EXPECT_TRUE(chain.startsWith(QStringLiteral("||3.3|A|167ABC|2021-01-13T14:15:16|01|"))) << chain.left(80).toStdString();
    EXPECT_EQ(chain, ChainByXsltproc(SatFile(QStringLiteral("cfd/3/cadenaoriginal_3_3/cadenaoriginal_3_3.xslt")), file));

    // The stored chain was made after re-sealing with the test certificate: same document, that
    // certificate's number. The object's own document is the input when none is given.
    xml.XPathInit();
    // The cfdi prefix has to be registered before the XPath in SetNodeValue can name the
    // Comprobante element.
    xml.XPathRegisterNameSpace(QStringLiteral("cfdi"), QStringLiteral("http://www.sat.gob.mx/cfd/3"));
    xml.SetNodeValue(QStringLiteral("/cfdi:Comprobante/@NoCertificado"), QStringLiteral("30001000000500003416"));
    const QString expected = QString::fromUtf8(ReadFileBytes(SharedFixture(QStringLiteral("cfdi/cfdi33-valid-cadenaorigen.txt"))));
    EXPECT_EQ(xml.Transform(QString(), xslt), expected);
}

TEST(XmlTransform, ChainStrings32AndStampMatchXsltproc)
{
    QTV_REQUIRE_SHARED_FIXTURES();
    QTV_REQUIRE_SAT_RESOURCES();
    const QString file = SharedFixture(QStringLiteral("cfdi/cfdi32-real.xml"));
    TLibXml2Object xml;
    // Transform is given the document's text, while xsltproc below reads the file itself.
    const QString chain = xml.Transform(QString::fromUtf8(ReadFileBytes(file)), Resource("cfdv3_2xslt"));
    // The stored chain file may end with a line break, hence the trim before comparing.
    const QString expected = QString::fromUtf8(ReadFileBytes(SharedFixture(QStringLiteral("cfdi/cfdi32-real-cadenaorigen.txt")))).trimmed();
    EXPECT_EQ(chain, expected);
    EXPECT_EQ(chain, ChainByXsltproc(SatFile(QStringLiteral("cfd/3/cadenaoriginal_3_2/cadenaoriginal_3_2.xslt")), file));

    // The stamp's chain (TFD 1.1) of the stamped 3.3 sample.
    const QString stamped = SharedFixture(QStringLiteral("cfdi/cfdi33-valid.xml"));
    xml.LoadFromFile(stamped);
    xml.XPathInit();
    xml.XPathRegisterNameSpace(QStringLiteral("tfd"), QStringLiteral("http://www.sat.gob.mx/TimbreFiscalDigital"));
    // value(0) yields a default node when nothing matches, so a missing stamp reaches the
    // comparisons instead of indexing past the list.
    const QString tfd = xml.SelectNodes(QStringLiteral("//tfd:TimbreFiscalDigital")).Item.value(0).Xml();
    // xsltproc reads only files, so the stamp's XML is written into a temporary folder through a
    // second object; the folder goes away with dir.
    QTemporaryDir dir;
    const QString tfdFile = dir.filePath(QStringLiteral("tfd.xml"));
    TLibXml2Object tfdDoc;
    tfdDoc.Load(tfd);
    tfdDoc.SaveToFile(tfdFile);
    const QString tfdChain = xml.Transform(tfd, Resource("tfd1_1xslt"));
    EXPECT_TRUE(tfdChain.startsWith(QStringLiteral("||1.1|"))) << tfdChain.toStdString();
    EXPECT_EQ(tfdChain, ChainByXsltproc(SatFile(QStringLiteral("cfd/TimbreFiscalDigital/cadenaoriginal_TFD_1_1.xslt")), tfdFile));
}

TEST(XmlTransform, LeavesTheThreadParserSettingsAlone)
{
    // The library's global defaults are captured before the transformation, so the checks below
    // can prove they were put back.
    const int substitute = xmlSubstituteEntitiesDefaultValue;
    const int loadDtd = xmlLoadExtDtdDefaultValue;
    const int indent = xmlIndentTreeOutput;
    TLibXml2Object xml;
    // Entities are substituted inside the transformation...
    const QString out = xml.Transform(QStringLiteral("<!DOCTYPE a [<!ENTITY e \"expanded\">]><a>&e;</a>"),
                                      QStringLiteral("<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                                                     "<xsl:output method=\"text\"/><xsl:template match=\"/\"><xsl:value-of select=\"a\"/></xsl:template>"
                                                     "</xsl:stylesheet>"));
    EXPECT_EQ(out, QStringLiteral("expanded"));
    // ...and nowhere else.
    EXPECT_EQ(xmlSubstituteEntitiesDefaultValue, substitute);
    EXPECT_EQ(xmlLoadExtDtdDefaultValue, loadDtd);
    EXPECT_EQ(xmlIndentTreeOutput, indent);
    // No structured error handler is left installed after the call.
    EXPECT_EQ(xmlStructuredError, nullptr);
    // A plain load does not substitute entities, so the reference survives in the serialised text.
    xml.Load("<!DOCTYPE a [<!ENTITY e \"expanded\">]><a>&e;</a>");
    EXPECT_TRUE(xml.GetText().contains(QStringLiteral("&e;")));
}

TEST(XmlTransform, OutputFollowsTheStylesheet)
{
    TLibXml2Object xml;
    xml.Load(QString::fromUtf8("<a><b>ñ</b></a>"));
    // Indented XML output with its declaration; the object's own document is the input.
    const QString indented = xml.Transform(QString(), QStringLiteral(
        "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
        "<xsl:output method=\"xml\" indent=\"yes\" encoding=\"ISO-8859-1\"/>"
        "<xsl:template match=\"/\"><r><xsl:copy-of select=\"a/b\"/></r></xsl:template></xsl:stylesheet>"));
    // The result is compared as decoded text, so the ñ must come back as the same character even
    // though the output declares ISO-8859-1.
    EXPECT_EQ(indented, QString::fromUtf8("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<r>\n  <b>ñ</b>\n</r>\n"));
    // Empty output.
    EXPECT_EQ(xml.Transform(QString(), QStringLiteral(
                  "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                  "<xsl:output method=\"text\"/><xsl:template match=\"/\"/></xsl:stylesheet>")),
              QString());
    // The document itself is not changed.
    EXPECT_EQ(xml.Root().GetName(), QStringLiteral("a"));
}

TEST(XmlTransform, Failures)
{
    // Each case gives its input, its stylesheet and the start of the expected message; in the
    // second case the XPath "((" cannot compile, so a well-formed stylesheet still fails to parse.
    struct TCase {
        const char* Name;
        QString Input;
        QString Xslt;
        const char* Message;
    } cases[] = {
        {"malformed stylesheet", QStringLiteral("<a/>"), QStringLiteral("<xsl:stylesheet"), "Error: Could not parse stylesheet"},
        {"not a stylesheet", QStringLiteral("<a/>"),
         QStringLiteral("<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                        "<xsl:template match=\"/\"><xsl:value-of select=\"((\"/></xsl:template></xsl:stylesheet>"),
         "Error: Could not parse stylesheet"},
        {"malformed input", QStringLiteral("<a><b></a>"), QString::fromUtf8(Identity), "Error: Could not parse file"},
        {"terminating message", QStringLiteral("<a/>"),
         QStringLiteral("<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                        "<xsl:template match=\"/\"><xsl:message terminate=\"yes\">stop here</xsl:message></xsl:template></xsl:stylesheet>"),
         "Error: Could not apply stylesheet"},
    };
    TLibXml2Object xml;
    for (const TCase& c : cases) {
        bool raised = false;
        const QString message = MessageOf<ELibXml2Error>([&] { xml.Transform(c.Input, c.Xslt); }, &raised);
        EXPECT_TRUE(raised) << c.Name;
        // Only the start is compared, because the library's detail may follow it.
        EXPECT_TRUE(message.startsWith(QString::fromUtf8(c.Message))) << c.Name << ": " << message.toStdString();
    }
    // The library's detail comes along.
    EXPECT_TRUE(MessageOf([&] { xml.Transform(QStringLiteral("<a/>"), cases[3].Xslt); }).contains(QStringLiteral("stop here")));
    // An empty document of our own is no input.
    EXPECT_THROW(xml.Transform(QString(), QString::fromUtf8(Identity)), ELibXml2Error);
}

TEST(XmlTransform, IncludesComeFromResourcesAndNeverFromTheNetwork)
{
    QTV_REQUIRE_SAT_RESOURCES();
    // The include's folder does not exist; only its file name matches a resource, and the named
    // template can run only if that resource was included.
    TLibXml2Object xml;
    // Any path ending in a resource's name resolves to the resource.
    const QString viaResource = xml.Transform(
        QStringLiteral("<a/>"),
        QStringLiteral("<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                       "<xsl:include href=\"/nowhere/at/all/utilerias.xslt\"/>"
                       "<xsl:output method=\"text\"/>"
                       "<xsl:template match=\"/\"><xsl:call-template name=\"Requerido\"><xsl:with-param name=\"valor\" select=\"'v'\"/></xsl:call-template></xsl:template>"
                       "</xsl:stylesheet>"));
    EXPECT_EQ(viaResource, QStringLiteral("|v"));

    // A listener on a free loopback port: any fetch of the include would show up as a pending
    // connection.
    TListener listener;
    const QString url = QStringLiteral("http://127.0.0.1:%1/remote.xslt").arg(listener.Port());
    bool raised = false;
    const QString message = MessageOf<ELibXml2Error>(
        [&] {
            xml.Transform(QStringLiteral("<a/>"),
                          QStringLiteral("<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                                         "<xsl:include href=\"%1\"/></xsl:stylesheet>").arg(url));
        },
        &raised);
    EXPECT_TRUE(raised);
    EXPECT_TRUE(message.contains(QStringLiteral("network access refused for \"%1\"").arg(url))) << message.toStdString();
    // SomeoneConnected does not wait; false means no connection was made during the
    // transformation.
    EXPECT_FALSE(listener.SomeoneConnected());
}
