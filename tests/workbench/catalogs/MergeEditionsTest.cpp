// Both SAT catalog editions merged into the seed file, read back with xmllint and compared with
// the codes that python3-xlrd reads from the same workbooks.
#include "CatalogsTestSupport.h"

#include <QFile>

namespace {

struct TCatalogInfo {
    const char* Sheet;
    const char* Table;
};
const TCatalogInfo Catalogs[] = {
    {"c_UsoCFDI", "CFDiConcept"},       {"c_Moneda", "CFDiCurrency"},       {"c_ClaveProdServ", "CFDiItem"},
    {"c_ClaveUnidad", "CFDiUnit"},      {"c_Impuesto", "CFDiTax"},          {"c_RegimenFiscal", "CFDiTaxRegime"},
    {"c_FormaPago", "CFDiTenderType"},  {"c_CodigoPostal_Parte_1", "CFDiZipCode"}, {"c_CodigoPostal_Parte_2", "CFDiZipCode"},
};

// Each catalog's codes as xlrd reads them: the rows after the heading of the code column, up to
// the first row without a code or a name; numbers as their digits, or as shown for the catalogs
// that read the displayed text ("000" shows 1 as 001).
QMap<QString, QStringList> XlrdCodes(const QString& workbook)
{
    const QByteArray out = RunPython(QStringLiteral(R"(
import sys, json, xlrd
b = xlrd.open_workbook(sys.argv[1], formatting_info=True, logfile=sys.stderr)
catalogs = [('c_UsoCFDI', 'c_UsoCFDI', False), ('c_Moneda', 'c_Moneda', False),
            ('c_ClaveProdServ', 'c_ClaveProdServ', False), ('c_ClaveUnidad', 'c_ClaveUnidad', False),
            ('c_Impuesto', 'c_Impuesto', True), ('c_RegimenFiscal', 'c_RegimenFiscal', False),
            ('c_FormaPago', 'c_FormaPago', True), ('c_CodigoPostal_Parte_1', 'c_CodigoPostal', False),
            ('c_CodigoPostal_Parte_2', 'c_CodigoPostal', False)]
out = {}
for name, heading, shown in catalogs:
    s = [x for x in b.sheets() if x.name.strip() == name][0]
    r = [i for i in range(s.nrows) if str(s.cell_value(i, 0)).strip() == heading][0] + 1
    while r < s.nrows and s.cell_value(r, 0) == '':
        r += 1
    codes = []
    while r < s.nrows and s.cell_value(r, 0) != '' and s.cell_value(r, 1) != '':
        c = s.cell(r, 0)
        v = c.value
        if isinstance(v, float):
            fmt = b.format_map[b.xf_list[c.xf_index].format_key].format_str
            v = str(int(v))
            if shown and set(fmt) == {'0'}:
                v = v.zfill(len(fmt))
        if v not in codes:
            codes.append(v)
        r += 1
    out[name] = codes
print(json.dumps(out))
)"),
                                     {workbook});
    QMap<QString, QStringList> codes;
    const QJsonObject o = QJsonDocument::fromJson(out).object();
    for (auto it = o.begin(); it != o.end(); ++it)
        for (const QJsonValue& v : it.value().toArray())
            codes[it.key()].append(v.toString());
    return codes;
}

QString RowsOf(const char* sheet)
{
    return QStringLiteral("/data/%1/rows/row").arg(QLatin1String(sheet));
}

QStringList IDs(const QString& file, const QString& rows)
{
    return XPathValues(file, rows + QStringLiteral("/@ID"));
}

QStringList Range(int from, int to)
{
    QStringList list;
    for (int i = from; i <= to; ++i)
        list.append(QString::number(i));
    return list;
}

class MergeEditionsTest : public ::testing::Test {
protected:
    void SetUp() override { QTV_REQUIRE_SHARED_FIXTURES(); }
    QTemporaryDir Dir;
    QString Target() const { return Dir.filePath(QStringLiteral("CFDiCatalogs.xml")); }
};

TEST_F(MergeEditionsTest, AFirstRunWritesEveryCatalogInProcessingOrder)
{
    TProgressLog progress;
    UpdateCFDiCatalogs(Edition2019, Target(), progress.Notify());
    const QString file = Target();
    const QMap<QString, QStringList> expected = XlrdCodes(Edition2019);

    EXPECT_EQ(XPathString(file, QStringLiteral("name(/*)")), QStringLiteral("data"));
    ASSERT_EQ(XPathCount(file, QStringLiteral("/data/*")), 9);
    int zipCodes = 0;
    for (int i = 0; i < 9; ++i) {
        const TCatalogInfo& c = Catalogs[i];
        SCOPED_TRACE(c.Sheet);
        // The second postal-code sheet is named with a trailing blank in this edition.
        EXPECT_EQ(XPathString(file, QStringLiteral("name(/data/*[%1])").arg(i + 1)), QLatin1String(c.Sheet));
        const QString rows = RowsOf(c.Sheet);
        EXPECT_EQ(XPathValues(file, rows + QStringLiteral("/@Code")), expected.value(QLatin1String(c.Sheet)));
        const int count = int(expected.value(QLatin1String(c.Sheet)).size());
        ASSERT_GT(count, 0);
        // IDs from 1 in each table; the second postal-code sheet goes on after the first.
        const int first = i == 8 ? zipCodes + 1 : 1;
        EXPECT_EQ(IDs(file, rows), Range(first, first + count - 1));
        if (i >= 7)
            zipCodes += count;
        EXPECT_EQ(XPathCount(file, rows + QStringLiteral("[@tableName='%1']").arg(QLatin1String(c.Table))), count);
        EXPECT_EQ(XPathCount(file, rows + QStringLiteral("[string-length(@UUID)=36]")), count);
        EXPECT_EQ(XPathCount(file, rows + QStringLiteral("[@RecordStatusID='1'][@CreationUserID='0'][@LastUpdateUserID='0']")),
                  count);
    }
    EXPECT_TRUE(AllDistinct(XPathValues(file, QStringLiteral("//row/@UUID"))));

    // The first product row sits a row higher in this edition than in the later one.
    EXPECT_EQ(XPathString(file, RowsOf("c_ClaveProdServ") + QStringLiteral("[1]/@Code")), QStringLiteral("10101500"));
    // Codes kept as numbers under "000" and "00" are stored as shown.
    EXPECT_EQ(XPathValues(file, RowsOf("c_Impuesto") + QStringLiteral("/@Code")),
              (QStringList{QStringLiteral("001"), QStringLiteral("002"), QStringLiteral("003")}));
    EXPECT_EQ(XPathString(file, RowsOf("c_FormaPago") + QStringLiteral("[1]/@Code")), QStringLiteral("01"));

    // A new product gets its class (the code with the same first six digits, ending in 00).
    const QString classID = XPathString(file, RowsOf("c_ClaveProdServ") + QStringLiteral("[@Code='10101500']/@ID"));
    EXPECT_EQ(XPathString(file, RowsOf("c_ClaveProdServ") + QStringLiteral("[@Code='10101501']/@ParentID")), classID);
    EXPECT_EQ(XPathCount(file, RowsOf("c_ClaveProdServ") + QStringLiteral("[@Code='10101500'][@ParentID]")), 0);

    // Field values: Yes/No, numbers from texts, percentages as their numbers, times.
    const QString g01 = RowsOf("c_UsoCFDI") + QStringLiteral("[@Code='G01']");
    EXPECT_EQ(XPathString(file, g01 + QStringLiteral("/@Name")), QStringLiteral("Adquisición de mercancias"));
    EXPECT_EQ(XPathString(file, g01 + QStringLiteral("/@IsPerson")) + XPathString(file, g01 + QStringLiteral("/@IsCompany")),
              QStringLiteral("11"));
    const QString mxn = RowsOf("c_Moneda") + QStringLiteral("[@Code='MXN']");
    EXPECT_EQ(XPathString(file, mxn + QStringLiteral("/@Decimals")), QStringLiteral("2"));
    EXPECT_EQ(XPathString(file, mxn + QStringLiteral("/@VariationPercentage")), QStringLiteral("5"));
    // An empty percentage is no value: no attribute.
    EXPECT_EQ(XPathCount(file, RowsOf("c_Moneda") + QStringLiteral("[@Code='XTS'][@VariationPercentage]")), 0);
    EXPECT_EQ(XPathString(file, RowsOf("c_Moneda") + QStringLiteral("[@Code='XTS']/@Decimals")), QStringLiteral("0"));
    const QString zip = RowsOf("c_CodigoPostal_Parte_1") + QStringLiteral("[@Code='20000']");
    EXPECT_EQ(XPathString(file, zip + QStringLiteral("/@DstStartTime")), QStringLiteral("02:00:00"));
    EXPECT_EQ(XPathString(file, zip + QStringLiteral("/@DstEndAdjustment")), QStringLiteral("-6"));
    EXPECT_EQ(XPathString(file, zip + QStringLiteral("/@IsBorderTax")), QStringLiteral("0"));
    EXPECT_EQ(XPathString(file, zip + QStringLiteral("/@TimeZone")), QStringLiteral("Tiempo del Centro"));
    const QString regime = RowsOf("c_RegimenFiscal") + QStringLiteral("[@Code='601']");
    EXPECT_EQ(XPathString(file, regime + QStringLiteral("/@IsPerson")) + XPathString(file, regime + QStringLiteral("/@IsCompany")),
              QStringLiteral("01"));

    // The layout: CR LF line ends, attributes in field order, dates as "yyyy-mm-dd hh:nn:ss".
    const QByteArray bytes = ReadBytes(file);
    EXPECT_TRUE(bytes.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<data>\r\n  <c_UsoCFDI>\r\n    <rows>\r\n"
                                 "      <row tableName=\"CFDiConcept\" ID=\"1\" UUID=\""))
        << bytes.left(200).constData();
    EXPECT_EQ(bytes.count("\n"), bytes.count("\r\n"));
    EXPECT_TRUE(bytes.endsWith("    </rows>\r\n  </c_CodigoPostal_Parte_2>\r\n</data>\r\n"));
    const QRegularExpression firstRow(QStringLiteral(
        "<row tableName=\"CFDiConcept\" ID=\"1\" UUID=\"[0-9A-F-]{36}\" CreationDate=\"\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\" "
        "CreationUserID=\"0\" LastUpdate=\"[^\"]+\" LastUpdateUserID=\"0\" Code=\"G01\" Name=\"[^\"]+\" IsPerson=\"1\" "
        "IsCompany=\"1\" RecordStatusID=\"1\"/>"));
    EXPECT_TRUE(firstRow.match(QString::fromUtf8(bytes)).hasMatch());

    EXPECT_EQ(progress.Texts.first(), QStringLiteral("Open CFDi catalog file..."));
    EXPECT_EQ(progress.Texts.last(), QStringLiteral("Save xml files..."));
    EXPECT_TRUE(progress.Texts.contains(QStringLiteral("Process c_ClaveUnidad row: 2423 of 2423")));
}

TEST_F(MergeEditionsTest, TheSameEditionAgainLeavesTheFileByteForByte)
{
    UpdateCFDiCatalogs(Edition2021, Target(), nullptr);
    const QByteArray first = ReadBytes(Target());
    UpdateCFDiCatalogs(Edition2021, Target(), nullptr);
    EXPECT_TRUE(ReadBytes(Target()) == first);
}

TEST_F(MergeEditionsTest, TheNewerEditionOverTheOlderAddsOnlyWhatIsNew)
{
    UpdateCFDiCatalogs(Edition2019, Target(), nullptr);
    const QString older = Dir.filePath(QStringLiteral("older.xml"));
    ASSERT_TRUE(QFile::copy(Target(), older));
    UpdateCFDiCatalogs(Edition2021, Target(), nullptr);
    const QString file = Target();
    const QMap<QString, QStringList> codes2019 = XlrdCodes(Edition2019);
    const QMap<QString, QStringList> codes2021 = XlrdCodes(Edition2021);

    int added = 0;
    QSet<QString> zipBefore;
    for (const char* sheet : {"c_CodigoPostal_Parte_1", "c_CodigoPostal_Parte_2"})
        for (const QString& c : codes2019.value(QLatin1String(sheet)))
            zipBefore.insert(c);
    for (const TCatalogInfo& c : Catalogs) {
        SCOPED_TRACE(c.Sheet);
        const QString sheet = QLatin1String(c.Sheet);
        const QString rows = RowsOf(c.Sheet);
        // The old rows first, as they were; then the new codes in sheet order.
        QStringList expected = codes2019.value(sheet);
        const bool zip = sheet.startsWith(QLatin1String("c_CodigoPostal"));
        for (const QString& code : codes2021.value(sheet))
            if (!expected.contains(code) && !(zip && zipBefore.contains(code)))
                expected.append(code);
        if (zip)
            for (const QString& code : expected)
                zipBefore.insert(code);
        EXPECT_EQ(XPathValues(file, rows + QStringLiteral("/@Code")), expected);
        EXPECT_EQ(IDs(file, rows).mid(0, codes2019.value(sheet).size()), IDs(older, rows));
        added += int(expected.size() - codes2019.value(sheet).size());
    }
    EXPECT_GT(added, 0);

    // No ID twice in a table, also when both postal-code sheets gained codes.
    for (const char* table : {"CFDiConcept", "CFDiCurrency", "CFDiItem", "CFDiUnit", "CFDiTax", "CFDiTaxRegime",
                              "CFDiTenderType", "CFDiZipCode"}) {
        SCOPED_TRACE(table);
        const QStringList ids = IDs(file, QStringLiteral("//rows/row[@tableName='%1']").arg(QLatin1String(table)));
        EXPECT_TRUE(AllDistinct(ids)) << ids.join(u' ').toStdString();
    }
    EXPECT_GT(XPathCount(file, RowsOf("c_CodigoPostal_Parte_1")), XPathCount(older, RowsOf("c_CodigoPostal_Parte_1")));
    EXPECT_GT(XPathCount(file, RowsOf("c_CodigoPostal_Parte_2")), XPathCount(older, RowsOf("c_CodigoPostal_Parte_2")));

    // Every line of the older file is still there, unchanged and in order.
    const QList<QByteArray> olderLines = ReadBytes(older).split('\n');
    const QList<QByteArray> newerLines = ReadBytes(file).split('\n');
    int at = 0;
    for (const QByteArray& line : olderLines) {
        while (at < newerLines.size() && newerLines[at] != line)
            ++at;
        ASSERT_LT(at, newerLines.size()) << "lost: " << line.constData();
    }
    // A new product of a class the file held already gets that row's ID as its parent.
    int checked = 0;
    const QStringList oldProducts = codes2019.value(QStringLiteral("c_ClaveProdServ"));
    for (const QString& code : codes2021.value(QStringLiteral("c_ClaveProdServ"))) {
        const QString group = code.left(6) + QStringLiteral("00");
        if (oldProducts.contains(code) || code == group || !oldProducts.contains(group))
            continue;
        const QString rows = RowsOf("c_ClaveProdServ");
        EXPECT_EQ(XPathString(file, rows + QStringLiteral("[@Code='%1']/@ParentID").arg(code)),
                  XPathString(older, rows + QStringLiteral("[@Code='%1']/@ID").arg(group)))
            << code.toStdString();
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

}  // namespace
