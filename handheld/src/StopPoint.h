// A seam for tests of crash safety: with QV_HANDHELD_STOP_AT="<point>[:<n>]"
// in its environment, the handheld kills itself (SIGKILL, as a crash or
// kill -9 would) the n-th time (by default the first) it passes that point.
// Points: "compaction-state-written" (the state file written whole, its
// journal not yet emptied).
#pragma once

namespace qvhandheld {

void stopPoint(const char* point);

}  // namespace qvhandheld
