// The libFuzzer program of one target (QTV_FUZZ_TARGET names it).
#include "fuzz/FuzzTargets.h"

#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>

namespace {
const TFuzzTarget* Target = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // Report templates measure text with fonts: a GUI application on the offscreen platform.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication* app = new QGuiApplication(*argc, *argv);
    (void)app;
    Target = FindFuzzTarget(QTV_FUZZ_TARGET);
    if (!Target) {
        std::fprintf(stderr, "no fuzz target named %s\n", QTV_FUZZ_TARGET);
        std::exit(2);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return Target->Run(data, size);
}
