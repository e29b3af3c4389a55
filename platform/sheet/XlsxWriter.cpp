/*
 * Builds an .xlsx workbook with libxlsxwriter in a hidden temporary file beside the target and
 * moves it over the target on Save. The constructor makes the temporary file and the library's
 * workbook, AddSheet returns the indices that WriteText and WriteNumber take, and Save closes the
 * library workbook, which writes the file, then sets permissions and renames. After Save the
 * workbook pointer is null, and every call that needs it throws. TPrivate keeps one library format
 * for each distinct style, and an unsaved writer's destructor closes the workbook and removes the
 * temporary file.
 */
#include "platform/sheet/XlsxWriter.h"

#include "platform/core/Format.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <xlsxwriter.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

// Workbook is null once saved, and that is the state every entry point tests.
struct TXlsxWriter::TPrivate {
    QString FileName;
    QString TempName;
    lxw_workbook* Workbook = nullptr;
    QList<lxw_worksheet*> Sheets;
    QList<std::pair<TXlsxCellStyle, lxw_format*>> Formats;

    // The default style maps to a null format, which the library writes as its default. Any other
    // style is found by a linear search, and the first use of a style makes one library format
    // that is then reused.
    lxw_format* Format(const TXlsxCellStyle& style)
    {
        if (style == TXlsxCellStyle())
            return nullptr;
        for (const auto& f : Formats)
            if (f.first == style)
                return f.second;
        lxw_format* format = workbook_add_format(Workbook);
        if (!format)
            throw ESheetError(QStringLiteral("Out of memory writing the workbook \"%1\"").arg(FileName));
        if (style.Bold)
            format_set_bold(format);
        // Black is 0 to the library's "automatic" colour; it takes black as a flag of its own.
        auto color = [](quint32 rgb) { return rgb == 0 ? lxw_color_t(LXW_COLOR_BLACK) : lxw_color_t(rgb); };
        if (style.FontColor)
            format_set_font_color(format, color(*style.FontColor));
        switch (style.HorzAlign) {
        case TXlsxCellStyle::haLeft: format_set_align(format, LXW_ALIGN_LEFT); break;
        case TXlsxCellStyle::haCenter: format_set_align(format, LXW_ALIGN_CENTER); break;
        case TXlsxCellStyle::haRight: format_set_align(format, LXW_ALIGN_RIGHT); break;
        case TXlsxCellStyle::haDefault: break;
        }
        switch (style.VertAlign) {
        case TXlsxCellStyle::vaTop: format_set_align(format, LXW_ALIGN_VERTICAL_TOP); break;
        case TXlsxCellStyle::vaCenter: format_set_align(format, LXW_ALIGN_VERTICAL_CENTER); break;
        case TXlsxCellStyle::vaBottom: format_set_align(format, LXW_ALIGN_VERTICAL_BOTTOM); break;
        case TXlsxCellStyle::vaDefault: break;
        }
        if (style.FillColor) {
            // The background colour goes with a solid pattern, since a fill needs a pattern to
            // show.
            format_set_pattern(format, LXW_PATTERN_SOLID);
            format_set_bg_color(format, color(*style.FillColor));
        }
        if (style.ThinBorders) {
            format_set_border(format, LXW_BORDER_THIN);
            format_set_border_color(format, color(style.BorderColor));
        }
        Formats.append({style, format});
        return format;
    }

    lxw_worksheet* Sheet(int index) const
    {
        // Tested before the index, so a call after Save reports the save and not a missing sheet.
        if (!Workbook)
            throw ESheetError(QStringLiteral("The workbook \"%1\" was already saved").arg(FileName));
        if (index < 0 || index >= Sheets.size())
            throw ESheetError(QStringLiteral("The workbook \"%1\" has no sheet %2").arg(FileName).arg(index));
        return Sheets.at(index);
    }

    // row and col serve only the message.
    void Check(lxw_error error, int row, int col) const
    {
        if (error != LXW_NO_ERROR)
            throw ESheetError(QStringLiteral("Cannot write cell %1 of the workbook \"%2\": %3")
                                  .arg(CellReference(row, col), FileName, QString::fromUtf8(lxw_strerror(error))));
    }
};

TXlsxWriter::TXlsxWriter(const QString& fileName) : d(std::make_unique<TPrivate>())
{
    d->FileName = fileName;
    // The temporary file lies beside the target, so the final rename stays on one file system.
    QTemporaryFile temp(QFileInfo(fileName).absolutePath() + QStringLiteral("/.") + QFileInfo(fileName).fileName() +
                        QStringLiteral(".XXXXXX"));
    // The file must outlive this QTemporaryFile, because the library opens it by name later; it is
    // closed so the library writes it afresh.
    temp.setAutoRemove(false);
    if (!temp.open())
        throw ESheetError(QStringLiteral("Cannot write the workbook \"%1\": %2").arg(fileName, temp.errorString()));
    d->TempName = temp.fileName();
    temp.close();
    lxw_workbook_options options = {};
    // Outside constant-memory mode the library keeps cells in memory, so cells may be written in
    // any order.
    options.constant_memory = LXW_FALSE;
    d->Workbook = workbook_new_opt(QFile::encodeName(d->TempName).constData(), &options);
    // A workbook that cannot be started leaves no temporary file behind.
    if (!d->Workbook) {
        QFile::remove(d->TempName);
        throw ESheetError(QStringLiteral("Cannot write the workbook \"%1\"").arg(fileName));
    }
}

TXlsxWriter::~TXlsxWriter()
{
    if (d->Workbook) {
        // Never saved: the library still frees what it holds by writing; the file goes away.
        const TCNumericThreadScope numbers;
        workbook_close(d->Workbook);
        QFile::remove(d->TempName);
    }
}

int TXlsxWriter::AddSheet(const QString& name)
{
    if (!d->Workbook)
        throw ESheetError(QStringLiteral("The workbook \"%1\" was already saved").arg(d->FileName));
    const QByteArray utf8 = name.toUtf8();
    // Validating first gives the library's own rules a readable error before the sheet is added.
    if (workbook_validate_sheet_name(d->Workbook, utf8.constData()) != LXW_NO_ERROR)
        throw ESheetError(QStringLiteral("\"%1\" cannot name a sheet of the workbook \"%2\"").arg(name, d->FileName));
    lxw_worksheet* sheet = workbook_add_worksheet(d->Workbook, utf8.constData());
    if (!sheet)
        throw ESheetError(QStringLiteral("\"%1\" cannot name a sheet of the workbook \"%2\"").arg(name, d->FileName));
    d->Sheets.append(sheet);
    // Sheets are never removed, so an index stays valid until Save.
    return static_cast<int>(d->Sheets.size() - 1);
}

int TXlsxWriter::SheetCount() const
{
    return static_cast<int>(d->Sheets.size());
}

namespace {

// Readers take "_xHHHH_" in a text for the character HHHH; a text that holds such a sequence
// literally gets its underscore escaped ("_x005F_"), so that it reads back as written.
QString EscapeLiteralEscapes(const QString& text)
{
    if (!text.contains(QLatin1String("_x")))
        return text;
    // For example, "a_x0041_" becomes "a_x005F_x0041_", which the reader's DecodeEscapes turns
    // back into "a_x0041_". Only the underscore is replaced, and the rest of the sequence is
    // copied on the next iterations.
    auto isHex = [](QChar c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); };
    QString out;
    out.reserve(text.size() + 8);
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == u'_' && i + 6 < text.size() && text.at(i + 1) == u'x' &&
            isHex(text.at(i + 2)) && isHex(text.at(i + 3)) && isHex(text.at(i + 4)) && isHex(text.at(i + 5)) &&
            text.at(i + 6) == u'_')
            out += QLatin1String("_x005F_");
        else
            out += text.at(i);
    }
    return out;
}

}  // namespace

void TXlsxWriter::WriteText(int sheet, int row, int col, const QString& text, const TXlsxCellStyle& style)
{
    lxw_worksheet* ws = d->Sheet(sheet);
    // row and col are cast to the library's types as they are, and a cell the library refuses is
    // reported through Check.
    d->Check(worksheet_write_string(ws, lxw_row_t(row), lxw_col_t(col), EscapeLiteralEscapes(text).toUtf8().constData(),
                                    d->Format(style)),
             row, col);
}

void TXlsxWriter::WriteNumber(int sheet, int row, int col, double value, const TXlsxCellStyle& style)
{
    lxw_worksheet* ws = d->Sheet(sheet);
    d->Check(worksheet_write_number(ws, lxw_row_t(row), lxw_col_t(col), value, d->Format(style)), row, col);
}

void TXlsxWriter::Save()
{
    if (!d->Workbook)
        throw ESheetError(QStringLiteral("The workbook \"%1\" was already saved").arg(d->FileName));
    // The library writes its numbers (widths, cell values) with printf.
    const TCNumericThreadScope numbers;
    // Workbook is nulled before the close, so neither the destructor nor a second Save closes it
    // again, whatever the close returns.
    const lxw_error error = workbook_close(std::exchange(d->Workbook, nullptr));
    if (error != LXW_NO_ERROR) {
        QFile::remove(d->TempName);
        throw ESheetError(QStringLiteral("Cannot write the workbook \"%1\": %2")
                              .arg(d->FileName, QString::fromUtf8(lxw_strerror(error))));
    }
    // The temporary file was made private; the workbook gets the target's permissions, or the
    // usual ones for a new file.
    const QFileInfo target(d->FileName);
    // A new file gets owner read and write and read for everyone else.
    QFile::setPermissions(d->TempName, target.exists() ? target.permissions()
                                                        : QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                              QFileDevice::ReadGroup | QFileDevice::ReadOther);
    // rename() replaces the target in one step: readers see the old file or the new one.
    if (std::rename(QFile::encodeName(d->TempName).constData(), QFile::encodeName(d->FileName).constData()) != 0) {
        // errno is read right after the failed rename, before QFile::remove can change it.
        const QString why = QString::fromLocal8Bit(std::strerror(errno));
        QFile::remove(d->TempName);
        throw ESheetError(QStringLiteral("Cannot write the workbook \"%1\": %2").arg(d->FileName, why));
    }
}
