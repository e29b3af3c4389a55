#pragma once
// Writing .xlsx workbooks through libxlsxwriter: sheets, text and number cells, and the few cell
// styles the program uses. Nothing reaches the disk until Save, which writes a temporary file
// beside the target and renames it over the target, so a failed save never leaves a half file.
#include "platform/sheet/Sheet.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

struct TXlsxCellStyle {
    enum THorzAlign { haDefault, haLeft, haCenter, haRight };
    enum TVertAlign { vaDefault, vaTop, vaCenter, vaBottom };

    bool Bold = false;
    std::optional<quint32> FontColor;  // 0xRRGGBB
    THorzAlign HorzAlign = haDefault;
    TVertAlign VertAlign = vaDefault;
    std::optional<quint32> FillColor;  // solid fill, 0xRRGGBB
    bool ThinBorders = false;          // thin borders on all four sides
    quint32 BorderColor = 0x000000;

    friend bool operator==(const TXlsxCellStyle&, const TXlsxCellStyle&) = default;
};

class TXlsxWriter {
public:
    explicit TXlsxWriter(const QString& fileName);
    ~TXlsxWriter();
    TXlsxWriter(const TXlsxWriter&) = delete;
    TXlsxWriter& operator=(const TXlsxWriter&) = delete;

    // A new sheet at the end; returns its index. Raises ESheetError for a name the format does
    // not allow (more than 31 characters, one of []:*?/\, or a name already used).
    int AddSheet(const QString& name);
    int SheetCount() const;
    // Rows and columns from 0.
    void WriteText(int sheet, int row, int col, const QString& text, const TXlsxCellStyle& style = {});
    void WriteNumber(int sheet, int row, int col, double value, const TXlsxCellStyle& style = {});
    // Writes the workbook (atomically) and ends the writer: nothing can be added afterwards.
    void Save();

private:
    struct TPrivate;
    std::unique_ptr<TPrivate> d;
};
