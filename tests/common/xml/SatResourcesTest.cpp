// A program built without the SAT's files (a clone with no ../shared beside it): whatever needs
// them says that they were not built in and how to add them. The build is played by taking the
// compiled resources out of the process for the test and putting them back afterwards.
#include "XmlTestSupport.h"

#include "platform/core/Resources.h"

#include <gtest/gtest.h>

// The resource macros must be used outside any namespace.
static void RemoveCompiledResources()
{
    TResources::Exists(QStringLiteral("any"));  // registered first, so a later look-up does not register them again
    Q_CLEANUP_RESOURCE(qtv_resources);
}

static void RestoreCompiledResources()
{
    Q_INIT_RESOURCE(qtv_resources);
}

namespace {

struct TWithoutResources {
    TWithoutResources() { RemoveCompiledResources(); }
    ~TWithoutResources() { RestoreCompiledResources(); }
};

bool SaysHowToAddTheSatFiles(const QString& message)
{
    return message.contains(QStringLiteral("The SAT's schemas and transformations were not built into this program"))
           && message.contains(QStringLiteral("SAT_RESOURCES_DIR")) && message.contains(QStringLiteral("README.md"));
}

} // namespace

TEST(SatResources, WithoutThemEveryUseSaysHowToAddThem)
{
    const bool builtIn = TResources::SatBuiltIn();
    {
        TWithoutResources without;
        EXPECT_FALSE(TResources::SatBuiltIn());
        EXPECT_TRUE(SaysHowToAddTheSatFiles(TResources::SatMissingText()));

        // A stylesheet or schema fetched by name.
        const QString byName = MessageOf<EResNotFound>([] { TResources::Get(QStringLiteral("cfdv3_3xslt")); });
        EXPECT_TRUE(byName.startsWith(QStringLiteral("Resource \"cfdv3_3xslt\" not found. "))) << qPrintable(byName);
        EXPECT_TRUE(SaysHowToAddTheSatFiles(byName)) << qPrintable(byName);

        TLibXml2Object xml;
        xml.Load(QByteArray("<r Rfc=\"AAA010101AAA\"/>"));
        // A schema of the SAT that validation must add.
        const QString schema = QStringLiteral("<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
                                              "targetNamespace=\"urn:without-sat\"><xs:element name=\"q\"/></xs:schema>");
        const QString added = MessageOf([&] {
            xml.SchemaValidate(schema, {{QStringLiteral("tdCFDIxsd"),
                                         QStringLiteral("http://www.sat.gob.mx/sitio_internet/cfd/tipoDatos/tdCFDI")}});
        });
        EXPECT_TRUE(SaysHowToAddTheSatFiles(added)) << qPrintable(added);
        // A schema of the SAT imported by its address.
        const QString imported = MessageOf([&] {
            xml.SchemaValidate(QStringLiteral(
                "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
                "xmlns:td=\"http://www.sat.gob.mx/sitio_internet/cfd/tipoDatos/tdCFDI\">"
                "<xs:import namespace=\"http://www.sat.gob.mx/sitio_internet/cfd/tipoDatos/tdCFDI\" "
                "schemaLocation=\"http://www.sat.gob.mx/sitio_internet/cfd/tipoDatos/tdCFDI/tdCFDI.xsd\"/>"
                "<xs:element name=\"r\"><xs:complexType><xs:attribute name=\"Rfc\" type=\"td:t_RFC\"/>"
                "</xs:complexType></xs:element></xs:schema>"));
        });
        EXPECT_TRUE(SaysHowToAddTheSatFiles(imported)) << qPrintable(imported);
    }
    // Back as they were.
    EXPECT_EQ(TResources::SatBuiltIn(), builtIn);
    EXPECT_EQ(TResources::SatMissingText().isEmpty(), builtIn);
}
