// Makes the Notes client library findable before any plug-in needs it: when
// "nnotes.dll" does not load, the first Notes program folder named in the
// registry that holds it is appended to PATH.
#pragma once

namespace qvconfig {

void addNotesToPath();

}  // namespace qvconfig
