#pragma once

// The named steps of the mail work at which KW_STOP_AT holds a process for the
// kill tests (see platform/os/StopPoints.h).

#include "platform/os/StopPoints.h"

namespace MailStop {
inline const char *const Retrieved = "pop3-retrieved";        // after RETR, before storing
inline const char *const Stored = "pop3-stored";              // after storing, before DELE
inline const char *const Deleted = "pop3-deleted";            // after DELE, before QUIT
inline const char *const ReceiveUncommitted = "receive-uncommitted";  // stored, not committed
inline const char *const TablePartlyApplied = "apply-300";    // a table's first 300 rows committed
inline const char *const RulesApplied = "parse-applied";      // a message's rules done, before its commit
inline const char *const ParseCommitted = "parse-committed";  // after that commit, lock still held
inline const char *const PackageUncommitted = "package-uncommitted";  // a package before its outbox commit
inline const char *const Accepted = "smtp-accepted";          // accepted by the server, not marked sent
inline const char *const MarkedSent = "smtp-marked";          // marked sent, before the next message
} // namespace MailStop

// Holds the process at Step when KW_STOP_AT asks for it.
inline void MailStopPoint(const char *Step)
{
    kw::os::StopPoint(Step);
}
