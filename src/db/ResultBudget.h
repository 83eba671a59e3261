#pragma once

#include <QtGlobal>

namespace db {

class RowSet;

// The most memory the program's results may take together: the rows every dataset holds (each
// window keeps its rows for the program's lifetime, and a refresh keeps the rows shown until the
// new ones are complete) plus the fetch in progress. The build sets the default
// (QEL_RESULT_MEMORY_BUDGET_MB; 0 means half of the machine's physical memory); tests may set
// another. A fetch that outgrows what is left stops with a clear message instead of letting the
// system end the program.
qint64 resultMemoryBudget();
void setResultMemoryBudget(qint64 bytes); // 0 goes back to the default

// The rows that count against the budget while they are held: a dataset registers its rows for
// its lifetime. Main thread only.
void registerHeldRows(const RowSet *rows);
void unregisterHeldRows(const RowSet *rows);
// What every registered row set takes now, `except` left out.
qint64 heldResultBytes(const RowSet *except = nullptr);

} // namespace db
