#include "screen/screen.h"

// The meter without a screen: the builders' loops still end where it says.
bool ProgressUpdate(int32_t done, int32_t total) { return done < total; }
