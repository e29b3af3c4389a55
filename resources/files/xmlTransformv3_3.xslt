<?xml version="1.0" encoding="UTF-8"?>
<!-- Clean-up of a CFDI before it is validated and sealed: exempt taxes carry neither rate nor
     amount, and a concept's transfers element without transfers goes. Everything else is copied. -->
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
</xsl:stylesheet>
