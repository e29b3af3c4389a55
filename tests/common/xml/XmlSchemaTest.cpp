// Validation against the SAT's schemas from the resources, checked against xmllint.
#include "XmlTestSupport.h"
#include "support/SharedFiles.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <memory>
#include <vector>

namespace {

// This import list goes to every validation against the main schema, so the imported schemas
// resolve from the resources.
const QList<TXsdRef> CfdiRefs = CfdiXsdRefs();

// xmllint's text for the validity errors of a file against a schema file.
QStringList XmllintErrors(const QString& schema, const QString& file)
{
    // The errors come from xmllint's standard error output. Only lines containing the marker are
    // kept, with the 25 characters of "Schemas validity error : " cut off, so summary lines are
    // dropped.
    const TToolResult r = RunTool(QStringLiteral("xmllint"), {QStringLiteral("--noout"), QStringLiteral("--schema"), schema, file});
    QStringList errors;
    for (const QByteArray& line : r.Err.split('\n')) {
        const int at = line.indexOf("Schemas validity error : ");
        if (at >= 0)
            errors << QString::fromUtf8(line.mid(at + 25));
    }
    return errors;
}

QString WrapperSchema(const QString& dir)
{
    // The same schemas as the resources give, for xmllint, from the SAT's tree.
    const QString path = dir + QStringLiteral("/wrapper.xsd");
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    // The wrapper imports the three namespaces from the schema files on disk, giving xmllint the
    // same set the resources give the facade.
    f.write(QStringLiteral("<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">"
                           "<xs:import namespace=\"http://www.sat.gob.mx/cfd/3\" schemaLocation=\"%1\"/>"
                           "<xs:import namespace=\"http://www.sat.gob.mx/TimbreFiscalDigital\" schemaLocation=\"%2\"/>"
                           "<xs:import namespace=\"http://www.sat.gob.mx/Pagos\" schemaLocation=\"%3\"/>"
                           "</xs:schema>")
                .arg(SatFile(QStringLiteral("cfd/3/cfdv33.xsd")), SatFile(QStringLiteral("cfd/TimbreFiscalDigital/TimbreFiscalDigitalv11.xsd")),
                     SatFile(QStringLiteral("cfd/Pagos/Pagos10.xsd")))
                .toUtf8());
    return path;
}

// %1 takes the location of the data-types schema. The required Rfc attribute has an imported type,
// so validation depends on how the import is resolved.
const char* const SmallSchema =
    "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" xmlns:td=\"http://www.sat.gob.mx/sitio_internet/cfd/tipoDatos/tdCFDI\">"
    "<xs:import namespace=\"http://www.sat.gob.mx/sitio_internet/cfd/tipoDatos/tdCFDI\" schemaLocation=\"%1\"/>"
    "<xs:element name=\"r\"><xs:complexType><xs:attribute name=\"Rfc\" type=\"td:t_RFC\" use=\"required\"/></xs:complexType></xs:element>"
    "</xs:schema>";

} // namespace

TEST(XmlSchema, RealSamplesValidateAgainstTheResources)
{
    QTV_REQUIRE_SHARED_FIXTURES();
    QTV_REQUIRE_SAT_RESOURCES();
    QTemporaryDir dir;
    const QString wrapper = WrapperSchema(dir.path());
    const char* samples[] = {"cfdi33-valid.xml", "created-pago-with-ns-at-root-33.xml", "created-with-discounts-33.xml"};
    for (const char* sample : samples) {
        const QString file = SharedFixture(QStringLiteral("cfdi/") + QString::fromLatin1(sample));
        // xmllint must find no errors, which makes each sample a valid baseline for the facade.
        EXPECT_EQ(XmllintErrors(wrapper, file), QStringList()) << sample;
        TLibXml2Object xml;
        xml.LoadFromFile(file);
        EXPECT_NO_THROW(xml.SchemaValidate(Resource("cfdv3_3xsd"), CfdiRefs)) << sample;
        // A passing validation leaves no messages behind.
        EXPECT_TRUE(xml.SchemaValidityMessages().isEmpty());
    }
}

TEST(XmlSchema, InvalidDocumentsReportEveryValidatorMessage)
{
    QTV_REQUIRE_SHARED_FIXTURES();
    QTV_REQUIRE_SAT_RESOURCES();
    QTemporaryDir dir;
    const QString wrapper = WrapperSchema(dir.path());
    QByteArray text = ReadFileBytes(SharedFixture(QStringLiteral("cfdi/created-with-discounts-33.xml")));
    struct TCase {
        const char* Name;
        // Edits are byte replacements applied in order, and Errors is the number of errors xmllint
        // is expected to report.
        QList<QPair<QByteArray, QByteArray>> Edits;
        int Errors;
    } cases[] = {
        {"wrong UsoCFDI", {{"UsoCFDI=\"", "UsoCFDI=\"Z9"}}, 1},
        {"wrong UsoCFDI and Moneda", {{"UsoCFDI=\"", "UsoCFDI=\"Z9"}, {"Moneda=\"USD\"", "Moneda=\"ZZZ\""}}, 2},
    };
    for (const TCase& c : cases) {
        QByteArray edited = text;
        for (const auto& e : c.Edits) {
            // Each search text must be present, so an edit can't silently do nothing.
            ASSERT_TRUE(edited.contains(e.first)) << c.Name;
            edited.replace(e.first, e.second);
        }
        const QString file = dir.filePath(QStringLiteral("bad.xml"));
        QFile f(file);
        // Truncate keeps bytes of the previous case's file from staying at the end.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(edited);
        f.close();
        const QStringList expected = XmllintErrors(wrapper, file);
        // xmllint must report the case's count, so the expected report rests on the same errors.
        ASSERT_EQ(expected.size(), c.Errors) << c.Name;

        TLibXml2Object xml;
        xml.Load(edited);
        bool raised = false;
        const QString message = MessageOf([&] { xml.SchemaValidate(Resource("cfdv3_3xsd"), CfdiRefs); }, &raised);
        ASSERT_TRUE(raised) << c.Name;
        // The expected message is a heading and a blank line, then one "[Error] " line per xmllint
        // error, in xmllint's order, each ending in CRLF.
        QString report = QStringLiteral("XML no válido\r\n\r\n");
        for (const QString& e : expected)
            report += QStringLiteral("[Error] ") + e + QStringLiteral("\r\n");
        EXPECT_EQ(message, report) << c.Name;
        ASSERT_EQ(xml.SchemaValidityMessages().size(), c.Errors);
        EXPECT_EQ(xml.SchemaValidityMessages()[0].Severity, svsError);
        // In both cases the last message concerns UsoCFDI.
        EXPECT_TRUE(xml.SchemaValidityMessages().last().Message.contains(QStringLiteral("UsoCFDI")));
    }
}

TEST(XmlSchema, StampedDocumentNeedsTheStampSchema)
{
    QTV_REQUIRE_SHARED_FIXTURES();
    QTV_REQUIRE_SAT_RESOURCES();
    // Without the stamp's schema the strict wildcard of Complemento rejects the stamp, as xmllint does.
    TLibXml2Object xml;
    xml.LoadFromFile(SharedFixture(QStringLiteral("cfdi/cfdi33-valid.xml")));
    // No import list is passed, so the stamp's schema is absent.
    const QString message = MessageOf([&] { xml.SchemaValidate(Resource("cfdv3_3xsd")); });
    EXPECT_TRUE(message.startsWith(QStringLiteral("XML no válido\r\n\r\n[Error] Element '{http://www.sat.gob.mx/TimbreFiscalDigital}TimbreFiscalDigital'")))
        << message.toStdString();
    // A resource name that does not exist raises the facade's own error.
    EXPECT_THROW(xml.SchemaValidate(Resource("cfdv3_3xsd"), {{QStringLiteral("noSuchxsd"), QStringLiteral("urn:x")}}), ELibXml2Error);
}

TEST(XmlSchema, ImportsResolveByResourceNameThenLocalFilesNeverNetwork)
{
    QTV_REQUIRE_SHARED_FIXTURES();
    QTV_REQUIRE_SAT_RESOURCES();
    QTemporaryDir dir;
    TLibXml2Object xml;
    xml.Load("<r Rfc=\"EKU9003173C9\"/>");

    // A location ending in a resource's file name: served from the resources, never opened.
    xml.SchemaValidate(QString::fromUtf8(SmallSchema).arg(QStringLiteral("/no/such/folder/tdCFDI.xsd")));

    // A name that is no resource goes to the library: a local file is read.
    const QString local = dir.filePath(QStringLiteral("localTypes.xsd"));
    // The copy has a name that matches no resource, so it can only be read as a local file.
    QFile::copy(SatFile(QStringLiteral("cfd/tipoDatos/tdCFDI/tdCFDI.xsd")), local);
    xml.SchemaValidate(QString::fromUtf8(SmallSchema).arg(local));
    xml.Load("<r Rfc=\"bad\"/>");
    // An invalid Rfc now fails, which shows that the local types file was really used.
    EXPECT_TRUE(MessageOf([&] { xml.SchemaValidate(QString::fromUtf8(SmallSchema).arg(local)); }).startsWith(QStringLiteral("XML no válido")));

    // Missing local file: the schema can't be built.
    EXPECT_THROW(xml.SchemaValidate(QString::fromUtf8(SmallSchema).arg(dir.filePath(QStringLiteral("missing.xsd")))), EXmlException);

    // The network is refused.
    TListener listener;
    // The URL points at a local listener, so any connection attempt would be seen.
    const QString url = QStringLiteral("http://127.0.0.1:%1/remoteTypes.xsd").arg(listener.Port());
    const QString message = MessageOf([&] { xml.SchemaValidate(QString::fromUtf8(SmallSchema).arg(url)); });
    EXPECT_TRUE(message.contains(QStringLiteral("network access refused"))) << message.toStdString();
    // The listener saw no connection, so the request was refused before connecting.
    EXPECT_FALSE(listener.SomeoneConnected());

    // Malformed schema text.
    EXPECT_THROW(xml.SchemaValidate(QStringLiteral("<xs:schema")), EXmlException);
}

TEST(XmlSchema, SchemaErrorsComeBeforeTheDocumentsOwn)
{
    QTV_REQUIRE_SAT_RESOURCES();
    TLibXml2Object xml; // no root element yet
    // A bare file name that matches the resource is enough to resolve the import.
    const QString schema = QString::fromUtf8(SmallSchema).arg(QStringLiteral("tdCFDI.xsd"));
    // A schema that can't be read is reported first, whatever the document holds.
    const QString schemaError = MessageOf([&] { xml.SchemaValidate(QStringLiteral("<xs:schema")); });
    // An unreadable schema is reported instead of the missing root element.
    EXPECT_FALSE(schemaError.startsWith(QStringLiteral("Error: no document"))) << schemaError.toStdString();
    // A document without a root element is the validator's report.
    EXPECT_EQ(MessageOf([&] { xml.SchemaValidate(schema); }),
              QStringLiteral("XML no válido\r\n\r\n[Error] The document has no document element.\r\n"));
    // After a failed load nothing passes as valid.
    EXPECT_THROW(xml.Load("<r>"), EXmlException);
    // After the failed load, validation raises the facade's error instead of producing a validity
    // report.
    EXPECT_THROW(xml.SchemaValidate(schema), ELibXml2Error);
}

TEST(XmlSchema, ValidationAndTransformsOnSeveralThreadsAtOnce)
{
    QTV_REQUIRE_SHARED_FIXTURES();
    QTV_REQUIRE_SAT_RESOURCES();
    // Imports and includes are read through per-stream contexts and per-thread reports.
    const QByteArray good = ReadFileBytes(SharedFixture(QStringLiteral("cfdi/created-pago-with-ns-at-root-33.xml")));
    QByteArray bad = good;
    // The change makes the document invalid, and ASSERT_NE checks that the replacement took place.
    bad.replace("Moneda=\"XXX\"", "Moneda=\"ZZZ\"");
    ASSERT_NE(bad, good);
    const QString schema = Resource("cfdv3_3xsd");
    const QString xslt = Resource("cfdv3_3xslt");
    // The reference chain is computed on this thread before any worker starts.
    const QString chain = TLibXml2Object().Transform(QString::fromUtf8(good), xslt);
    ASSERT_TRUE(chain.startsWith(QStringLiteral("||3.3|")));
    // The counter is atomic because four threads increment it.
    std::atomic<int> failures{0};
    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t < 4; ++t) {
        // The lambda captures by reference. This is sound because every thread is waited on before
        // these locals go out of scope.
        threads.emplace_back(QThread::create([&, t] {
            for (int i = 0; i < 3; ++i) {
                TLibXml2Object xml;
                // (t + i) % 2 alternates good and bad input, so each thread validates both kinds.
                const bool valid = (t + i) % 2 == 0;
                xml.Load(valid ? good : bad);
                bool raised = false;
                MessageOf([&] { xml.SchemaValidate(schema, CfdiRefs); }, &raised);
                // Raising on a good document, or not raising on a bad one, counts as a failure.
                if (raised == valid)
                    ++failures;
                if (xml.Transform(QString::fromUtf8(good), xslt) != chain)
                    ++failures;
            }
        }));
        threads.back()->start();
    }
    for (auto& t : threads)
        t->wait();
    EXPECT_EQ(failures.load(), 0);
}
