/*
 * Maps model objects to XML and back through each class's property table. Writing walks the
 * properties in their declared order and produces attributes in FormatValue's fixed text forms,
 * single child elements, and lists, all recursively. The TComprobante root also gets its namespace
 * and schemaLocation declarations. Reading walks the same table, finds children by local name and
 * namespace, and parses attribute text by the kind of the property's default value. It records
 * each attribute's raw text and presence, so a value left unchanged is written back exactly as
 * read. ReadComprobante picks the 3.3 or 3.2 class from the root's version attribute.
 */
#include "cfdi/engine/Serializer.h"

#include "cfdi/model/Version32.h"
#include "cfdi/model/Version33.h"
#include "platform/core/DateUtils.h"
#include "platform/core/Format.h"
#include "platform/core/Guard.h"

#include <QDate>
#include <QTime>

#include <cmath>

using namespace SAT::CFDi;

namespace {

const TFormatSettings& PointSettings()
{
    // Invariant settings make parsing and printing use a point separator whatever the system
    // locale is.
    static const TFormatSettings fs = TFormatSettings::Invariant();
    return fs;
}

// Each stored kind becomes a long double: dates give their day count, and text is parsed with the
// invariant settings from a start value of 0.
long double AsNumber(const TCfdiValue& AValue)
{
    if (const auto* v = std::get_if<long double>(&AValue))
        return *v;
    if (const auto* v = std::get_if<double>(&AValue))
        return *v;
    if (const auto* v = std::get_if<int>(&AValue))
        return *v;
    if (const auto* v = std::get_if<TDateTime>(&AValue))
        return v->Val;
    long double n = 0;
    TryStrToFloat(std::get<QString>(AValue), n, PointSettings());
    return n;
}

// A value that rounds to zero prints without a sign.
QString FormatNumber(const char* APattern, long double AValue)
{
    // For example, -0.001 with "#0.00" can print as "-0.00". Only zeros and points after the sign
    // count as zero, so "-0.01" keeps its sign.
    QString text = FormatFloat(QString::fromLatin1(APattern), AValue, PointSettings());
    if (text.startsWith(QLatin1Char('-'))) {
        bool zero = true;
        for (qsizetype i = 1; i < text.size() && zero; ++i)
            zero = text[i] == QLatin1Char('0') || text[i] == QLatin1Char('.');
        if (zero)
            text.remove(0, 1);
    }
    return text;
}

// The first character that XML 1.0 cannot carry, or -1.
char32_t InvalidXmlCharacter(const QString& AText)
{
    // Works on UTF-16 units. A high surrogate followed by a low one is a valid pair, and both are
    // skipped. A lone surrogate of either kind, a control character other than tab, LF and CR, or
    // U+FFFE or U+FFFF is returned.
    for (qsizetype i = 0; i < AText.size(); ++i) {
        const char16_t c = AText[i].unicode();
        if (QChar::isHighSurrogate(c)) {
            if (i + 1 < AText.size() && QChar::isLowSurrogate(AText[i + 1].unicode())) {
                ++i;
                continue;
            }
            return c;
        }
        if (QChar::isLowSurrogate(c))
            return c;
        if ((c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D) || c == 0xFFFE || c == 0xFFFF)
            return c;
    }
    // char32_t(-1) marks "no bad character". Every unit this function returns is at most 0xFFFF,
    // so the two cannot be confused.
    return char32_t(-1);
}

[[noreturn]] void RaiseInvalidCharacter(const QString& AXmlName, const QString& ANodeName, const QString& ACharacter)
{
    throw ECFDException(QStringLiteral("El atributo \"%1\" del nodo \"%2\", contiene un caracter no válido \"%3\".")
                            .arg(AXmlName, ANodeName, ACharacter));
}

void CheckText(const QString& AText, const QString& AXmlName, const QString& ANodeName)
{
    // The pipe is refused in any attribute text and is shown as is in the message.
    if (AText.contains(QLatin1Char('|')))
        RaiseInvalidCharacter(AXmlName, ANodeName, QStringLiteral("|"));
    const char32_t bad = InvalidXmlCharacter(AText);
    if (bad != char32_t(-1))
        RaiseInvalidCharacter(AXmlName, ANodeName, QStringLiteral("U+%1").arg(uint(bad), 4, 16, QLatin1Char('0')).toUpper());
}

const TClassAttribute& ElementOf(const TCfdiClass& AClass)
{
    // A class without an XML element mapping can be neither written nor read; the error names the
    // class.
    if (!AClass.Element)
        throw ECFDException(QStringLiteral("Class \"%1\" has no XML mapping").arg(AClass.QualifiedName()));
    return *AClass.Element;
}

void DeclareComplements(const Classes::TComprobante& AComprobante, const TXmlNode& AElement, QString& AComplementPart)
{
    const auto addPair = [&](const QString& AUri, const QString& ASchemaLocation) {
        AComplementPart += QLatin1Char(' ') + AUri + QLatin1Char(' ') + ASchemaLocation;
    };
    // The Pagos namespace is declared on the root only when the complement is present and has a
    // URI. Its URI and schema location are then appended to the schemaLocation text as a pair.
    if (AComprobante.Complemento && AComprobante.Complemento->Pagos) {
        const Classes::TPagos& pagos = *AComprobante.Complemento->Pagos;
        if (!pagos.GetNameSpaceURI().isEmpty()) {
            AElement.DeclareNamespace(pagos.GetPrefix(), pagos.GetNameSpaceURI());
            addPair(pagos.GetNameSpaceURI(), pagos.GetSchemaLocation());
        }
    }
    if (AComprobante.Conceptos && AComprobante.Conceptos->Concepto) {
        for (const Classes::TConcepto* concepto : *AComprobante.Conceptos->Concepto) {
            if (!concepto->ComplementoConcepto || !concepto->ComplementoConcepto->PorCuentadeTerceros)
                continue;
            const Classes::TPorCuentadeTerceros& terceros = *concepto->ComplementoConcepto->PorCuentadeTerceros;
            const QString uri = terceros.GetNameSpaceURI();
            // Any concept may carry the third-party complement. A URI already declared on the root
            // is skipped, so many such concepts add only one declaration and one pair.
            if (uri.isEmpty() || AElement.HasNamespaceDeclarated(uri))
                continue;
            AElement.DeclareNamespace(terceros.GetPrefix(), uri);
            // Added to the payments' pair, not in its place: both schemas are needed.
            addPair(uri, terceros.GetSchemaLocation());
        }
    }
}

void WriteAttribute(const TCfdiObject& AObject, const TPropertyMap& AProperty, const TXmlNode& AElement,
                    const QString& ANodeName)
{
    // The text recorded by ReadElement is reused only while the current value equals the value
    // parsed then; any change sends the value through FormatValue instead.
    const TCfdiValue value = AProperty.Get(AObject);
    QString text;
    const TSourceText* source = AObject.SourceText(AProperty.XmlName);
    if (source != nullptr && source->Value == value) {
        // As read: written back as it stood (or left out when it was absent).
        if (!source->Present)
            return;
        text = source->Text;
    } else {
        text = FormatValue(value, AProperty.XmlName, AProperty.TypeName);
        // An optional attribute whose text is an empty form, such as "0" or "0.00", is left out. A
        // required one is written even then.
        if (AProperty.Attribute.TipoUso != requerido && IsEmptyAttributeText(text))
            return;
    }
    // Both paths, including text kept from reading, are checked before the attribute is set.
    CheckText(text, AProperty.XmlName, ANodeName);
    AElement.SetAttribute(AProperty.XmlName, text);
}

} // namespace

bool IsEmptyAttributeText(const QString& AText)
{
    // These texts stand for no value: empty text, zero at the widths FormatValue prints, and the
    // date text "1899-12-30T00:00:00".
    return AText.isEmpty() || AText == QLatin1String("0") || AText == QLatin1String("0.00")
        || AText == QLatin1String("0.000000") || AText == QLatin1String("1899-12-30T00:00:00");
}

QString FormatValue(const TCfdiValue& AValue, const QString& AXmlName, const QString& ATypeName)
{
    // Type names are matched without regard to case, and the first group that matches decides the
    // format.
    const auto is = [&](const char* ATypeNameOf) { return ATypeName.compare(QLatin1String(ATypeNameOf), Qt::CaseInsensitive) == 0; };
    if (is("TDateTime") || is("TDate")) {
        const TDateTime v(double(AsNumber(AValue)));
        // A zero date prints as empty text, which counts as empty for optional attributes.
        if (v.IsZero())
            return QString();
        return FormatDateTime(is("TDate") ? QStringLiteral("yyyy-mm-dd") : QStringLiteral("yyyy-mm-dd\"T\"hh:nn:ss"), v,
                              PointSettings());
    }
    if (is("Decimal") || is("Extended")) {
        const long double v = AsNumber(AValue);
        if (std::isnan(v))
            return QStringLiteral("0");
        // TasaOCuota always keeps six decimals, so 0.16 gives "0.160000" and 0 gives "0.000000".
        // Other values of these types print 0 and 1 bare and anything else with six decimals.
        if (AXmlName.compare(QLatin1String("TasaOCuota"), Qt::CaseInsensitive) == 0)
            return FormatNumber("#0.000000", v);
        if (v == 0)
            return QStringLiteral("0");
        if (v == 1)
            return QStringLiteral("1");
        return FormatNumber("#0.000000", v);
    }
    // These print with two decimals, so 1234.5 gives "1234.50"; NaN and zero give "0", and one
    // gives "1".
    if (is("t_Importe") || is("Double")) {
        const long double v = AsNumber(AValue);
        if (std::isnan(v) || v == 0)
            return QStringLiteral("0");
        if (v == 1)
            return QStringLiteral("1");
        return FormatNumber("#0.00", v);
    }
    if (is("Integer"))
        return QString::number(qint64(AsNumber(AValue)));
    if (const auto* s = std::get_if<QString>(&AValue))
        return *s;
    // Any other value that is not text prints with up to 18 decimals and no trailing zeros.
    return FormatNumber("0.##################", AsNumber(AValue));
}

TXmlNode SerializeObject(TXmlObject& AXml, const TCfdiObject& AObject)
{
    const TCfdiClass& cls = AObject.ClassType();
    const TClassAttribute& e = ElementOf(cls);
    // The element is created detached; the caller adds it, so a failure below has to delete it.
    TXmlNode element = AXml.NewNodeElement(e.Prefix, e.XmlNodeName, e.NameSpaceURI);
    {
        // An element that could not be filled is not left behind.
        auto discard = Finally([&element] { element.Delete(); });
        if (const auto* comprobante = dynamic_cast<const Classes::TComprobante*>(&AObject)) {
            // Only the root TComprobante declares its own namespace, xsi and the complements. Its
            // schemaLocation is its namespace URI, then its schema location, then the complement
            // pairs.
            element.DeclareNamespace(e.Prefix, e.NameSpaceURI);
            element.DeclareNamespace(QStringLiteral("xsi"), XsiNamespace());
            QString complementPart;
            DeclareComplements(*comprobante, element, complementPart);
            element.SetAttribute(QStringLiteral("xsi:schemaLocation"),
                                 e.NameSpaceURI + QLatin1Char(' ') + comprobante->GetSchemaLocation() + complementPart);
        }
        // Properties are written in the class's declared order, which fixes the order of
        // attributes and child elements; a missing child or list is skipped.
        for (const TPropertyMap& p : cls.Properties) {
            switch (p.Attribute.XmlMap) {
            case node:
                if (TCfdiObject* child = p.GetObject(AObject))
                    element.Add(SerializeObject(AXml, *child));
                break;
            case nodes:
                if (const TCfdiList* list = p.GetList(AObject))
                    SerializeList(AXml, element, *list);
                break;
            case attribute:
                WriteAttribute(AObject, p, element, e.XmlNodeName);
                break;
            }
        }
        // Dismissed only after every property has been written; otherwise the guard deletes the
        // partly built element.
        discard.Dismiss();
    }
    return element;
}

void SerializeList(TXmlObject& AXml, const TXmlNode& AParent, const TCfdiList& AList)
{
    // Each item becomes a child of AParent, in list order.
    for (qsizetype i = 0; i < AList.Count(); ++i)
        AParent.Add(SerializeObject(AXml, *AList.Item(i)));
}

// ---------------------------------------------------------------------------------------------
// Reading

namespace {

TCfdiValue ParseValue(const QString& AText, const TPropertyMap& AProperty, const TCfdiValue& ADefault,
                      const QString& ANodeName)
{
    const auto invalid = [&]() -> ECFDException {
        return ECFDException(QStringLiteral("El atributo \"%1\" del nodo \"%2\" no tiene un valor válido \"%3\".")
                                 .arg(AProperty.XmlName, ANodeName, AText));
    };
    const QString t = AText.trimmed();
    // The kind of the property's default value picks the parser. Text properties keep the raw,
    // untrimmed text; for every other kind, a blank text yields the default value.
    if (std::holds_alternative<QString>(ADefault))
        return AText;
    if (t.isEmpty())
        return ADefault;
    if (std::holds_alternative<TDateTime>(ADefault)) {
        const bool dateOnly = AProperty.TypeName == QLatin1String("TDate");
        // A date needs "yyyy-MM-dd" in its first ten characters. Anything after that must be "T"
        // plus HH:mm:ss, and is refused for TDate properties. For example, "2017-07-01T12:30:00"
        // gives the date plus 12:30:00 as a fraction of a day.
        const QDate date = QDate::fromString(t.left(10), QStringLiteral("yyyy-MM-dd"));
        if (!date.isValid())
            throw invalid();
        TDateTime value = QDateToDateTime(date);
        if (t.size() > 10) {
            const QTime time = QTime::fromString(t.mid(10), QStringLiteral("'T'HH:mm:ss"));
            if (dateOnly || !time.isValid())
                throw invalid();
            value = TDateTime(value.Val + EncodeTime(time.hour(), time.minute(), time.second(), 0).Val);
        }
        return value;
    }
    if (std::holds_alternative<int>(ADefault)) {
        bool ok = false;
        const int v = t.toInt(&ok);
        if (!ok)
            throw invalid();
        return v;
    }
    // The remaining kinds parse as a number with a point separator. A double default narrows the
    // result to double; otherwise it stays long double.
    long double v = 0;
    if (!TryStrToFloat(t, v, PointSettings()))
        throw invalid();
    if (std::holds_alternative<double>(ADefault))
        return double(v);
    return v;
}

QString ChildXPath(const TClassAttribute& AElement)
{
    // Matches direct children by local name and namespace URI, so any prefix the document uses is
    // accepted.
    return QStringLiteral("*[local-name()='%1' and namespace-uri()='%2']").arg(AElement.XmlNodeName, AElement.NameSpaceURI);
}

std::unique_ptr<TCfdiObject> ReadElement(const TXmlNode& AElement, const TCfdiClass& AClass, TCfdiClassRef AItemClass)
{
    const TClassAttribute& e = ElementOf(AClass);
    if (AClass.Create == nullptr)
        throw ECFDException(QStringLiteral("Class \"%1\" cannot be created").arg(AClass.QualifiedName()));
    // The new object starts with its class defaults, which become the values for absent or blank
    // attributes.
    std::unique_ptr<TCfdiObject> object = AClass.Create();
    for (const TPropertyMap& p : AClass.Properties) {
        switch (p.Attribute.XmlMap) {
        case attribute: {
            TSourceText source;
            // Every attribute property gets a source record, even when absent or read-only: its
            // presence, its raw text and the resulting value, which WriteAttribute compares
            // against later.
            source.Present = AElement.HasAttribute(p.XmlName);
            source.Text = source.Present ? AElement.GetAttribute(p.XmlName) : QString();
            source.Value = p.Get(*object);
            if (p.Set != nullptr && source.Present) {
                source.Value = ParseValue(source.Text, p, source.Value, e.XmlNodeName);
                p.Set(*object, source.Value);
            }
            object->SetSourceText(p.XmlName, source);
            break;
        }
        case node: {
            if (p.ReadClass == nullptr)
                break;
            const TCfdiClass& childClass = p.ReadClass();
            TXmlNodeList children;
            AElement.SelectNodes(ChildXPath(ElementOf(childClass)), &children);
            // Only the first matching child is read into a single-node property. AItemClass hands
            // down the property's item class for the list inside that child.
            if (children.Length > 0)
                p.SetObject(*object, ReadElement(children.Item[0], childClass, p.ReadItemClass));
            break;
        }
        case nodes: {
            if (p.ReadClass == nullptr)
                break;
            // An item class handed down by the parent overrides the property's own class. The
            // items themselves are read without an override.
            const TCfdiClass& itemClass = AItemClass != nullptr ? AItemClass() : p.ReadClass();
            TXmlNodeList children;
            AElement.SelectNodes(ChildXPath(ElementOf(itemClass)), &children);
            for (const TXmlNode& child : std::as_const(children.Item))
                p.AddItem(*object, ReadElement(child, itemClass, nullptr));
            break;
        }
        }
    }
    return object;
}

} // namespace

std::unique_ptr<TCfdiObject> DeserializeObject(TXmlObject& AXml, const TXmlNode& AElement, const TCfdiClass& AClass)
{
    // XPath is set up on the document before ReadElement selects any children.
    AXml.XPathInit();
    return ReadElement(AElement, AClass, nullptr);
}

std::unique_ptr<Classes::TComprobante> ReadComprobante(TXmlObject& AXml)
{
    const TXmlNode root = AXml.Root();
    // A document with no root, or whose root is not Comprobante in the CFDI namespace, is rejected
    // before any model object is made.
    if (root.PtrNode == nullptr)
        throw ECFDException(QStringLiteral("There is no CFDI document to read"));
    AXml.XPathInit();
    if (!AXml.ExistsNode(QStringLiteral("/*[local-name()='Comprobante' and namespace-uri()='%1']").arg(CFDiNamespace())))
        throw ECFDException(QStringLiteral("The document is not a CFDI (its root is \"%1\")").arg(root.GetName()));
    // 3.2 spells the attribute in lower case.
    const QString version = root.HasAttribute(QStringLiteral("Version")) ? root.GetAttribute(QStringLiteral("Version"))
                                                                         : root.GetAttribute(QStringLiteral("version"));
    const TCfdiClass* cls = nullptr;
    // Only 3.3 and 3.2 are read; any other value, an empty one included, throws.
    if (version == QLatin1String("3.3"))
        cls = &Version33::TComprobante::StaticClass();
    else if (version == QLatin1String("3.2"))
        cls = &Version32::TComprobante::StaticClass();
    else
        throw ECFDException(QStringLiteral("Unsupported CFDI version \"%1\"").arg(version));
    std::unique_ptr<TCfdiObject> object = DeserializeObject(AXml, root, *cls);
    // The object was built from one of the two TComprobante classes chosen above, which is why it
    // is handed back as Classes::TComprobante.
    return std::unique_ptr<Classes::TComprobante>(static_cast<Classes::TComprobante*>(object.release()));
}
