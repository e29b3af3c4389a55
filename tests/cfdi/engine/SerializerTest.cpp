// The walk from model objects to XML: value texts, what is left out, namespaces, refusals.
#include "CfdiTestSupport.h"

#include "cfdi/engine/Serializer.h"
#include "cfdi/model/Version32.h"
#include "common/xml/LibXml2Object.h"
#include "platform/core/DateUtils.h"
#include "platform/core/FormatSettings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace V32 = SAT::CFDi::Version32;
namespace V33 = SAT::CFDi::Version33;
namespace B = SAT::CFDi::Classes;

namespace {

TEST(Serializer, FormatsEachTypeAsTheDocumentsNeedIt)
{
    // A quiet NaN must be written as "0", the same as a zero amount, and never as a NaN text.
    const long double nan = std::numeric_limits<long double>::quiet_NaN();
    // Type is the declared type name that FormatValue uses to choose a format, and XmlName is the
    // attribute name that can override it, as TasaOCuota does.
    struct Case {
        TCfdiValue Value;
        const char* XmlName;
        const char* Type;
        const char* Expected;
    };
    const Case cases[] = {
        {TCfdiValue(1.0L), "Cantidad", "Extended", "1"},
        {TCfdiValue(2.5L), "Cantidad", "Extended", "2.500000"},
        {TCfdiValue(100.0L), "ValorUnitario", "Extended", "100.000000"},
        {TCfdiValue(0.0L), "ValorUnitario", "Extended", "0"},
        {TCfdiValue(nan), "ValorUnitario", "Extended", "0"},
        {TCfdiValue(2.5L), "Cantidad", "Decimal", "2.500000"},
        {TCfdiValue(0.16L), "TasaOCuota", "Extended", "0.160000"},
        {TCfdiValue(0.0L), "TasaOCuota", "Extended", "0.000000"},
        {TCfdiValue(1.0L), "tasaocuota", "Extended", "1.000000"},
        {TCfdiValue(1160.0), "Total", "Double", "1160.00"},
        {TCfdiValue(1.0), "Total", "Double", "1"},
        {TCfdiValue(0.004), "Descuento", "Double", "0.00"},
        {TCfdiValue(0.125), "Total", "t_Importe", "0.13"},
        {TCfdiValue(-12.5), "Total", "Double", "-12.50"},
        // Negative zero, and negatives that round to zero, carry no sign.
        {TCfdiValue(-0.0), "Total", "Double", "0"},
        {TCfdiValue(-0.004), "Total", "Double", "0.00"},
        {TCfdiValue(-0.0L), "TasaOCuota", "Extended", "0.000000"},
        {TCfdiValue(-0.0000001L), "Cantidad", "Extended", "0.000000"},
        {TCfdiValue(1234567.5), "SubTotal", "DOUBLE", "1234567.50"},
        {TCfdiValue(EncodeDateTime(2018, 3, 5, 14, 7, 9, 0)), "Fecha", "TDateTime", "2018-03-05T14:07:09"},
        {TCfdiValue(EncodeDateTime(2018, 3, 5, 23, 59, 59, 0)), "Fecha", "TDateTime", "2018-03-05T23:59:59"},
        {TCfdiValue(TDateTime()), "Fecha", "TDateTime", ""},
        {TCfdiValue(EncodeDateTime(2018, 3, 5, 14, 7, 9, 0)), "fecha", "TDate", "2018-03-05"},
        {TCfdiValue(2), "NumParcialidad", "Integer", "2"},
        {TCfdiValue(QStringLiteral("A-1 0")), "Serie", "string", "A-1 0"},
    };
    // The streamed name and type label a failing row, because the table itself gives no index.
    for (const Case& c : cases)
        EXPECT_EQ(FormatValue(c.Value, QString::fromLatin1(c.XmlName), QString::fromLatin1(c.Type)), QString::fromUtf8(c.Expected))
            << c.XmlName << " " << c.Type;
}

// A locale whose decimal comma and thousands point are the reverse of the XML rules must change
// neither the separator nor the grouping.
TEST(Serializer, NumbersUseAPointWhateverTheLocale)
{
    // The Spanish (Mexico) settings are copied and both separators are swapped, so a number that
    // leaked the locale would show up as "1.234,50".
    TFormatSettings comma = TFormatSettings::SpanishMexico();
    comma.DecimalSeparator = u',';
    comma.ThousandSeparator = u'.';
    // The comma settings are held in a scope object for the rest of this test's block, so they are
    // active for all three calls below.
    TFormatSettingsScope scope(comma);
    EXPECT_EQ(FormatValue(TCfdiValue(1234.5), QStringLiteral("Total"), QStringLiteral("Double")), QStringLiteral("1234.50"));
    EXPECT_EQ(FormatValue(TCfdiValue(2.5L), QStringLiteral("Cantidad"), QStringLiteral("Extended")), QStringLiteral("2.500000"));
    EXPECT_EQ(FormatValue(TCfdiValue(0.16L), QStringLiteral("TasaOCuota"), QStringLiteral("Extended")), QStringLiteral("0.160000"));
}

// Serialises one object on its own and returns its attribute (or "<absent>").
QString AttributeOf(const TCfdiObject& AObject, const QString& AName)
{
    TLibXml2Object xml;
    // The element is built against the document but never added to it, so each call gives a
    // standalone node and leaves no root behind.
    const TXmlNode element = SerializeObject(xml, AObject);
    // "<absent>" cannot be confused with an attribute that is present but empty, which several
    // cases expect as "".
    return element.HasAttribute(AName) ? element.GetAttribute(AName) : QStringLiteral("<absent>");
}

// Optional and conditional attributes are dropped when their value is zero, rounds to zero, is
// empty or is the string "0". Required ones are written even as "", "0" or "0.000000".
TEST(Serializer, OptionalAndConditionalFieldsWithoutValueAreLeftOut)
{
    struct Case {
        const char* Name;
        std::function<std::unique_ptr<TCfdiObject>()> Make;
        const char* Attribute;
        const char* Expected;
    };
    // The helper turns a fill callback into a factory, so every case builds its own fresh
    // TComprobante and no case sees another's changes.
    const auto comprobante = [](const std::function<void(V33::TComprobante&)>& AFill) {
        // AFill is captured by value, so the factory stays valid after the temporary std::function
        // passed to comprobante is destroyed.
        return [AFill] {
            auto c = std::make_unique<V33::TComprobante>();
            AFill(*c);
            return std::unique_ptr<TCfdiObject>(std::move(c));
        };
    };
    const Case cases[] = {
        {"optional Descuento of 0", comprobante([](V33::TComprobante&) {}), "Descuento", "<absent>"},
        {"optional Descuento that rounds to 0", comprobante([](V33::TComprobante& c) { c.descuento = 0.004; }), "Descuento", "<absent>"},
        {"optional Descuento", comprobante([](V33::TComprobante& c) { c.descuento = 12.5; }), "Descuento", "12.50"},
        {"optional empty Serie", comprobante([](V33::TComprobante&) {}), "Serie", "<absent>"},
        {"optional Serie \"0\"", comprobante([](V33::TComprobante& c) { c.serie = QStringLiteral("0"); }), "Serie", "<absent>"},
        {"required empty Sello", comprobante([](V33::TComprobante&) {}), "Sello", ""},
        {"required Fecha of 0", comprobante([](V33::TComprobante&) {}), "Fecha", ""},
        {"required Total of 0", comprobante([](V33::TComprobante&) {}), "Total", "0"},
        {"version from the class", comprobante([](V33::TComprobante&) {}), "Version", "3.3"},
        {"confirmation under the schema's name", comprobante([](V33::TComprobante& c) { c.Confirmaion = QStringLiteral("Ab1C2"); }),
         "Confirmacion", "Ab1C2"},
        {"no misspelt confirmation", comprobante([](V33::TComprobante& c) { c.Confirmaion = QStringLiteral("Ab1C2"); }),
         "Confirmaion", "<absent>"},
        {"3.2 optional date of 0", [] { return std::unique_ptr<TCfdiObject>(new V32::TComprobante()); }, "FechaFolioFiscalOrig", "<absent>"},
        {"3.2 lower-case version", [] { return std::unique_ptr<TCfdiObject>(new V32::TComprobante()); }, "version", "3.2"},
        {"required TotalImpuestosTrasladados of 0", [] { return std::unique_ptr<TCfdiObject>(new V33::TImpuestos()); },
         "TotalImpuestosTrasladados", "0"},
        {"required TasaOCuota of 0", [] { return std::unique_ptr<TCfdiObject>(new V33::TTraslado()); }, "TasaOCuota", "0.000000"},
        {"concept amount with six decimals",
         [] {
             // A concept's transfer Importe gets six decimals, unlike the two decimals of the
             // comprobante's own amounts.
             auto t = std::make_unique<V33::TTrasladoConcepto>();
             t->Importe = 240;
             t->importe = 999; // the base's field is not the concept's
             return std::unique_ptr<TCfdiObject>(std::move(t));
         },
         "Importe", "240.000000"},
        {"conditional TipoCambioP of 0", [] { return std::unique_ptr<TCfdiObject>(new V33::TPago()); }, "TipoCambioP", "<absent>"},
        {"conditional empty TipoCambioDR", [] { return std::unique_ptr<TCfdiObject>(new V33::TDoctoRelacionado()); }, "TipoCambioDR",
         "<absent>"},
        {"required ImpSaldoInsoluto of 0", [] { return std::unique_ptr<TCfdiObject>(new V33::TDoctoRelacionado()); },
         "ImpSaldoInsoluto", "0"},
        {"required empty UsoCFDI", [] { return std::unique_ptr<TCfdiObject>(new V33::TReceptor()); }, "UsoCFDI", ""},
    };
    // The unique_ptr returned by Make lives until the end of the full expression, so the
    // dereferenced object outlasts the serialisation.
    for (const Case& c : cases)
        EXPECT_EQ(AttributeOf(*c.Make(), QString::fromLatin1(c.Attribute)), QString::fromUtf8(c.Expected)) << c.Name;
}

// The XPath must use prefixes already registered on AXml. The names come back in document order
// and without their prefix, as the "Emisor" expectation below relies on.
QStringList ChildNames(TXmlObject& AXml, const QString& AXPath)
{
    QStringList names;
    for (const TXmlNode& n : AXml.SelectNodes(AXPath).Item)
        names << n.GetName();
    return names;
}

TEST(Serializer, PaymentRootDeclaresItsNamespacesAndFollowsTheMappingOrder)
{
    const auto payment = MakePayment();
    TLibXml2Object xml;
    // Add makes the serialised Comprobante the document's root element, so GetText then yields the
    // whole document.
    xml.Add(SerializeObject(xml, *payment));
    const QString text = xml.GetText();
    // The text is cut at the root tag to skip the XML declaration. If the tag were missing,
    // indexOf gives -1, mid returns the whole text, and the startsWith check fails.
    const QString rootTag = text.mid(text.indexOf(QStringLiteral("<cfdi:Comprobante")));
    // The exact prefix checks declaration order: the cfdi, xsi and pago10 namespaces, then
    // schemaLocation with namespace and xsd pairs in the same order, then Version.
    EXPECT_TRUE(rootTag.startsWith(QStringLiteral(
        "<cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/3\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
        "xmlns:pago10=\"http://www.sat.gob.mx/Pagos\" xsi:schemaLocation=\"http://www.sat.gob.mx/cfd/3 "
        "http://www.sat.gob.mx/sitio_internet/cfd/3/cfdv33.xsd http://www.sat.gob.mx/Pagos "
        "http://www.sat.gob.mx/sitio_internet/cfd/Pagos/Pagos10.xsd\" Version=\"3.3\"")))
        << rootTag.left(600).toStdString();
    // The XPath context has to exist and both prefixes have to be registered before any prefixed
    // path below can match.
    xml.XPathInit();
    xml.XPathRegisterNameSpace(QStringLiteral("cfdi"), SAT::CFDi::CFDiNamespace());
    xml.XPathRegisterNameSpace(QStringLiteral("pago10"), SAT::CFDi::Pago10Namespace());
    // The children follow the mapping's order, not the order in which the model's fields were
    // filled.
    EXPECT_EQ(ChildNames(xml, QStringLiteral("/cfdi:Comprobante/*")),
              (QStringList{"Emisor", "Receptor", "Conceptos", "Complemento"}));
    // MakePayment supplies two related documents under one Pago.
    EXPECT_EQ(xml.SelectNodes(QStringLiteral("//pago10:Pagos/pago10:Pago/pago10:DoctoRelacionado")).Length, 2);
    EXPECT_EQ(xml.GetNodeValue(QStringLiteral("//pago10:Pago/@FechaPago")), QStringLiteral("2024-03-01T09:08:07"));
    // ImpSaldoInsoluto is required, so a zero balance is written as "0"; the conditional
    // TipoCambioP of zero is left out.
    EXPECT_EQ(xml.GetNodeValue(QStringLiteral("//pago10:DoctoRelacionado[1]/@ImpSaldoInsoluto")), QStringLiteral("0"));
    EXPECT_FALSE(xml.ExistsNode(QStringLiteral("//pago10:Pago/@TipoCambioP")));
}

// Complements nested inside concepts add their schema pair to the root's schemaLocation. Two
// PorCuentadeTerceros elements still produce one terceros pair and one xmlns:terceros declaration.
TEST(Serializer, PaymentsAndTercerosKeepBothSchemaPairsAndOneDeclaration)
{
    auto payment = MakePayment();
    // Two concepts are added, so any per-element duplication of the namespace or schema pair would
    // show as a count of 2.
    for (int i = 0; i < 2; ++i) {
        auto* concepto = payment->Conceptos->Concepto->Add<V33::TConcepto>();
        concepto->ComplementoConcepto = std::make_unique<V33::TComplementoConcepto>();
        auto terceros = std::make_unique<V33::TPorCuentadeTerceros>();
        terceros->version = QStringLiteral("1.1");
        terceros->rfc = QStringLiteral("XAXX010101000");
        concepto->ComplementoConcepto->PorCuentadeTerceros = std::move(terceros);
    }
    TLibXml2Object xml;
    xml.Add(SerializeObject(xml, *payment));
    // The attribute is looked up by its local name without the xsi prefix. The terceros pair comes
    // after the Pagos pair.
    EXPECT_EQ(xml.Root().GetAttribute(QStringLiteral("schemaLocation")),
              QStringLiteral("http://www.sat.gob.mx/cfd/3 http://www.sat.gob.mx/sitio_internet/cfd/3/cfdv33.xsd "
                             "http://www.sat.gob.mx/Pagos http://www.sat.gob.mx/sitio_internet/cfd/Pagos/Pagos10.xsd "
                             "http://www.sat.gob.mx/terceros http://www.sat.gob.mx/sitio_internet/cfd/terceros/terceros11.xsd"));
    const QString text = xml.GetText();
    EXPECT_EQ(text.count(QStringLiteral("xmlns:terceros=")), 1) << text.toStdString();
    EXPECT_EQ(text.count(QStringLiteral("<terceros:PorCuentadeTerceros ")), 2) << text.toStdString();
}

// For version 3.2, Complemento and ComplementoConcepto are written as empty elements even when a
// Pagos or terceros child is set.
TEST(Serializer, ComplementsOf32AreWrittenEmpty)
{
    V32::TComplemento complemento;
    // The 3.3 Pagos class is attached to the 3.2 complement, yet nothing of it reaches the output.
    complemento.Pagos = std::make_unique<SAT::CFDi::Version33::TPagos>();
    V32::TComplementoConcepto complementoConcepto;
    complementoConcepto.PorCuentadeTerceros = std::make_unique<V33::TPorCuentadeTerceros>();
    TLibXml2Object xml;
    EXPECT_EQ(SerializeObject(xml, complemento).Xml(), QStringLiteral("<Complemento/>"));
    EXPECT_EQ(SerializeObject(xml, complementoConcepto).Xml(), QStringLiteral("<ComplementoConcepto/>"));
}

TEST(Serializer, RefusedObjectsAndTextsLeaveNothingBehind)
{
    struct Case {
        const char* Name;
        std::function<void(V33::TComprobante&)> Spoil;
        const char* Message;
    };
    // A "|" is reported as the character itself. Control characters and unpaired surrogates are
    // reported as U+ with four hex digits. Objects of the base Classes namespace are refused with
    // their dotted qualified name.
    const Case cases[] = {
        {"bar in a concept",
         [](V33::TComprobante& c) { (*c.Conceptos->Concepto)[0]->descripcion = QStringLiteral("Pago|parcial"); },
         "El atributo \"Descripcion\" del nodo \"Concepto\", contiene un caracter no válido \"|\"."},
        {"bar in the root", [](V33::TComprobante& c) { c.serie = QStringLiteral("|"); },
         "El atributo \"Serie\" del nodo \"Comprobante\", contiene un caracter no válido \"|\"."},
        {"control character",
         [](V33::TComprobante& c) { c.Receptor->nombre = QStringLiteral("Carlos") + QChar(0x01); },
         "El atributo \"Nombre\" del nodo \"Receptor\", contiene un caracter no válido \"U+0001\"."},
        {"lone surrogate", [](V33::TComprobante& c) { c.Receptor->nombre = QString(QChar(0xD800)); },
         "El atributo \"Nombre\" del nodo \"Receptor\", contiene un caracter no válido \"U+D800\"."},
        {"base class object",
         [](V33::TComprobante& c) {
             // The base TEmisor has fields but no XML mapping; only the version-specific
             // subclasses can be written.
             c.Emisor = std::make_unique<B::TEmisor>();
         },
         "Class \"SAT.CFDi.Classes.TEmisor\" has no XML mapping"},
        {"terceros address without a 3.3 class",
         [](V33::TComprobante& c) {
             auto* concepto = (*c.Conceptos->Concepto)[0];
             concepto->ComplementoConcepto = std::make_unique<V33::TComplementoConcepto>();
             auto terceros = std::make_unique<V33::TPorCuentadeTerceros>();
             // The unmapped object sits several levels down, inside a concept's complement, and is
             // still refused.
             terceros->InformacionFiscalTercero = std::make_unique<B::TInformacionFiscalTercero>();
             concepto->ComplementoConcepto->PorCuentadeTerceros = std::move(terceros);
         },
         "Class \"SAT.CFDi.Classes.TInformacionFiscalTercero\" has no XML mapping"},
    };
    for (const Case& c : cases) {
        // Each case spoils its own fresh payment, because Spoil changes the object in place.
        auto payment = MakePayment();
        c.Spoil(*payment);
        TLibXml2Object xml;
        // The placeholder tells apart a case that threw nothing from one whose message differs.
        QString message = QStringLiteral("<nothing raised>");
        try {
            xml.Add(SerializeObject(xml, *payment));
        } catch (const ECFDException& e) {
            message = e.Message();
        }
        EXPECT_EQ(message, QString::fromUtf8(c.Message)) << c.Name;
        // After a refusal no partly built element is left attached as the document root.
        EXPECT_EQ(xml.Root().PtrNode, nullptr) << c.Name;
        // The object stays usable: a new element can be made and becomes the root.
        xml.Add(SerializeObject(xml, V33::TEmisor()));
        // The new element becomes the root only because the failed attempt set none, which shows
        // the refused serialisation left the document empty.
        EXPECT_EQ(xml.Root().GetName(), QStringLiteral("Emisor")) << c.Name;
    }
}

} // namespace
