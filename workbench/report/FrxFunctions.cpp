/*
 * Registers sixteen report-script functions with a script engine and answers their calls. The
 * constructor adds each entry of kFunctions with a lambda that forwards to CallMethod, which finds
 * the called name's position in kNames without regard to case and switches on that position, so
 * kNames and the switch must keep the same order. Each instance owns one XML object: XmlInitObject
 * loads the document that XmlRegisterNS, XmlXPathGetValue and XmlFillDataSet then work on. A
 * process-wide hash, guarded by a mutex, maps each script to its bound report, which
 * XmlFillDataSet reads to resolve a data set name.
 */
#include "workbench/report/FrxFunctions.h"

#include "common/util/Util.h"
#include "common/xml/LibXml2Object.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/report/Report.h"
#include "platform/report/dataset/DBDataset.h"

#include <QHash>
#include <QMutex>
#include <cfenv>
#include <cmath>

// Returned as they stand by IsCopy and IsReprint; InitializeFrxFunctions resets both to false.
bool GlobalIsCopy = false;
bool GlobalIsReprint = false;

namespace {

struct TFunctionDef {
    const char* Declaration;
    const char* Description;
};

// Registration order is also the order in which the call handler compares names.
const TFunctionDef kFunctions[] = {
    {"function AmountToText(const amount: Currency): string", "Return the amount like a text description."},
    {"function AmountToText2(const amount: Currency; const divisa: string; const laguageCode: string): string",
     "Return the amount like a text description."},
    {"function LPad(const text: String; const len: Integer; const pad: string): String",
     "Left-pads a string with spaces or with a user-supplied string until a given length is reached."},
    {"function RPad(const text: String; const len: Integer; const pad: string): String",
     "Right-pads a string with spaces or with a user-supplied string until a given length is reached."},
    {"function IsCopy: Boolean", "Return true if the print is a copy."},
    {"function IsReprint: Boolean", "Return true if the print is a reprint."},
    {"function VarToInt(const value: Variant): Integer", "Convert a variant value to integer value."},
    {"function VarToFloat(const value: Variant): Extended", "Convert a variant value to extended value."},
    {"function BuildAddress(const street, noExt, noInt, neighborhood, cp, city, state, country: Variant): string",
     "Concat all string parts from a address for build a format standard address."},
    {"function RoundTo(const value: Variant; const decimals: Integer): Extended",
     "Rounds a decimal value to the specified number of digits."},
    {"function SecureDiv(const divisor: Variant; const dividend: Variant): Extended", "Execute a secure div."},
    {"function ReplaceStr(const S: String; const OldPattern: String; const NewPattern: String): String",
     "Replaces the first or all occurences of a substring OldPattern in SourceString with NewPattern."},
    {"function XmlInitObject(const value: String): Boolean", "Load XML object from string content"},
    {"function XmlRegisterNS(const prefix, nameSpace: String): Boolean", "Register Namespace on XML object"},
    {"function XmlXPathGetValue(const xpath: String): String", "Get the content that matches the xpath predicate"},
    {"function XmlFillDataSet(const xpath: String; const dataSet: Variant; const mergeContent: Boolean): Boolean",
     "Fill a DataSet from xml nodes"},
};

// Position here is the case number in CallMethod: "RoundTo" sits at index 9 and so reaches case 9.
const char* const kNames[] = {"AmountToText", "AmountToText2", "LPad", "RPad", "IsCopy", "IsReprint",
                              "VarToInt", "VarToFloat", "BuildAddress", "RoundTo", "SecureDiv", "ReplaceStr",
                              "XmlInitObject", "XmlRegisterNS", "XmlXPathGetValue", "XmlFillDataSet"};

// Function-local statics are built on first use, so the lock and hash exist before any bind, call
// or unbind reaches them.
QMutex& ReportsLock()
{
    static QMutex m;
    return m;
}
QHash<TfsScript*, TfrxReport*>& Reports()
{
    static QHash<TfsScript*, TfrxReport*> h;
    return h;
}

QString Str(const TVariantList& p, int i) { return TUtil::VarToString(p.value(i)); }
int Int(const TVariantList& p, int i) { return TUtil::VarToInt(p.value(i)); }
Extended Num(const TVariantList& p, int i) { return TUtil::VarToExtended(p.value(i)); }

// Rounds by scaling, rounding to an integer and scaling back. RoundTo(2.5, 0) gives factor 1 and
// nearbyint(2.5) = 2. RoundTo(1250, -2) gives factor 100, so 12.5 becomes 12, which yields 1200.
Extended RoundToDecimals(Extended AValue, int ADecimals)
{
    if (ADecimals < -20 || ADecimals > 20)
        throw Exception(QStringLiteral("RoundTo: decimals %1 out of range (-20 to 20)").arg(ADecimals));
    // Powers of ten up to 10^20 are exact in extended precision; negative places divide by one.
    const Extended factor = std::pow(10.0L, static_cast<Extended>(ADecimals < 0 ? -ADecimals : ADecimals));
    // Halves go to the even neighbour, as the platform's banker's rounding does.
    const int mode = std::fegetround();
    // The caller's rounding mode is saved above and restored two lines below, so the change stays
    // inside this computation.
    std::fesetround(FE_TONEAREST);
    const Extended rounded = std::nearbyint(ADecimals < 0 ? AValue / factor : AValue * factor);
    std::fesetround(mode);
    return ADecimals < 0 ? rounded * factor : rounded / factor;
}

}  // namespace

TFrxFunctions::TFrxFunctions(TfsScript* AScript)
    : TfsRTTIModule(AScript), FXmlObject(std::make_unique<TLibXml2Object>())
{
    for (const TFunctionDef& def : kFunctions)
        AScript->AddMethod(QString::fromLatin1(def.Declaration),
                           [this](const QString& name, TVariantList& params) { return CallMethod(name, params); },
                           Category, QString::fromLatin1(def.Description));
}

TFrxFunctions::~TFrxFunctions() = default;

Variant TFrxFunctions::CallMethod(const QString& AMethodName, TVariantList& AParams)
{
    // Stays -1 when no name matches; the switch's default then returns an empty Variant.
    int index = -1;
    for (int i = 0; i < static_cast<int>(std::size(kNames)); ++i)
        if (AMethodName.compare(QLatin1String(kNames[i]), Qt::CaseInsensitive) == 0) {
            index = i;
            break;
        }
    const TVariantList& p = AParams;
    switch (index) {
    case 0:
        // AmountToText is AmountToText2 with the currency fixed to "MXN" and an empty language
        // code.
        return TUtil::CantidadConLetra(TUtil::ToCurrency(p.value(0)), QStringLiteral("MXN"), QString());
    case 1:
        return TUtil::CantidadConLetra(TUtil::ToCurrency(p.value(0)), Str(p, 1), Str(p, 2));
    case 2:
        // The requested length passes through fsCheckTextSize before any padding happens.
        return TUtil::LPad(Str(p, 0), fsCheckTextSize(Int(p, 1), QStringLiteral("LPad length")), Str(p, 2));
    case 3:
        return TUtil::RPad(Str(p, 0), fsCheckTextSize(Int(p, 1), QStringLiteral("RPad length")), Str(p, 2));
    case 4:
        return GlobalIsCopy;
    case 5:
        return GlobalIsReprint;
    case 6:
        return TUtil::VarToInt(p.value(0));
    case 7:
        return TUtil::VarToExtended(p.value(0));
    case 8:
        return TUtil::BuildAddress(p.value(0), p.value(1), p.value(2), p.value(3), p.value(4), p.value(5), p.value(6),
                                   p.value(7));
    case 9:
        return RoundToDecimals(Num(p, 0), Int(p, 1));
    case 10:
        return TUtil::SecureDiv(Num(p, 0), Num(p, 1));
    case 11:
        return TUtil::Replace(Str(p, 0), Str(p, 1), Str(p, 2));
    case 12:
        // Returns true whenever Load and XPathInit come back without throwing.
        FXmlObject->Load(Str(p, 0));
        FXmlObject->XPathInit();
        return true;
    case 13:
        FXmlObject->XPathRegisterNameSpace(Str(p, 0), Str(p, 1));
        return true;
    case 14: {
        // A missing document, a missing node and an empty node value all give the same empty
        // string to the script.
        if (FXmlObject->GetInterfaceNode() == nullptr)
            return QString();
        const QString xpath = Str(p, 0);
        if (!FXmlObject->ExistsNode(xpath))
            return QString();
        return FXmlObject->GetNodeValue(xpath);
    }
    case 15:
        return XmlFillDataSet(Str(p, 0), p.value(1), TUtil::VarToBoolean(p.value(2)));
    default:
        return Variant();
    }
}

// Returns false when no document is loaded or the XPath matches nothing. It throws when the name
// is not a TfrxDBDataset of the report bound to this script.
bool TFrxFunctions::XmlFillDataSet(const QString& AXPath, const Variant& ADataSet, bool AMergeContent)
{
    if (FXmlObject->GetInterfaceNode() == nullptr)
        return false;
    const TXmlNodeList nodes = FXmlObject->SelectNodes(AXPath);
    if (nodes.Length == 0)
        return false;

    // The script hands the report data set over by its name.
    TClientDataSet* dataSet = nullptr;
    {
        // The lock covers only the map lookup and the data set search; the data set itself is
        // filled after the lock is released.
        QMutexLocker lock(&ReportsLock());
        TfrxReport* report = Reports().value(Script());
        if (report) {
            TfrxDataSource* source = report->FindDataSet(TUtil::VarToString(ADataSet));
            if (auto* db = dynamic_cast<TfrxDBDataset*>(source))
                dataSet = db->DataSet();
        }
    }
    if (!dataSet)
        throw Exception(QStringLiteral("XmlFillDataSet: \"%1\" is not a data set of this report")
                            .arg(TUtil::VarToString(ADataSet)));

    if (!dataSet->Active())
        dataSet->CreateDataSet();
    // Merge mode overwrites existing rows from the first one onward; otherwise every row is
    // removed first.
    if (AMergeContent)
        dataSet->First();
    else
        dataSet->EmptyDataSet();
    // The counter i is 1-based so that it can be compared with RecordCount(). With 2 existing
    // records and 3 nodes in merge mode, nodes 1 and 2 edit those records and node 3 appends a new
    // one.
    for (int i = 1; i <= nodes.Length; ++i) {
        const TXmlNode& node = nodes.Item[i - 1];
        if (dataSet->RecordCount() < i)
            dataSet->Append();
        else
            dataSet->Edit();
        for (TField* field : dataSet->FieldList()) {
            TXmlNodeList children;
            // Each field takes the content of the first child element named like the field. A
            // field with no such child keeps its current value when the row is edited.
            node.SelectNodes(QStringLiteral("./") + field->FieldName(), &children);
            if (children.Length > 0)
                field->SetAsString(children.Item[0].GetContent());
        }
        dataSet->Post();
        // Moves the cursor so the next node's Edit targets the following record.
        dataSet->Next();
    }
    return true;
}

// Insert replaces any report bound earlier to the same script.
void TFrxFunctions::BindReport(TfsScript* AScript, TfrxReport* AReport)
{
    QMutexLocker lock(&ReportsLock());
    Reports().insert(AScript, AReport);
}

void TFrxFunctions::UnbindReport(TfsScript* AScript)
{
    QMutexLocker lock(&ReportsLock());
    Reports().remove(AScript);
}

void InitializeFrxFunctions()
{
    GlobalIsCopy = false;
    GlobalIsReprint = false;
    // The factory gives each script its own TFrxFunctions, and with it its own XML object.
    fsRegisterRTTIModule(TFrxFunctions::ModuleName,
                         [](TfsScript* script) { return std::make_unique<TFrxFunctions>(script); });
}

void FinalizeFrxFunctions()
{
    fsUnregisterRTTIModule(TFrxFunctions::ModuleName);
}
