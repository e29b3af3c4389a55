#pragma once
// The readers of outside bytes, each as one function over an input: the same entry points the
// program calls. libFuzzer runs them (fuzz/libfuzzer, scripts/fuzz); the regression test of the
// normal build replays the inputs kept in fuzz/regressions/<target>/ through them.
//
// A function returns for every input. Errors of our own hierarchy are the readers' refusals and
// are expected; anything else (a crash, a sanitizer report, std::bad_alloc, a failed check of
// FuzzExpect) is a finding.
#include <cstddef>
#include <cstdint>
#include <vector>

using TFuzzFunction = int (*)(const uint8_t* data, size_t size);

struct TFuzzTarget {
    const char* Name;
    TFuzzFunction Run;
};

// Every target, by name (also the name of its libFuzzer program, fuzz_<name>).
const std::vector<TFuzzTarget>& FuzzTargets();
const TFuzzTarget* FindFuzzTarget(const char* name);

// Aborts with the message when a property every input must keep does not hold.
void FuzzExpect(bool holds, const char* what);

int FuzzPacketXml(const uint8_t* data, size_t size);
int FuzzPacketBinary(const uint8_t* data, size_t size);
int FuzzFilter(const uint8_t* data, size_t size);
int FuzzDisplayFormat(const uint8_t* data, size_t size);
int FuzzXls(const uint8_t* data, size_t size);
int FuzzXlsx(const uint8_t* data, size_t size);
int FuzzReportTemplate(const uint8_t* data, size_t size);
int FuzzReportScript(const uint8_t* data, size_t size);
int FuzzReportExpression(const uint8_t* data, size_t size);
int FuzzIni(const uint8_t* data, size_t size);
int FuzzCfdi(const uint8_t* data, size_t size);
int FuzzBusinessRule(const uint8_t* data, size_t size);
int FuzzRpcAnswer(const uint8_t* data, size_t size);
int FuzzSchema(const uint8_t* data, size_t size);
int FuzzPacSolucionFactible(const uint8_t* data, size_t size);
int FuzzPacSifei(const uint8_t* data, size_t size);
int FuzzPacEkomercio(const uint8_t* data, size_t size);
int FuzzPacEkomercioSUC(const uint8_t* data, size_t size);
int FuzzPacEdicom(const uint8_t* data, size_t size);
int FuzzPacFEL(const uint8_t* data, size_t size);
int FuzzPacDiverza(const uint8_t* data, size_t size);
int FuzzSatStatus(const uint8_t* data, size_t size);
int FuzzZip(const uint8_t* data, size_t size);
int FuzzCipherText(const uint8_t* data, size_t size);
int FuzzCertificate(const uint8_t* data, size_t size);
int FuzzCfdiProgress(const uint8_t* data, size_t size);
