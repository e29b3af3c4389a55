/*
 * Holds the runtime side of the model. Class descriptions answer ancestry and field lookups,
 * objects keep the texts the reader found, and one process-wide registry maps qualified names to
 * version classes. InitializeCFDiClasses must run before RegisterCfdiClasses, which raises
 * otherwise. FinalizeCFDiClasses frees the registry but not the descriptions, which are
 * function-local statics. The base classes here carry no element or table, so the serialiser
 * refuses their objects.
 */
#include "cfdi/model/Classes.h"

TClasses* GlobalClasses = nullptr;

namespace {

const char* const Unit = "SAT.CFDi.Classes";

} // namespace

// ---------------------------------------------------------------------------------------------

bool TCfdiClass::InheritsFrom(const TCfdiClass& AClass) const
{
    // Climbs the Parent links and counts a class as inheriting from itself; TExpedidoEn reaches
    // TDomicilio, then TUbicacion, then stops at nullptr.
    for (const TCfdiClass* c = this; c != nullptr; c = c->Parent)
        if (c == &AClass)
            return true;
    return false;
}

const TPropertyMap* TCfdiClass::FindField(const QString& AFieldName) const
{
    // A linear search where the first row with that field name wins. The pointer stays valid as
    // long as the class description does.
    for (const TPropertyMap& p : Properties)
        if (p.FieldName == AFieldName)
            return &p;
    return nullptr;
}

const TSourceText* TCfdiObject::SourceText(const QString& AXmlName) const
{
    // The hash is created only by the first SetSourceText, so objects built in code have none and
    // every lookup on them gives nullptr.
    if (!FSourceTexts)
        return nullptr;
    auto it = FSourceTexts->constFind(AXmlName);
    return it == FSourceTexts->constEnd() ? nullptr : &it.value();
}

void TCfdiObject::SetSourceText(const QString& AXmlName, const TSourceText& AText)
{
    if (!FSourceTexts)
        FSourceTexts = std::make_unique<QHash<QString, TSourceText>>();
    // An XML name stored again replaces the earlier entry.
    FSourceTexts->insert(AXmlName, AText);
}

TCfdiList::~TCfdiList()
{
    Clear();
}

void TCfdiList::Clear()
{
    // Popping from the back frees the items from the last to the first.
    while (!FItems.empty())
        FItems.pop_back();
}

void CfdiMapping::RaiseWrongClass(const TCfdiObject& AObject, const char* AField)
{
    throw ECFDException(QStringLiteral("An object of class \"%1\" does not fit a %2 field of its type")
                            .arg(AObject.ClassType().QualifiedName(), QString::fromLatin1(AField)));
}

// ---------------------------------------------------------------------------------------------
// The base classes: no element, no mapping.

namespace SAT::CFDi::Classes {

// The description is built on the first StaticClass call and the same one is returned afterwards.
// Its qualified name becomes "SAT.CFDi.Classes." plus the class name.
#define QTV_BASE_CLASS(Name, ParentClass)                                                         \
    const TCfdiClass& Name::StaticClass()                                                         \
    {                                                                                             \
        static const TCfdiClass c = DefineCfdiClass<Name>(Unit, #Name, ParentClass);              \
        return c;                                                                                 \
    }

QTV_BASE_CLASS(TUbicacion, nullptr)
QTV_BASE_CLASS(TDomicilioFiscal, &TUbicacion::StaticClass())
QTV_BASE_CLASS(TDomicilio, &TUbicacion::StaticClass())
QTV_BASE_CLASS(TExpedidoEn, &TDomicilio::StaticClass())
QTV_BASE_CLASS(TInformacionFiscalTercero, &TUbicacion::StaticClass())
QTV_BASE_CLASS(TRegimenFiscal, nullptr)
QTV_BASE_CLASS(TEmisor, nullptr)
QTV_BASE_CLASS(TReceptor, nullptr)
QTV_BASE_CLASS(TInformacionAduanera, nullptr)
QTV_BASE_CLASS(TCuentaPredial, nullptr)
QTV_BASE_CLASS(TRetencion, nullptr)
QTV_BASE_CLASS(TTraslado, nullptr)
QTV_BASE_CLASS(TRetenciones, nullptr)
QTV_BASE_CLASS(TTraslados, nullptr)
QTV_BASE_CLASS(TImpuestos, nullptr)
QTV_BASE_CLASS(TParte, nullptr)
QTV_BASE_CLASS(TDoctoRelacionado, nullptr)
QTV_BASE_CLASS(TPago, nullptr)
QTV_BASE_CLASS(TPagos, nullptr)
QTV_BASE_CLASS(TPorCuentadeTerceros, nullptr)
QTV_BASE_CLASS(TComplementoConcepto, nullptr)
QTV_BASE_CLASS(TConcepto, nullptr)
QTV_BASE_CLASS(TConceptos, nullptr)
QTV_BASE_CLASS(TCfdiRelacionado, nullptr)
QTV_BASE_CLASS(TCfdiRelacionados, nullptr)
QTV_BASE_CLASS(TComplemento, nullptr)
QTV_BASE_CLASS(TAddenda, nullptr)
QTV_BASE_CLASS(TComprobante, nullptr)

#undef QTV_BASE_CLASS

TCfdiRelacionados::TCfdiRelacionados()
    : CfdiRelacionado(std::make_unique<TObjectList<TCfdiRelacionado>>())
{
}

} // namespace SAT::CFDi::Classes

// ---------------------------------------------------------------------------------------------

TClasses::TClasses()
    : Version(QStringLiteral("3.3"))
{
}

TClasses::~TClasses()
{
    // This drops only the pointers, because the descriptions are statics that the registry does
    // not own.
    FClasses.clear();
}

void TClasses::Add(const TCfdiClass& AClass)
{
    FClasses.insert(AClass.QualifiedName(), &AClass);
}

const TCfdiClass* TClasses::Find(const QString& AQualifiedName) const
{
    return FClasses.value(AQualifiedName, nullptr);
}

std::unique_ptr<TCfdiObject> TClasses::GetInstance(const QString& AClassName) const
{
    // With Version "3.3" and AClassName "TComprobante", the lookup is
    // "SAT.CFDi.Version33.TComprobante".
    QString version = Version;
    version.remove(QLatin1Char('.'));
    const TCfdiClass* c = Find(QStringLiteral("SAT.CFDi.Version") + version + QLatin1Char('.') + AClassName);
    // A registered class without Create, meaning an abstract one, also gives nullptr.
    if (c == nullptr || c->Create == nullptr)
        return nullptr;
    return c->Create();
}

void InitializeCFDiClasses()
{
    // Later calls keep the existing registry and its classes.
    if (GlobalClasses == nullptr)
        GlobalClasses = new TClasses();
}

void FinalizeCFDiClasses()
{
    delete GlobalClasses;
    // Resetting to nullptr lets InitializeCFDiClasses make a new registry and makes
    // RegisterCfdiClasses raise instead of using freed memory.
    GlobalClasses = nullptr;
}

void RegisterCfdiClasses(std::initializer_list<TCfdiClassRef> AClasses)
{
    if (GlobalClasses == nullptr)
        throw ECFDException(QStringLiteral("The CFDI class registry has not been created"));
    // Calling each reference builds that class's description on the spot, and a repeated qualified
    // name replaces the earlier one.
    for (TCfdiClassRef c : AClasses)
        GlobalClasses->Add(c());
}
