#pragma once
// The texts the logger writes for a parameter list and for the current record of a data set.
#include <QString>

class TParams;
class TClientDataSet;

// "[name]: value" per parameter, CR LF between them (none after the last). Binary and composite
// types (memo included) are written in hexadecimal, two upper-case digits per byte; a value
// that cannot be read is replaced by its error's class name and message.
QString ParamsLogText(const TParams& AParams);
// "Empty DataSet" CR LF when there is no current record, then "{name=value}" CR LF per field:
// "(NULL)", ISO-like dates, hexadecimal bytes, or the text between double quotes with
// apostrophes doubled.
QString DataSetLogText(const TClientDataSet& ADataSet);
