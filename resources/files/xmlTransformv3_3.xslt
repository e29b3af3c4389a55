<?xml version="1.0" encoding="UTF-8"?>
<!-- Clean-up of a CFDI before it is validated and sealed: exempt taxes carry neither rate nor
     amount, and a concept keeps no empty taxes element (the SAT's filling rules allow no empty
     nodes): its list of transfers or withholdings without one goes, and so do its taxes without
     any. Everything else is copied; the document's own lists are never emptied here, so a
     document left without its transfers fails the schema before it is sealed. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform" xmlns:cfdi="http://www.sat.gob.mx/cfd/3">
  <xsl:output method="xml" version="1.0" encoding="UTF-8" indent="no"/>
  <xsl:template match="@*|node()">
    <xsl:copy>
      <xsl:apply-templates select="@*|node()"/>
    </xsl:copy>
  </xsl:template>
  <xsl:template match="cfdi:*[@TipoFactor='Exento']/@TasaOCuota"/>
  <xsl:template match="cfdi:*[@TipoFactor='Exento']/@Importe"/>
  <xsl:template match="cfdi:Concepto/cfdi:Impuestos/cfdi:Traslados[not(cfdi:Traslado)]"/>
  <xsl:template match="cfdi:Concepto/cfdi:Impuestos/cfdi:Retenciones[not(cfdi:Retencion)]"/>
  <xsl:template match="cfdi:Concepto/cfdi:Impuestos[not(cfdi:Traslados/cfdi:Traslado) and not(cfdi:Retenciones/cfdi:Retencion)]"/>
</xsl:stylesheet>
