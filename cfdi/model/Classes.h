#pragma once
// The CFDI document as a tree of model objects: the shapes of every class (fields and ownership),
// shared by the versions. Each version (Version32.h, Version33.h) derives a class of the same name
// that carries the element and the mapping table; only objects of version classes can be written.
//
// A new object has empty texts, zero numbers and dates, and no child objects or lists (except
// TCfdiRelacionados, whose list exists). Child objects and lists are owned by their field.
#include "cfdi/model/Mapping.h"

#include <QHash>
#include <QStringList>

#include <initializer_list>

namespace SAT::CFDi {

// The SAT's namespaces and schema locations.
inline QString CFDiNamespace() { return QStringLiteral("http://www.sat.gob.mx/cfd/3"); }
inline QString TFDNamespace() { return QStringLiteral("http://www.sat.gob.mx/TimbreFiscalDigital"); }
inline QString Pago10Namespace() { return QStringLiteral("http://www.sat.gob.mx/Pagos"); }
inline QString TercerosNamespace() { return QStringLiteral("http://www.sat.gob.mx/terceros"); }
inline QString XsiNamespace() { return QStringLiteral("http://www.w3.org/2001/XMLSchema-instance"); }

// The element of a version class in the CFDI's own namespace (every version writes it "cfdi").
inline TClassAttribute CFDiElement(const char* AName)
{
    return TClassAttribute(CFDiNamespace(), QStringLiteral("cfdi"), QString::fromLatin1(AName));
}

} // namespace SAT::CFDi

namespace SAT::CFDi::Classes {

class TUbicacion : public TCfdiObject {
    QTV_CFDI_CLASS
    QString calle;
    QString noExterior;
    QString noInterior;
    QString colonia;
    QString localidad;
    QString referencia;
    QString municipio;
    QString estado;
    QString pais;
    QString codigoPostal;
};

class TDomicilioFiscal : public TUbicacion {
    QTV_CFDI_CLASS
};

class TDomicilio : public TUbicacion {
    QTV_CFDI_CLASS
};

class TExpedidoEn : public TDomicilio {
    QTV_CFDI_CLASS
};

class TInformacionFiscalTercero : public TUbicacion {
    QTV_CFDI_CLASS
};

class TRegimenFiscal : public TCfdiObject {
    QTV_CFDI_CLASS
    QString Regimen;
};

class TEmisor : public TCfdiObject {
    QTV_CFDI_CLASS
    QString rfc;
    QString nombre;
    std::unique_ptr<TDomicilioFiscal> DomicilioFiscal;
    std::unique_ptr<TExpedidoEn> ExpedidoEn;
    std::unique_ptr<TObjectList<TRegimenFiscal>> RegimenFiscal;
};

class TReceptor : public TCfdiObject {
    QTV_CFDI_CLASS
    QString rfc;
    QString nombre;
    std::unique_ptr<TDomicilio> Domicilio;
    QString ResidenciaFiscal;
    QString NumRegIdTrib;
    QString UsoCFDI;
};

class TInformacionAduanera : public TCfdiObject {
    QTV_CFDI_CLASS
    QString numero;
    TDate fecha;
    QString aduana;
    QString NumeroPedimento;
};

class TCuentaPredial : public TCfdiObject {
    QTV_CFDI_CLASS
    QString numero;
};

class TRetencion : public TCfdiObject {
    QTV_CFDI_CLASS
    QString impuesto;
    QString TipoFactor;
    Extended TasaOCuota = 0;
    double importe = 0;
    Extended Base = 0;
};

class TTraslado : public TCfdiObject {
    QTV_CFDI_CLASS
    QString impuesto;
    Extended tasa = 0;
    QString TipoFactor;
    Extended TasaOCuota = 0;
    double importe = 0;
    Extended Base = 0;
};

class TRetenciones : public TCfdiObject {
    QTV_CFDI_CLASS
    std::unique_ptr<TObjectList<TRetencion>> Retencion;
};

class TTraslados : public TCfdiObject {
    QTV_CFDI_CLASS
    std::unique_ptr<TObjectList<TTraslado>> Traslado;
};

class TImpuestos : public TCfdiObject {
    QTV_CFDI_CLASS
    double totalImpuestosRetenidos = 0;
    double totalImpuestosTrasladados = 0;
    std::unique_ptr<TRetenciones> Retenciones;
    std::unique_ptr<TTraslados> Traslados;
};

class TParte : public TCfdiObject {
    QTV_CFDI_CLASS
    QString ClaveProdServ;
    QString noIdentificacion;
    Extended cantidad = 0;
    QString unidad;
    QString descripcion;
    double valorUnitario = 0;
    double importe = 0;
    std::unique_ptr<TObjectList<TInformacionAduanera>> InformacionAduanera;
};

// Payments complement (Pagos 1.0).

class TDoctoRelacionado : public TCfdiObject {
    QTV_CFDI_CLASS
    QString IdDocumento;
    QString Serie;
    QString Folio;
    QString MonedaDR;
    QString TipoCambioDR;
    QString MetodoDePagoDR;
    int NumParcialidad = 0;
    double ImpSaldoAnt = 0;
    double ImpPagado = 0;
    double ImpSaldoInsoluto = 0;
};

class TPago : public TCfdiObject {
    QTV_CFDI_CLASS
    TDateTime FechaPago;
    QString FormaDePagoP;
    QString MonedaP;
    Extended TipoCambioP = 0;
    double Monto = 0;
    QString NumOperacion;
    QString RfcEmisorCtaOrd;
    QString NomBancoOrdExt;
    QString CtaOrdenante;
    QString RfcEmisorCtaBen;
    QString CtaBeneficiario;
    QString TipoCadPago;
    QString CertPago;
    QString CadPago;
    QString SelloPago;
    std::unique_ptr<TObjectList<TDoctoRelacionado>> DoctoRelacionado;
    std::unique_ptr<TObjectList<TImpuestos>> Impuestos;
};

class TPagos : public TCfdiObject {
    QTV_CFDI_CLASS
    virtual QString GetPrefix() const { return QString(); }
    virtual QString GetNameSpaceURI() const { return QString(); }
    virtual QString GetSchemaLocation() const { return QString(); }
    QString Version;
    std::unique_ptr<TObjectList<TPago>> Pago;
};

// Complement for sales on behalf of others (terceros 1.1).

class TPorCuentadeTerceros : public TCfdiObject {
    QTV_CFDI_CLASS
    virtual QString GetPrefix() const { return QString(); }
    virtual QString GetNameSpaceURI() const { return QString(); }
    virtual QString GetSchemaLocation() const { return QString(); }
    QString version;
    QString rfc;
    QString nombre;
    std::unique_ptr<TInformacionFiscalTercero> InformacionFiscalTercero;
    std::unique_ptr<TInformacionAduanera> InformacionAduanera;
    std::unique_ptr<TObjectList<TParte>> Parte;
    std::unique_ptr<TCuentaPredial> CuentaPredial;
    std::unique_ptr<TImpuestos> Impuestos;
};

class TComplementoConcepto : public TCfdiObject {
    QTV_CFDI_CLASS
    std::unique_ptr<TPorCuentadeTerceros> PorCuentadeTerceros;
};

class TConcepto : public TCfdiObject {
    QTV_CFDI_CLASS
    QString ClaveProdServ;
    QString noIdentificacion;
    Extended cantidad = 0;
    QString ClaveUnidad;
    QString unidad;
    QString descripcion;
    Extended valorUnitario = 0;
    Extended importe = 0;
    Extended Descuento = 0;
    std::unique_ptr<TImpuestos> Impuestos;
    std::unique_ptr<TObjectList<TInformacionAduanera>> InformacionAduanera;
    std::unique_ptr<TCuentaPredial> CuentaPredial;
    std::unique_ptr<TComplementoConcepto> ComplementoConcepto;
    std::unique_ptr<TObjectList<TParte>> Parte;
};

class TConceptos : public TCfdiObject {
    QTV_CFDI_CLASS
    std::unique_ptr<TObjectList<TConcepto>> Concepto;
};

class TCfdiRelacionado : public TCfdiObject {
    QTV_CFDI_CLASS
    QString UUID;
};

class TCfdiRelacionados : public TCfdiObject {
    QTV_CFDI_CLASS
    TCfdiRelacionados();
    QString TipoRelacion;
    std::unique_ptr<TObjectList<TCfdiRelacionado>> CfdiRelacionado;
};

class TComplemento : public TCfdiObject {
    QTV_CFDI_CLASS
    std::unique_ptr<TPagos> Pagos;
};

class TAddenda : public TCfdiObject {
    QTV_CFDI_CLASS
};

class TComprobante : public TCfdiObject {
    QTV_CFDI_CLASS
    // The version text (the field "version" of the document).
    virtual QString Getversion() const { return QString(); }
    // The schema URL of the version.
    virtual QString GetSchemaLocation() const { return QString(); }
    // Program resources holding the version's schema and chain-string transformation.
    virtual QString GetXSDResourceName() const { return QString(); }
    virtual QString GetXSLTResourceName() const { return QString(); }

    QString serie;
    QString folio;
    TDateTime fecha;
    QString sello;
    QString formaDePago;
    QString noCertificado;
    QString certificado;
    QString condicionesDePago;
    double subTotal = 0;
    double descuento = 0;
    QString motivoDescuento;
    QString TipoCambio;
    QString Moneda;
    double total = 0;
    QString tipoDeComprobante;
    QString metodoDePago;
    QString LugarExpedicion;
    QString NumCtaPago;
    QString FolioFiscalOrig;
    QString SerieFolioFiscalOrig;
    TDateTime FechaFolioFiscalOrig;
    Extended MontoFolioFiscalOrig = 0;
    QString FormaPago;
    QString MetodoPago;
    QString Confirmaion;
    std::unique_ptr<TCfdiRelacionados> CfdiRelacionados;
    std::unique_ptr<TEmisor> Emisor;
    std::unique_ptr<TReceptor> Receptor;
    std::unique_ptr<TConceptos> Conceptos;
    std::unique_ptr<TImpuestos> Impuestos;
    std::unique_ptr<TComplemento> Complemento;
    std::unique_ptr<TAddenda> Addenda;
};

} // namespace SAT::CFDi::Classes

// The registry of version classes by qualified name ("SAT.CFDi.Version33.TComprobante"), so that
// code knowing only a class name and the CFDI version in use can make the right object.
class TClasses {
public:
    TClasses();
    ~TClasses();
    TClasses(const TClasses&) = delete;
    TClasses& operator=(const TClasses&) = delete;

    // "3.3" after construction; nothing in the program changes it.
    QString Version;

    // Registers the class under its qualified name; a name registered again is replaced.
    void Add(const TCfdiClass& AClass);
    // A new object of the class registered as "SAT.CFDi.Version" + Version without dots + "." +
    // AClassName; nullptr when there is none. The caller owns the object.
    std::unique_ptr<TCfdiObject> GetInstance(const QString& AClassName) const;
    // The registered class of that qualified name, or nullptr.
    const TCfdiClass* Find(const QString& AQualifiedName) const;
    int Count() const { return int(FClasses.size()); }

private:
    QHash<QString, const TCfdiClass*> FClasses;
};

// The process's registry: made by InitializeCFDiClasses, freed by FinalizeCFDiClasses.
extern TClasses* GlobalClasses;

// Start-up and shut-down of the model (the version units register their classes in between).
void InitializeCFDiClasses();
void FinalizeCFDiClasses();
// Adds a version's classes to GlobalClasses; raises ECFDException when the registry is not made.
void RegisterCfdiClasses(std::initializer_list<TCfdiClassRef> AClasses);
