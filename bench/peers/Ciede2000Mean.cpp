// The mean CIEDE2000 colour difference of a result against its original, over every pixel:
//     ciede2000_mean ORIGINAL RESULT        (PNG or TIFF, grey or RGB, 8 or 16 bits)
// Colours are taken as sRGB, converted to CIELAB (D65) in double precision. Both images
// must have the same size. Prints the mean with four decimals.
#include <host/Document.h>
#include <host/Formats.h>

#include <cmath>
#include <cstdio>
#include <exception>
#include <vector>

namespace {

// Both images are loaded, checked for equal size and turned into row-major arrays of Lab values,
// one per pixel of the composite. The arrays are then walked in step, and the per-pixel
// differences are summed and divided by the pixel count. The number alone goes to stdout; messages
// go to stderr with exit code 1, and exceptions from loading or converting end up there too.
struct Lab {
    double L, a, b;
};

// Undoes the sRGB transfer curve: 0.5 becomes about 0.214. The two pieces meet near 0.0031 at the
// threshold.
double linear(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }

Lab toLab(double r, double g, double b) {
    const double R = linear(r), G = linear(g), B = linear(b);
    // The divisors are the D65 white, equal to the sums of the X and Z rows, so RGB 1, 1, 1 gives
    // X = Y = Z = 1 and thus L = 100, a = b = 0.
    const double X = (0.4124564 * R + 0.3575761 * G + 0.1804375 * B) / 0.95047;
    const double Y = 0.2126729 * R + 0.7151522 * G + 0.0721750 * B;
    const double Z = (0.0193339 * R + 0.1191920 * G + 0.9503041 * B) / 1.08883;
    // The straight piece avoids the cube root's steep slope near black. Both pieces give 6/29 at
    // 216/24389, so there is no jump.
    auto f = [](double t) { return t > 216.0 / 24389.0 ? std::cbrt(t) : (24389.0 / 27.0 * t + 16.0) / 116.0; };
    const double fx = f(X), fy = f(Y), fz = f(Z);
    return {116.0 * fy - 16.0, 500.0 * (fx - fy), 200.0 * (fy - fz)};
}

// Sharma, Wu and Dalal's formulation, kL = kC = kH = 1.
double ciede2000(const Lab& p, const Lab& q) {
    constexpr double pi = 3.14159265358979323846;
    auto deg = [](double r) { return r * 180.0 / pi; };
    auto rad = [](double d) { return d * pi / 180.0; };
    const double C1 = std::hypot(p.a, p.b), C2 = std::hypot(q.a, q.b);
    const double Cm = (C1 + C2) / 2.0;
    // Stretches a for weak colours: G is 0.5 at zero chroma, about 0.146 at a mean chroma of 25,
    // and nears 0 for strong colours.
    const double G = 0.5 * (1.0 - std::sqrt(std::pow(Cm, 7) / (std::pow(Cm, 7) + std::pow(25.0, 7))));
    const double a1 = (1.0 + G) * p.a, a2 = (1.0 + G) * q.a;
    const double c1 = std::hypot(a1, p.b), c2 = std::hypot(a2, q.b);
    auto hue = [&](double b, double a) {
        // Grey has no hue; 0 is used, and the chroma tests below keep it from acting as a real
        // angle.
        if (a == 0 && b == 0) return 0.0;
        double h = deg(std::atan2(b, a));
        return h < 0 ? h + 360.0 : h;
    };
    const double h1 = hue(p.b, a1), h2 = hue(q.b, a2);
    const double dL = q.L - p.L, dC = c2 - c1;
    double dh = 0;
    if (c1 * c2 != 0) {
        // Takes the short way round the circle: from 350 to 10 degrees is -340, corrected to 20.
        dh = h2 - h1;
        if (dh > 180) dh -= 360;
        else if (dh < -180) dh += 360;
    }
    const double dH = 2.0 * std::sqrt(c1 * c2) * std::sin(rad(dh / 2.0));
    const double Lm = (p.L + q.L) / 2.0, cm = (c1 + c2) / 2.0;
    // If either colour is grey the sum stays as it is: the grey's hue is 0, so the sum is the
    // other colour's hue.
    double hm = h1 + h2;
    if (c1 * c2 != 0) {
        if (std::fabs(h1 - h2) <= 180) hm = (h1 + h2) / 2.0;
        else hm = (h1 + h2 < 360) ? (h1 + h2 + 360) / 2.0 : (h1 + h2 - 360) / 2.0;
    }
    const double T = 1 - 0.17 * std::cos(rad(hm - 30)) + 0.24 * std::cos(rad(2 * hm)) + 0.32 * std::cos(rad(3 * hm + 6)) -
                     0.20 * std::cos(rad(4 * hm - 63));
    // A bell around hue 275, in the blues, where it reaches 30 degrees; it fades quickly on both
    // sides and takes the Rt term with it.
    const double dTheta = 30 * std::exp(-((hm - 275) / 25) * ((hm - 275) / 25));
    const double Rc = 2 * std::sqrt(std::pow(cm, 7) / (std::pow(cm, 7) + std::pow(25.0, 7)));
    // These weights divide the differences, so a larger one makes a difference count less: Sl is 1
    // at mean lightness 50 and about 1.75 at 100.
    const double Sl = 1 + 0.015 * (Lm - 50) * (Lm - 50) / std::sqrt(20 + (Lm - 50) * (Lm - 50));
    const double Sc = 1 + 0.045 * cm, Sh = 1 + 0.015 * cm * T;
    const double Rt = -std::sin(rad(2 * dTheta)) * Rc;
    // The last term ties chroma and hue together and can be negative, as Rt is at most 0.
    return std::sqrt((dL / Sl) * (dL / Sl) + (dC / Sc) * (dC / Sc) + (dH / Sh) * (dH / Sh) + Rt * (dC / Sc) * (dH / Sh));
}

// The composite's pixels as sRGB 0..1, grey spread to three channels.
std::vector<Lab> labOf(const host::Document& d) {
    if (d.mode != host::ColorMode::RGB && d.mode != host::ColorMode::Gray)
        throw std::runtime_error(d.name + ": only grey and RGB images are compared");
    const auto c = d.composite();
    // Widened before multiplying, so the pixel count is not computed in int.
    std::vector<Lab> out(static_cast<size_t>(d.width) * d.height);
    for (int y = 0; y < d.height; ++y)
        for (int x = 0; x < d.width; ++x) {
            const double r = c.color[0].get(x, y);
            const double g = d.mode == host::ColorMode::RGB ? c.color[1].get(x, y) : r;
            const double b = d.mode == host::ColorMode::RGB ? c.color[2].get(x, y) : r;
            out[static_cast<size_t>(y) * d.width + x] = toLab(r, g, b);
        }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: ciede2000_mean ORIGINAL RESULT\n");
        return 1;
    }
    try {
        const host::Document a = host::loadDocument(argv[1]), b = host::loadDocument(argv[2]);
        // Equal sizes also make la and lb equally long, which the shared index below relies on.
        if (a.width != b.width || a.height != b.height) {
            std::fprintf(stderr, "ciede2000_mean: %s is %dx%d, %s is %dx%d\n", argv[1], a.width, a.height, argv[2], b.width,
                         b.height);
            return 1;
        }
        const auto la = labOf(a), lb = labOf(b);
        double sum = 0;
        for (size_t i = 0; i < la.size(); ++i) sum += ciede2000(la[i], lb[i]);
        // An image without pixels prints 0.0000 instead of dividing by zero.
        std::printf("%.4f\n", la.empty() ? 0.0 : sum / static_cast<double>(la.size()));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ciede2000_mean: %s\n", e.what());
        return 1;
    }
    return 0;
}
