#pragma once
// The replication triggers of a table: four CREATE TRIGGER texts per table (before insert, after
// insert, after update, after delete) that record every changed row in the bookkeeping table Vorn
// and, when asked, in VornReplication. Texts only: the table step of the install compares them
// with the server's and runs those that differ (connections/ddl). The trigger's and the table's
// names are quoted by the engine's routine (QuoteIdentifier); the bookkeeping tables' names are in
// square brackets where the engine's quotes are wanted, which the connection rewrites when it
// parses statements.
#include "connections/registry/Connections.h"

#include <QString>
#include <array>

// Trigger i of table T is named TriggerPrefixes[i] + T.
inline const std::array<QString, 4> TriggerPrefixes = {
    QStringLiteral("TR_BI_"), QStringLiteral("TR_AI_"), QStringLiteral("TR_AU_"), QStringLiteral("TR_AD_")};

// The name of trigger AIndex of a table: TriggerPrefixes[AIndex] + the table's name, cut to the
// engine's longest identifier when longer, with a hash of the whole name at its end
// (TDdlDialect::ObjectName), so that each table keeps triggers of its own.
QString TriggerName(TDriverOption ADriver, const QString& ATableName, int AIndex);

// The after-update block for one bookkeeping table: refresh the row's bookkeeping row, or add one.
// "{0:su}" is left in the text for GetTriggerStatement to fill.
QString GetUpsertBlockMySQL(const QString& ATargetTable);
QString GetUpsertBlockMSSQL(const QString& ATargetTable);

// The CREATE TRIGGER text of trigger AIndex (0 to 3) of the table for MySQL or SQL Server; AVorn
// asks for the statements that write Vorn, AReplication for those that write VornReplication (a
// trigger with neither keeps its frame). An index above 3 gives "". Raises Exception for index 0
// on SQL Server (the UUID column gets a default there instead) and for any other engine.
QString GetTriggerStatement(TDriverOption ADriver, const QString& ATableName, int AIndex, bool AVorn,
                            bool AReplication);
