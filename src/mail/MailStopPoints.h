#pragma once

// Named steps of the mail work at which a process can be held on request, so that
// it can be killed there and the next run shown to finish the work with nothing lost
// or doubled. The environment variable KW_MAIL_STOP_AT names one step, optionally
// with the hit at which to hold ("pop3-stored" or "apply-300:2"; the first hit when
// no number is given). On that hit the process writes "stopped <step>" to standard
// error and waits for ever in the calling thread. Unset, a step costs one compare.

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

// Holds the process at Step when KW_MAIL_STOP_AT asks for it (see above).
void MailStopPoint(const char *Step);
