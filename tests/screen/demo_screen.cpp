/*
 * Draws a fixed picture with banners on the first and last rows, a window between them for
 * messages and a meter, and frames and fills at absolute cells. ScreenOpen has to run first,
 * because the later calls use the nScreenRows and nScreenCols it sets.
 */
#include "demo_screen.h"

#include <cstdint>

#include "screen/frame.h"
#include "screen/screen.h"

void DrawDemoScreen()
{
    ScreenOpen();
    ScreenBanner(0, 0, nScreenCols - 1, "Palette lookup table builder", 0x3F);
    ScreenBanner(nScreenRows - 1, 0, nScreenCols - 1, "Footer notice \x01 \x7F", 0x3F);
    WindowSetRegion(1, 0, nScreenRows - 2, nScreenCols - 1);
    WindowPrint("nPalLookups = %i, nTranslucency = %i", 64, 96);
    WindowPrint("%s", "");
    WindowPrint("A line\nfeed and a tail   ");
    WindowPrint("Building translucency table");
    // The call with 256 of 256 draws the full bar before it returns false.
    for (int32_t done = 0; ProgressUpdate(done, 256); ++done) {
    }
    ScreenFrame(12, 50, 16, 70, 1, 0x1E);
    ScreenFill(13, 51, 15, 69, 0xB0, 0x17);
    ScreenPutText(14, 55, "boxed", 0x4F);
    ScreenFrame(18, 50, 20, 60, 0, 0x8B);
    ScreenFrame(18, 62, 20, 72, 2, 0x5D);
    ScreenFillAttribute(18, 2, 19, 20, 0x2E);
    WindowSetAttribute(0x0A);
    WindowPrint("Green text %s", "\xDA\xC4\xBF");
    WindowSetAttribute(0x07);
}
