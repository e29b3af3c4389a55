#pragma once
// What the engine leaves out of a template, told once per template through the report's log: the
// properties it does not apply. (Objects and bands it does not print are told where it meets them.)
#include "platform/report/Items.h"

class TfrxReport;

// "Memo1 (TfrxMemoView)", or the class alone for an object without a name.
QString frxObjectTitle(const TfrxComponent& item);
// Logs, once per property name, the properties of the item tree that change what prints and that
// this engine does not apply, naming the objects that set them.
void frxLogPropertiesNotApplied(TfrxReport& report, TfrxComponent& tree);
