// Workbooks: .xls (BIFF8 in a compound file) and .xlsx, with every cell's displayed text.
#include "fuzz/FuzzTargets.h"

#include "platform/core/Exception.h"
#include "platform/sheet/XlsReader.h"
#include "platform/sheet/XlsxReader.h"

#include <algorithm>

namespace {

void ShowCells(const TWorkbook& wb)
{
    for (const TSheet& sheet : wb.Sheets) {
        // The cells an import shows first; a sheet may claim far more than it holds.
        const int rows = std::min(sheet.RowCount(), 256), cols = std::min(sheet.ColCount(), 64);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) {
                sheet.DisplayText(r, c);
                sheet.Value(r, c);
            }
    }
}

template <typename Reader>
int ReadWorkbook(const uint8_t* data, size_t size, Reader read, const char* name)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        ShowCells(read(bytes, QString::fromLatin1(name)));
    } catch (const Exception&) {
    }
    return 0;
}

}  // namespace

int FuzzXls(const uint8_t* data, size_t size)
{
    return ReadWorkbook(data, size, [](const QByteArray& b, const QString& n) { return ReadXlsWorkbook(b, n); }, "fuzz.xls");
}

int FuzzXlsx(const uint8_t* data, size_t size)
{
    return ReadWorkbook(data, size, [](const QByteArray& b, const QString& n) { return ReadXlsxWorkbook(b, n); }, "fuzz.xlsx");
}
