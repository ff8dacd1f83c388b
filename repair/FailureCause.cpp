/*
 * Replaces a failure by its likelier cause; a vanished result is tested first and wins over a
 * foreign -wal. Pass only failures: once the result has vanished, the outcome given is not looked
 * at.
 */
#include "FailureCause.h"

Outcome WithItsCause(const Outcome& outcome, bool unfinishedResultVanished, WalFit wal,
                     const std::wstring& walPath) {
    if (unfinishedResultVanished) {
        return Outcome::Fail(Failure::ResultRemoved);
    }
    const Failure failure = outcome.failure();
    const bool unexplained = failure == Failure::NothingRecovered ||
                             failure == Failure::CheckFailed || failure == Failure::ExportFailed ||
                             failure == Failure::RebuildFailed;
    if (unexplained && wal == WalFit::OtherPageSize) {
        return Outcome::Fail(Failure::WalOfAnotherDatabase, walPath);
    }
    return outcome;
}
