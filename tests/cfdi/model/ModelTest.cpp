// The model classes and the class registry.
#include "cfdi/model/Version32.h"
#include "cfdi/model/Version33.h"

#include <gtest/gtest.h>

namespace V32 = SAT::CFDi::Version32;
namespace V33 = SAT::CFDi::Version33;
namespace B = SAT::CFDi::Classes;

namespace {

// Each test gets a fresh global registry: it is initialized, then both versions register their
// classes, and TearDown finalizes it so that neither registrations nor a changed Version carry
// over into the next test.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        InitializeCFDiClasses();
        RegisterVersion32Classes();
        RegisterVersion33Classes();
    }
    void TearDown() override { FinalizeCFDiClasses(); }
};

TEST_F(RegistryTest, ResolvesNamesByTheVersionInUse)
{
    EXPECT_EQ(GlobalClasses->Version, QStringLiteral("3.3"));
    // The registry holds 51 entries after SetUp; RegisteringANameAgainReplacesIt expects the same
    // 51 after adding a class a second time.
    EXPECT_EQ(GlobalClasses->Count(), 20 + 31);

    // GetInstance takes the short class name and resolves it under the registry's current Version,
    // which is "3.3" here, so the object must be the Version33 class.
    const std::unique_ptr<TCfdiObject> object = GlobalClasses->GetInstance(QStringLiteral("TComprobante"));
    const auto* comprobante = dynamic_cast<const V33::TComprobante*>(object.get());
    ASSERT_NE(comprobante, nullptr);
    EXPECT_EQ(comprobante->Getversion(), QStringLiteral("3.3"));
    EXPECT_EQ(comprobante->GetXSDResourceName(), QStringLiteral("cfdv3_3xsd"));
    EXPECT_EQ(comprobante->GetXSLTResourceName(), QStringLiteral("cfdv3_3xslt"));

    struct Case {
        const char* Version;
        const char* Name;
        const char* Expected; // qualified class name, nullptr for none
    };
    // Names resolve only under the version that registered them: TDomicilio exists for 3.2 but not
    // for 3.3, TPagos the other way round. Lookup is case-sensitive ("tcomprobante" finds
    // nothing), and a version with no registrations ("4.0") finds nothing.
    const Case cases[] = {
        {"3.3", "TDomicilio", nullptr},
        {"3.3", "TRegimenFiscal", nullptr},
        {"3.3", "TTrasladoConcepto", "SAT.CFDi.Version33.TTrasladoConcepto"},
        {"3.3", "TPagos", "SAT.CFDi.Version33.TPagos"},
        {"3.3", "tcomprobante", nullptr},
        {"3.2", "TDomicilio", "SAT.CFDi.Version32.TDomicilio"},
        {"3.2", "TComprobante", "SAT.CFDi.Version32.TComprobante"},
        {"3.2", "TPagos", nullptr},
        {"4.0", "TComprobante", nullptr},
    };
    for (const Case& c : cases) {
        // Version is changed on the shared registry and stays changed for the rest of the test;
        // TearDown clears it.
        GlobalClasses->Version = QString::fromLatin1(c.Version);
        const std::unique_ptr<TCfdiObject> o = GlobalClasses->GetInstance(QString::fromLatin1(c.Name));
        const QString found = o ? o->ClassType().QualifiedName() : QStringLiteral("<none>");
        EXPECT_EQ(found, c.Expected ? QString::fromLatin1(c.Expected) : QStringLiteral("<none>")) << c.Version << " " << c.Name;
    }
}

TEST_F(RegistryTest, RegisteringANameAgainReplacesIt)
{
    // TEmisor is already registered by SetUp, so adding it again must keep the count at 51, and
    // Find by its qualified name must return that same class description.
    GlobalClasses->Add(V33::TEmisor::StaticClass());
    EXPECT_EQ(GlobalClasses->Count(), 51);
    EXPECT_EQ(GlobalClasses->Find(QStringLiteral("SAT.CFDi.Version33.TEmisor")), &V33::TEmisor::StaticClass());
}

// Counts destructions, in order, of the payment documents of a tree.
std::vector<QString>* Destroyed = nullptr;

// Records its IdDocumento when destroyed, and only while Destroyed points at a vector, so these
// objects are counted in this test alone.
class TCountedDocto : public V33::TDoctoRelacionado {
public:
    ~TCountedDocto() override
    {
        if (Destroyed)
            Destroyed->push_back(IdDocumento);
    }
};

TEST(Model, TheRootOwnsTheTreeAndListsFreeTheirItemsLastFirst)
{
    std::vector<QString> destroyed;
    Destroyed = &destroyed;
    {
        // The tree hangs from this root through unique_ptr members and object lists, so leaving
        // the block at its closing brace destroys all of it.
        auto comprobante = std::make_unique<V33::TComprobante>();
        comprobante->Complemento = std::make_unique<V33::TComplemento>();
        auto& pagos = comprobante->Complemento->Pagos = std::make_unique<V33::TPagos>();
        pagos->Pago = std::make_unique<TObjectList<B::TPago>>();
        for (int p = 0; p < 2; ++p) {
            // Add<T> constructs an item of the derived class T inside a list typed by the base
            // class and returns a pointer to it; the list keeps ownership.
            auto* pago = pagos->Pago->Add<V33::TPago>();
            pago->DoctoRelacionado = std::make_unique<TObjectList<B::TDoctoRelacionado>>();
            // Each pago gets three documents whose ids are "pago.document", from "0.0" to "1.2".
            for (int d = 0; d < 3; ++d)
                pago->DoctoRelacionado->Add<TCountedDocto>()->IdDocumento = QStringLiteral("%1.%2").arg(p).arg(d);
        }
        // A payment without lists frees nothing else.
        pagos->Pago->Add<V33::TPago>();
    }
    // Cleared before the vector goes out of scope, so a later destruction cannot write through a
    // dangling pointer.
    Destroyed = nullptr;
    // Every related document is freed, each list from its last item to its first.
    EXPECT_EQ(destroyed, (std::vector<QString>{"1.2", "1.1", "1.0", "0.2", "0.1", "0.0"}));
}

TEST(Model, NewObjectsAreEmpty)
{
    // The two kinds of list field start differently: this one already holds an empty list, while
    // TConceptos.Concepto below starts as null.
    const V33::TCfdiRelacionados relacionados;
    ASSERT_NE(relacionados.CfdiRelacionado, nullptr);
    EXPECT_TRUE(relacionados.CfdiRelacionado->IsEmpty());
    const V33::TConceptos conceptos;
    EXPECT_EQ(conceptos.Concepto, nullptr);
    const V33::TComprobante comprobante;
    EXPECT_TRUE(comprobante.serie.isEmpty());
    EXPECT_EQ(comprobante.total, 0);
    EXPECT_TRUE(comprobante.fecha.IsZero());
    EXPECT_EQ(comprobante.Emisor, nullptr);
    // The base classes describe shapes only: no element.
    EXPECT_FALSE(B::TComprobante::StaticClass().Element.has_value());
    // TTrasladoConcepto derives from the base shape TTraslado but not from Version33's TTraslado.
    EXPECT_TRUE(V33::TTrasladoConcepto::StaticClass().InheritsFrom(B::TTraslado::StaticClass()));
    EXPECT_FALSE(V33::TTrasladoConcepto::StaticClass().InheritsFrom(V33::TTraslado::StaticClass()));
}

TEST(Model, ListFieldsAcceptOnlyTheirItemClass)
{
    // The reader stores items through the tables; a wrong class is refused, not stored.
    const TPropertyMap* concepto = V33::TConceptos::StaticClass().FindField(QStringLiteral("Concepto"));
    ASSERT_NE(concepto, nullptr);
    V33::TConceptos conceptos;
    // A TParte is refused with ECFDException before any list is created, so the field stays null.
    EXPECT_THROW(concepto->AddItem(conceptos, std::make_unique<V33::TParte>()), ECFDException);
    EXPECT_EQ(conceptos.Concepto, nullptr);
    // The first accepted item creates the list, which then holds exactly that one item.
    concepto->AddItem(conceptos, std::make_unique<V33::TConcepto>());
    ASSERT_NE(conceptos.Concepto, nullptr);
    EXPECT_EQ(conceptos.Concepto->Count(), 1);
}

} // namespace
