/*
 * Once the unfinished result has vanished, ResultRemoved replaces the outcome, detail included.
 */
#include "FailureCause.h"

Outcome WithItsCause(const Outcome& outcome, bool unfinishedResultVanished) {
    return unfinishedResultVanished ? Outcome::Fail(Failure::ResultRemoved) : outcome;
}
