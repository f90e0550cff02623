// Makes the engine's built-in image table at build time and writes it as a
// C++ source: image 0 and the 14 particle shapes (64 x 64 "RAW " images drawn
// here), the debug font (256 x 128 "RAW ", DejaVu Sans Mono rendered with
// FreeType) with its glyph rectangles, and the particle texture (a PNG of
// exactly 3018 bytes). With a bold face it also draws the default text font:
// a 256 x 128 PNG of the characters 32 to 127 at size 11, monospaced with an
// advance of 9, and its glyph records. Everything is deterministic.
//
//   orvane-make-images <output.cpp> <font.ttf> [<bold font.ttf>]

#include <ft2build.h>
#include FT_FREETYPE_H
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace
{
constexpr int kShape = 64;
constexpr int kFontWidth = 256, kFontHeight = 128, kCell = 16;
constexpr int kFontFirst = 32, kFontCount = 105;
constexpr size_t kParticlePNGSize = 3018;

using Bytes = std::vector<uint8_t>;

void PutU32(Bytes& out, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out[at + size_t(i)] = uint8_t(v >> (8 * i));
}

void AppendU32BE(Bytes& out, uint32_t v)
{
    for (int i = 3; i >= 0; --i)
        out.push_back(uint8_t(v >> (8 * i)));
}

// A "RAW " image of format 6 from an alpha field (white pixels).
Bytes RawFromAlpha(int w, int h, const std::vector<float>& alpha)
{
    Bytes out(16 + size_t(w) * size_t(h) * 4);
    std::memcpy(out.data(), "RAW ", 4);
    PutU32(out, 4, uint32_t(w));
    PutU32(out, 8, uint32_t(h));
    PutU32(out, 12, 0);
    for (size_t i = 0; i < size_t(w) * size_t(h); ++i)
    {
        const float a = std::clamp(alpha[i], 0.0f, 1.0f);
        uint8_t* p = out.data() + 16 + i * 4;
        p[0] = p[1] = p[2] = 255;
        p[3] = uint8_t(std::lround(a * 255.0f));
    }
    return out;
}

// Samples a coverage function 4 x 4 times a pixel over a 64 x 64 image whose
// coordinates run from -1 to 1, centred.
std::vector<float> Shape(const std::function<float(float, float)>& f)
{
    std::vector<float> alpha(size_t(kShape) * kShape);
    for (int y = 0; y < kShape; ++y)
        for (int x = 0; x < kShape; ++x)
        {
            float sum = 0.0f;
            for (int sy = 0; sy < 4; ++sy)
                for (int sx = 0; sx < 4; ++sx)
                {
                    const float u = ((float(x) + (float(sx) + 0.5f) / 4.0f) / kShape) * 2.0f - 1.0f;
                    const float v = ((float(y) + (float(sy) + 0.5f) / 4.0f) / kShape) * 2.0f - 1.0f;
                    sum += f(u, v);
                }
            alpha[size_t(y) * kShape + size_t(x)] = sum / 16.0f;
        }
    return alpha;
}

// Smooth value noise from a fixed hash, for the soft shapes.
float Hash(int x, int y)
{
    uint32_t h = uint32_t(x) * 374761393u + uint32_t(y) * 668265263u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return float((h ^ (h >> 16)) & 0xFFFF) / 65535.0f;
}

float Noise(float x, float y)
{
    const int ix = int(std::floor(x)), iy = int(std::floor(y));
    const float fx = x - float(ix), fy = y - float(iy);
    const float sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
    const float a = Hash(ix, iy), b = Hash(ix + 1, iy), c = Hash(ix, iy + 1), d = Hash(ix + 1, iy + 1);
    return (a + (b - a) * sx) + ((c + (d - c) * sx) - (a + (b - a) * sx)) * sy;
}

float Fractal(float x, float y)
{
    return 0.5f * Noise(x, y) + 0.25f * Noise(x * 2, y * 2) + 0.125f * Noise(x * 4, y * 4) +
           0.125f * Noise(x * 8, y * 8);
}

float Segment(float u, float v, float ax, float ay, float bx, float by, float halfWidth)
{
    const float px = u - ax, py = v - ay, dx = bx - ax, dy = by - ay;
    const float t = std::clamp((px * dx + py * dy) / (dx * dx + dy * dy), 0.0f, 1.0f);
    const float ex = px - dx * t, ey = py - dy * t;
    return std::sqrt(ex * ex + ey * ey) <= halfWidth ? 1.0f : 0.0f;
}

// Five points, outer radius 0.95, inner 0.4, one point up; even-odd test.
bool InStar(float u, float v)
{
    float px[10], py[10];
    for (int i = 0; i < 10; ++i)
    {
        const float a = float(i) * float(M_PI) / 5.0f;
        const float r = (i % 2) ? 0.4f : 0.95f;
        px[i] = r * std::sin(a);
        py[i] = -r * std::cos(a);
    }
    bool inside = false;
    for (int i = 0, j = 9; i < 10; j = i++)
        if ((py[i] > v) != (py[j] > v) && u < (px[j] - px[i]) * (v - py[i]) / (py[j] - py[i]) + px[i])
            inside = !inside;
    return inside;
}

std::vector<std::vector<float>> ParticleShapes()
{
    const auto radius = [](float u, float v) { return std::sqrt(u * u + v * v); };
    std::vector<std::vector<float>> shapes;
    // pixel: a small solid square.
    shapes.push_back(Shape([](float u, float v) { return std::fabs(u) < 0.125f && std::fabs(v) < 0.125f; }));
    // disk
    shapes.push_back(Shape([&](float u, float v) { return radius(u, v) <= 0.95f ? 1.0f : 0.0f; }));
    // square
    shapes.push_back(Shape([](float u, float v) { return std::fabs(u) < 0.9f && std::fabs(v) < 0.9f; }));
    // line: a horizontal bar.
    shapes.push_back(Shape([](float u, float v) { return std::fabs(u) < 0.97f && std::fabs(v) < 0.08f; }));
    // star
    shapes.push_back(Shape([](float u, float v) { return InStar(u, v) ? 1.0f : 0.0f; }));
    // circle: a thin outline.
    shapes.push_back(Shape([&](float u, float v) { return std::fabs(radius(u, v) - 0.9f) < 0.05f; }));
    // ring: a thick soft ring.
    shapes.push_back(Shape(
        [&](float u, float v)
        {
            const float d = std::fabs(radius(u, v) - 0.7f) / 0.25f;
            return d < 1.0f ? 1.0f - d * d : 0.0f;
        }));
    // sphere: a radial fall-off.
    shapes.push_back(Shape([&](float u, float v) { return std::max(0.0f, 1.0f - radius(u, v)); }));
    // flare: a bright core with a cross.
    shapes.push_back(Shape(
        [&](float u, float v)
        {
            const float r = radius(u, v);
            const float core = std::pow(std::max(0.0f, 1.0f - r), 3.0f);
            const float cross = std::max(0.0f, 1.0f - r) *
                                std::max(std::exp(-std::fabs(u) * 40.0f), std::exp(-std::fabs(v) * 40.0f));
            return std::min(1.0f, core + cross);
        }));
    // spark: four thin streaks on the diagonals and axes.
    shapes.push_back(Shape(
        [&](float u, float v)
        {
            const float r = radius(u, v), fade = std::max(0.0f, 1.0f - r);
            const float streak = std::max({std::exp(-std::fabs(u) * 30.0f), std::exp(-std::fabs(v) * 30.0f),
                                           0.6f * std::exp(-std::fabs(u - v) * 30.0f),
                                           0.6f * std::exp(-std::fabs(u + v) * 30.0f)});
            return fade * streak;
        }));
    // explosion: a ragged blob.
    shapes.push_back(Shape(
        [&](float u, float v)
        {
            const float edge = 0.6f + 0.35f * Fractal(u * 3 + 7, v * 3 + 7);
            const float r = radius(u, v);
            return r < edge ? std::min(1.0f, (edge - r) * 4.0f) : 0.0f;
        }));
    // cloud: soft overlapping lumps.
    shapes.push_back(Shape(
        [&](float u, float v)
        {
            const float lumps =
                std::max({1.0f - radius(u + 0.3f, v) / 0.6f, 1.0f - radius(u - 0.3f, v + 0.1f) / 0.6f,
                          1.0f - radius(u, v + 0.35f) / 0.55f, 1.0f - radius(u, v - 0.25f) / 0.55f});
            return std::clamp(lumps * 1.5f, 0.0f, 1.0f) * (0.75f + 0.25f * Fractal(u * 4 + 3, v * 4 + 3));
        }));
    // smoke: a faint noisy blob.
    shapes.push_back(Shape(
        [&](float u, float v)
        {
            const float fall = std::max(0.0f, 1.0f - radius(u, v));
            return fall * fall * (0.4f + 0.6f * Fractal(u * 3 + 11, v * 3 + 11));
        }));
    // snow: a six-armed flake.
    shapes.push_back(Shape(
        [](float u, float v)
        {
            float hit = 0.0f;
            for (int arm = 0; arm < 6; ++arm)
            {
                const float a = float(arm) * float(M_PI) / 3.0f;
                const float ex = 0.9f * std::cos(a), ey = 0.9f * std::sin(a);
                hit = std::max(hit, Segment(u, v, 0, 0, ex, ey, 0.06f));
                const float mx = 0.55f * std::cos(a), my = 0.55f * std::sin(a);
                for (int side = -1; side <= 1; side += 2)
                {
                    const float b = a + float(side) * float(M_PI) / 4.0f;
                    hit = std::max(hit, Segment(u, v, mx, my, mx + 0.25f * std::cos(b),
                                                my + 0.25f * std::sin(b), 0.05f));
                }
            }
            return hit;
        }));
    return shapes;
}

// Image 0: a plain opaque white square.
std::vector<float> Solid()
{
    return std::vector<float>(size_t(kShape) * kShape, 1.0f);
}

// The debug font: characters 32 to 136 (the last ones as in Windows code page
// 1252) in cells of 16 x 16, white with the glyph coverage as alpha.
bool Font(const char* fontPath, Bytes& image, uint8_t glyphs[kFontCount][4])
{
    static const uint32_t kHigh[] = {0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6};
    FT_Library library;
    FT_Face face;
    if (FT_Init_FreeType(&library) || FT_New_Face(library, fontPath, 0, &face)) return false;
    FT_Set_Pixel_Sizes(face, 0, 12);
    std::vector<float> alpha(size_t(kFontWidth) * kFontHeight, 0.0f);
    const int baseline = 12;
    for (int i = 0; i < kFontCount; ++i)
    {
        const int c = kFontFirst + i;
        const uint32_t code = c < 127 ? uint32_t(c) : c >= 128 ? kHigh[c - 128] : 0;
        const int cellX = (i % 16) * kCell, cellY = (i / 16) * kCell;
        int advance = 7;
        if (code && FT_Load_Char(face, code, FT_LOAD_RENDER | FT_LOAD_TARGET_NORMAL) == 0)
        {
            const FT_GlyphSlot g = face->glyph;
            advance = std::clamp(int((g->advance.x + 32) >> 6), 1, kCell);
            for (unsigned row = 0; row < g->bitmap.rows; ++row)
                for (unsigned col = 0; col < g->bitmap.width; ++col)
                {
                    const int x = cellX + g->bitmap_left + int(col),
                              y = cellY + baseline - g->bitmap_top + int(row);
                    if (x < cellX || x >= cellX + kCell || y < cellY || y >= cellY + kCell) continue;
                    alpha[size_t(y) * kFontWidth + size_t(x)] =
                        float(g->bitmap.buffer[row * unsigned(g->bitmap.pitch) + col]) / 255.0f;
                }
        }
        glyphs[i][0] = uint8_t(cellX);
        glyphs[i][1] = uint8_t(cellY);
        glyphs[i][2] = uint8_t(advance);
        glyphs[i][3] = uint8_t(kCell);
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    image = RawFromAlpha(kFontWidth, kFontHeight, alpha);
    return true;
}

void AppendPNG(png_structp png, png_bytep bytes, png_size_t count)
{
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), bytes, bytes + count);
}

void NoFlush(png_structp) {}

// A PNG (RGBA) of white pixels with the given alpha.
bool EncodePNG(int w, int h, const std::vector<float>& alpha, Bytes& out)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, &out, &AppendPNG, &NoFlush);
    png_set_IHDR(png, info, uint32_t(w), uint32_t(h), 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<uint8_t> row(size_t(w) * 4);
    for (int y = 0; y < h; ++y)
    {
        for (int x = 0; x < w; ++x)
        {
            uint8_t* p = row.data() + size_t(x) * 4;
            p[0] = p[1] = p[2] = 255;
            p[3] = uint8_t(std::lround(std::clamp(alpha[size_t(y) * size_t(w) + size_t(x)], 0.0f, 1.0f) * 255.0f));
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

// The default text font: characters 32 to 127 of a bold monospaced face at
// 11 points (96 dpi) in cells of 16 x 21; each record is {character, x, y,
// width, height, shift, offset} with shift 9.
constexpr int kDefaultCount = 96, kDefaultCellW = 16, kDefaultCellH = 21, kDefaultAdvance = 9;
bool DefaultFont(const char* fontPath, Bytes& png, int16_t glyphs[kDefaultCount][7])
{
    FT_Library library;
    FT_Face face;
    if (FT_Init_FreeType(&library) || FT_New_Face(library, fontPath, 0, &face)) return false;
    FT_Set_Char_Size(face, 0, 11 * 64, 96, 96);
    const int ascender = int((face->size->metrics.ascender + 63) >> 6);
    const int height = std::min(kDefaultCellH - 2, int((face->size->metrics.height + 63) >> 6));
    std::vector<float> alpha(size_t(kFontWidth) * kFontHeight, 0.0f);
    for (int i = 0; i < kDefaultCount; ++i)
    {
        const int c = 32 + i;
        const int cellX = (i % 16) * kDefaultCellW, cellY = (i / 16) * kDefaultCellH;
        if (c != 127 && FT_Load_Char(face, uint32_t(c), FT_LOAD_RENDER | FT_LOAD_TARGET_NORMAL) == 0)
        {
            const FT_GlyphSlot g = face->glyph;
            for (unsigned row = 0; row < g->bitmap.rows; ++row)
                for (unsigned col = 0; col < g->bitmap.width; ++col)
                {
                    const int x = cellX + 1 + g->bitmap_left + int(col), y = cellY + 1 + ascender - g->bitmap_top + int(row);
                    if (x < cellX + 1 || x >= cellX + 1 + kDefaultAdvance + 2 || y < cellY + 1 || y >= cellY + 1 + height)
                        continue;
                    alpha[size_t(y) * kFontWidth + size_t(x)] =
                        float(g->bitmap.buffer[row * unsigned(g->bitmap.pitch) + col]) / 255.0f;
                }
        }
        // The glyph rectangle starts one texel into its cell: drawing widens
        // it by one texel on every side.
        const int16_t record[7] = {int16_t(c), int16_t(cellX + 1), int16_t(cellY + 1), int16_t(c == 32 ? 0 : kDefaultAdvance + 2),
                                   int16_t(c == 32 ? 0 : height), int16_t(kDefaultAdvance), 0};
        std::copy(record, record + 7, glyphs[i]);
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    return EncodePNG(kFontWidth, kFontHeight, alpha, png);
}

// The particle texture: a 32 x 32 soft white glow, padded with a text chunk
// to exactly 3018 bytes.
bool ParticlePNG(Bytes& out)
{
    const int size = 32;
    std::vector<uint8_t> pixels(size_t(size) * size * 4);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
        {
            const float u = (float(x) + 0.5f) / size * 2 - 1, v = (float(y) + 0.5f) / size * 2 - 1;
            const float a = std::max(0.0f, 1.0f - std::sqrt(u * u + v * v));
            uint8_t* p = pixels.data() + (size_t(y) * size + size_t(x)) * 4;
            p[0] = p[1] = p[2] = 255;
            p[3] = uint8_t(std::lround(a * a * 255.0f));
        }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) return false;
    Bytes encoded;
    png_set_write_fn(png, &encoded, &AppendPNG, &NoFlush);
    png_set_IHDR(png, info, size, size, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < size; ++y)
        png_write_row(png, pixels.data() + size_t(y) * size * 4);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);

    // Insert a tEXt chunk before IEND (the last 12 bytes) so that the file
    // has the size the table promises.
    const size_t overhead = 12 + 8; // chunk framing, "Comment" and its 0
    if (encoded.size() + overhead > kParticlePNGSize) return false;
    Bytes text;
    const size_t textLength = kParticlePNGSize - encoded.size() - 12;
    AppendU32BE(text, uint32_t(textLength));
    const size_t typeAt = text.size();
    const char* type = "tEXt";
    text.insert(text.end(), type, type + 4);
    const char* keyword = "Comment";
    text.insert(text.end(), keyword, keyword + 8);
    while (text.size() - typeAt - 4 < textLength)
        text.push_back(' ');
    AppendU32BE(text, uint32_t(crc32(0, text.data() + typeAt, unsigned(text.size() - typeAt))));
    out.assign(encoded.begin(), encoded.end() - 12);
    out.insert(out.end(), text.begin(), text.end());
    out.insert(out.end(), encoded.end() - 12, encoded.end());
    return out.size() == kParticlePNGSize;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4)
    {
        std::fprintf(stderr, "usage: %s <output.cpp> <font.ttf> [<bold font.ttf>]\n", argv[0]);
        return 2;
    }
    std::vector<Bytes> images;
    images.push_back(RawFromAlpha(kShape, kShape, Solid()));
    for (const std::vector<float>& shape : ParticleShapes())
        images.push_back(RawFromAlpha(kShape, kShape, shape));
    Bytes font, particle;
    uint8_t glyphs[kFontCount][4] = {};
    if (!Font(argv[2], font, glyphs))
    {
        std::fprintf(stderr, "cannot render the font %s\n", argv[2]);
        return 1;
    }
    images.push_back(font);
    if (!ParticlePNG(particle))
    {
        std::fprintf(stderr, "the particle texture does not fit in %zu bytes\n", kParticlePNGSize);
        return 1;
    }
    images.push_back(particle);

    // Image 0 at 256, each further image at the next multiple of 128.
    Bytes table(256, 0);
    PutU32(table, 0, uint32_t(images.size()));
    size_t at = 256;
    for (size_t i = 0; i < images.size(); ++i)
    {
        at = (at + 127) & ~size_t(127);
        PutU32(table, 4 + i * 8, uint32_t(images[i].size()));
        PutU32(table, 8 + i * 8, uint32_t(at));
        table.resize(at, 0);
        table.insert(table.end(), images[i].begin(), images[i].end());
        at = table.size();
    }

    std::string temp = std::string(argv[1]) + ".tmp";
    FILE* f = std::fopen(temp.c_str(), "w");
    if (!f) return 1;
    std::fprintf(
        f,
        "// Generated by orvane-make-images; do not edit.\n#include \"Files/Graphics/EmbeddedImage.h\"\n\n");
    std::fprintf(f, "const uint8_t g_BuiltInFontGlyphs[%d][4] = {\n", kFontCount);
    for (int i = 0; i < kFontCount; ++i)
        std::fprintf(f, "    {%u, %u, %u, %u},\n", glyphs[i][0], glyphs[i][1], glyphs[i][2], glyphs[i][3]);
    std::fprintf(f, "};\n\n");
    Bytes defaultPNG;
    int16_t defaultGlyphs[kDefaultCount][7] = {};
    if (argc == 4 && !DefaultFont(argv[3], defaultPNG, defaultGlyphs))
    {
        std::fprintf(stderr, "cannot render the font %s\n", argv[3]);
        std::fclose(f);
        return 1;
    }
    std::fprintf(f, "extern const int32_t g_DefaultFontGlyphCount = %d;\n", argc == 4 ? kDefaultCount : 0);
    std::fprintf(f, "extern const int16_t g_DefaultFontGlyphs[%d][7] = {\n", kDefaultCount);
    for (int i = 0; i < kDefaultCount; ++i)
        std::fprintf(f, "    {%d, %d, %d, %d, %d, %d, %d},\n", defaultGlyphs[i][0], defaultGlyphs[i][1],
                     defaultGlyphs[i][2], defaultGlyphs[i][3], defaultGlyphs[i][4], defaultGlyphs[i][5],
                     defaultGlyphs[i][6]);
    std::fprintf(f, "};\nextern const uint32_t g_DefaultFontPNGSize = %zu;\n", defaultPNG.size());
    std::fprintf(f, "extern const uint8_t g_DefaultFontPNG[%zu] = {\n", defaultPNG.size() + 1);
    for (size_t i = 0; i < defaultPNG.size(); ++i)
        std::fprintf(f, "%u,%s", defaultPNG[i], (i % 32 == 31) ? "\n" : "");
    std::fprintf(f, "0};\n\nalignas(16) const uint8_t g_BuiltInImageTable[%zu] = {\n", table.size());
    for (size_t i = 0; i < table.size(); ++i)
        std::fprintf(f, "%u,%s", table[i], (i % 32 == 31) ? "\n" : "");
    std::fprintf(f, "\n};\n");
    const bool ok = std::fclose(f) == 0;
    return ok && std::rename(temp.c_str(), argv[1]) == 0 ? 0 : 1;
}
