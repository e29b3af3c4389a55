#!/usr/bin/python3
"""Seeds of the fuzz targets that read the PAC and SAT answers, the ZIP reader, the cipher texts
and the certificates, in the shapes the tests use:
    fuzz_seeds.py <target> <folder> <shared folder>
The first byte of a PAC or SAT seed chooses the operation and the status ('0' stamp, '1' cancel,
'2' stamp answered with 500, '3' cancel answered with 500): see fuzz/PacTargets.cpp. A cancellation
seed also holds the SAT's status in the same body, since every answer of the operation is the input.
"""
import base64
import io
import os
import re
import subprocess
import sys
import zipfile

target, folder, shared = sys.argv[1:4]
os.makedirs(folder, exist_ok=True)

SOAP11 = "http://schemas.xmlsoap.org/soap/envelope/"
UUID = "9FB6ED1A-5F37-4FEF-980A-7F8C83B51894"


def write(name, data):
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode("utf-8"))


def read(relative):
    with open(os.path.join(shared, relative), "rb") as f:
        return f.read()


def esc(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def b64(text):
    return base64.b64encode(text.encode("utf-8")).decode("ascii")


def zipped(text):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("cfdi.xml", text.encode("utf-8"))
    return base64.b64encode(out.getvalue()).decode("ascii")


def envelope(body, prefix="s"):
    return f'<?xml version="1.0" encoding="utf-8"?><{prefix}:Envelope xmlns:{prefix}="{SOAP11}"><{prefix}:Body>{body}</{prefix}:Body></{prefix}:Envelope>'


def fault(prefix="s"):
    return envelope(f"<{prefix}:Fault><faultcode>{prefix}:Server</faultcode><faultstring>Sello inválido</faultstring></{prefix}:Fault>", prefix)


# The sample as the targets' engine holds it, and stamped over its own seal (what a PAC returns).
sample = read("fixtures/cfdi/cfdi33-valid.xml").decode("utf-8")
seal = re.search(r'\sSello="([^"]*)"', sample).group(1)
stamped = re.sub(r'SelloCFD="[^"]*"', f'SelloCFD="{seal}"', sample)


def acuse(status):
    return (f'<Acuse xmlns="http://cancelacfd.sat.gob.mx" Fecha="2024-03-05T10:00:00" RfcEmisor="EKU9003173C9">'
            f"<Folios><UUID>{UUID}</UUID><EstatusUUID>{status}</EstatusUUID></Folios></Acuse>")


def sat_result(estado="Cancelado", cancelacion="Cancelado sin aceptación"):
    return ('<ConsultaResponse xmlns="http://tempuri.org/"><ConsultaResult '
            'xmlns:a="http://schemas.datacontract.org/2004/07/Sat.Cfdi.Negocio.ConsultaCfdi.Servicio" '
            'xmlns:i="http://www.w3.org/2001/XMLSchema-instance"><a:CodigoEstatus>S - Comprobante obtenido satisfactoriamente.</a:CodigoEstatus>'
            f"<a:EsCancelable>Cancelable sin aceptación</a:EsCancelable><a:Estado>{estado}</a:Estado>"
            f"<a:EstatusCancelacion>{cancelacion}</a:EstatusCancelacion></ConsultaResult></ConsultaResponse>")


SF = "http://timbrado.ws.cfdi.solucionfactible.com"
SFC = "http://cancelacion.ws.cfdi.solucionfactible.com"
SIFEI = "http://MApeador.stampingservice.sifei.com.mx/"
SIFEIC = "http://service.cancelacion.sifei.com.mx/"
EKO = "http://edixcfdisecure.ekomercio.com/"
EDICOM = "http://cfdi.service.ediwinws.edicom.com"
FEL = "http://schemas.datacontract.org/2004/07/TES.TFD.V33.Negocios"


def fel(operation, members):
    return (f'<{operation}Response xmlns="http://tempuri.org/"><{operation}Result xmlns:a="{FEL}" '
            f'xmlns:i="http://www.w3.org/2001/XMLSchema-instance">{members}</{operation}Result></{operation}Response>')


ok = "<a:OperacionExitosa>true</a:OperacionExitosa>"
seeds = {
    "pac_solucionfactible": {
        "stamped.xml": "0" + envelope(f'<ns:timbrarBase64Response xmlns:ns="{SF}"><ns:return xmlns:ax25="{SF}/xsd"><ax25:mensaje>OK</ax25:mensaje>'
                                      f"<ax25:resultados><ax25:cfdiTimbrado>{b64(stamped)}</ax25:cfdiTimbrado><ax25:status>200</ax25:status>"
                                      "</ax25:resultados><ax25:status>200</ax25:status></ns:return></ns:timbrarBase64Response>", "soapenv"),
        "cancelled.xml": "1" + envelope(f'<ns:cancelarResponse xmlns:ns="{SFC}"><ns:return xmlns:ax="{SFC}/xsd"><ax:acuseSat>{b64(acuse("201"))}</ax:acuseSat>'
                                        f"<ax:status>200</ax:status></ns:return></ns:cancelarResponse>{sat_result()}", "soapenv"),
        "fault.xml": "2" + fault("soapenv"),
    },
    "pac_sifei": {
        "stamped.xml": "0" + envelope(f'<ns2:getCFDIResponse xmlns:ns2="{SIFEI}"><return>{zipped(stamped)}</return></ns2:getCFDIResponse>', "S"),
        "cancelled.xml": "1" + envelope(f'<ns2:cancelaCFDIResponse xmlns:ns2="{SIFEIC}"><return>{esc(acuse("201"))}</return></ns2:cancelaCFDIResponse>'
                                        + sat_result(), "S"),
        "exception.xml": "2" + envelope(f'<S:Fault><faultcode>S:Server</faultcode><faultstring>Error</faultstring><detail><ns2:SifeiException '
                                        f'xmlns:ns2="{SIFEI}"><codigo>307</codigo><error>Timbre previo</error><message>El CFDI contiene un timbre '
                                        "previo</message></ns2:SifeiException></detail></S:Fault>", "S"),
    },
    "pac_ekomercio": {
        "stamped.xml": "0" + envelope(f'<getCFDIResponse xmlns="{EKO}"><getCFDIResult>{esc(stamped)}</getCFDIResult></getCFDIResponse>', "soap"),
        "error.xml": "0" + envelope(f'<getCFDIResponse xmlns="{EKO}"><getCFDIResult>'
                                    + esc("<Error><ErrorCode>301</ErrorCode><ErrorMessage>XML mal formado</ErrorMessage></Error>")
                                    + "</getCFDIResult></getCFDIResponse>", "soap"),
        "cancelled.xml": "1" + envelope(f'<cancelarCFDIResponse xmlns="{EKO}"><cancelarCFDIResult>{esc(acuse("201"))}</cancelarCFDIResult>'
                                        f"</cancelarCFDIResponse>{sat_result()}", "soap"),
    },
    "pac_ekomerciosuc": {
        "cancelled.xml": "1" + envelope('<ConsultaCancelacionSUCResponse xmlns="http://tempuri.org/"><ConsultaCancelacionSUCResult><Estado>true</Estado>'
                                        f"<Mensaje>Recibida</Mensaje><XMLAcuseB64>{b64(acuse('201'))}</XMLAcuseB64></ConsultaCancelacionSUCResult>"
                                        f"</ConsultaCancelacionSUCResponse>{sat_result()}"),
        "refused.xml": "1" + envelope('<SolicitarCancelacionSUCResponse xmlns="http://tempuri.org/"><SolicitarCancelacionSUCResult><Estado>false</Estado>'
                                      "<Mensaje>Token vencido</Mensaje></SolicitarCancelacionSUCResult></SolicitarCancelacionSUCResponse>"),
    },
    "pac_edicom": {
        "stamped.xml": "0" + envelope(f'<ns1:getCfdiResponse xmlns:ns1="{EDICOM}"><ns1:getCfdiReturn>{zipped(stamped)}</ns1:getCfdiReturn>'
                                      "</ns1:getCfdiResponse>", "soapenv"),
        "cancelled.xml": "1" + envelope(f'<ns1:cancelaCFDiResponse xmlns:ns1="{EDICOM}"><ns1:cancelaCFDiReturn><ns1:ack>{b64(acuse("201"))}</ns1:ack>'
                                        f"</ns1:cancelaCFDiReturn></ns1:cancelaCFDiResponse>{sat_result()}", "soapenv"),
        "fault.xml": "3" + envelope("<soapenv:Fault><faultcode>soapenv:Server</faultcode><faultstring>Error de timbrado</faultstring>"
                                    "<detail>CFDI33101</detail></soapenv:Fault>", "soapenv"),
    },
    "pac_fel": {
        "stamped.xml": "0" + envelope(fel("TimbrarCFDI", f"<a:CodigoRespuesta>0</a:CodigoRespuesta>{ok}<a:XMLResultado>{esc(stamped)}</a:XMLResultado>")),
        "cancelled.xml": "1" + envelope(fel("CancelarCFDIConValidacion", f"{ok}<a:XMLAcuse>{esc(acuse('201'))}</a:XMLAcuse>") + sat_result()),
        "unsuccessful.xml": "1" + envelope(fel("CancelarCFDIConValidacion", "<a:CodigoResultado>205</a:CodigoResultado><a:MensajeResultado>No "
                                               "encontrado</a:MensajeResultado><a:OperacionExitosa>false</a:OperacionExitosa>")),
    },
    "pac_diverza": {
        "stamped.json": "0" + f'{{"uuid": "{UUID}", "content": "{b64(stamped)}"}}',
        "cancelled.json": "1" + f'{{"acknowledgement": "{b64(acuse("201"))}"}}',
        "error.json": "2" + '{"error_id": "e-1", "comp_error_details": [[{"sat_error_code": "CFDI33101", "sat_error_message": "Sello", "message": "x"}]]}',
    },
    "sat_status": {
        "cancelled.xml": "0" + envelope(sat_result()),
        "fault.xml": "2" + fault("s"),
    },
}

if target in seeds:
    for name, text in seeds[target].items():
        write(name, text)
    if target == "sat_status":
        # Past the XML library's 10,000,000 bytes, where it needs its huge-document option.
        write("padded.xml", "0" + envelope(sat_result()).replace("</s:Envelope>", "<!--" + "p" * 10_100_000 + "--></s:Envelope>"))
elif target == "zip":
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("cfdi.xml", stamped.encode("utf-8"))
    write("cfdi.zip", out.getvalue())
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("first.txt", b"first")
        z.writestr("second.txt", b"second")
    write("two-entries.zip", out.getvalue())
elif target == "certificate":
    der = read("fixtures/certs/EKU9003173C9.cer")
    write("certificate.cer", der)
    pem = subprocess.run(["openssl", "x509", "-inform", "DER", "-outform", "PEM"], input=der, capture_output=True, check=True).stdout
    write("certificate.pem", pem)
elif target == "cipher_text":
    write("hex.txt", "0A1B2C3D4E5F60718293A4B5C6D7E8F9")
    write("lower-case.txt", "deadbeef00ff10")
else:
    sys.exit(f"no seeds for {target}")
