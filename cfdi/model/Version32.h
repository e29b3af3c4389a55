/*
 * Declares the CFDI 3.2 classes. Each derives from the same-named class in Classes and adds only
 * QTV_CFDI_CLASS, which is where the StaticClass defined for it in Version32.cpp is declared. The
 * fields all come from the shared bases, so the 3.2 and 3.3 classes differ in mapping and not in
 * stored data.
 */
#pragma once
// CFDI 3.2: the version classes (element and mapping table of each; see Version32.cpp).
#include "cfdi/model/Classes.h"

namespace SAT::CFDi::Version32 {

class TAddenda : public Classes::TAddenda {
    QTV_CFDI_CLASS
};

class TComplemento : public Classes::TComplemento {
    QTV_CFDI_CLASS
};

class TComplementoConcepto : public Classes::TComplementoConcepto {
    QTV_CFDI_CLASS
};

// The only class with more than the macro: its four overrides supply the string read by the
// computed version entry, the 3.2 schema location and the two resource names.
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

class TDomicilio : public Classes::TDomicilio {
    QTV_CFDI_CLASS
};

class TDomicilioFiscal : public Classes::TDomicilioFiscal {
    QTV_CFDI_CLASS
};

class TEmisor : public Classes::TEmisor {
    QTV_CFDI_CLASS
};

class TExpedidoEn : public Classes::TExpedidoEn {
    QTV_CFDI_CLASS
};

class TImpuestos : public Classes::TImpuestos {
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

class TRegimenFiscal : public Classes::TRegimenFiscal {
    QTV_CFDI_CLASS
};

class TRetencion : public Classes::TRetencion {
    QTV_CFDI_CLASS
};

class TRetenciones : public Classes::TRetenciones {
    QTV_CFDI_CLASS
};

class TTraslado : public Classes::TTraslado {
    QTV_CFDI_CLASS
};

class TTraslados : public Classes::TTraslados {
    QTV_CFDI_CLASS
};

} // namespace SAT::CFDi::Version32

// Registers the 3.2 classes in GlobalClasses (start-up, after InitializeCFDiClasses).
void RegisterVersion32Classes();
