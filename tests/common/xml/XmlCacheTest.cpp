// Stylesheets and schema sets prepared once for the process give what freshly prepared ones give,
// also while several threads use them and the store is emptied under them.
#include "XmlTestSupport.h"

#include <gtest/gtest.h>

#include <QThread>

#include <atomic>
#include <latch>
#include <memory>
#include <vector>

namespace {

struct TOutcome {
    QStringList Chains;
    QStringList Validations;
    bool operator==(const TOutcome&) const = default;
};

QList<QByteArray> Documents()
{
    QList<QByteArray> docs;
    for (const char* name : {"cfdi33-valid.xml", "created-pago-with-ns-at-root-33.xml", "created-with-discounts-33.xml"})
        docs << ReadFileBytes(SharedFixture(QStringLiteral("cfdi/") + QString::fromLatin1(name)));
    QByteArray bad = docs[2];
    bad.replace("Moneda=\"USD\"", "Moneda=\"ZZZ\"");
    docs << bad;
    return docs;
}

// Every document's chain string and validation report; fresh: nothing kept from an earlier call.
TOutcome RunAll(const QList<QByteArray>& docs, bool fresh)
{
    const QString xslt = Resource("cfdv3_3xslt");
    const QString xsd = Resource("cfdv3_3xsd");
    TOutcome outcome;
    for (const QByteArray& doc : docs) {
        if (fresh)
            ClearXmlCaches();
        TLibXml2Object xml;
        outcome.Chains << xml.Transform(QString::fromUtf8(doc), xslt);
        if (fresh)
            ClearXmlCaches();
        xml.Load(doc);
        bool raised = false;
        const QString report = MessageOf([&] { xml.SchemaValidate(xsd, CfdiXsdRefs()); }, &raised);
        outcome.Validations << (raised ? report : QStringLiteral("valid"));
    }
    return outcome;
}

} // namespace

TEST(XmlCache, PreparedStylesheetsAndSchemasGiveWhatFreshOnesGive)
{
    QTV_REQUIRE_SHARED_FIXTURES();
    const QList<QByteArray> docs = Documents();
    ASSERT_NE(docs[3], docs[2]);
    const TOutcome fresh = RunAll(docs, true);
    ASSERT_TRUE(fresh.Chains[0].startsWith(QStringLiteral("||3.3|A|167ABC|")));
    ASSERT_EQ(fresh.Validations.count(QStringLiteral("valid")), 3);
    ASSERT_TRUE(fresh.Validations[3].contains(QStringLiteral("Moneda"))) << fresh.Validations[3].toStdString();

    ClearXmlCaches();
    EXPECT_EQ(RunAll(docs, false), fresh);
    EXPECT_EQ(RunAll(docs, false), fresh);
    // One stylesheet and one schema set served all of them.
    EXPECT_EQ(XmlCacheCounts().Stylesheets, 1);
    EXPECT_EQ(XmlCacheCounts().SchemaSets, 1);

    // Two threads at once on the same prepared objects, while a third empties the store now and
    // then: a dropped object lives until the calls using it are done.
    std::atomic<int> mismatches{0};
    std::atomic<bool> done{false};
    std::latch start(3);
    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back(QThread::create([&] {
            start.arrive_and_wait();
            for (int i = 0; i < 6; ++i)
                if (!(RunAll(docs, false) == fresh))
                    ++mismatches;
        }));
    threads.emplace_back(QThread::create([&] {
        start.arrive_and_wait();
        while (!done) {
            ClearXmlCaches();
            QThread::msleep(3);
        }
    }));
    for (auto& t : threads)
        t->start();
    threads[0]->wait();
    threads[1]->wait();
    done = true;
    threads[2]->wait();
    EXPECT_EQ(mismatches.load(), 0);
}

TEST(XmlCache, KeysAreTheWholeTextAndTheImports)
{
    QTV_REQUIRE_SHARED_FIXTURES();
    ClearXmlCaches();
    const QString xsd = Resource("cfdv3_3xsd");
    TLibXml2Object xml;
    xml.LoadFromFile(SharedFixture(QStringLiteral("cfdi/cfdi33-valid.xml")));
    // With the stamp's schema among the imports the stamped document is valid; the same schema
    // text without it is another schema set, which rejects the stamp.
    EXPECT_NO_THROW(xml.SchemaValidate(xsd, CfdiXsdRefs()));
    EXPECT_TRUE(MessageOf([&] { xml.SchemaValidate(xsd); }).contains(QStringLiteral("TimbreFiscalDigital")));
    EXPECT_NO_THROW(xml.SchemaValidate(xsd, CfdiXsdRefs()));
    EXPECT_EQ(XmlCacheCounts().SchemaSets, 2);

    // Stylesheets that differ only at the end are different stylesheets.
    const QString head = QStringLiteral("<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                                        "<xsl:output method=\"text\"/><xsl:template match=\"/\">");
    EXPECT_EQ(xml.Transform(QStringLiteral("<a/>"), head + QStringLiteral("one</xsl:template></xsl:stylesheet>")), QStringLiteral("one"));
    EXPECT_EQ(xml.Transform(QStringLiteral("<a/>"), head + QStringLiteral("two</xsl:template></xsl:stylesheet>")), QStringLiteral("two"));

    // What could not be prepared is not kept: it fails again, with the same report.
    const QString broken = head + QStringLiteral("<xsl:value-of select=\"((\"/></xsl:template></xsl:stylesheet>");
    const QString first = MessageOf<ELibXml2Error>([&] { xml.Transform(QStringLiteral("<a/>"), broken); });
    EXPECT_TRUE(first.startsWith(QStringLiteral("Error: Could not parse stylesheet"))) << first.toStdString();
    EXPECT_EQ(MessageOf<ELibXml2Error>([&] { xml.Transform(QStringLiteral("<a/>"), broken); }), first);
    EXPECT_THROW(xml.SchemaValidate(xsd, {{QStringLiteral("noSuchxsd"), QStringLiteral("urn:x")}}), ELibXml2Error);
    EXPECT_THROW(xml.SchemaValidate(xsd, {{QStringLiteral("noSuchxsd"), QStringLiteral("urn:x")}}), ELibXml2Error);
    EXPECT_EQ(XmlCacheCounts().Stylesheets, 2);
    EXPECT_EQ(XmlCacheCounts().SchemaSets, 2);

    // The store is bounded: texts that come and go do not pile up.
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(xml.Transform(QStringLiteral("<a/>"), head + QString::number(i) + QStringLiteral("</xsl:template></xsl:stylesheet>")),
                  QString::number(i));
    EXPECT_EQ(XmlCacheCounts().Stylesheets, 32);
}
