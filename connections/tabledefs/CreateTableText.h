#pragma once
// A table's own CREATE TABLE text (MySQL's SHOW CREATE TABLE, SQLite's schema text) taken apart
// into its column and constraint items, so that a rebuild can change one column's type and NULL
// rule and keep everything else the table's definition says.
#include "connections/engine/SqlDialect.h"
#include "platform/dataset/FieldDefs.h"

#include <QString>
#include <QStringList>

struct TCreateTableText {
    QString Head;       // up to and with the opening parenthesis
    QStringList Items;  // column definitions and table constraints, trimmed
    QString Tail;       // from the closing parenthesis on (table options)

    // False when the text has no parenthesised item list.
    static bool Parse(const QString& AText, TCreateTableText& AOut);
    QString Text() const;
};

// The unquoted column name an item defines; "" for a table constraint or index item.
QString CreateItemColumnName(const QString& AItem);
// Whether a column item says NOT NULL (or PRIMARY KEY, which implies it).
bool CreateItemNotNull(const QString& AItem);

// A column item changed to the target's type and NULL rule: the name as written, the target's
// type, then of the item's attributes those that still apply (AUTO_INCREMENT, PRIMARY KEY and
// AUTOINCREMENT, UNIQUE, COMMENT; DEFAULT and ON UPDATE when the kind of type stays; CHARACTER
// SET and COLLATE between text types; anything it does not know as written), NOT NULL when
// ANotNull.
QString ChangedColumnItem(const TDdlDialect& d, const QString& AItem, const TFieldDef& ACurrent, const TFieldDef& ATarget,
                          bool ANotNull);
