/*
 * Draws the game's sprites in code: Paint looks up a painter by name, clears the output image and
 * lets the painter fill it. Painters work through a Canvas over that image, building pictures from
 * ellipses, rectangles, triangles and single pixels. Shapes go down back to front, since a later
 * pixel replaces an earlier one outright. Coordinates are mostly fractions of the image's width
 * and height, so one painter serves many sizes. Animated painters take their look from the frame
 * number and frame count, and random-looking detail comes from fixed or frame-based seeds.
 */
#include "Art.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

namespace Art
{
namespace
{
constexpr double kPi = 3.141592653589793;

// Packs red into the lowest byte and alpha into the highest. Each channel is clamped first, so
// callers may overshoot: Segment can pass 390 and get 255, where an unclamped value would spill
// into the next channel.
uint32_t Rgba(int r, int g, int b, int a = 255)
{
    auto c = [](int v) { return uint32_t(std::clamp(v, 0, 255)); };
    return c(r) | c(g) << 8 | c(b) << 16 | c(a) << 24;
}

// A small deterministic generator (no library state, same on every machine).
struct Noise
{
    uint32_t state;
    // The added 1 gives seed 0 a state of 1. A zero state would stay zero through every shift and
    // xor in Next.
    explicit Noise(uint32_t seed) : state(seed * 2654435761u + 1) {}
    uint32_t Next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    // Keeps the low 24 bits and divides by 2^24, so the result is at least 0 and below 1.
    double Unit() { return (Next() & 0xFFFFFF) / double(0x1000000); }
};

// Holds a reference, so the image must outlive the canvas. Nothing is blended: a colour with
// partial alpha is stored as it is and hides what was drawn there before.
struct Canvas
{
    Image& img;
    void Put(int x, int y, uint32_t c)
    {
        // Clipping here lets callers aim outside the image, as Enemy's wave may on small sizes.
        if (x < 0 || y < 0 || x >= img.width || y >= img.height) return;
        img.pixels[size_t(y) * size_t(img.width) + size_t(x)] = c;
    }
    // Every pixel whose centre lies inside the shape.
    void Fill(const std::function<bool(double, double)>& inside, uint32_t c)
    {
        // Tests the whole image for every shape, so the cost of a painter grows with its shape
        // count times the image area.
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width; ++x)
                if (inside(x + 0.5, y + 0.5)) Put(x, y, c);
    }
    void Ellipse(double cx, double cy, double rx, double ry, uint32_t c)
    {
        Fill([&](double x, double y)
             { return (x - cx) * (x - cx) / (rx * rx) + (y - cy) * (y - cy) / (ry * ry) <= 1.0; },
             c);
    }
    void Rect(double x0, double y0, double x1, double y1, uint32_t c)
    {
        Fill([&](double x, double y) { return x >= x0 && x < x1 && y >= y0 && y < y1; }, c);
    }
    void Triangle(double ax, double ay, double bx, double by, double cx, double cy, uint32_t c)
    {
        // Cross product whose sign tells on which side of the line p-q the point lies.
        auto side = [](double px, double py, double qx, double qy, double x, double y)
        { return (qx - px) * (y - py) - (qy - py) * (x - px); };
        Fill(
            [&](double x, double y)
            {
                const double d1 = side(ax, ay, bx, by, x, y), d2 = side(bx, by, cx, cy, x, y),
                             d3 = side(cx, cy, ax, ay, x, y);
                const bool neg = d1 < 0 || d2 < 0 || d3 < 0, pos = d1 > 0 || d2 > 0 || d3 > 0;
                // Inside means the three signs don't disagree. Either winding order of the corners
                // therefore works, and points exactly on an edge count as inside.
                return !(neg && pos);
            },
            c);
    }
};

void Ship(Canvas& c, int, int)
{
    const double w = c.img.width, h = c.img.height;
    // The hull's tip is at the right edge, so the ship faces right; the last rectangle sits at its
    // tail.
    c.Triangle(0, h * 0.1, w, h * 0.5, 0, h * 0.9, Rgba(150, 170, 200));
    c.Triangle(w * 0.1, h * 0.3, w * 0.8, h * 0.5, w * 0.1, h * 0.7, Rgba(210, 225, 245));
    c.Ellipse(w * 0.55, h * 0.5, w * 0.12, h * 0.12, Rgba(60, 200, 255));
    c.Rect(0, h * 0.4, w * 0.12, h * 0.6, Rgba(255, 160, 40));
}

void Shot(Canvas& c, int, int)
{
    const double w = c.img.width, h = c.img.height;
    c.Ellipse(w * 0.5, h * 0.5, w * 0.5, h * 0.5, Rgba(255, 200, 60));
    c.Ellipse(w * 0.6, h * 0.5, w * 0.3, h * 0.25, Rgba(255, 255, 210));
}

// An enemy: a saucer in the kind's colours with a mark for its weapon.
void Enemy(Canvas& c, uint32_t hull, uint32_t dome, int marks, bool wave)
{
    const double w = c.img.width, h = c.img.height;
    c.Ellipse(w * 0.5, h * 0.6, w * 0.48, h * 0.22, hull);
    c.Ellipse(w * 0.5, h * 0.45, w * 0.22, h * 0.2, dome);
    for (int i = 0; i < marks; ++i)
    {
        // A single mark sits at 0.62 of the height. Three marks land at 0.52, 0.62 and 0.72, so
        // the middle one matches the single case. Thickness is a fixed 2 pixels.
        const double y = h * (marks == 1 ? 0.62 : 0.52 + 0.1 * i);
        c.Rect(w * 0.2, y, w * 0.8, y + 2, Rgba(255, 255, 255));
    }
    if (wave)
        for (int x = 4; x < int(w) - 4; ++x)
            c.Put(x, int(h * 0.8 + 2 * std::sin(x * 0.6)), Rgba(255, 255, 255));
}

void Pow(Canvas& c, int, int)
{
    const double w = c.img.width, h = c.img.height;
    c.Ellipse(w * 0.5, h * 0.5, w * 0.48, h * 0.48, Rgba(40, 220, 80));
    c.Ellipse(w * 0.5, h * 0.5, w * 0.38, h * 0.38, Rgba(20, 120, 40));
    // The letter P.
    c.Rect(w * 0.35, h * 0.25, w * 0.45, h * 0.78, Rgba(255, 255, 255));
    c.Fill(
        [&](double x, double y)
        {
            // Scales the offset so the bowl's outer ellipse has r = 1. Keeping r from 0.35 to 1
            // leaves a ring, and the x test keeps only its right half, joined to the stem.
            const double dx = (x - w * 0.45) / (w * 0.2), dy = (y - h * 0.4) / (h * 0.15);
            const double r = dx * dx + dy * dy;
            return x >= w * 0.45 && r <= 1.0 && r >= 0.35;
        },
        Rgba(255, 255, 255));
    c.Rect(w * 0.45, h * 0.25, w * 0.5, h * 0.3, Rgba(255, 255, 255));
}

void Explosion(Canvas& c, int frame, int frames)
{
    const double w = c.img.width, h = c.img.height;
    // Runs from 1/frames up to 1, with frame counted from 0: four frames give 0.25, 0.5, 0.75 and
    // 1.
    const double t = (frame + 1.0) / frames;
    Noise n(uint32_t(frame) + 7);
    const int puffs = 9;
    for (int i = 0; i < puffs; ++i)
    {
        // Spaces the puffs evenly round the circle, then adds up to one radian of jitter. The seed
        // includes the frame, so the jitter differs between frames but repeats for the same one.
        const double a = 2 * kPi * i / puffs + n.Unit();
        const double d = w * 0.3 * t;
        // Puffs move outwards with t while this factor shrinks them, from 1.05 at t = 0.25 to 0.6
        // at t = 1.
        const double r = w * (0.12 + 0.1 * n.Unit()) * (1.2 - t * 0.6);
        const int fade = int(255 * (1.0 - t * 0.8));
        c.Ellipse(w / 2 + std::cos(a) * d, h / 2 + std::sin(a) * d, r, r, Rgba(255, 120 + int(100 * (1 - t)), 30, fade));
    }
    // The added 1 keeps the radii above zero at t = 1, where Ellipse would otherwise divide by
    // zero.
    c.Ellipse(w / 2, h / 2, w * 0.2 * (1 - t) + 1, h * 0.2 * (1 - t) + 1, Rgba(255, 250, 200, int(255 * (1 - t))));
}

void Boss(Canvas& c, bool destroyed)
{
    const double w = c.img.width, h = c.img.height;
    c.Ellipse(w * 0.5, h * 0.5, w * 0.48, h * 0.3, destroyed ? Rgba(90, 60, 50) : Rgba(130, 40, 160));
    c.Ellipse(w * 0.45, h * 0.45, w * 0.2, h * 0.22, destroyed ? Rgba(60, 40, 30) : Rgba(200, 80, 220));
    c.Triangle(w * 0.1, h * 0.5, w * 0.35, h * 0.05, w * 0.45, h * 0.4, Rgba(90, 30, 110));
    c.Triangle(w * 0.1, h * 0.5, w * 0.35, h * 0.95, w * 0.45, h * 0.6, Rgba(90, 30, 110));
    for (int i = 0; i < 3; ++i)
        c.Ellipse(w * (0.3 + 0.2 * i), h * 0.62, w * 0.04, h * 0.04,
                  destroyed ? Rgba(40, 40, 40) : Rgba(255, 60, 60));
    if (destroyed)
    {
        // Drawn last so the blots cover the hull and lights. Their positions scale with the image,
        // but their radius stays 6 pixels.
        Noise n(99);
        for (int i = 0; i < 40; ++i)
            c.Ellipse(w * (0.1 + 0.8 * n.Unit()), h * (0.25 + 0.5 * n.Unit()), 6, 6, Rgba(20, 20, 20, 200));
    }
}

void MeterBase(Canvas& c, int, int)
{
    const double w = c.img.width, h = c.img.height;
    c.Rect(0, 0, w, h, Rgba(200, 200, 210));
    c.Rect(4, 4, w - 4, h - 4, Rgba(30, 30, 40));
}

// Frame 0 lit; frames 1..n flash brighter towards white.
void Segment(Canvas& c, int frame, int frames, int r, int g, int b)
{
    const double t = frames > 1 ? double(frame) / (frames - 1) : 0;
    // Frame 0 shows the plain colour. With five frames, frame 1 adds 150 to each channel, and the
    // boost falls to 0 at frame 4. The check on frames above avoids dividing by zero for a single
    // frame.
    const int k = frame == 0 ? 0 : int(200 * (1 - t));
    c.Rect(2, 2, c.img.width - 2, c.img.height - 2, Rgba(r + k, g + k, b + k));
}

void Planet(Canvas& c, int, int)
{
    const double w = c.img.width, h = c.img.height;
    c.Fill(
        [&](double x, double y)
        { return (x - w / 2) * (x - w / 2) + (y - h / 2) * (y - h / 2) <= (w * 0.45) * (w * 0.45); },
        Rgba(70, 110, 180));
    for (int band = 0; band < 4; ++band)
        c.Fill(
            [&](double x, double y)
            {
                const double dx = x - w / 2, dy = y - h / 2;
                // Repeats the disc test so bands stop at the planet's edge. Band centres lie at
                // -0.3, -0.1, 0.1 and 0.3 of the height from the middle.
                return dx * dx + dy * dy <= (w * 0.45) * (w * 0.45) && std::fabs(dy - (band - 1.5) * h * 0.2) < 4;
            },
            Rgba(110, 150, 210));
}

void Stars(Canvas& c, int, int)
{
    c.Rect(0, 0, c.img.width, c.img.height, Rgba(5, 5, 20));
    Noise n(2024);
    for (int i = 0; i < 140; ++i)
    {
        const int x = int(n.Next() % uint32_t(c.img.width)), y = int(n.Next() % uint32_t(c.img.height));
        // Brightness from 120 to 255; blue stays full, so dimmer stars look bluer.
        const int v = 120 + int(n.Next() % 136);
        c.Put(x, y, Rgba(v, v, 255));
    }
}

using Painter = std::function<void(Canvas&, int, int)>;
// The table is built on the first call and shared afterwards. Lambdas adapt painters that need
// colours or flags to the common signature.
const std::map<std::string, Painter>& Painters()
{
    static const std::map<std::string, Painter> painters = {
        {"ship", Ship},
        {"shot", Shot},
        {"enemy_basic", [](Canvas& c, int, int) { Enemy(c, Rgba(200, 60, 60), Rgba(250, 150, 150), 1, false); }},
        {"enemy_double", [](Canvas& c, int, int) { Enemy(c, Rgba(220, 140, 40), Rgba(250, 210, 120), 2, false); }},
        {"enemy_triple", [](Canvas& c, int, int) { Enemy(c, Rgba(60, 90, 220), Rgba(150, 170, 250), 3, false); }},
        {"enemy_sine", [](Canvas& c, int, int) { Enemy(c, Rgba(60, 190, 90), Rgba(170, 250, 180), 0, true); }},
        {"enemy_sine_nopow", [](Canvas& c, int, int) { Enemy(c, Rgba(160, 60, 200), Rgba(220, 160, 250), 0, true); }},
        {"enemy_pow", [](Canvas& c, int, int) { Enemy(c, Rgba(40, 200, 60), Rgba(150, 255, 150), 1, false); }},
        {"enemy_triple_pow", [](Canvas& c, int, int) { Enemy(c, Rgba(40, 200, 60), Rgba(150, 255, 150), 3, false); }},
        {"enemy_silver", [](Canvas& c, int, int) { Enemy(c, Rgba(180, 180, 195), Rgba(235, 235, 245), 1, false); }},
        {"pow", Pow},
        {"explosion", Explosion},
        {"boss", [](Canvas& c, int, int) { Boss(c, false); }},
        {"boss_destroyed", [](Canvas& c, int, int) { Boss(c, true); }},
        {"meter_base", MeterBase},
        {"meter_active", [](Canvas& c, int f, int n) { Segment(c, f, n, 40, 220, 80); }},
        {"meter_op", [](Canvas& c, int f, int n) { Segment(c, f, n, 240, 200, 40); }},
        {"planet", Planet},
        {"stars", Stars},
    };
    return painters;
}
} // namespace

// Returns false for an unknown name or a size that isn't positive, leaving out untouched. The
// frame numbers go to the painter unchecked, and still pictures ignore them.
bool Paint(const std::string& painter, int32_t width, int32_t height, int32_t frame, int32_t frames, Image& out)
{
    const auto it = Painters().find(painter);
    if (it == Painters().end() || width <= 0 || height <= 0) return false;
    out.width = width;
    out.height = height;
    // Resets every pixel to transparent, so a reused image keeps nothing of its old picture and
    // areas outside the shapes stay see-through.
    out.pixels.assign(size_t(width) * size_t(height), 0);
    Canvas c{out};
    it->second(c, frame, frames);
    return true;
}
} // namespace Art
