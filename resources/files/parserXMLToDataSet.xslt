<?xml version="1.0" encoding="UTF-8"?>
<!--
  A stamped CFDI 3.3 as one client data-set packet: one header row that holds three nested row
  sets (related documents, concepts, payments). Invoice and payment reports read it through the
  report window's CFDI parse, which fills in the fields marked "filled by the program" below.

  The processor writes the packet, so every value is escaped as XML needs it. A field is written
  only when its source exists; numbers only when they are numbers (as the document writes them,
  with "."); date-times as yyyymmddThh:nn:ss000.
-->
<xsl:stylesheet version="1.0"
    xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:sat="http://www.sat.gob.mx/cfd/3"
    xmlns:tfd="http://www.sat.gob.mx/TimbreFiscalDigital"
    xmlns:pago10="http://www.sat.gob.mx/Pagos"
    exclude-result-prefixes="sat tfd pago10">

  <xsl:output method="xml" encoding="UTF-8" indent="no"/>
  <xsl:strip-space elements="*"/>

  <!-- ==== values ============================================================================== -->

  <xsl:template name="text">
    <xsl:param name="name"/>
    <xsl:param name="value"/>
    <xsl:if test="$value">
      <xsl:attribute name="{$name}"><xsl:value-of select="$value"/></xsl:attribute>
    </xsl:if>
  </xsl:template>

  <xsl:template name="number">
    <xsl:param name="name"/>
    <xsl:param name="value"/>
    <xsl:if test="$value and string(number($value)) != 'NaN'">
      <xsl:attribute name="{$name}"><xsl:value-of select="normalize-space($value)"/></xsl:attribute>
    </xsl:if>
  </xsl:template>

  <xsl:template name="integer">
    <xsl:param name="name"/>
    <xsl:param name="value"/>
    <xsl:if test="$value and string(number($value)) != 'NaN' and floor(number($value)) = number($value)">
      <xsl:attribute name="{$name}"><xsl:value-of select="normalize-space($value)"/></xsl:attribute>
    </xsl:if>
  </xsl:template>

  <!-- 2024-03-15T10:30:00 as 20240315T10:30:00000 -->
  <xsl:template name="datetime">
    <xsl:param name="name"/>
    <xsl:param name="value"/>
    <xsl:if test="$value and string-length($value) &gt;= 19">
      <xsl:attribute name="{$name}">
        <xsl:value-of select="concat(translate(substring($value, 1, 10), '-', ''), 'T', substring($value, 12, 8), '000')"/>
      </xsl:attribute>
    </xsl:if>
  </xsl:template>

  <!-- ==== the packet ========================================================================== -->

  <xsl:template match="/">
    <DATAPACKET Version="2.0">
      <METADATA>
        <FIELDS>
          <FIELD attrname="UUID" fieldtype="string" WIDTH="40"/>
          <FIELD attrname="CreationDate" fieldtype="dateTime"/>
          <FIELD attrname="C_Version" fieldtype="string" WIDTH="10"/>
          <FIELD attrname="C_NoCertificado" fieldtype="string" WIDTH="20"/>
          <FIELD attrname="C_Fecha" fieldtype="dateTime"/>
          <FIELD attrname="C_LugarExpedicion" fieldtype="string" WIDTH="5"/>
          <FIELD attrname="C_TipoDeComprobante" fieldtype="string" WIDTH="20"/>
          <FIELD attrname="C_Serie" fieldtype="string" WIDTH="20"/>
          <FIELD attrname="C_Folio" fieldtype="string" WIDTH="20"/>
          <FIELD attrname="C_Moneda" fieldtype="string" WIDTH="20"/>
          <FIELD attrname="C_FormaPago" fieldtype="string" WIDTH="100"/>
          <FIELD attrname="C_MetodoPago" fieldtype="string" WIDTH="100"/>
          <FIELD attrname="C_SubTotal" fieldtype="r8"/>
          <FIELD attrname="C_Descuento" fieldtype="r8"/>
          <FIELD attrname="C_IVA" fieldtype="r8"/>
          <FIELD attrname="C_IEPS" fieldtype="r8"/>
          <FIELD attrname="C_Total" fieldtype="r8"/>
          <FIELD attrname="C_Sello" fieldtype="bin.hex" SUBTYPE="Text"/>
          <FIELD attrname="E_RFC" fieldtype="string" WIDTH="13"/>
          <FIELD attrname="E_Nombre" fieldtype="string" WIDTH="255"/>
          <FIELD attrname="E_RegimenFiscal" fieldtype="string" WIDTH="200"/>
          <FIELD attrname="R_RFC" fieldtype="string" WIDTH="13"/>
          <FIELD attrname="R_Nombre" fieldtype="string" WIDTH="255"/>
          <FIELD attrname="R_UsoCFDI" fieldtype="string" WIDTH="200"/>
          <FIELD attrname="T_NoCertificadoSAT" fieldtype="string" WIDTH="20"/>
          <FIELD attrname="T_FechaTimbrado" fieldtype="dateTime"/>
          <FIELD attrname="T_RfcProvCertif" fieldtype="string" WIDTH="13"/>
          <FIELD attrname="T_SelloSAT" fieldtype="bin.hex" SUBTYPE="Text"/>
          <FIELD attrname="T_CadenaOriginalSAT" fieldtype="bin.hex" SUBTYPE="Text"/>
          <FIELD attrname="REL_TipoRelacion" fieldtype="string" WIDTH="120"/>
          <FIELD attrname="BBC" fieldtype="bin.hex" SUBTYPE="Binary"/>
          <FIELD attrname="Relacionados" fieldtype="nested">
            <FIELDS>
              <FIELD attrname="REL_UUID" fieldtype="string" WIDTH="40"/>
              <FIELD attrname="REL_Serie" fieldtype="string" WIDTH="40"/>
              <FIELD attrname="REL_Folio" fieldtype="string" WIDTH="40"/>
              <FIELD attrname="REL_MetodoPago" fieldtype="string" WIDTH="60"/>
              <FIELD attrname="REL_Total" fieldtype="r8"/>
            </FIELDS>
            <PARAMS/>
          </FIELD>
          <FIELD attrname="Conceptos" fieldtype="nested">
            <FIELDS>
              <FIELD attrname="Line" fieldtype="i4"/>
              <FIELD attrname="C_ClaveProdServ" fieldtype="string" WIDTH="100"/>
              <FIELD attrname="C_NoIdentificacion" fieldtype="string" WIDTH="100"/>
              <FIELD attrname="C_Cantidad" fieldtype="r8"/>
              <FIELD attrname="C_ClaveUnidad" fieldtype="string" WIDTH="100"/>
              <FIELD attrname="C_Unidad" fieldtype="string" WIDTH="15"/>
              <FIELD attrname="C_Descripcion" fieldtype="string" WIDTH="255"/>
              <FIELD attrname="C_ValorUnitario" fieldtype="r8"/>
              <FIELD attrname="C_Importe" fieldtype="r8"/>
              <FIELD attrname="C_Descuento" fieldtype="r8"/>
              <FIELD attrname="C_Brand" fieldtype="string" WIDTH="15"/>
              <FIELD attrname="C_Style" fieldtype="string" WIDTH="20"/>
              <FIELD attrname="C_Ext" fieldtype="string" WIDTH="8"/>
              <FIELD attrname="C_Siz" fieldtype="string" WIDTH="8"/>
              <FIELD attrname="I_Impuesto1" fieldtype="string" WIDTH="20"/>
              <FIELD attrname="I_TipoFactor1" fieldtype="string" WIDTH="20"/>
              <FIELD attrname="I_TasaOCuota1" fieldtype="r8"/>
              <FIELD attrname="I_Importe1" fieldtype="r8"/>
              <FIELD attrname="I_Impuesto2" fieldtype="string" WIDTH="20"/>
              <FIELD attrname="I_TipoFactor2" fieldtype="string" WIDTH="20"/>
              <FIELD attrname="I_TasaOCuota2" fieldtype="r8"/>
              <FIELD attrname="I_Importe2" fieldtype="r8"/>
              <FIELD attrname="IA_NumeroPedimento" fieldtype="string" WIDTH="50"/>
            </FIELDS>
            <PARAMS/>
          </FIELD>
          <FIELD attrname="Pagos" fieldtype="nested">
            <FIELDS>
              <FIELD attrname="P_FechaPago" fieldtype="dateTime"/>
              <FIELD attrname="P_FormaDePagoP" fieldtype="string" WIDTH="20"/>
              <FIELD attrname="P_MonedaP" fieldtype="string" WIDTH="20"/>
              <FIELD attrname="P_Monto" fieldtype="r8"/>
              <FIELD attrname="DR_IdDocumento" fieldtype="string" WIDTH="40"/>
              <FIELD attrname="DR_MonedaDR" fieldtype="string" WIDTH="20"/>
              <FIELD attrname="DR_MetodoDePagoDR" fieldtype="string" WIDTH="20"/>
              <FIELD attrname="DR_NumParcialidad" fieldtype="i4"/>
              <FIELD attrname="DR_ImpSaldoAnt" fieldtype="r8"/>
              <FIELD attrname="DR_ImpPagado" fieldtype="r8"/>
              <FIELD attrname="DR_ImpSaldoInsoluto" fieldtype="r8"/>
              <FIELD attrname="DR_Folio" fieldtype="string" WIDTH="40"/>
              <FIELD attrname="DR_Serie" fieldtype="string" WIDTH="40"/>
              <FIELD attrname="DR_Total" fieldtype="r8"/>
            </FIELDS>
            <PARAMS/>
          </FIELD>
        </FIELDS>
        <PARAMS/>
      </METADATA>
      <ROWDATA>
        <xsl:apply-templates select="*" mode="header"/>
      </ROWDATA>
    </DATAPACKET>
  </xsl:template>

  <!-- ==== header ============================================================================== -->

  <xsl:template match="*" mode="header">
    <xsl:variable name="stamp" select="sat:Complemento/tfd:TimbreFiscalDigital[1]"/>
    <ROW>
      <xsl:call-template name="text">
        <xsl:with-param name="name">UUID</xsl:with-param>
        <xsl:with-param name="value" select="$stamp/@UUID"/>
      </xsl:call-template>
      <!-- CreationDate: filled by the program -->
      <xsl:call-template name="text">
        <xsl:with-param name="name">C_Version</xsl:with-param>
        <xsl:with-param name="value" select="@Version"/>
      </xsl:call-template>
      <xsl:call-template name="text">
        <xsl:with-param name="name">C_NoCertificado</xsl:with-param>
        <xsl:with-param name="value" select="@NoCertificado"/>
      </xsl:call-template>
      <xsl:call-template name="datetime">
        <xsl:with-param name="name">C_Fecha</xsl:with-param>
        <xsl:with-param name="value" select="@Fecha"/>
      </xsl:call-template>
      <xsl:call-template name="text">
        <xsl:with-param name="name">C_LugarExpedicion</xsl:with-param>
        <xsl:with-param name="value" select="@LugarExpedicion"/>
      </xsl:call-template>
      <xsl:call-template name="text">
        <xsl:with-param name="name">C_TipoDeComprobante</xsl:with-param>
        <xsl:with-param name="value" select="@TipoDeComprobante"/>
      </xsl:call-template>
      <xsl:call-template name="text">
        <xsl:with-param name="name">C_Serie</xsl:with-param>
        <xsl:with-param name="value" select="@Serie"/>
      </xsl:call-template>
      <xsl:call-template name="text">
        <xsl:with-param name="name">C_Folio</xsl:with-param>
        <xsl:with-param name="value" select="@Folio"/>
      </xsl:call-template>
      <xsl:call-template name="text">
        <xsl:with-param name="name">C_Moneda</xsl:with-param>
        <xsl:with-param name="value" select="@Moneda"/>
      </xsl:call-template>
      <xsl:call-template name="text">
        <xsl:with-param name="name">C_FormaPago</xsl:with-param>
        <xsl:with-param name="value" select="@FormaPago"/>
      </xsl:call-template>
      <xsl:call-template name="text">
        <xsl:with-param name="name">C_MetodoPago</xsl:with-param>
        <xsl:with-param name="value" select="@MetodoPago"/>
      </xsl:call-template>
      <xsl:call-template name="number">
        <xsl:with-param name="name">C_SubTotal</xsl:with-param>
        <xsl:with-param name="value" select="@SubTotal"/>
      </xsl:call-template>
      <xsl:call-template name="number">
        <xsl:with-param name="name">C_Descuento</xsl:with-param>
        <xsl:with-param name="value" select="@Descuento"/>
      </xsl:call-template>
      <!-- C_IVA, C_IEPS: filled by the program from the concepts -->
      <xsl:call-template name="number">
        <xsl:with-param name="name">C_Total</xsl:with-param>
        <xsl:with-param name="value" select="@Total"/>
      </xsl:call-template>
      <xsl:call-template name="text">
        <xsl:with-param name="name">C_Sello</xsl:with-param>
        <xsl:with-param name="value" select="@Sello"/>
      </xsl:call-template>
      <xsl:call-template name="text">
        <xsl:with-param name="name">E_RFC</xsl:with-param>
        <xsl:with-param name="value" select="sat:Emisor/@Rfc"/>
      </xsl:call-template>
      <xsl:call-template name="text">
        <xsl:with-param name="name">E_Nombre</xsl:with-param>
        <xsl:with-param name="value" select="sat:Emisor/@Nombre"/>
      </xsl:call-template>
      <xsl:call-template name="text">
        <xsl:with-param name="name">E_RegimenFiscal</xsl:with-param>
        <xsl:with-param name="value" select="sat:Emisor/@RegimenFiscal"/>
      </xsl:call-template>
      <xsl:call-template name="text">
        <xsl:with-param name="name">R_RFC</xsl:with-param>
        <xsl:with-param name="value" select="sat:Receptor/@Rfc"/>
      </xsl:call-template>
      <xsl:call-template name="text">
        <xsl:with-param name="name">R_Nombre</xsl:with-param>
        <xsl:with-param name="value" select="sat:Receptor/@Nombre"/>
      </xsl:call-template>
      <xsl:call-template name="text">
        <xsl:with-param name="name">R_UsoCFDI</xsl:with-param>
        <xsl:with-param name="value" select="sat:Receptor/@UsoCFDI"/>
      </xsl:call-template>
      <xsl:call-template name="text">
        <xsl:with-param name="name">T_NoCertificadoSAT</xsl:with-param>
        <xsl:with-param name="value" select="$stamp/@NoCertificadoSAT"/>
      </xsl:call-template>
      <xsl:call-template name="datetime">
        <xsl:with-param name="name">T_FechaTimbrado</xsl:with-param>
        <xsl:with-param name="value" select="$stamp/@FechaTimbrado"/>
      </xsl:call-template>
      <xsl:call-template name="text">
        <xsl:with-param name="name">T_RfcProvCertif</xsl:with-param>
        <xsl:with-param name="value" select="$stamp/@RfcProvCertif"/>
      </xsl:call-template>
      <xsl:call-template name="text">
        <xsl:with-param name="name">T_SelloSAT</xsl:with-param>
        <xsl:with-param name="value" select="$stamp/@SelloSAT"/>
      </xsl:call-template>
      <!-- T_CadenaOriginalSAT: filled by the program from the stored row -->
      <xsl:call-template name="text">
        <xsl:with-param name="name">REL_TipoRelacion</xsl:with-param>
        <xsl:with-param name="value" select="sat:CfdiRelacionados[1]/@TipoRelacion"/>
      </xsl:call-template>
      <!-- BBC: the QR text, filled by the program -->

      <xsl:if test="sat:CfdiRelacionados/sat:CfdiRelacionado">
        <Relacionados>
          <xsl:apply-templates select="sat:CfdiRelacionados/sat:CfdiRelacionado"/>
        </Relacionados>
      </xsl:if>
      <xsl:if test="sat:Conceptos/sat:Concepto">
        <Conceptos>
          <xsl:apply-templates select="sat:Conceptos/sat:Concepto"/>
        </Conceptos>
      </xsl:if>
      <xsl:if test="sat:Complemento/pago10:Pagos/pago10:Pago">
        <Pagos>
          <xsl:apply-templates select="sat:Complemento/pago10:Pagos/pago10:Pago"/>
        </Pagos>
      </xsl:if>
    </ROW>
  </xsl:template>

  <!-- ==== related documents =================================================================== -->

  <xsl:template match="sat:CfdiRelacionado">
    <ROWRelacionados>
      <xsl:call-template name="text">
        <xsl:with-param name="name">REL_UUID</xsl:with-param>
        <xsl:with-param name="value" select="@UUID"/>
      </xsl:call-template>
      <!-- REL_Serie, REL_Folio, REL_MetodoPago, REL_Total: filled by the program from the ERP -->
    </ROWRelacionados>
  </xsl:template>

  <!-- ==== concepts ============================================================================ -->

  <xsl:template match="sat:Concepto">
    <xsl:variable name="iva" select="sat:Impuestos/sat:Traslados/sat:Traslado[@Impuesto = '002'][1]"/>
    <xsl:variable name="ieps" select="sat:Impuestos/sat:Traslados/sat:Traslado[@Impuesto = '003'][1]"/>
    <ROWConceptos>
      <!-- Line: numbered by the program -->
      <xsl:call-template name="text">
        <xsl:with-param name="name">C_ClaveProdServ</xsl:with-param>
        <xsl:with-param name="value" select="@ClaveProdServ"/>
      </xsl:call-template>
      <xsl:call-template name="text">
        <xsl:with-param name="name">C_NoIdentificacion</xsl:with-param>
        <xsl:with-param name="value" select="@NoIdentificacion"/>
      </xsl:call-template>
      <xsl:call-template name="number">
        <xsl:with-param name="name">C_Cantidad</xsl:with-param>
        <xsl:with-param name="value" select="@Cantidad"/>
      </xsl:call-template>
      <xsl:call-template name="text">
        <xsl:with-param name="name">C_ClaveUnidad</xsl:with-param>
        <xsl:with-param name="value" select="@ClaveUnidad"/>
      </xsl:call-template>
      <xsl:call-template name="text">
        <xsl:with-param name="name">C_Unidad</xsl:with-param>
        <xsl:with-param name="value" select="@Unidad"/>
      </xsl:call-template>
      <xsl:call-template name="text">
        <xsl:with-param name="name">C_Descripcion</xsl:with-param>
        <xsl:with-param name="value" select="@Descripcion"/>
      </xsl:call-template>
      <xsl:call-template name="number">
        <xsl:with-param name="name">C_ValorUnitario</xsl:with-param>
        <xsl:with-param name="value" select="@ValorUnitario"/>
      </xsl:call-template>
      <xsl:call-template name="number">
        <xsl:with-param name="name">C_Importe</xsl:with-param>
        <xsl:with-param name="value" select="@Importe"/>
      </xsl:call-template>
      <xsl:call-template name="number">
        <xsl:with-param name="name">C_Descuento</xsl:with-param>
        <xsl:with-param name="value" select="@Descuento"/>
      </xsl:call-template>
      <xsl:call-template name="text">
        <xsl:with-param name="name">C_Brand</xsl:with-param>
        <xsl:with-param name="value" select="sat:Parte[@NoIdentificacion = 'BRAND'][1]/@Descripcion"/>
      </xsl:call-template>
      <xsl:call-template name="text">
        <xsl:with-param name="name">C_Style</xsl:with-param>
        <xsl:with-param name="value" select="sat:Parte[@NoIdentificacion = 'STYLE'][1]/@Descripcion"/>
      </xsl:call-template>
      <xsl:call-template name="text">
        <xsl:with-param name="name">C_Ext</xsl:with-param>
        <xsl:with-param name="value" select="sat:Parte[@NoIdentificacion = 'EXT'][1]/@Descripcion"/>
      </xsl:call-template>
      <xsl:call-template name="text">
        <xsl:with-param name="name">C_Siz</xsl:with-param>
        <xsl:with-param name="value" select="sat:Parte[@NoIdentificacion = 'SIZ'][1]/@Descripcion"/>
      </xsl:call-template>
      <xsl:call-template name="text">
        <xsl:with-param name="name">I_Impuesto1</xsl:with-param>
        <xsl:with-param name="value" select="$iva/@Impuesto"/>
      </xsl:call-template>
      <xsl:call-template name="text">
        <xsl:with-param name="name">I_TipoFactor1</xsl:with-param>
        <xsl:with-param name="value" select="$iva/@TipoFactor"/>
      </xsl:call-template>
      <xsl:call-template name="number">
        <xsl:with-param name="name">I_TasaOCuota1</xsl:with-param>
        <xsl:with-param name="value" select="$iva/@TasaOCuota"/>
      </xsl:call-template>
      <xsl:call-template name="number">
        <xsl:with-param name="name">I_Importe1</xsl:with-param>
        <xsl:with-param name="value" select="$iva/@Importe"/>
      </xsl:call-template>
      <xsl:call-template name="text">
        <xsl:with-param name="name">I_Impuesto2</xsl:with-param>
        <xsl:with-param name="value" select="$ieps/@Impuesto"/>
      </xsl:call-template>
      <xsl:call-template name="text">
        <xsl:with-param name="name">I_TipoFactor2</xsl:with-param>
        <xsl:with-param name="value" select="$ieps/@TipoFactor"/>
      </xsl:call-template>
      <xsl:call-template name="number">
        <xsl:with-param name="name">I_TasaOCuota2</xsl:with-param>
        <xsl:with-param name="value" select="$ieps/@TasaOCuota"/>
      </xsl:call-template>
      <xsl:call-template name="number">
        <xsl:with-param name="name">I_Importe2</xsl:with-param>
        <xsl:with-param name="value" select="$ieps/@Importe"/>
      </xsl:call-template>
      <xsl:call-template name="text">
        <xsl:with-param name="name">IA_NumeroPedimento</xsl:with-param>
        <xsl:with-param name="value" select="sat:InformacionAduanera[1]/@NumeroPedimento"/>
      </xsl:call-template>
    </ROWConceptos>
  </xsl:template>

  <!-- ==== payments ============================================================================ -->

  <xsl:template match="pago10:Pago">
    <xsl:variable name="doc" select="pago10:DoctoRelacionado[1]"/>
    <ROWPagos>
      <xsl:call-template name="datetime">
        <xsl:with-param name="name">P_FechaPago</xsl:with-param>
        <xsl:with-param name="value" select="@FechaPago"/>
      </xsl:call-template>
      <xsl:call-template name="text">
        <xsl:with-param name="name">P_FormaDePagoP</xsl:with-param>
        <xsl:with-param name="value" select="@FormaDePagoP"/>
      </xsl:call-template>
      <xsl:call-template name="text">
        <xsl:with-param name="name">P_MonedaP</xsl:with-param>
        <xsl:with-param name="value" select="@MonedaP"/>
      </xsl:call-template>
      <xsl:call-template name="number">
        <xsl:with-param name="name">P_Monto</xsl:with-param>
        <xsl:with-param name="value" select="@Monto"/>
      </xsl:call-template>
      <xsl:call-template name="text">
        <xsl:with-param name="name">DR_IdDocumento</xsl:with-param>
        <xsl:with-param name="value" select="$doc/@IdDocumento"/>
      </xsl:call-template>
      <xsl:call-template name="text">
        <xsl:with-param name="name">DR_MonedaDR</xsl:with-param>
        <xsl:with-param name="value" select="$doc/@MonedaDR"/>
      </xsl:call-template>
      <xsl:call-template name="text">
        <xsl:with-param name="name">DR_MetodoDePagoDR</xsl:with-param>
        <xsl:with-param name="value" select="$doc/@MetodoDePagoDR"/>
      </xsl:call-template>
      <xsl:call-template name="integer">
        <xsl:with-param name="name">DR_NumParcialidad</xsl:with-param>
        <xsl:with-param name="value" select="$doc/@NumParcialidad"/>
      </xsl:call-template>
      <xsl:call-template name="number">
        <xsl:with-param name="name">DR_ImpSaldoAnt</xsl:with-param>
        <xsl:with-param name="value" select="$doc/@ImpSaldoAnt"/>
      </xsl:call-template>
      <xsl:call-template name="number">
        <xsl:with-param name="name">DR_ImpPagado</xsl:with-param>
        <xsl:with-param name="value" select="$doc/@ImpPagado"/>
      </xsl:call-template>
      <xsl:call-template name="number">
        <xsl:with-param name="name">DR_ImpSaldoInsoluto</xsl:with-param>
        <xsl:with-param name="value" select="$doc/@ImpSaldoInsoluto"/>
      </xsl:call-template>
      <xsl:call-template name="text">
        <xsl:with-param name="name">DR_Folio</xsl:with-param>
        <xsl:with-param name="value" select="$doc/@Folio"/>
      </xsl:call-template>
      <xsl:call-template name="text">
        <xsl:with-param name="name">DR_Serie</xsl:with-param>
        <xsl:with-param name="value" select="$doc/@Serie"/>
      </xsl:call-template>
      <!-- DR_Total: filled by the program from the document paid -->
    </ROWPagos>
  </xsl:template>

</xsl:stylesheet>
