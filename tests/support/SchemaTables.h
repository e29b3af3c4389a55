#pragma once
// The tables of a schema text ("<table>" elements anywhere in it) made on a connection by the
// schema installer, as a given schema version.
#include "common/xml/LibXml2Object.h"
#include "connections/ddl/DDL.h"

inline void CreateSchemaTables(TDataBaseConnection& cnn, const QString& schemaXml, int version)
{
    TLibXml2Object xml;
    xml.Load(schemaXml);
    xml.XPathInit();
    const TXmlNodeList elements = xml.SelectNodes(QStringLiteral("//table"));
    for (const TXmlNode& table : elements.Item)
        TDBDdl(cnn).CreateUpdateTable(table, version, 0, {}, nullptr);
}
