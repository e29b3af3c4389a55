/*
 * Builds the CFDI 3.3 mapping tables in the same way as the 3.2 ones, with a static TCfdiClass per
 * element class built on first use, but the second name of each main-tree entry carries the
 * capitalized 3.3 spelling. Beside the tree rooted at TComprobante, it maps the payments
 * complement under the pago10 prefix and the on-behalf-of-others complement under terceros. Their
 * element descriptors come from PagosElement and TercerosElement, and their classes override the
 * prefix, namespace and schema getters. Some element names map to two classes, such as Impuestos
 * at document and concept level, and the parent's Node entry picks which one is used.
 */
#include "cfdi/model/Version33.h"

namespace SAT::CFDi::Version33 {

namespace {

// Unit name for every DefineCfdiClass call in this file, distinct from the 3.2 string although
// most class names repeat between the two files.
const char* const Unit = "SAT.CFDi.Version33";

// Builds an element descriptor from namespace, prefix and local name, in place of CFDiElement used
// for the main elements. The prefix literal matches TPagos::GetPrefix and the namespace comes from
// the same Pago10Namespace that TPagos::GetNameSpaceURI returns, so the descriptor and the getters
// must change together.
TClassAttribute PagosElement(const char* AName)
{
    return TClassAttribute(Pago10Namespace(), QStringLiteral("pago10"), QString::fromLatin1(AName));
}

// Same as PagosElement for the terceros namespace; TPorCuentadeTerceros's getters return the same
// prefix and namespace function.
TClassAttribute TercerosElement(const char* AName)
{
    return TClassAttribute(TercerosNamespace(), QStringLiteral("terceros"), QString::fromLatin1(AName));
}

} // namespace

// Read by the Computed version entry, whose document name is now Version; the call through
// Classes::TComprobante::Getversion reaches this override for a 3.3 object.
QString TComprobante::Getversion() const
{
    return QStringLiteral("3.3");
}

QString TComprobante::GetSchemaLocation() const
{
    return QStringLiteral("http://www.sat.gob.mx/sitio_internet/cfd/3/cfdv33.xsd");
}

// Resource names for 3.3, parallel to the cfdv3_2 pair of the 3.2 class.
QString TComprobante::GetXSDResourceName() const
{
    return QStringLiteral("cfdv3_3xsd");
}

QString TComprobante::GetXSLTResourceName() const
{
    return QStringLiteral("cfdv3_3xslt");
}

QString TPagos::GetPrefix() const
{
    return QStringLiteral("pago10");
}

// The same namespace function PagosElement passes, so every pago10 element and this complement
// report one URI.
QString TPagos::GetNameSpaceURI() const
{
    return Pago10Namespace();
}

// The schema location of the payments complement itself, separate from the comprobante's cfdv33
// location.
QString TPagos::GetSchemaLocation() const
{
    return QStringLiteral("http://www.sat.gob.mx/sitio_internet/cfd/Pagos/Pagos10.xsd");
}

QString TPorCuentadeTerceros::GetPrefix() const
{
    return QStringLiteral("terceros");
}

// Shared with TercerosElement, as GetPrefix shares its literal.
QString TPorCuentadeTerceros::GetNameSpaceURI() const
{
    return TercerosNamespace();
}

// The schema for the terceros complement; its version attribute is a stored field mapped below,
// not computed as in TComprobante.
QString TPorCuentadeTerceros::GetSchemaLocation() const
{
    return QStringLiteral("http://www.sat.gob.mx/sitio_internet/cfd/terceros/terceros11.xsd");
}

// Compared with the 3.2 table: FormaPago and MetodoPago replace formaDePago and metodoDePago and
// are optional, and Moneda becomes required. motivoDescuento, NumCtaPago and the FolioFiscalOrig
// fields are gone, and Confirmacion and an optional CfdiRelacionados child are added.
const TCfdiClass& TComprobante::StaticClass()
{
    using B = Classes::TComprobante;
    static const TCfdiClass c = DefineCfdiClass<TComprobante>(
        Unit, "TComprobante", &B::StaticClass(), CFDiElement("Comprobante"),
        {
            Computed<B, &B::Getversion>("version", "Version", requerido),
            Attr<&B::serie>("serie", "Serie", opcional),
            Attr<&B::folio>("folio", "Folio", opcional),
            Attr<&B::fecha>("fecha", "Fecha", requerido),
            Attr<&B::sello>("sello", "Sello", requerido),
            Attr<&B::FormaPago>("FormaPago", "FormaPago", opcional),
            Attr<&B::noCertificado>("noCertificado", "NoCertificado", requerido),
            Attr<&B::certificado>("certificado", "Certificado", requerido),
            Attr<&B::condicionesDePago>("condicionesDePago", "CondicionesDePago", opcional),
            Attr<&B::subTotal>("subTotal", "SubTotal", requerido),
            Attr<&B::descuento>("descuento", "Descuento", opcional),
            Attr<&B::Moneda>("Moneda", "Moneda", requerido),
            Attr<&B::TipoCambio>("TipoCambio", "TipoCambio", opcional),
            Attr<&B::total>("total", "Total", requerido),
            Attr<&B::tipoDeComprobante>("tipoDeComprobante", "TipoDeComprobante", requerido),
            Attr<&B::MetodoPago>("MetodoPago", "MetodoPago", opcional),
            Attr<&B::LugarExpedicion>("LugarExpedicion", "LugarExpedicion", requerido),
            // The schema's attribute; the field keeps its own spelling.
            Attr<&B::Confirmaion>("Confirmaion", "Confirmacion", opcional),
            Node<&B::CfdiRelacionados>("CfdiRelacionados", "CfdiRelacionados", opcional, &TCfdiRelacionados::StaticClass),
            Node<&B::Emisor>("Emisor", "Emisor", requerido, &TEmisor::StaticClass),
            Node<&B::Receptor>("Receptor", "Receptor", requerido, &TReceptor::StaticClass),
            Node<&B::Conceptos>("Conceptos", "Conceptos", requerido, &TConceptos::StaticClass),
            Node<&B::Impuestos>("Impuestos", "Impuestos", requerido, &TImpuestos::StaticClass),
            Node<&B::Complemento>("Complemento", "Complemento", opcional, &TComplemento::StaticClass),
        });
    return c;
}

const TCfdiClass& TCfdiRelacionados::StaticClass()
{
    using B = Classes::TCfdiRelacionados;
    // TipoRelacion is one required attribute for the whole group; each related document is a
    // CfdiRelacionado child holding only a UUID.
    static const TCfdiClass c = DefineCfdiClass<TCfdiRelacionados>(
        Unit, "TCfdiRelacionados", &B::StaticClass(), CFDiElement("CfdiRelacionados"),
        {
            Attr<&B::TipoRelacion>("TipoRelacion", "TipoRelacion", requerido),
            Nodes<&B::CfdiRelacionado>("CfdiRelacionado", "CfdiRelacionado", requerido, &TCfdiRelacionado::StaticClass),
        });
    return c;
}

const TCfdiClass& TCfdiRelacionado::StaticClass()
{
    using B = Classes::TCfdiRelacionado;
    static const TCfdiClass c = DefineCfdiClass<TCfdiRelacionado>(Unit, "TCfdiRelacionado", &B::StaticClass(),
                                                                  CFDiElement("CfdiRelacionado"),
                                                                  {
                                                                      Attr<&B::UUID>("UUID", "UUID", requerido),
                                                                  });
    return c;
}

const TCfdiClass& TEmisor::StaticClass()
{
    using B = Classes::TEmisor;
    // RegimenFiscal is a required attribute here, named through TEmisor rather than B like the
    // other entries. The 3.2 address children have no entries in this table.
    static const TCfdiClass c = DefineCfdiClass<TEmisor>(
        Unit, "TEmisor", &B::StaticClass(), CFDiElement("Emisor"),
        {
            Attr<&B::rfc>("rfc", "Rfc", requerido),
            Attr<&B::nombre>("nombre", "Nombre", opcional),
            Attr<&TEmisor::RegimenFiscal>("RegimenFiscal", "RegimenFiscal", requerido),
        });
    return c;
}

const TCfdiClass& TReceptor::StaticClass()
{
    using B = Classes::TReceptor;
    // Adds ResidenciaFiscal and NumRegIdTrib as optional attributes and UsoCFDI as required; there
    // is no address child.
    static const TCfdiClass c = DefineCfdiClass<TReceptor>(
        Unit, "TReceptor", &B::StaticClass(), CFDiElement("Receptor"),
        {
            Attr<&B::rfc>("rfc", "Rfc", requerido),
            Attr<&B::nombre>("nombre", "Nombre", opcional),
            Attr<&B::ResidenciaFiscal>("ResidenciaFiscal", "ResidenciaFiscal", opcional),
            Attr<&B::NumRegIdTrib>("NumRegIdTrib", "NumRegIdTrib", opcional),
            Attr<&B::UsoCFDI>("UsoCFDI", "UsoCFDI", requerido),
        });
    return c;
}

const TCfdiClass& TConceptos::StaticClass()
{
    using B = Classes::TConceptos;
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
    // ClaveProdServ and ClaveUnidad are required and unidad is optional. The Impuestos child
    // points at TImpuestosConcepto rather than TImpuestos, so concept-level taxes get the
    // Base-carrying item classes although both tables use the element name Impuestos.
    static const TCfdiClass c = DefineCfdiClass<TConcepto>(
        Unit, "TConcepto", &B::StaticClass(), CFDiElement("Concepto"),
        {
            Attr<&B::ClaveProdServ>("ClaveProdServ", "ClaveProdServ", requerido),
            Attr<&B::noIdentificacion>("noIdentificacion", "NoIdentificacion", opcional),
            Attr<&B::cantidad>("cantidad", "Cantidad", requerido),
            Attr<&B::ClaveUnidad>("ClaveUnidad", "ClaveUnidad", requerido),
            Attr<&B::unidad>("unidad", "Unidad", opcional),
            Attr<&B::descripcion>("descripcion", "Descripcion", requerido),
            Attr<&B::valorUnitario>("valorUnitario", "ValorUnitario", requerido),
            Attr<&B::importe>("importe", "Importe", requerido),
            Attr<&B::Descuento>("Descuento", "Descuento", opcional),
            Node<&B::Impuestos>("Impuestos", "Impuestos", opcional, &TImpuestosConcepto::StaticClass),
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
    // Adds a required ClaveProdServ but, unlike TConcepto, has no ClaveUnidad entry; valorUnitario
    // and importe stay optional as in 3.2.
    static const TCfdiClass c = DefineCfdiClass<TParte>(
        Unit, "TParte", &B::StaticClass(), CFDiElement("Parte"),
        {
            Attr<&B::ClaveProdServ>("ClaveProdServ", "ClaveProdServ", requerido),
            Attr<&B::noIdentificacion>("noIdentificacion", "NoIdentificacion", opcional),
            Attr<&B::cantidad>("cantidad", "Cantidad", requerido),
            Attr<&B::unidad>("unidad", "Unidad", opcional),
            Attr<&B::descripcion>("descripcion", "Descripcion", requerido),
            Attr<&B::valorUnitario>("valorUnitario", "ValorUnitario", opcional),
            Attr<&B::importe>("importe", "Importe", opcional),
            Nodes<&B::InformacionAduanera>("InformacionAduanera", "InformacionAduanera", opcional,
                                           &TInformacionAduanera::StaticClass),
        });
    return c;
}

const TCfdiClass& TInformacionAduanera::StaticClass()
{
    using B = Classes::TInformacionAduanera;
    // Only NumeroPedimento, required. The numero, fecha and aduana form lives on in
    // TInformacionAduaneraTerceros for the terceros complement.
    static const TCfdiClass c = DefineCfdiClass<TInformacionAduanera>(
        Unit, "TInformacionAduanera", &B::StaticClass(), CFDiElement("InformacionAduanera"),
        {
            Attr<&B::NumeroPedimento>("NumeroPedimento", "NumeroPedimento", requerido),
        });
    return c;
}

const TCfdiClass& TCuentaPredial::StaticClass()
{
    using B = Classes::TCuentaPredial;
    // The same field as in 3.2, with the document name capitalized to Numero.
    static const TCfdiClass c = DefineCfdiClass<TCuentaPredial>(Unit, "TCuentaPredial", &B::StaticClass(),
                                                                CFDiElement("CuentaPredial"),
                                                                {
                                                                    Attr<&B::numero>("numero", "Numero", requerido),
                                                                });
    return c;
}

const TCfdiClass& TComplementoConcepto::StaticClass()
{
    using B = Classes::TComplementoConcepto;
    // 3.2's table for this element is empty; here it maps one optional child, PorCuentadeTerceros,
    // whose element is in the terceros namespace.
    static const TCfdiClass c = DefineCfdiClass<TComplementoConcepto>(
        Unit, "TComplementoConcepto", &B::StaticClass(), CFDiElement("ComplementoConcepto"),
        {
            Node<&B::PorCuentadeTerceros>("PorCuentadeTerceros", "PorCuentadeTerceros", opcional,
                                          &TPorCuentadeTerceros::StaticClass),
        });
    return c;
}

// Document-level taxes: retentions before transfers.
const TCfdiClass& TImpuestos::StaticClass()
{
    using B = Classes::TImpuestos;
    // TotalImpuestosTrasladados is required here where 3.2 left it optional; the retention total
    // stays optional.
    static const TCfdiClass c = DefineCfdiClass<TImpuestos>(
        Unit, "TImpuestos", &B::StaticClass(), CFDiElement("Impuestos"),
        {
            Attr<&B::totalImpuestosRetenidos>("totalImpuestosRetenidos", "TotalImpuestosRetenidos", opcional),
            Attr<&B::totalImpuestosTrasladados>("totalImpuestosTrasladados", "TotalImpuestosTrasladados", requerido),
            Node<&B::Retenciones>("Retenciones", "Retenciones", opcional, &TRetenciones::StaticClass),
            Node<&B::Traslados>("Traslados", "Traslados", opcional, &TTraslados::StaticClass),
        });
    return c;
}

// Concept-level taxes: transfers first; their items are the concept-level classes.
const TCfdiClass& TImpuestosConcepto::StaticClass()
{
    using B = Classes::TImpuestos;
    // Mapped onto Classes::TImpuestos like TImpuestos but with no totals, and selected only by
    // TConcepto's Impuestos entry. Each Node passes a second class function after the container's:
    // TTraslados and TRetenciones name TTraslado and TRetencion for their items, and this extra
    // argument puts the concept-level item classes in their place.
    static const TCfdiClass c = DefineCfdiClass<TImpuestosConcepto>(
        Unit, "TImpuestosConcepto", &B::StaticClass(), CFDiElement("Impuestos"),
        {
            Node<&B::Traslados>("Traslados", "Traslados", opcional, &TTraslados::StaticClass,
                                &TTrasladoConcepto::StaticClass),
            Node<&B::Retenciones>("Retenciones", "Retenciones", opcional, &TRetenciones::StaticClass,
                                  &TRetencionConcepto::StaticClass),
        });
    return c;
}

const TCfdiClass& TRetenciones::StaticClass()
{
    using B = Classes::TRetenciones;
    // Its Nodes entry names TRetencion as the item class; TImpuestosConcepto substitutes
    // TRetencionConcepto when the container sits under a concept.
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
    // Its Nodes entry names TTraslado as the item class; TImpuestosConcepto substitutes
    // TTrasladoConcepto when the container sits under a concept.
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
    // Document-level retention: impuesto and importe only, with no Base, TipoFactor or TasaOCuota,
    // unlike TRetencionConcepto.
    static const TCfdiClass c = DefineCfdiClass<TRetencion>(Unit, "TRetencion", &B::StaticClass(), CFDiElement("Retencion"),
                                                            {
                                                                Attr<&B::impuesto>("impuesto", "Impuesto", requerido),
                                                                Attr<&B::importe>("importe", "Importe", requerido),
                                                            });
    return c;
}

const TCfdiClass& TTraslado::StaticClass()
{
    using B = Classes::TTraslado;
    // TipoFactor and TasaOCuota take the place of 3.2's tasa. There is still no Base, which only
    // the concept-level classes carry.
    static const TCfdiClass c = DefineCfdiClass<TTraslado>(
        Unit, "TTraslado", &B::StaticClass(), CFDiElement("Traslado"),
        {
            Attr<&B::impuesto>("impuesto", "Impuesto", requerido),
            Attr<&B::TipoFactor>("TipoFactor", "TipoFactor", requerido),
            Attr<&B::TasaOCuota>("TasaOCuota", "TasaOCuota", requerido),
            Attr<&B::importe>("importe", "Importe", requerido),
        });
    return c;
}

const TCfdiClass& TTrasladoConcepto::StaticClass()
{
    using B = Classes::TTraslado;
    // Shares the element name Traslado with TTraslado. Base comes first, and the amount is read
    // through TTrasladoConcepto::Importe rather than the B::importe used by TTraslado.
    static const TCfdiClass c = DefineCfdiClass<TTrasladoConcepto>(
        Unit, "TTrasladoConcepto", &B::StaticClass(), CFDiElement("Traslado"),
        {
            Attr<&B::Base>("Base", "Base", requerido),
            Attr<&B::impuesto>("impuesto", "Impuesto", requerido),
            Attr<&B::TipoFactor>("TipoFactor", "TipoFactor", requerido),
            Attr<&B::TasaOCuota>("TasaOCuota", "TasaOCuota", requerido),
            Attr<&TTrasladoConcepto::Importe>("Importe", "Importe", requerido),
        });
    return c;
}

const TCfdiClass& TRetencionConcepto::StaticClass()
{
    using B = Classes::TRetencion;
    // The same five attributes as TTrasladoConcepto, so a concept-level retention requires
    // TipoFactor and TasaOCuota that the document-level TRetencion lacks.
    static const TCfdiClass c = DefineCfdiClass<TRetencionConcepto>(
        Unit, "TRetencionConcepto", &B::StaticClass(), CFDiElement("Retencion"),
        {
            Attr<&B::Base>("Base", "Base", requerido),
            Attr<&B::impuesto>("impuesto", "Impuesto", requerido),
            Attr<&B::TipoFactor>("TipoFactor", "TipoFactor", requerido),
            Attr<&B::TasaOCuota>("TasaOCuota", "TasaOCuota", requerido),
            Attr<&TRetencionConcepto::Importe>("Importe", "Importe", requerido),
        });
    return c;
}

const TCfdiClass& TComplemento::StaticClass()
{
    using B = Classes::TComplemento;
    // Maps a single optional Pagos child, where 3.2's complement table has no entries.
    static const TCfdiClass c = DefineCfdiClass<TComplemento>(
        Unit, "TComplemento", &B::StaticClass(), CFDiElement("Complemento"),
        {
            Node<&B::Pagos>("Pagos", "Pagos", opcional, &TPagos::StaticClass),
        });
    return c;
}

const TCfdiClass& TAddenda::StaticClass()
{
    // Defined with no property list, and no Node entry in this file refers to it.
    static const TCfdiClass c = DefineCfdiClass<TAddenda>(Unit, "TAddenda", &Classes::TAddenda::StaticClass(),
                                                          CFDiElement("Addenda"));
    return c;
}

// Payments complement.

const TCfdiClass& TPagos::StaticClass()
{
    using B = Classes::TPagos;
    // The first table built with PagosElement instead of CFDiElement; Version is a stored required
    // attribute here, and the Pago list is required.
    static const TCfdiClass c = DefineCfdiClass<TPagos>(Unit, "TPagos", &B::StaticClass(), PagosElement("Pagos"),
                                                        {
                                                            Attr<&B::Version>("Version", "Version", requerido),
                                                            Nodes<&B::Pago>("Pago", "Pago", requerido, &TPago::StaticClass),
                                                        });
    return c;
}

const TCfdiClass& TPago::StaticClass()
{
    using B = Classes::TPago;
    // Five attributes are required; the others use condicional, a third use besides requerido and
    // opcional. The DoctoRelacionado and Impuestos lists are condicional as well.
    static const TCfdiClass c = DefineCfdiClass<TPago>(
        Unit, "TPago", &B::StaticClass(), PagosElement("Pago"),
        {
            Attr<&B::FechaPago>("FechaPago", "FechaPago", requerido),
            Attr<&B::FormaDePagoP>("FormaDePagoP", "FormaDePagoP", requerido),
            Attr<&B::MonedaP>("MonedaP", "MonedaP", requerido),
            Attr<&B::TipoCambioP>("TipoCambioP", "TipoCambioP", condicional),
            Attr<&B::Monto>("Monto", "Monto", requerido),
            Attr<&B::NumOperacion>("NumOperacion", "NumOperacion", condicional),
            Attr<&B::RfcEmisorCtaOrd>("RfcEmisorCtaOrd", "RfcEmisorCtaOrd", condicional),
            Attr<&B::NomBancoOrdExt>("NomBancoOrdExt", "NomBancoOrdExt", condicional),
            Attr<&B::CtaOrdenante>("CtaOrdenante", "CtaOrdenante", condicional),
            Attr<&B::RfcEmisorCtaBen>("RfcEmisorCtaBen", "RfcEmisorCtaBen", condicional),
            Attr<&B::CtaBeneficiario>("CtaBeneficiario", "CtaBeneficiario", condicional),
            Attr<&B::TipoCadPago>("TipoCadPago", "TipoCadPago", condicional),
            Attr<&B::CertPago>("CertPago", "CertPago", condicional),
            Attr<&B::CadPago>("CadPago", "CadPago", condicional),
            Attr<&B::SelloPago>("SelloPago", "SelloPago", condicional),
            Nodes<&B::DoctoRelacionado>("DoctoRelacionado", "DoctoRelacionado", condicional,
                                        &TDoctoRelacionado::StaticClass),
            Nodes<&B::Impuestos>("Impuestos", "Impuestos", condicional, &TImpuestos::StaticClass),
        });
    return c;
}

const TCfdiClass& TDoctoRelacionado::StaticClass()
{
    using B = Classes::TDoctoRelacionado;
    // IdDocumento, MonedaDR, MetodoDePagoDR and ImpSaldoInsoluto are required, and Serie and Folio
    // optional. TipoCambioDR, NumParcialidad, ImpSaldoAnt and ImpPagado are condicional.
    static const TCfdiClass c = DefineCfdiClass<TDoctoRelacionado>(
        Unit, "TDoctoRelacionado", &B::StaticClass(), PagosElement("DoctoRelacionado"),
        {
            Attr<&B::IdDocumento>("IdDocumento", "IdDocumento", requerido),
            Attr<&B::Serie>("Serie", "Serie", opcional),
            Attr<&B::Folio>("Folio", "Folio", opcional),
            Attr<&B::MonedaDR>("MonedaDR", "MonedaDR", requerido),
            Attr<&B::TipoCambioDR>("TipoCambioDR", "TipoCambioDR", condicional),
            Attr<&B::MetodoDePagoDR>("MetodoDePagoDR", "MetodoDePagoDR", requerido),
            Attr<&B::NumParcialidad>("NumParcialidad", "NumParcialidad", condicional),
            Attr<&B::ImpSaldoAnt>("ImpSaldoAnt", "ImpSaldoAnt", condicional),
            Attr<&B::ImpPagado>("ImpPagado", "ImpPagado", condicional),
            Attr<&B::ImpSaldoInsoluto>("ImpSaldoInsoluto", "ImpSaldoInsoluto", requerido),
        });
    return c;
}

// Complement for sales on behalf of others. Its mapping covers what the documents of this system
// carry: the tax lists of the terceros classes and the third party's address are not mapped.

const TCfdiClass& TPorCuentadeTerceros::StaticClass()
{
    using B = Classes::TPorCuentadeTerceros;
    // Attribute names stay lower-case here, unlike the 3.3 main tree. InformacionAduanera points
    // at TInformacionAduaneraTerceros for the terceros element, and the required Impuestos child
    // uses TImpuestosTerceros.
    static const TCfdiClass c = DefineCfdiClass<TPorCuentadeTerceros>(
        Unit, "TPorCuentadeTerceros", &B::StaticClass(), TercerosElement("PorCuentadeTerceros"),
        {
            Attr<&B::version>("version", "version", requerido),
            Attr<&B::rfc>("rfc", "rfc", requerido),
            Attr<&B::nombre>("nombre", "nombre", opcional),
            Node<&B::InformacionFiscalTercero>("InformacionFiscalTercero", "InformacionFiscalTercero", opcional, nullptr),
            Node<&B::InformacionAduanera>("InformacionAduanera", "InformacionAduanera", opcional,
                                          &TInformacionAduaneraTerceros::StaticClass),
            Nodes<&B::Parte>("Parte", "Parte", opcional, &TParte::StaticClass),
            Node<&B::CuentaPredial>("CuentaPredial", "CuentaPredial", opcional, &TCuentaPredial::StaticClass),
            Node<&B::Impuestos>("Impuestos", "Impuestos", requerido, &TImpuestosTerceros::StaticClass),
        });
    return c;
}

const TCfdiClass& TInformacionAduaneraTerceros::StaticClass()
{
    using B = Classes::TInformacionAduanera;
    // Keeps the numero, fecha and aduana form that 3.3's TInformacionAduanera dropped, on the same
    // Classes base but under the terceros prefix.
    static const TCfdiClass c = DefineCfdiClass<TInformacionAduaneraTerceros>(
        Unit, "TInformacionAduaneraTerceros", &B::StaticClass(), TercerosElement("InformacionAduanera"),
        {
            Attr<&B::numero>("numero", "numero", requerido),
            Attr<&B::fecha>("fecha", "fecha", requerido),
            Attr<&B::aduana>("aduana", "aduana", opcional),
        });
    return c;
}

const TCfdiClass& TImpuestosTerceros::StaticClass()
{
    using B = Classes::TImpuestos;
    // The same base as TImpuestos, but with no totals and no item-class argument; its two
    // containers are the terceros list classes.
    static const TCfdiClass c = DefineCfdiClass<TImpuestosTerceros>(
        Unit, "TImpuestosTerceros", &B::StaticClass(), TercerosElement("Impuestos"),
        {
            Node<&B::Retenciones>("Retenciones", "Retenciones", opcional, &TRetencionesTerceros::StaticClass),
            Node<&B::Traslados>("Traslados", "Traslados", opcional, &TTrasladosTerceros::StaticClass),
        });
    return c;
}

const TCfdiClass& TRetencionesTerceros::StaticClass()
{
    static const TCfdiClass c = DefineCfdiClass<TRetencionesTerceros>(
        Unit, "TRetencionesTerceros", &Classes::TRetenciones::StaticClass(), TercerosElement("Retenciones"));
    return c;
}

const TCfdiClass& TRetencionTerceros::StaticClass()
{
    using B = Classes::TRetencion;
    // Lower-case names and only impuesto and importe, the 3.2 retention form under the terceros
    // prefix.
    static const TCfdiClass c = DefineCfdiClass<TRetencionTerceros>(
        Unit, "TRetencionTerceros", &B::StaticClass(), TercerosElement("Retencion"),
        {
            Attr<&B::impuesto>("impuesto", "impuesto", requerido),
            Attr<&B::importe>("importe", "importe", requerido),
        });
    return c;
}

const TCfdiClass& TTrasladosTerceros::StaticClass()
{
    static const TCfdiClass c = DefineCfdiClass<TTrasladosTerceros>(
        Unit, "TTrasladosTerceros", &Classes::TTraslados::StaticClass(), TercerosElement("Traslados"));
    return c;
}

const TCfdiClass& TTrasladoTerceros::StaticClass()
{
    using B = Classes::TTraslado;
    // Keeps the single tasa attribute rather than 3.3's TipoFactor and TasaOCuota.
    static const TCfdiClass c = DefineCfdiClass<TTrasladoTerceros>(
        Unit, "TTrasladoTerceros", &B::StaticClass(), TercerosElement("Traslado"),
        {
            Attr<&B::impuesto>("impuesto", "impuesto", requerido),
            Attr<&B::tasa>("tasa", "tasa", requerido),
            Attr<&B::importe>("importe", "importe", requerido),
        });
    return c;
}

} // namespace SAT::CFDi::Version33

// Thirty-one StaticClass functions, one for each class defined above: the main-tree classes first,
// then the payments classes, then the terceros classes. A new 3.3 class has to be added here as
// well.
void RegisterVersion33Classes()
{
    using namespace SAT::CFDi::Version33;
    RegisterCfdiClasses({&TAddenda::StaticClass, &TCfdiRelacionados::StaticClass, &TCfdiRelacionado::StaticClass,
                         &TComplemento::StaticClass, &TComplementoConcepto::StaticClass,
                         &TComprobante::StaticClass, &TConcepto::StaticClass, &TConceptos::StaticClass,
                         &TCuentaPredial::StaticClass, &TEmisor::StaticClass, &TImpuestos::StaticClass,
                         &TImpuestosConcepto::StaticClass, &TInformacionAduanera::StaticClass,
                         &TParte::StaticClass, &TReceptor::StaticClass, &TRetencion::StaticClass,
                         &TRetencionConcepto::StaticClass, &TRetenciones::StaticClass, &TTraslado::StaticClass,
                         &TTrasladoConcepto::StaticClass, &TTraslados::StaticClass, &TPago::StaticClass,
                         &TPagos::StaticClass, &TDoctoRelacionado::StaticClass, &TPorCuentadeTerceros::StaticClass,
                         &TInformacionAduaneraTerceros::StaticClass, &TImpuestosTerceros::StaticClass,
                         &TRetencionesTerceros::StaticClass, &TRetencionTerceros::StaticClass,
                         &TTrasladosTerceros::StaticClass, &TTrasladoTerceros::StaticClass});
}
