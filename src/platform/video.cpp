#include "platform/video.h"

// Placeholder until the colour text screen lands.
void VideoSetMode3() {}
void VideoPresentNow() {}
