/*
 * Keeps the table of named fuzz entry points, finds one by its name and provides the check that
 * stops a run. FindFuzzTarget scans the table that FuzzTargets builds, and the targets call
 * FuzzExpect for their properties.
 */
#include "fuzz/FuzzTargets.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

const std::vector<TFuzzTarget>& FuzzTargets()
{
    // The static table is built once, on the first call. FindFuzzTarget returns the first match,
    // so each name should appear only once.
    static const std::vector<TFuzzTarget> targets = {
        {"packet_xml", FuzzPacketXml},
        {"packet_binary", FuzzPacketBinary},
        {"filter", FuzzFilter},
        {"display_format", FuzzDisplayFormat},
        {"xls", FuzzXls},
        {"xlsx", FuzzXlsx},
        {"report_template", FuzzReportTemplate},
        {"report_script", FuzzReportScript},
        {"report_expression", FuzzReportExpression},
        {"ini", FuzzIni},
        {"cfdi", FuzzCfdi},
        {"business_rule", FuzzBusinessRule},
        {"rpc_answer", FuzzRpcAnswer},
        {"schema", FuzzSchema},
        {"pac_solucionfactible", FuzzPacSolucionFactible},
        {"pac_sifei", FuzzPacSifei},
        {"pac_ekomercio", FuzzPacEkomercio},
        {"pac_ekomerciosuc", FuzzPacEkomercioSUC},
        {"pac_edicom", FuzzPacEdicom},
        {"pac_fel", FuzzPacFEL},
        {"pac_diverza", FuzzPacDiverza},
        {"sat_status", FuzzSatStatus},
        {"zip", FuzzZip},
        {"cipher_text", FuzzCipherText},
        {"certificate", FuzzCertificate},
        {"cfdi_progress", FuzzCfdiProgress},
    };
    return targets;
}

const TFuzzTarget* FindFuzzTarget(const char* name)
{
    // The scan compares names with strcmp in table order. An unknown name gives nullptr, and name
    // must not be null.
    for (const TFuzzTarget& t : FuzzTargets())
        if (std::strcmp(t.Name, name) == 0) return &t;
    return nullptr;
}

void FuzzExpect(bool holds, const char* what)
{
    if (holds) return;
    // The message is printed before abort, so a fuzzer records the run as a crash and the failed
    // property can be seen.
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}
