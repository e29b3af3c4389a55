/*
 * Builds the CFDI 3.2 mapping tables. Each element class gets a static TCfdiClass, built on its
 * first StaticClass call and kept for the rest of the run. The table names the unit, the class,
 * the Classes base it extends and the XML element, then lists attribute and child-node entries in
 * order, each marked requerido or opcional. Child entries point at another class's StaticClass, so
 * TComprobante's table reaches Emisor, Receptor, Conceptos, Impuestos and Complemento and, through
 * them, every other table here except TAddenda. The three address elements share one field list
 * from Address and differ only in which fields are required.
 */
#include "cfdi/model/Version32.h"

namespace SAT::CFDi::Version32 {

namespace {

// Unit name passed as the first argument of every DefineCfdiClass call in this file, so all twenty
// 3.2 classes are defined under this one string; the 3.3 file passes its own.
const char* const Unit = "SAT.CFDi.Version32";

// The ten address fields with the use of each, in the order of the documents.
QList<TPropertyMap> Address(const TTipoUso (&AUse)[10])
{
    using B = Classes::TUbicacion;
    // AUse binds to an array of exactly ten, so a braced list of eleven uses does not compile,
    // while a shorter list compiles and value-initializes the missing uses; every caller therefore
    // spells out all ten. Position i pairs with the i-th entry below, e.g. AUse[8] is the use of
    // pais and AUse[9] that of codigoPostal. Both names of each entry are the same string here, as
    // everywhere in 3.2.
    return {
        Attr<&B::calle>("calle", "calle", AUse[0]),
        Attr<&B::noExterior>("noExterior", "noExterior", AUse[1]),
        Attr<&B::noInterior>("noInterior", "noInterior", AUse[2]),
        Attr<&B::colonia>("colonia", "colonia", AUse[3]),
        Attr<&B::localidad>("localidad", "localidad", AUse[4]),
        Attr<&B::referencia>("referencia", "referencia", AUse[5]),
        Attr<&B::municipio>("municipio", "municipio", AUse[6]),
        Attr<&B::estado>("estado", "estado", AUse[7]),
        Attr<&B::pais>("pais", "pais", AUse[8]),
        Attr<&B::codigoPostal>("codigoPostal", "codigoPostal", AUse[9]),
    };
}

} // namespace

// Getversion is virtual, so the Computed entry that calls it through Classes::TComprobante reaches
// this override for a 3.2 object, and the version value becomes this string.
QString TComprobante::Getversion() const
{
    return QStringLiteral("3.2");
}

// Reported with the version above; the 3.3 class returns the cfdv33 location in the same place, so
// the two strings change together when a version is added.
QString TComprobante::GetSchemaLocation() const
{
    return QStringLiteral("http://www.sat.gob.mx/sitio_internet/cfd/3/cfdv32.xsd");
}

// Plain resource names rather than paths; the 3_2 part keeps them apart from the 3_3 pair used by
// the 3.3 class.
QString TComprobante::GetXSDResourceName() const
{
    return QStringLiteral("cfdv3_2xsd");
}

QString TComprobante::GetXSLTResourceName() const
{
    return QStringLiteral("cfdv3_2xslt");
}

// A function-local static, so the table is built once on the first call, thread-safely under
// C++11, and the returned reference stays valid afterwards. Attribute entries come first, then
// child nodes; the first string of each entry is the field's name and the second the name in the
// document.
const TCfdiClass& TComprobante::StaticClass()
{
    using B = Classes::TComprobante;
    // version is Computed rather than Attr: it has no stored field and is taken from Getversion,
    // so the override above fixes its value. Child classes are passed as StaticClass function
    // pointers, not called here. Emisor, Receptor, Conceptos and Impuestos are required children
    // and Complemento is optional.
    static const TCfdiClass c = DefineCfdiClass<TComprobante>(
        Unit, "TComprobante", &B::StaticClass(), CFDiElement("Comprobante"),
        {
            Computed<B, &B::Getversion>("version", "version", requerido),
            Attr<&B::serie>("serie", "serie", opcional),
            Attr<&B::folio>("folio", "folio", opcional),
            Attr<&B::fecha>("fecha", "fecha", requerido),
            Attr<&B::sello>("sello", "sello", requerido),
            Attr<&B::formaDePago>("formaDePago", "formaDePago", requerido),
            Attr<&B::noCertificado>("noCertificado", "noCertificado", requerido),
            Attr<&B::certificado>("certificado", "certificado", requerido),
            Attr<&B::condicionesDePago>("condicionesDePago", "condicionesDePago", opcional),
            Attr<&B::subTotal>("subTotal", "subTotal", requerido),
            Attr<&B::descuento>("descuento", "descuento", opcional),
            Attr<&B::motivoDescuento>("motivoDescuento", "motivoDescuento", opcional),
            Attr<&B::TipoCambio>("TipoCambio", "TipoCambio", opcional),
            Attr<&B::Moneda>("Moneda", "Moneda", opcional),
            Attr<&B::total>("total", "total", requerido),
            Attr<&B::tipoDeComprobante>("tipoDeComprobante", "tipoDeComprobante", requerido),
            Attr<&B::metodoDePago>("metodoDePago", "metodoDePago", requerido),
            Attr<&B::LugarExpedicion>("LugarExpedicion", "LugarExpedicion", requerido),
            Attr<&B::NumCtaPago>("NumCtaPago", "NumCtaPago", opcional),
            Attr<&B::FolioFiscalOrig>("FolioFiscalOrig", "FolioFiscalOrig", opcional),
            Attr<&B::SerieFolioFiscalOrig>("SerieFolioFiscalOrig", "SerieFolioFiscalOrig", opcional),
            Attr<&B::FechaFolioFiscalOrig>("FechaFolioFiscalOrig", "FechaFolioFiscalOrig", opcional),
            Attr<&B::MontoFolioFiscalOrig>("MontoFolioFiscalOrig", "MontoFolioFiscalOrig", opcional),
            Node<&B::Emisor>("Emisor", "Emisor", requerido, &TEmisor::StaticClass),
            Node<&B::Receptor>("Receptor", "Receptor", requerido, &TReceptor::StaticClass),
            Node<&B::Conceptos>("Conceptos", "Conceptos", requerido, &TConceptos::StaticClass),
            Node<&B::Impuestos>("Impuestos", "Impuestos", requerido, &TImpuestos::StaticClass),
            Node<&B::Complemento>("Complemento", "Complemento", opcional, &TComplemento::StaticClass),
        });
    return c;
}

// RegimenFiscal is a Nodes entry, a required list of child elements each mapped by TRegimenFiscal,
// while DomicilioFiscal and ExpedidoEn are single optional children; in 3.3 the regime becomes a
// plain attribute of the issuer.
const TCfdiClass& TEmisor::StaticClass()
{
    using B = Classes::TEmisor;
    static const TCfdiClass c = DefineCfdiClass<TEmisor>(
        Unit, "TEmisor", &B::StaticClass(), CFDiElement("Emisor"),
        {
            Attr<&B::rfc>("rfc", "rfc", requerido),
            Attr<&B::nombre>("nombre", "nombre", opcional),
            Node<&B::DomicilioFiscal>("DomicilioFiscal", "DomicilioFiscal", opcional, &TDomicilioFiscal::StaticClass),
            Node<&B::ExpedidoEn>("ExpedidoEn", "ExpedidoEn", opcional, &TExpedidoEn::StaticClass),
            Nodes<&B::RegimenFiscal>("RegimenFiscal", "RegimenFiscal", requerido, &TRegimenFiscal::StaticClass),
        });
    return c;
}

const TCfdiClass& TReceptor::StaticClass()
{
    using B = Classes::TReceptor;
    // The receiver carries only rfc, an optional nombre and an optional Domicilio whose table
    // requires no field except pais.
    static const TCfdiClass c = DefineCfdiClass<TReceptor>(
        Unit, "TReceptor", &B::StaticClass(), CFDiElement("Receptor"),
        {
            Attr<&B::rfc>("rfc", "rfc", requerido),
            Attr<&B::nombre>("nombre", "nombre", opcional),
            Node<&B::Domicilio>("Domicilio", "Domicilio", opcional, &TDomicilio::StaticClass),
        });
    return c;
}

const TCfdiClass& TDomicilioFiscal::StaticClass()
{
    // Positions follow Address's order: requerido at 0, 6, 7, 8 and 9 makes calle, municipio,
    // estado, pais and codigoPostal required, while noExterior through referencia, positions 1 to
    // 5, stay optional.
    static const TCfdiClass c = DefineCfdiClass<TDomicilioFiscal>(
        Unit, "TDomicilioFiscal", &Classes::TDomicilioFiscal::StaticClass(), CFDiElement("DomicilioFiscal"),
        Address({requerido, opcional, opcional, opcional, opcional, opcional, requerido, requerido,
                                   requerido, requerido}));
    return c;
}

const TCfdiClass& TExpedidoEn::StaticClass()
{
    // Only position 8, pais, is required; TDomicilio passes the same ten uses, so the two tables
    // differ only in element and class name.
    static const TCfdiClass c = DefineCfdiClass<TExpedidoEn>(
        Unit, "TExpedidoEn", &Classes::TExpedidoEn::StaticClass(), CFDiElement("ExpedidoEn"),
        Address({opcional, opcional, opcional, opcional, opcional, opcional, opcional, opcional,
                              requerido, opcional}));
    return c;
}

const TCfdiClass& TDomicilio::StaticClass()
{
    // The receiver's address: the same all-optional list as ExpedidoEn except for pais at position
    // 8.
    static const TCfdiClass c = DefineCfdiClass<TDomicilio>(
        Unit, "TDomicilio", &Classes::TDomicilio::StaticClass(), CFDiElement("Domicilio"),
        Address({opcional, opcional, opcional, opcional, opcional, opcional, opcional, opcional,
                             requerido, opcional}));
    return c;
}

const TCfdiClass& TRegimenFiscal::StaticClass()
{
    using B = Classes::TRegimenFiscal;
    // One required attribute, Regimen; TEmisor's Nodes entry repeats this element once per regime.
    static const TCfdiClass c = DefineCfdiClass<TRegimenFiscal>(Unit, "TRegimenFiscal", &B::StaticClass(),
                                                                CFDiElement("RegimenFiscal"),
                                                                {
                                                                    Attr<&B::Regimen>("Regimen", "Regimen", requerido),
                                                                });
    return c;
}

const TCfdiClass& TConceptos::StaticClass()
{
    using B = Classes::TConceptos;
    // A required Nodes entry, so a Conceptos element holds a list of Concepto elements, each
    // mapped by TConcepto.
    static const TCfdiClass c = DefineCfdiClass<TConceptos>(
        Unit, "TConceptos", &B::StaticClass(), CFDiElement("Conceptos"),
        {
            Nodes<&B::Concepto>("Concepto", "Concepto", requerido, &TConcepto::StaticClass),
        });
    return c;
}

const TCfdiClass& TConcepto::StaticClass()
{
    using B = Classes::TConcepto;
    // Six attributes, all required except noIdentificacion, then optional children: repeated
    // InformacionAduanera and Parte lists and single CuentaPredial and ComplementoConcepto nodes.
    static const TCfdiClass c = DefineCfdiClass<TConcepto>(
        Unit, "TConcepto", &B::StaticClass(), CFDiElement("Concepto"),
        {
            Attr<&B::cantidad>("cantidad", "cantidad", requerido),
            Attr<&B::unidad>("unidad", "unidad", requerido),
            Attr<&B::noIdentificacion>("noIdentificacion", "noIdentificacion", opcional),
            Attr<&B::descripcion>("descripcion", "descripcion", requerido),
            Attr<&B::valorUnitario>("valorUnitario", "valorUnitario", requerido),
            Attr<&B::importe>("importe", "importe", requerido),
            Nodes<&B::InformacionAduanera>("InformacionAduanera", "InformacionAduanera", opcional,
                                           &TInformacionAduanera::StaticClass),
            Node<&B::CuentaPredial>("CuentaPredial", "CuentaPredial", opcional, &TCuentaPredial::StaticClass),
            Node<&B::ComplementoConcepto>("ComplementoConcepto", "ComplementoConcepto", opcional,
                                          &TComplementoConcepto::StaticClass),
            Nodes<&B::Parte>("Parte", "Parte", opcional, &TParte::StaticClass),
        });
    return c;
}

const TCfdiClass& TParte::StaticClass()
{
    using B = Classes::TParte;
    // Shares most field names with TConcepto, but only cantidad and descripcion are required here;
    // unidad, valorUnitario and importe are optional. Its customs data reuses
    // TInformacionAduanera.
    static const TCfdiClass c = DefineCfdiClass<TParte>(
        Unit, "TParte", &B::StaticClass(), CFDiElement("Parte"),
        {
            Attr<&B::cantidad>("cantidad", "cantidad", requerido),
            Attr<&B::unidad>("unidad", "unidad", opcional),
            Attr<&B::noIdentificacion>("noIdentificacion", "noIdentificacion", opcional),
            Attr<&B::descripcion>("descripcion", "descripcion", requerido),
            Attr<&B::valorUnitario>("valorUnitario", "valorUnitario", opcional),
            Attr<&B::importe>("importe", "importe", opcional),
            Nodes<&B::InformacionAduanera>("InformacionAduanera", "InformacionAduanera", opcional,
                                           &TInformacionAduanera::StaticClass),
        });
    return c;
}

const TCfdiClass& TInformacionAduanera::StaticClass()
{
    using B = Classes::TInformacionAduanera;
    // numero and fecha are required and aduana optional; referenced from both TConcepto and
    // TParte, so a change here affects both.
    static const TCfdiClass c = DefineCfdiClass<TInformacionAduanera>(
        Unit, "TInformacionAduanera", &B::StaticClass(), CFDiElement("InformacionAduanera"),
        {
            Attr<&B::numero>("numero", "numero", requerido),
            Attr<&B::fecha>("fecha", "fecha", requerido),
            Attr<&B::aduana>("aduana", "aduana", opcional),
        });
    return c;
}

const TCfdiClass& TCuentaPredial::StaticClass()
{
    using B = Classes::TCuentaPredial;
    // A single required attribute, numero, used by TConcepto's CuentaPredial child.
    static const TCfdiClass c = DefineCfdiClass<TCuentaPredial>(Unit, "TCuentaPredial", &B::StaticClass(),
                                                                CFDiElement("CuentaPredial"),
                                                                {
                                                                    Attr<&B::numero>("numero", "numero", requerido),
                                                                });
    return c;
}

// 3.2 writes the element and nothing in it.
const TCfdiClass& TComplementoConcepto::StaticClass()
{
    static const TCfdiClass c = DefineCfdiClass<TComplementoConcepto>(
        Unit, "TComplementoConcepto", &Classes::TComplementoConcepto::StaticClass(), CFDiElement("ComplementoConcepto"));
    return c;
}

const TCfdiClass& TImpuestos::StaticClass()
{
    using B = Classes::TImpuestos;
    // Both totals are optional in 3.2, and Retenciones and Traslados are optional single children
    // whose own item lists are required once the child is present.
    static const TCfdiClass c = DefineCfdiClass<TImpuestos>(
        Unit, "TImpuestos", &B::StaticClass(), CFDiElement("Impuestos"),
        {
            Attr<&B::totalImpuestosRetenidos>("totalImpuestosRetenidos", "totalImpuestosRetenidos", opcional),
            Attr<&B::totalImpuestosTrasladados>("totalImpuestosTrasladados", "totalImpuestosTrasladados", opcional),
            Node<&B::Retenciones>("Retenciones", "Retenciones", opcional, &TRetenciones::StaticClass),
            Node<&B::Traslados>("Traslados", "Traslados", opcional, &TTraslados::StaticClass),
        });
    return c;
}

const TCfdiClass& TRetenciones::StaticClass()
{
    using B = Classes::TRetenciones;
    // Its only entry is the required Retencion list, each item mapped by TRetencion.
    static const TCfdiClass c = DefineCfdiClass<TRetenciones>(
        Unit, "TRetenciones", &B::StaticClass(), CFDiElement("Retenciones"),
        {
            Nodes<&B::Retencion>("Retencion", "Retencion", requerido, &TRetencion::StaticClass),
        });
    return c;
}

const TCfdiClass& TTraslados::StaticClass()
{
    using B = Classes::TTraslados;
    // Its only entry is the required Traslado list, each item mapped by TTraslado.
    static const TCfdiClass c = DefineCfdiClass<TTraslados>(
        Unit, "TTraslados", &B::StaticClass(), CFDiElement("Traslados"),
        {
            Nodes<&B::Traslado>("Traslado", "Traslado", requerido, &TTraslado::StaticClass),
        });
    return c;
}

const TCfdiClass& TRetencion::StaticClass()
{
    using B = Classes::TRetencion;
    // impuesto and importe, both required; unlike TTraslado it carries no rate.
    static const TCfdiClass c = DefineCfdiClass<TRetencion>(Unit, "TRetencion", &B::StaticClass(), CFDiElement("Retencion"),
                                                            {
                                                                Attr<&B::impuesto>("impuesto", "impuesto", requerido),
                                                                Attr<&B::importe>("importe", "importe", requerido),
                                                            });
    return c;
}

const TCfdiClass& TTraslado::StaticClass()
{
    using B = Classes::TTraslado;
    // tasa is the single rate field in 3.2; 3.3's TTraslado replaces it with TipoFactor and
    // TasaOCuota.
    static const TCfdiClass c = DefineCfdiClass<TTraslado>(Unit, "TTraslado", &B::StaticClass(), CFDiElement("Traslado"),
                                                           {
                                                               Attr<&B::impuesto>("impuesto", "impuesto", requerido),
                                                               Attr<&B::tasa>("tasa", "tasa", requerido),
                                                               Attr<&B::importe>("importe", "importe", requerido),
                                                           });
    return c;
}

// 3.2 writes the element and nothing in it.
const TCfdiClass& TComplemento::StaticClass()
{
    static const TCfdiClass c = DefineCfdiClass<TComplemento>(Unit, "TComplemento",
                                                              &Classes::TComplemento::StaticClass(), CFDiElement("Complemento"));
    return c;
}

const TCfdiClass& TAddenda::StaticClass()
{
    // Defined with no property list, and no Node entry in this file refers to it; it still appears
    // in the registration list below.
    static const TCfdiClass c = DefineCfdiClass<TAddenda>(Unit, "TAddenda", &Classes::TAddenda::StaticClass(),
                                                          CFDiElement("Addenda"));
    return c;
}

} // namespace SAT::CFDi::Version32

// Passes the StaticClass functions, not built classes. The list holds all twenty classes defined
// above in alphabetical order, so a new 3.2 class has to be added here as well.
void RegisterVersion32Classes()
{
    using namespace SAT::CFDi::Version32;
    RegisterCfdiClasses({&TAddenda::StaticClass, &TComplemento::StaticClass, &TComplementoConcepto::StaticClass,
                         &TComprobante::StaticClass, &TConcepto::StaticClass, &TConceptos::StaticClass,
                         &TCuentaPredial::StaticClass, &TDomicilio::StaticClass, &TDomicilioFiscal::StaticClass,
                         &TEmisor::StaticClass, &TExpedidoEn::StaticClass, &TImpuestos::StaticClass,
                         &TInformacionAduanera::StaticClass, &TParte::StaticClass, &TReceptor::StaticClass,
                         &TRegimenFiscal::StaticClass, &TRetencion::StaticClass, &TRetenciones::StaticClass,
                         &TTraslado::StaticClass, &TTraslados::StaticClass});
}
