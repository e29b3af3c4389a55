#pragma once
// Registers the MySQL and SQLite engines with the connection registry, so that
// TConnection::CreateDBConnection makes them for the drivers "MySQL" and "SQLite". Start-up
// calls it once (calling it again is harmless).
void RegisterDataBaseEngines();
