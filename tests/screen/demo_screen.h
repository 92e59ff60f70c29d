// The screen that the terminal tests draw, shared by the test program and
// the tests that predict what it shows.
#pragma once

// Opens the screen and draws banners, messages, a finished meter, a frame
// and fills on it; leaves the screen open.
void DrawDemoScreen();
