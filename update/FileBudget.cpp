/*
 * Works out how many controllers may run at once within the process's limit on open files, and
 * words a note for the operator when that is fewer than asked.
 */
#include "update/FileBudget.h"

#include <algorithm>

#include "platform/FileLimit.h"

namespace bootload::update {

ParallelBudget FitParallel(int parallel, std::size_t controllers, bool fast, std::size_t limit, std::size_t open) {
    ParallelBudget budget;
    // At least 1 even for a zero or negative parallel, and no more than there are controllers.
    const std::size_t asked = std::min<std::size_t>(controllers, static_cast<std::size_t>(std::max(parallel, 1)));
    const std::size_t each = fast ? FastClientFiles : PacedClientFiles;
    // Compared before subtracting, as the unsigned difference would wrap. With 16 files kept for
    // the run, limit 40 and 20 open leave 4, so 10 paced controllers asked become 4; limit 30
    // leaves 0, and the next line still allows 1.
    const std::size_t free = limit > open + RunOwnFiles ? limit - open - RunOwnFiles : 0;
    const std::size_t fits = std::max<std::size_t>(free / each, 1);
    budget.AtOnce = static_cast<int>(std::max<std::size_t>(std::min(asked, fits), 1));
    if (static_cast<std::size_t>(budget.AtOnce) >= asked) return budget;
    budget.Note = std::to_string(budget.AtOnce) + " controller" + (budget.AtOnce == 1 ? "" : "s") +
                  " at once instead of " + std::to_string(asked) + ": this process may open " + std::to_string(limit) +
                  " files (ulimit -n) and holds " + std::to_string(open) + " already; each controller needs " +
                  std::to_string(each) + (fast ? " (fast)" : "") + " and " + std::to_string(RunOwnFiles) +
                  " are kept for the run's own files; the others wait their turn";
    return budget;
}

ParallelBudget FitParallel(int parallel, std::size_t controllers, const ClientOptions& client) {
    const std::size_t limit = RaiseOpenFileLimit();
    return FitParallel(parallel, controllers, client.Fast, limit, OpenFileCount());
}

}  // namespace bootload::update
