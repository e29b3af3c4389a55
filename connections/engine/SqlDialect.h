#pragma once
// What statement builders need to know of an engine, in one description per engine: its quoting
// of identifiers, the longest names, types and literals it takes, its batch terminator. The DDL,
// table-definition, dump and local-copy builders read it, so a difference between engines is a
// field here rather than a switch in each of them. An engine it does not know is refused.
#include "connections/registry/Connections.h"

#include <QString>

class TDataBaseConnection;

// The one quoting routine of each engine, for every identifier a statement names (tables,
// columns, indexes, triggers, schemas): MySQL `name` and SQL Server [name] with the closing quote
// doubled, SQLite (and Interbase) "name" with the double quote doubled, so any name can be quoted
// and none can end the quotes early. A name holding a NUL character, or an engine without a rule,
// raises EDatabaseError.
QString QuoteIdentifier(TDriverOption driver, const QString& name);

struct TDdlDialect {
    // The quotes the connection rewrites bracketed names to (TDataBaseConnection::Prefix/Suffix).
    QString Prefix;
    QString Suffix;
    TDriverOption Driver = drUnknow;
    // Major number of the server's version; SQL Server below 10 has no DATE, TIME or filtered index.
    int ServerMajorVersion = 0;
    int IdentifierMaxLength = 65535;

    // Asks the server for its version on SQL Server only (which opens the connection).
    static TDdlDialect Of(TDataBaseConnection& cnn);
    // The connection's dialect without asking the server anything.
    static TDdlDialect TextOf(const TDataBaseConnection& cnn);
    // The dialect of an engine by its driver, for texts of an engine that is not connected.
    static TDdlDialect ForDriver(TDriverOption driver);

    // A name quoted by the engine's routine (QuoteIdentifier); a dialect of no known engine uses
    // its Prefix and Suffix, the closing one doubled.
    QString Quote(const QString& name) const;

    // A name the program makes up from another (a trigger, a default constraint: a prefix and a
    // table name) within the longest identifier: as it is when it fits; otherwise cut, with "_"
    // and eight hexadecimal digits of a hash of the whole name at its end, so that two long
    // names that share their beginning stay two names.
    QString ObjectName(const QString& name) const;
    // VARCHAR(n) of a column of n characters: on SQL Server VARCHAR(MAX) beyond 8000, which no
    // VARCHAR(n) holds there. Raises Exception for a length below 1 on SQL Server, which takes
    // no VARCHAR(0); the callers name the table and the field before the message.
    QString VarcharType(int length) const;

    // The largest DECIMAL precision and scale; 0 where the builders set none (SQLite, Interbase).
    int MaxDecimalPrecision() const;
    int MaxDecimalScale() const;
    // The longest VARCHAR(n) a column may be declared with: MySQL 21845 (three bytes a character
    // in the character set the install creates), SQL Server 8000 (beyond it only VARCHAR(MAX)).
    int MaxVarcharLength() const;
    // Digits of a second's fraction a TIME or DATETIME column can hold.
    int MaxFractionDigits() const;
    // The line that ends a batch in a script: "GO" on SQL Server, ";" elsewhere.
    QString BatchTerminator() const;
    // A floating value's literal: its shortest exact text (ShortestFloatText). SQL Server holds no
    // subnormal number (below 2.2250738585072014e-308): there those go as 0.
    QString FloatLiteral(double value) const;
};

// A text as a T-SQL expression for every SQL Server statement and script the program writes:
// between apostrophes (each one doubled) while it holds no control character; otherwise its
// control characters (CR, LF, TAB, NUL, ...) go outside the quotes as CHAR(n) joined with "+". So
// no backslash stands right before a line break inside a literal (SQL Server would drop both as a
// line continuation) and no line of a script starts inside a literal (a "GO" there would end the
// batch). A joined text that could pass 8000 bytes starts with CAST('' AS VARCHAR(MAX)), since
// SQL Server cuts a join of shorter texts at 8000 bytes.
QString MSSQLTextLiteral(const QString& text);
void AppendMSSQLTextLiteral(QString& out, const QString& text);

// Raises EConvertError naming the field when the value is NaN or an infinity: no SQL literal
// stands for them, and no column of the engines stores them.
void CheckFiniteValue(double value, const QString& fieldName);

// A number's shortest text that reads back as the same double ("0.1", "5e-324", "1e+300"),
// never depending on the locale; infinities and NaN have none and raise EConvertError.
QString ShortestFloatText(double value);
