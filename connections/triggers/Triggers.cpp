/*
 * Builds the CREATE TRIGGER texts of a table's four replication triggers for MySQL and SQL Server.
 * MySQLTrigger and MSSQLTrigger pick a template by trigger index, and When blanks the Vorn or
 * VornReplication lines that were not asked for. The after-update templates take their body from
 * GetUpsertBlockMySQL and GetUpsertBlockMSSQL. GetTriggerStatement then fills the placeholders
 * through TUtil::FormatSQL: {0} takes the table name, {1} the quoted trigger name and {2} the
 * quoted table name.
 */
#include "connections/triggers/Triggers.h"

#include "common/util/Util.h"
#include "connections/engine/SqlDialect.h"
#include "platform/core/Exception.h"

namespace {

// A line that is not wanted becomes an empty QString, so each template keeps the same list of
// entries whichever tables are asked for.
QString When(bool condition, const QString& line)
{
    return condition ? line : QString();
}

QString MySQLTrigger(int AIndex, bool vorn, bool replication)
{
    // Index 0 is the before-insert trigger, which gives a row whose UUID is NULL or '' a new
    // UUID() before it is stored.
    switch (AIndex) {
    case 0:
        return TUtil::ConcatLn({
            QStringLiteral("CREATE TRIGGER {1:nfq} BEFORE INSERT ON {2:nfq}"),
            QStringLiteral("FOR EACH ROW BEGIN\r\n  IF (NEW.UUID IS NULL) OR (NEW.UUID = '') THEN"),
            QStringLiteral("\t\t SET NEW.UUID = UUID();"),
            QStringLiteral("\tEND IF;"),
            QStringLiteral("END"),
        });
    case 1:
    // Inserts and deletes share one template and differ only in the row and the Deleted flag. For
    // AIndex 3 the trigger is AFTER DELETE and records OLD.UUID with 'T'; for AIndex 1 it is AFTER
    // INSERT and records NEW.UUID with 'F'. QString::arg fills only %1 and %2, so {0:su} stays in
    // the text for FormatSQL.
    case 3: {
        const bool insert = AIndex == 1;
        const QString row = insert ? QStringLiteral("NEW") : QStringLiteral("OLD");
        const QString deleted = insert ? QStringLiteral("'F'") : QStringLiteral("'T'");
        return TUtil::ConcatLn({
            insert ? QStringLiteral("CREATE TRIGGER {1:nfq} AFTER INSERT ON {2:nfq}")
                   : QStringLiteral("CREATE TRIGGER {1:nfq} AFTER DELETE ON {2:nfq}"),
            QStringLiteral("FOR EACH ROW BEGIN"),
            When(vorn, QStringLiteral("  INSERT INTO Vorn(UUID, LastUpdate, TableName, Deleted)")),
            When(vorn, QStringLiteral("\t VALUES (%1.UUID, CURRENT_TIMESTAMP, {0:su}, %2);").arg(row, deleted)),
            QString(),
            When(replication, QStringLiteral("  INSERT INTO VornReplication(UUID, LastUpdate, TableName, Deleted)")),
            When(replication, QStringLiteral("\tVALUES (%1.UUID, CURRENT_TIMESTAMP, {0:su}, %2);").arg(row, deleted)),
            QStringLiteral("END"),
        });
    }
    case 2:
        return TUtil::ConcatLn({
            QStringLiteral("CREATE TRIGGER {1:nfq} AFTER UPDATE ON {2:nfq}"),
            QStringLiteral("FOR EACH ROW BEGIN "),
            When(vorn, GetUpsertBlockMySQL(QStringLiteral("Vorn"))),
            When(replication, GetUpsertBlockMySQL(QStringLiteral("VornReplication"))),
            QStringLiteral("END"),
        });
    // An index outside 0 to 3 gives "", which GetTriggerStatement hands back without formatting.
    default:
        return QString();
    }
}

QString MSSQLTrigger(int AIndex, bool vorn, bool replication)
{
    switch (AIndex) {
    case 0:
        // SQL Server gets no before-insert trigger. The UUID column is expected to carry a default
        // there, so asking for index 0 raises.
        throw Exception(QStringLiteral("Trigger index 0 not supported for driver MSSQL. Use default value for UUID Column"));
    case 1:
    case 3: {
        const bool insert = AIndex == 1;
        // INSERTED and DELETED hold every row the statement touched, so a single INSERT ... SELECT
        // records a multi-row statement in one step.
        const QString select = insert ? QStringLiteral("  SELECT UUID, GETDATE(), {0:su}, 'F' FROM INSERTED")
                                      : QStringLiteral("  SELECT UUID, GETDATE(), {0:su}, 'T' FROM DELETED");
        return TUtil::ConcatLn({
            insert ? QStringLiteral("CREATE TRIGGER {1:nfq} ON {2:nfq} AFTER INSERT")
                   : QStringLiteral("CREATE TRIGGER {1:nfq} ON {2:nfq} AFTER DELETE"),
            QStringLiteral("AS"),
            QStringLiteral("BEGIN"),
            When(vorn, QStringLiteral("  INSERT INTO [Vorn]([UUID], [LastUpdate], [TableName], [Deleted])")),
            When(vorn, select),
            QString(),
            When(replication, QStringLiteral("  INSERT INTO [VornReplication]([UUID], [LastUpdate], [TableName], [Deleted])")),
            When(replication, select),
            QStringLiteral("END"),
        });
    }
    case 2:
        return TUtil::ConcatLn({
            QStringLiteral("CREATE TRIGGER {1:nfq} ON {2:nfq} AFTER UPDATE"),
            QStringLiteral("AS"),
            QStringLiteral("BEGIN"),
            When(vorn, GetUpsertBlockMSSQL(QStringLiteral("Vorn"))),
            When(replication, GetUpsertBlockMSSQL(QStringLiteral("VornReplication"))),
            QStringLiteral("END"),
        });
    default:
        return QString();
    }
}

} // namespace

// Runs once per row (FOR EACH ROW). If the bookkeeping table already has a row for this UUID and
// table, that row is reset to RecordStatusID 1, Status NULL and Deleted 'F' with a new LastUpdate.
// Otherwise a row is inserted. X goes into the text as given, without quoting.
QString GetUpsertBlockMySQL(const QString& X)
{
    return TUtil::ConcatLn({
        QString(),
        QStringLiteral("  IF EXISTS (SELECT 1 FROM ") + X + QStringLiteral(" WHERE UUID=NEW.UUID AND TableName={0:su}) THEN"),
        QStringLiteral("    UPDATE ") + X
            + QStringLiteral(" SET RecordStatusID=1, [Status]=NULL, Deleted='F', LastUpdate=CURRENT_TIMESTAMP"),
        QStringLiteral("    WHERE UUID=NEW.UUID AND TableName={0:su};"),
        QStringLiteral("  ELSE"),
        QStringLiteral("    INSERT INTO ") + X + QStringLiteral("(UUID, LastUpdate, TableName, Deleted)"),
        QStringLiteral("    VALUES (NEW.UUID, CURRENT_TIMESTAMP, {0:su}, 'F');"),
        QStringLiteral("  END IF;"),
    });
}

// Works set-wise over inserted. It first refreshes the bookkeeping rows that match on UUID and
// table name. It then inserts only those rows of inserted for which the LEFT JOIN found no match
// (S.UUID IS NULL), so no row is recorded twice.
QString GetUpsertBlockMSSQL(const QString& X)
{
    return TUtil::ConcatLn({
        QString(),
        QStringLiteral("  UPDATE S SET S.RecordStatusID=1, S.[Status]=NULL, Deleted='F', LastUpdate=GETDATE() FROM ") + X
            + QStringLiteral(" AS S"),
        QStringLiteral("  INNER JOIN inserted AS I ON I.UUID=S.UUID"),
        QStringLiteral("  WHERE S.TableName={0:su}"),
        QString(),
        QStringLiteral("  INSERT INTO ") + X + QStringLiteral("([UUID], [LastUpdate], [TableName], [Deleted])"),
        QStringLiteral("  SELECT I.UUID, GETDATE(), {0:su}, 'F' FROM inserted AS I"),
        QStringLiteral("  LEFT JOIN ") + X + QStringLiteral(" AS S ON S.UUID=I.UUID AND S.TableName={0:su}"),
        QStringLiteral("  WHERE S.UUID IS NULL"),
    });
}

QString TriggerName(TDriverOption ADriver, const QString& ATableName, int AIndex)
{
    // The dialect's ObjectName shortens a name longer than the engine allows. AIndex selects the
    // prefix directly from TriggerPrefixes.
    return TDdlDialect::ForDriver(ADriver).ObjectName(TriggerPrefixes[size_t(AIndex)] + ATableName);
}

QString GetTriggerStatement(TDriverOption ADriver, const QString& ATableName, int AIndex, bool AVorn, bool AReplication)
{
    QString text;
    // Only MySQL and SQL Server have templates; every other driver raises before any text is
    // built.
    switch (ADriver) {
    case drMySQL: text = MySQLTrigger(AIndex, AVorn, AReplication); break;
    case drMSSQL: text = MSSQLTrigger(AIndex, AVorn, AReplication); break;
    default: throw Exception(QStringLiteral("GetTriggerStatement driver not supported yet."));
    }
    // An empty template, which comes from an index outside 0 to 3, is returned as it is and never
    // reaches FormatSQL.
    if (text.isEmpty())
        return text;
    // The names go quoted by the engine's routine: a table name cannot close the quotes.
    return TUtil::FormatSQL(text, {Variant(ATableName), Variant(QuoteIdentifier(ADriver, TriggerName(ADriver, ATableName, AIndex))),
                                   Variant(QuoteIdentifier(ADriver, ATableName))});
}
