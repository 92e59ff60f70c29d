// A small program over the status screen for the terminal tests.
//   screen_demo finish   draws, closes the screen, returns 0
//   screen_demo exit     draws, then exit(3) without closing the screen
//   screen_demo report   draws, leaves a text in stdio's buffer, then exit(1)
//   screen_demo hold     draws, then redraws a meter until it is killed
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "demo_screen.h"
#include "screen/screen.h"

int main(int argc, char** argv)
{
    const std::string_view mode = argc > 1 ? argv[1] : "finish";
    DrawDemoScreen();
    if (mode == "exit")
        std::exit(3);
    if (mode == "report") {
        std::printf("src\\demo (7): Error loading demo.dat");
        std::exit(1);
    }
    if (mode == "hold") {
        WindowPrint("waiting");
        for (int32_t done = 0;; done = (done + 1) % 100) {
            ProgressUpdate(done, 100);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ScreenClose();
    return 0;
}
