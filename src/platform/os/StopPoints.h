#pragma once

// Named steps of work that writes (the mail exchange, backup and restore) at
// which a process can be held on request, so that a test can kill it there and
// show that the next run finishes or repeats the work with nothing lost or
// doubled. The environment variable KW_STOP_AT names one step, optionally with
// the hit at which to hold ("pop3-stored" or "apply-300:2"; the first hit when
// no number is given); KW_MAIL_STOP_AT is read when KW_STOP_AT is not set. On
// that hit the process writes "stopped <step>" to standard error and waits for
// ever in the calling thread. Unset, a step costs one compare.

namespace kw::os {

// Holds the process at Step when KW_STOP_AT asks for it (see above).
void StopPoint(const char *Step);

}  // namespace kw::os
