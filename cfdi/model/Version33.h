#pragma once
// CFDI 3.3 with the payments (Pagos 1.0) and terceros 1.1 complements: the version classes
// (element and mapping table of each; see Version33.cpp).
#include "cfdi/model/Classes.h"

namespace SAT::CFDi::Version33 {

class TAddenda : public Classes::TAddenda {
    QTV_CFDI_CLASS
};

class TCfdiRelacionados : public Classes::TCfdiRelacionados {
    QTV_CFDI_CLASS
};

class TCfdiRelacionado : public Classes::TCfdiRelacionado {
    QTV_CFDI_CLASS
};

class TComplemento : public Classes::TComplemento {
    QTV_CFDI_CLASS
};

class TComplementoConcepto : public Classes::TComplementoConcepto {
    QTV_CFDI_CLASS
};

class TComprobante : public Classes::TComprobante {
    QTV_CFDI_CLASS
    QString Getversion() const override;
    QString GetSchemaLocation() const override;
    QString GetXSDResourceName() const override;
    QString GetXSLTResourceName() const override;
};

class TConcepto : public Classes::TConcepto {
    QTV_CFDI_CLASS
};

class TConceptos : public Classes::TConceptos {
    QTV_CFDI_CLASS
};

class TCuentaPredial : public Classes::TCuentaPredial {
    QTV_CFDI_CLASS
};

class TEmisor : public Classes::TEmisor {
    QTV_CFDI_CLASS
    // The issuer's tax regime code, in place of the base's list of regimes.
    QString RegimenFiscal;
};

class TImpuestos : public Classes::TImpuestos {
    QTV_CFDI_CLASS
};

class TImpuestosConcepto : public Classes::TImpuestos {
    QTV_CFDI_CLASS
};

class TInformacionAduanera : public Classes::TInformacionAduanera {
    QTV_CFDI_CLASS
};

class TParte : public Classes::TParte {
    QTV_CFDI_CLASS
};

class TReceptor : public Classes::TReceptor {
    QTV_CFDI_CLASS
};

class TRetencion : public Classes::TRetencion {
    QTV_CFDI_CLASS
};

class TRetencionConcepto : public Classes::TRetencion {
    QTV_CFDI_CLASS
    // The concept-level amount (six decimals), in place of the base's importe.
    Extended Importe = 0;
};

class TRetenciones : public Classes::TRetenciones {
    QTV_CFDI_CLASS
};

class TTraslado : public Classes::TTraslado {
    QTV_CFDI_CLASS
};

class TTrasladoConcepto : public Classes::TTraslado {
    QTV_CFDI_CLASS
    // The concept-level amount (six decimals), in place of the base's importe.
    Extended Importe = 0;
};

class TTraslados : public Classes::TTraslados {
    QTV_CFDI_CLASS
};

class TPago : public Classes::TPago {
    QTV_CFDI_CLASS
};

class TPagos : public Classes::TPagos {
    QTV_CFDI_CLASS
    QString GetPrefix() const override;
    QString GetNameSpaceURI() const override;
    QString GetSchemaLocation() const override;
};

class TDoctoRelacionado : public Classes::TDoctoRelacionado {
    QTV_CFDI_CLASS
};

class TPorCuentadeTerceros : public Classes::TPorCuentadeTerceros {
    QTV_CFDI_CLASS
    QString GetPrefix() const override;
    QString GetNameSpaceURI() const override;
    QString GetSchemaLocation() const override;
};

class TInformacionAduaneraTerceros : public Classes::TInformacionAduanera {
    QTV_CFDI_CLASS
};

class TImpuestosTerceros : public Classes::TImpuestos {
    QTV_CFDI_CLASS
};

class TRetencionesTerceros : public Classes::TRetenciones {
    QTV_CFDI_CLASS
};

class TRetencionTerceros : public Classes::TRetencion {
    QTV_CFDI_CLASS
};

class TTrasladosTerceros : public Classes::TTraslados {
    QTV_CFDI_CLASS
};

class TTrasladoTerceros : public Classes::TTraslado {
    QTV_CFDI_CLASS
};

} // namespace SAT::CFDi::Version33

// Registers the 3.3 classes in GlobalClasses (start-up, after InitializeCFDiClasses).
void RegisterVersion33Classes();
