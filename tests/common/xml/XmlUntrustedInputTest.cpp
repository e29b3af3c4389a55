// Documents from outside never make the facade read local files: their external entities, external
// DTDs and parameter entities are not read, whether the document is loaded or transformed. The
// files named by the documents are watched with inotify, so a read that leaves no trace in the
// output still fails the test.
#include "XmlTestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include "support/PeakMemory.h"
#include "support/TimeScale.h"

#include <sys/inotify.h>
#include <unistd.h>

namespace {

// Records every open of a file in one folder from its creation on.
class TOpenWatch {
public:
    explicit TOpenWatch(const QString& dir)
    {
        FFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (FFd >= 0)
            inotify_add_watch(FFd, dir.toLocal8Bit().constData(), IN_OPEN | IN_ACCESS);
    }
    ~TOpenWatch()
    {
        if (FFd >= 0)
            ::close(FFd);
    }
    TOpenWatch(const TOpenWatch&) = delete;
    TOpenWatch& operator=(const TOpenWatch&) = delete;
    bool Valid() const { return FFd >= 0; }

    // The names opened or read since the last call.
    QStringList Touched()
    {
        QStringList names;
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(FFd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                if (e->len > 0)
                    names << QString::fromLocal8Bit(e->name);
                at += ssize_t(sizeof(inotify_event) + e->len);
            }
        }
        names.removeDuplicates();
        return names;
    }

private:
    int FFd = -1;
};

void WriteText(const QString& path, const QByteArray& text)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

const char* const ValueOfRoot =
    "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
    "<xsl:output method=\"text\"/>"
    "<xsl:template match=\"/\">[<xsl:value-of select=\"/*\"/>|<xsl:value-of select=\"/*/@extra\"/>]</xsl:template>"
    "</xsl:stylesheet>";

} // namespace

TEST(XmlUntrustedInput, ExternalEntitiesAndDtdsOfDocumentsAreNeverRead)
{
    QTemporaryDir dir;
    const QString secret = dir.filePath(QStringLiteral("secret.txt"));
    const QString dtd = dir.filePath(QStringLiteral("inject.dtd"));
    WriteText(secret, "TOP-SECRET-LINE");
    WriteText(dtd, "<!ATTLIST a extra CDATA \"FROM-THE-DTD\">\n<!ENTITY leak SYSTEM \"file://" + secret.toUtf8() + "\">\n");
    const QByteArray secretUri = "file://" + secret.toUtf8();
    const QByteArray dtdUri = "file://" + dtd.toUtf8();

    struct TCase {
        const char* Name;
        QByteArray Document;
    } cases[] = {
        {"general entity", "<!DOCTYPE a [<!ENTITY x SYSTEM \"" + secretUri + "\">]><a>&x;</a>"},
        {"parameter entity", "<!DOCTYPE a [<!ENTITY % p SYSTEM \"" + dtdUri + "\"> %p;]><a>&leak;</a>"},
        {"external DTD", "<!DOCTYPE a SYSTEM \"" + dtdUri + "\"><a>text</a>"},
        {"external DTD and its entity", "<!DOCTYPE a SYSTEM \"" + dtdUri + "\"><a>&leak;</a>"},
    };
    TOpenWatch watch(dir.path());
    ASSERT_TRUE(watch.Valid());
    for (const TCase& c : cases) {
        // Transformed as text, and as the object's own document once loaded.
        TLibXml2Object xml;
        QString output;
        try {
            output = xml.Transform(QString::fromUtf8(c.Document), QString::fromUtf8(ValueOfRoot));
        } catch (const ELibXml2Error& e) {
            // Refusing is right too, with a word on what was refused.
            EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Error: Could not parse file"))) << c.Name;
            EXPECT_FALSE(e.Message().contains(QStringLiteral("TOP-SECRET"))) << c.Name;
        }
        EXPECT_FALSE(output.contains(QStringLiteral("TOP-SECRET"))) << c.Name;
        EXPECT_FALSE(output.contains(QStringLiteral("FROM-THE-DTD"))) << c.Name;
        try {
            xml.Load(c.Document);
            EXPECT_FALSE(xml.GetText().contains(QStringLiteral("TOP-SECRET"))) << c.Name;
            xml.XPathInit();
            EXPECT_FALSE(xml.ExistsNode(QStringLiteral("/a/@extra"))) << c.Name;
            output = xml.Transform(QString(), QString::fromUtf8(ValueOfRoot));
            EXPECT_FALSE(output.contains(QStringLiteral("TOP-SECRET"))) << c.Name;
            EXPECT_FALSE(output.contains(QStringLiteral("FROM-THE-DTD"))) << c.Name;
        } catch (const EXmlException& e) {
            EXPECT_FALSE(e.Message().contains(QStringLiteral("TOP-SECRET"))) << c.Name;
        }
        EXPECT_EQ(watch.Touched(), QStringList()) << c.Name;
    }

    // A referenced external entity fails the transformation and says so.
    const QString message = MessageOf<ELibXml2Error>(
        [&] { TLibXml2Object().Transform(QString::fromUtf8(cases[0].Document), QString::fromUtf8(ValueOfRoot)); });
    EXPECT_TRUE(message.contains(QStringLiteral("external entity \"%1\"").arg(QString::fromUtf8(secretUri)))) << message.toStdString();

    // Internal entities are still what the document says.
    EXPECT_EQ(TLibXml2Object().Transform(QStringLiteral("<!DOCTYPE a [<!ENTITY e \"inside\"><!ATTLIST a extra CDATA \"dflt\">]><a>&e;</a>"),
                                         QString::fromUtf8(ValueOfRoot)),
              QStringLiteral("[inside|dflt]"));
    EXPECT_EQ(watch.Touched(), QStringList());
}

TEST(XmlUntrustedInput, ChainStringOfADocumentWithAnExternalDtdIsTheDocumentsOwn)
{
    QTV_REQUIRE_SHARED_FIXTURES();
    // A DTD that would slip a default attribute (Confirmacion) into the signed chain string.
    QTemporaryDir dir;
    const QString dtd = dir.filePath(QStringLiteral("cfdi.dtd"));
    WriteText(dtd, "<!ATTLIST cfdi:Comprobante Confirmacion CDATA \"INJECTED\">\n");
    const QByteArray original = ReadFileBytes(SharedFixture(QStringLiteral("cfdi/cfdi33-valid.xml")));
    QByteArray withDtd = original;
    withDtd.replace("<cfdi:Comprobante", "<!DOCTYPE cfdi:Comprobante SYSTEM \"file://" + dtd.toUtf8() + "\">\n<cfdi:Comprobante");
    ASSERT_NE(withDtd, original);

    TOpenWatch watch(dir.path());
    ASSERT_TRUE(watch.Valid());
    const QString xslt = Resource("cfdv3_3xslt");
    TLibXml2Object xml;
    const QString expected = xml.Transform(QString::fromUtf8(original), xslt);
    ASSERT_TRUE(expected.startsWith(QStringLiteral("||3.3|A|167ABC|")));
    EXPECT_EQ(xml.Transform(QString::fromUtf8(withDtd), xslt), expected);
    xml.Load(withDtd);
    EXPECT_EQ(xml.Transform(QString(), xslt), expected);
    EXPECT_EQ(watch.Touched(), QStringList());
}

namespace {

// "Billion laughs": one reference to l6 expands to 20,000,000 characters. A comment pads the
// document to APaddedTo bytes.
QByteArray Laughs(const QByteArray& ARootOpen, const QByteArray& ARootClose, const QByteArray& ABody, qsizetype APaddedTo)
{
    QByteArray doc = "<!DOCTYPE r [\n<!ENTITY l0 \"0123456789abcdefghij\">\n";
    for (int level = 1; level <= 6; ++level)
        doc += "<!ENTITY l" + QByteArray::number(level) + " \"" + ("&l" + QByteArray::number(level - 1) + ";").repeated(10) + "\">\n";
    doc += "]>\n" + ARootOpen + ABody + "<!--";
    const qsizetype tail = doc.size() + 3 + ARootClose.size();
    doc += QByteArray(qMax<qsizetype>(0, APaddedTo - tail), 'p') + "-->" + ARootClose;
    return doc;
}

} // namespace

// Past 10,000,000 bytes the library needs its huge-document option, which also drops its own
// bound on entity expansion; the facade then refuses the document's entity declarations. Below
// that size the library's own check refuses the expansion and the message keeps its reason.
TEST(XmlUntrustedInput, EntityExpansionIsRefusedWhateverTheDocumentsSize)
{
    if (!TPeakMemory::Available())
        GTEST_SKIP() << "the peak resident size cannot be reset here (/proc/self/clear_refs)";
    struct TOperation {
        const char* Name;
        std::function<QString(const QByteArray&)> Run; // the text read back when nothing was refused
    } operations[] = {
        {"Load of bytes",
         [](const QByteArray& ADoc) {
             TLibXml2Object xml;
             xml.Load(ADoc);
             xml.XPathInit();
             return xml.GetNodeValue(QStringLiteral("/r"));
         }},
        {"Load of text",
         [](const QByteArray& ADoc) {
             TLibXml2Object xml;
             xml.Load(QString::fromUtf8(ADoc));
             xml.XPathInit();
             return xml.GetNodeValue(QStringLiteral("/r"));
         }},
        {"input of a transformation",
         [](const QByteArray& ADoc) { return TLibXml2Object().Transform(QString::fromUtf8(ADoc), QString::fromUtf8(ValueOfRoot)); }},
        {"schema",
         [](const QByteArray& ADoc) {
             TLibXml2Object xml;
             xml.Load(QStringLiteral("<r/>"));
             xml.SchemaValidate(QString::fromUtf8(ADoc));
             return QString();
         }},
    };
    for (const qsizetype size : {qsizetype(20000), qsizetype(10500000)}) {
        for (const TOperation& op : operations) {
            SCOPED_TRACE(std::string(op.Name) + ", " + std::to_string(size) + " bytes");
            const QByteArray doc = op.Name == std::string("schema")
                                       ? Laughs("<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"><xs:annotation><xs:documentation>",
                                                "</xs:schema>", "&l6;</xs:documentation></xs:annotation>", size)
                                             .replace("<!DOCTYPE r", "<!DOCTYPE xs:schema")
                                       : Laughs("<r>", "</r>", "&l6;", size);
            ASSERT_GE(doc.size(), size);
            QString message;
            QString read;
            QElapsedTimer clock;
            clock.start();
            const qint64 growth = TPeakMemory::GrowthOf([&] {
                try {
                    read = op.Run(doc);
                } catch (const EXmlException& e) {
                    message = e.Message();
                }
            });
            EXPECT_LT(clock.elapsed(), ScaledMs(5000)) << "the entities were expanded";
            if (TPeakMemory::Meaningful()) {
                EXPECT_LT(growth, 256LL * 1024 * 1024);
            }
            EXPECT_LT(read.size(), 1000) << "the reference was expanded";
            // Refused, and the message says it was the entities.
            EXPECT_TRUE(message.contains(QStringLiteral("entit"), Qt::CaseInsensitive)) << message.left(400).toStdString();
        }
    }
}

// A refused input of a transformation says why on its first line, in the library's words or the
// facade's: an external entity refused, an entity loop.
TEST(XmlUntrustedInput, ARefusedTransformInputSaysWhyOnItsFirstLine)
{
    const struct {
        const char* Name;
        QString Input;
        QString Reason;
    } cases[] = {
        {"external entity", QStringLiteral("<!DOCTYPE a [<!ENTITY x SYSTEM \"file:///etc/hostname\">]><a>&x;</a>"),
         QStringLiteral("Error: the document refers to the external entity \"file:///etc/hostname\", which is not read")},
        {"entity loop", QStringLiteral("<!DOCTYPE a [<!ENTITY x \"&y;\"><!ENTITY y \"&x;\">]><a>&x;</a>"), QStringLiteral("Detected an entity reference loop")},
        {"malformed", QStringLiteral("<a><b></a>"), QStringLiteral("Opening and ending tag mismatch")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString message = MessageOf<ELibXml2Error>([&] { TLibXml2Object().Transform(c.Input, QString::fromUtf8(ValueOfRoot)); });
        const QString firstLine = message.section(QStringLiteral("\r\n"), 0, 0);
        EXPECT_TRUE(firstLine.startsWith(QStringLiteral("Error: Could not parse file: ") + c.Reason)) << message.toStdString();
    }
}
