// Seams for tests, at named points of the handheld's work:
//  - QV_HANDHELD_STOP_AT="<point>[:<n>]" (crash safety): the handheld kills
//    itself (SIGKILL, as a crash or kill -9 would) the n-th time (by default
//    the first) it passes that point.
//  - QV_HANDHELD_PAUSE_AT="<point>[:<n>]" (a slow handheld): the n-th time
//    it passes that point it stops itself (SIGSTOP, as a handheld that has
//    not got round to it yet) until it is continued (SIGCONT), so that a test
//    can act while it knows where the handheld is.
// Points: "compaction-state-written" (the state file written whole, its
// journal not yet emptied); "last-block-kept" (a calendar block marked last
// kept on disk, its reply not yet sent); "pulled-out" (an unplug has dropped
// the connection manager's connections, and no new one is taken yet).
#pragma once

namespace qvhandheld {

void stopPoint(const char* point);

}  // namespace qvhandheld
