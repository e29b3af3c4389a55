// The install's schema file as the table step reads it: every table's columns, indexes and
// replication triggers turned into statements for each engine. A name may hold anything: each
// index statement must name, between its engine's quotes, exactly the index, the table and the
// columns the element gives, with nothing outside the quotes but the statement's own words; a
// varchar is built only with a size its engine takes.
#include "fuzz/FuzzTargets.h"

#include "common/xml/LibXml2Object.h"
#include "connections/ddl/DDL.h"

#include <QRegularExpression>

#include <climits>

namespace {

// The names a statement quotes, in order, as the engine reads them back; false when anything but
// the CREATE INDEX words and punctuation stands outside the quotes.
bool QuotedNames(const TDdlDialect& d, const QString& statement, QStringList& names)
{
    const QChar open = d.Driver == drMySQL ? u'`' : d.Driver == drMSSQL ? u'[' : u'"';
    const QChar close = d.Driver == drMySQL ? u'`' : d.Driver == drMSSQL ? u']' : u'"';
    QString bare;
    for (qsizetype i = 0; i < statement.size(); ++i) {
        if (statement[i] != open) {
            bare += statement[i];
            continue;
        }
        QString name;
        for (++i;; ++i) {
            if (i >= statement.size())
                return false;  // a quote never closed
            if (statement[i] == close) {
                if (i + 1 < statement.size() && statement[i + 1] == close) {
                    name += close;
                    ++i;
                    continue;
                }
                break;
            }
            name += statement[i];
        }
        names << name;
        bare += u'N';
    }
    for (const QString& word : bare.split(QRegularExpression(QStringLiteral("[\\s(),]+")), Qt::SkipEmptyParts)) {
        static const QStringList allowed = {QStringLiteral("CREATE"), QStringLiteral("UNIQUE"), QStringLiteral("INDEX"),
                                            QStringLiteral("ON"), QStringLiteral("N"), QStringLiteral("ASC"),
                                            QStringLiteral("WHERE"), QStringLiteral("IS"), QStringLiteral("NOT"),
                                            QStringLiteral("NULL"), QStringLiteral("AND")};
        if (!allowed.contains(word))
            return false;
    }
    return true;
}

TDdlDialect Dialect(TDriverOption driver, int major)
{
    TDdlDialect d = TDdlDialect::ForDriver(driver);
    d.ServerMajorVersion = major;
    return d;
}

} // namespace

int FuzzSchema(const uint8_t* data, size_t size)
{
    TLibXml2Object xml;
    try {
        xml.Load(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
        xml.XPathInit();
    } catch (const Exception&) {
        return 0;
    }
    const TXmlNodeList tables = xml.SelectNodes(QStringLiteral("//table"));
    for (const TDdlDialect& d : {Dialect(drMySQL, 10), Dialect(drMSSQL, 11), Dialect(drMSSQL, 9), Dialect(drSQLite, 3)}) {
        for (const TXmlNode& table : tables.Item) {
            const QString name = table.GetAttribute(QStringLiteral("name"));
            try {
                GetSqlCreateTableStatement(d, name, table);
            } catch (const Exception&) {
            }
            TXmlNodeList fields;
            table.SelectNodes(QStringLiteral(".//field"), &fields);
            for (const TXmlNode& field : fields.Item) {
                if (field.GetAttribute(QStringLiteral("type")).compare(QLatin1String("varchar"), Qt::CaseInsensitive) != 0)
                    continue;
                try {
                    const int length = GetNodeVarcharSize(d, field);
                    // SQL Server makes VARCHAR(MAX) of a varchar longer than its VARCHAR(n) holds.
                    const long long longest = d.Driver == drMSSQL ? INT_MAX : d.MaxVarcharLength();
                    FuzzExpect(length >= 1 && length <= longest, "a varchar's size is one the engine takes");
                    FuzzExpect(!GetSchemaTypeStatement(d, field.GetAttribute(QStringLiteral("type")), length).isEmpty(),
                               "a varchar the size check let through has a type");
                } catch (const Exception&) {
                }
            }
            TXmlNodeList indexes;
            table.SelectNodes(QStringLiteral(".//index"), &indexes);
            for (const TXmlNode& index : indexes.Item) {
                try {
                    const QString indexName = GetNodeIndexName(d, index);
                    const QStringList columns = SplitFieldList(index.GetAttribute(QStringLiteral("fieldName")));
                    const bool unique = index.GetAttribute(QStringLiteral("unique")) == QLatin1String("true");
                    const QString statement = GetSqlCreateIndexStatement(d, name, indexName, columns, unique, true);
                    QStringList names;
                    FuzzExpect(QuotedNames(d, statement, names), "an index statement is its words and quoted names only");
                    QStringList expected = QStringList{indexName, name} + columns;
                    if (unique && d.Driver == drMSSQL && d.ServerMajorVersion >= 10)
                        expected += columns;
                    FuzzExpect(names == expected, "an index statement quotes exactly its index, table and columns");
                } catch (const Exception&) {
                }
            }
            for (int i = 0; i < 4 && d.Driver != drSQLite; ++i) {
                try {
                    GetWantedTriggerStatement(d, name, i, table.GetAttribute(QStringLiteral("vorn")) == QLatin1String("true"),
                                              table.GetAttribute(QStringLiteral("vornReplication")) == QLatin1String("true"));
                } catch (const Exception&) {
                }
            }
        }
    }
    return 0;
}
