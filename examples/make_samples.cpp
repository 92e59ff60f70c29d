// Writes our sample inputs, gloam.pal and gamma.dat, into a folder.
// Integer arithmetic only, so the bytes are the same on every machine.
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

struct Rgb {
    int red, green, blue;
};

// Ramp 0 is the grey ramp; each other ramp runs from a dark shade of its
// colour up to the full colour, 16 steps each.
constexpr std::array<Rgb, 15> kRampColours = {{
    {255, 0, 0},     {255, 128, 0},  {255, 255, 0},   {128, 255, 0},  {0, 255, 0},
    {0, 255, 128},   {0, 255, 255},  {0, 128, 255},   {0, 0, 255},    {128, 0, 255},
    {255, 0, 255},   {255, 0, 128},  {160, 96, 48},   {255, 192, 160}, {128, 128, 64},
}};

std::array<uint8_t, 768> MakePalette()
{
    std::array<uint8_t, 768> palette{};
    for (int step = 0; step < 16; ++step) {
        uint8_t grey = static_cast<uint8_t>(step * 17);
        palette[3 * step] = palette[3 * step + 1] = palette[3 * step + 2] = grey;
    }
    for (size_t ramp = 0; ramp < kRampColours.size(); ++ramp) {
        const Rgb& colour = kRampColours[ramp];
        for (int step = 0; step < 16; ++step) {
            size_t index = 16 * (ramp + 1) + static_cast<size_t>(step);
            palette[3 * index] = static_cast<uint8_t>(colour.red * (step + 1) / 16);
            palette[3 * index + 1] = static_cast<uint8_t>(colour.green * (step + 1) / 16);
            palette[3 * index + 2] = static_cast<uint8_t>(colour.blue * (step + 1) / 16);
        }
    }
    return palette;
}

// Row 0 is the identity; rows 1-8 lift the mid-tones in eight steps and
// rows 9-15 lower them in seven, each curve keeping 0 and 255 fixed and
// rising monotonically.
std::array<uint8_t, 4096> MakeGamma()
{
    std::array<uint8_t, 4096> gamma{};
    for (int row = 0; row < 16; ++row) {
        int strength = row <= 8 ? row : -(row - 8);
        for (int v = 0; v < 256; ++v) {
            int bend = strength * v * (255 - v) / (255 * 8);
            gamma[static_cast<size_t>(256 * row + v)] = static_cast<uint8_t>(v + bend);
        }
    }
    return gamma;
}

template <size_t N>
bool Write(const std::string& path, const std::array<uint8_t, N>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(N));
    out.close();
    if (!out) {
        std::fprintf(stderr, "make_samples: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "Usage: make_samples FOLDER\n");
        return 2;
    }
    std::string folder = argv[1];
    bool ok = Write(folder + "/gloam.pal", MakePalette());
    ok = Write(folder + "/gamma.dat", MakeGamma()) && ok;
    return ok ? 0 : 1;
}
