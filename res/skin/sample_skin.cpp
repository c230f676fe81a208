// Builds the sample skin archive: paints the seven bitmaps of the window (24-bit BMP files) and
// zips them with UISettings.ini under the entry names the tool's skins use, folders separated by
// backslashes. Plain shapes only: the captions are drawn by the buttons, not the bitmaps.
//
//   kv_sample_skin <UISettings.ini> <archive.zip>
#include <zip.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Rgb {
    uint8_t r, g, b;
};

constexpr Rgb kKey{0xFF, 0x00, 0xFF};  // left out when a button is drawn

struct Bitmap {
    int width;
    int height;
    std::vector<Rgb> pixels;  // top row first

    Bitmap(int w, int h, Rgb fill) : width(w), height(h), pixels(size_t(w) * size_t(h), fill) {}
    Rgb& at(int x, int y) { return pixels[size_t(y) * size_t(width) + size_t(x)]; }

    // Uncompressed 24-bit BMP, rows bottom-up and padded to 4 bytes.
    std::string bmp() const
    {
        const int stride = (width * 3 + 3) & ~3;
        const uint32_t dataSize = uint32_t(stride) * uint32_t(height);
        std::string out;
        auto u16 = [&out](uint32_t v) { out.push_back(char(v & 0xFF)); out.push_back(char((v >> 8) & 0xFF)); };
        auto u32 = [&u16](uint32_t v) { u16(v & 0xFFFF); u16(v >> 16); };
        out += "BM";
        u32(14 + 40 + dataSize);
        u32(0);
        u32(14 + 40);
        u32(40);
        u32(uint32_t(width));
        u32(uint32_t(height));
        u16(1);
        u16(24);
        u32(0);  // BI_RGB
        u32(dataSize);
        u32(3780);  // 96 dpi
        u32(3780);
        u32(0);
        u32(0);
        for (int y = height - 1; y >= 0; --y) {
            for (int x = 0; x < width; ++x) {
                const Rgb& p = pixels[size_t(y) * size_t(width) + size_t(x)];
                out.push_back(char(p.b));
                out.push_back(char(p.g));
                out.push_back(char(p.r));
            }
            out.append(size_t(stride - width * 3), '\0');
        }
        return out;
    }
};

Rgb mix(Rgb a, Rgb b, double t)
{
    auto ch = [t](uint8_t x, uint8_t y) { return uint8_t(std::lround(x + (y - x) * t)); };
    return {ch(a.r, b.r), ch(a.g, b.g), ch(a.b, b.b)};
}

void fillRect(Bitmap& bm, int x0, int y0, int x1, int y1, Rgb c)
{
    for (int y = std::max(0, y0); y < std::min(bm.height, y1); ++y)
        for (int x = std::max(0, x0); x < std::min(bm.width, x1); ++x)
            bm.at(x, y) = c;
}

// Inside a rectangle with rounded corners; no anti-aliasing, so no pixel mixes with the key colour.
bool insideRounded(int x, int y, int w, int h, int radius)
{
    const int cx = std::clamp(x, radius, w - 1 - radius);
    const int cy = std::clamp(y, radius, h - 1 - radius);
    const double dx = x - cx;
    const double dy = y - cy;
    return dx * dx + dy * dy <= (radius + 0.25) * (radius + 0.25);
}

Bitmap background()
{
    Bitmap bm(600, 410, {0, 0, 0});
    const Rgb top{0x2B, 0x34, 0x40};
    const Rgb bottom{0x12, 0x16, 0x1C};
    for (int y = 0; y < bm.height; ++y)
        fillRect(bm, 0, y, bm.width, y + 1, mix(top, bottom, double(y) / (bm.height - 1)));
    // Title band with an accent line under it.
    fillRect(bm, 0, 0, bm.width, 30, {0x1C, 0x22, 0x2A});
    fillRect(bm, 0, 30, bm.width, 32, {0x3D, 0x8B, 0xD4});
    // Panel behind the device fields, and a frame behind the message list.
    fillRect(bm, 176, 96, 480, 170, {0x22, 0x2A, 0x35});
    fillRect(bm, 176, 96, 480, 97, {0x35, 0x40, 0x4E});
    fillRect(bm, 22, 222, 578, 390, {0x1A, 0x20, 0x28});
    // Thin border round the whole window, which has no frame of its own.
    fillRect(bm, 0, 0, bm.width, 1, {0x3D, 0x8B, 0xD4});
    fillRect(bm, 0, bm.height - 1, bm.width, bm.height, {0x3D, 0x8B, 0xD4});
    fillRect(bm, 0, 0, 1, bm.height, {0x3D, 0x8B, 0xD4});
    fillRect(bm, bm.width - 1, 0, bm.width, bm.height, {0x3D, 0x8B, 0xD4});
    return bm;
}

Bitmap button(Rgb upper, Rgb lower, Rgb edge)
{
    Bitmap bm(128, 35, kKey);
    for (int y = 0; y < bm.height; ++y) {
        const Rgb fill = mix(upper, lower, double(y) / (bm.height - 1));
        for (int x = 0; x < bm.width; ++x) {
            if (!insideRounded(x, y, bm.width, bm.height, 8))
                continue;
            const bool border = !insideRounded(x - 1, y, bm.width - 2, bm.height, 8) || !insideRounded(x, y - 1, bm.width, bm.height - 2, 8)
                                || x == 0 || y == 0 || x == bm.width - 1 || y == bm.height - 1;
            bm.at(x, y) = border ? edge : fill;
        }
    }
    return bm;
}

Bitmap exitButton(Rgb fill, Rgb cross)
{
    Bitmap bm(20, 20, kKey);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
            if (insideRounded(x, y, 20, 20, 4))
                bm.at(x, y) = fill;
    for (int i = 5; i < 15; ++i) {
        for (int d = 0; d < 2; ++d) {
            bm.at(i, std::min(19, i + d)) = cross;
            bm.at(19 - i, std::min(19, i + d)) = cross;
        }
    }
    return bm;
}

bool addEntry(zipFile zip, const std::string& name, const std::string& data)
{
    zip_fileinfo info{};
    info.tmz_date.tm_year = 2024;
    info.tmz_date.tm_mon = 0;
    info.tmz_date.tm_mday = 1;
    if (zipOpenNewFileInZip(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, Z_BEST_COMPRESSION) != ZIP_OK)
        return false;
    const bool written = zipWriteInFileInZip(zip, data.data(), unsigned(data.size())) == ZIP_OK;
    return zipCloseFileInZip(zip) == ZIP_OK && written;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <UISettings.ini> <archive.zip>\n", argv[0]);
        return 2;
    }
    std::ifstream iniFile(argv[1], std::ios::binary);
    if (!iniFile) {
        std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
        return 1;
    }
    const std::string ini((std::istreambuf_iterator<char>(iniFile)), std::istreambuf_iterator<char>());

    const Rgb white{0xFF, 0xFF, 0xFF};
    const std::vector<std::pair<std::string, std::string>> entries = {
        {"Settings\\Image\\Background.bmp", background().bmp()},
        {"Settings\\Image\\DeviceInfo.bmp", button({0x2E, 0x8B, 0x6F}, {0x1D, 0x5E, 0x4B}, {0x5C, 0xB8, 0x9B}).bmp()},
        {"Settings\\Image\\DeviceInfo_mo.bmp", button({0x3C, 0xB0, 0x8D}, {0x26, 0x7A, 0x61}, {0x9A, 0xE6, 0xCC}).bmp()},
        {"Settings\\Image\\Exit.bmp", exitButton({0x9A, 0x33, 0x33}, white).bmp()},
        {"Settings\\Image\\Exit_mo.bmp", exitButton({0xD6, 0x45, 0x45}, white).bmp()},
        // Lower case, as skins made on systems that ignore case often store them.
        {"Settings\\Image\\start.bmp", button({0x2F, 0x6F, 0xB0}, {0x1E, 0x4F, 0x85}, {0x6A, 0xA6, 0xE0}).bmp()},
        {"Settings\\Image\\start_mo.bmp", button({0x3F, 0x8A, 0xD8}, {0x2A, 0x66, 0xA6}, {0xA8, 0xD0, 0xF5}).bmp()},
        {"Settings\\UISettings.ini", ini},
    };

    zipFile zip = zipOpen(argv[2], APPEND_STATUS_CREATE);
    if (!zip) {
        std::fprintf(stderr, "%s: cannot create %s\n", argv[0], argv[2]);
        return 1;
    }
    bool ok = true;
    for (const auto& [name, data] : entries)
        ok = addEntry(zip, name, data) && ok;
    ok = zipClose(zip, nullptr) == ZIP_OK && ok;
    if (!ok) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[2]);
        std::remove(argv[2]);
        return 1;
    }
    return 0;
}
