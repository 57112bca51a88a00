/*
 * Converts colours between sRGB and hue, chroma and tone. An ARGB value goes through linear light
 * to XYZ, from which CAM16 gives hue and chroma and the Y component gives the tone. The way back
 * has no closed formula: Hct::from first searches for an exact colour with solveByJ and, when sRGB
 * cannot show it, takes the edge of the gamut from boundaryColor. Both ways end in the same
 * constructor, which measures the 8-bit colour again, so an Hct describes the colour it holds
 * rather than the one asked for. Linear channels and XYZ run from 0 to 100 throughout.
 */
#include "core/ui/hct.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <optional>
#include <utility>
#include <vector>

namespace lumex {

namespace {

using Vec3 = std::array<double, 3>;

// The straight and the cube-root part of the L* curve meet here: kKappa * kEpsilon is 8, so L* up
// to 8 is linear in Y.
constexpr double kEpsilon = 216.0 / 24389.0;
constexpr double kKappa = 24389.0 / 27.0;
constexpr Vec3 kWhitePointD65{95.047, 100.0, 108.883};

// fmod keeps the sign of its argument, so negative angles need one more turn: -30 becomes 330,
// while 725 becomes 5.
double sanitizeDegrees(double degrees) {
  degrees = std::fmod(degrees, 360.0);
  return degrees < 0 ? degrees + 360.0 : degrees;
}

double labF(double t) { return t > kEpsilon ? std::cbrt(t) : (kKappa * t + 16.0) / 116.0; }

// Inverse of labF. The branch is chosen on the cube, which is the value labF compared with the
// same threshold.
double labInvF(double ft) {
  const double cube = ft * ft * ft;
  return cube > kEpsilon ? cube : (116.0 * ft - 16.0) / kKappa;
}

// L* 50 gives (66 / 116)^3 * 100, a luminance of about 18.4; the viewing conditions are built on
// that value.
double yFromLstar(double lstar) { return 100.0 * labInvF((lstar + 16.0) / 116.0); }
double lstarFromY(double y) { return 116.0 * labF(y / 100.0) - 16.0; }

// sRGB channel (0..255) to linear light (0..100) and back.
double linearized(int channel) {
  const double n = channel / 255.0;
  return 100.0 * (n <= 0.040449936 ? n / 12.92 : std::pow((n + 0.055) / 1.055, 2.4));
}

// Negative input takes the straight branch, so pow never sees a negative base. The clamp then
// absorbs values slightly outside 0..100, which solveByJ lets through.
int delinearized(double linear) {
  const double n = linear / 100.0;
  const double d = n <= 0.0031308 ? n * 12.92 : 1.055 * std::pow(n, 1.0 / 2.4) - 0.055;
  return std::clamp(static_cast<int>(std::lround(d * 255.0)), 0, 255);
}

Argb argbFromLinear(const Vec3& linear) {
  return 0xFF000000u | (Argb(delinearized(linear[0])) << 16) | (Argb(delinearized(linear[1])) << 8) |
         Argb(delinearized(linear[2]));
}

Vec3 linearFromArgb(Argb argb) {
  return {linearized(int((argb >> 16) & 0xFF)), linearized(int((argb >> 8) & 0xFF)),
          linearized(int(argb & 0xFF))};
}

Vec3 xyzFromLinear(const Vec3& l) {
  return {0.41233895 * l[0] + 0.35762064 * l[1] + 0.18051042 * l[2],
          0.2126 * l[0] + 0.7152 * l[1] + 0.0722 * l[2],
          0.01932141 * l[0] + 0.11916382 * l[1] + 0.95034478 * l[2]};
}

Vec3 linearFromXyz(const Vec3& x) {
  return {3.2413774792388685 * x[0] - 1.5376652402851851 * x[1] - 0.49885366846268053 * x[2],
          -0.9691452513005321 * x[0] + 1.8758853451067872 * x[1] + 0.04156585616912061 * x[2],
          0.05562093689691305 * x[0] - 0.20395524564742123 * x[1] + 1.0571799111220335 * x[2]};
}

// Cone responses (CAT16) of an XYZ colour.
Vec3 cat16(const Vec3& x) {
  return {0.401288 * x[0] + 0.650173 * x[1] - 0.051461 * x[2],
          -0.250268 * x[0] + 1.204414 * x[1] + 0.045854 * x[2],
          -0.002079 * x[0] + 0.048952 * x[1] + 0.953127 * x[2]};
}

Vec3 inverseCat16(const Vec3& r) {
  return {1.86206786 * r[0] - 1.01125463 * r[1] + 0.14918677 * r[2],
          0.38752654 * r[0] + 0.62144744 * r[1] - 0.00897398 * r[2],
          -0.01584150 * r[0] - 0.03412294 * r[1] + 1.04996444 * r[2]};
}

// The CAM16 viewing conditions every colour of the app is seen under.
struct ViewingConditions {
  // rgbD holds the factors that adapt each cone channel to the white point, fl scales the adapted
  // responses for the light level, and aw is the response of white, by which lightness J is
  // divided.
  double n, aw, nbb, ncb, c, nc, fl, flRoot, z;
  Vec3 rgbD;

  // Built on the first call and constant afterwards, so both conversion directions use identical
  // numbers and stay inverses of each other.
  static const ViewingConditions& standard() {
    static const ViewingConditions conditions = make();
    return conditions;
  }

 private:
  static ViewingConditions make() {
    ViewingConditions v{};
    const double adaptingLuminance = (200.0 / std::numbers::pi) * yFromLstar(50.0) / 100.0;
    const double backgroundLstar = 50.0;
    const double surround = 2.0;
    const Vec3 white = cat16(kWhitePointD65);
    // The surround of 2.0 gives f = 1.0, which selects the first branch below and makes c = 0.69.
    const double f = 0.8 + surround / 10.0;
    v.c = f >= 0.9 ? 0.59 + (0.69 - 0.59) * ((f - 0.9) * 10.0) : 0.525 + (0.59 - 0.525) * ((f - 0.8) * 10.0);
    double d = f * (1.0 - (1.0 / 3.6) * std::exp((-adaptingLuminance - 42.0) / 92.0));
    d = std::clamp(d, 0.0, 1.0);
    v.nc = f;
    // A d of 1 would scale each cone response of white to 100; a smaller d leaves part of the
    // white point's tint in place.
    for (int i = 0; i < 3; ++i) v.rgbD[i] = d * (100.0 / white[i]) + 1.0 - d;
    const double k = 1.0 / (5.0 * adaptingLuminance + 1.0);
    const double k4 = k * k * k * k;
    const double k4F = 1.0 - k4;
    v.fl = k4 * adaptingLuminance + 0.1 * k4F * k4F * std::cbrt(5.0 * adaptingLuminance);
    v.flRoot = std::pow(v.fl, 0.25);
    v.n = yFromLstar(backgroundLstar) / kWhitePointD65[1];
    v.z = 1.48 + std::sqrt(v.n);
    v.nbb = 0.725 / std::pow(v.n, 0.2);
    v.ncb = v.nbb;
    Vec3 adapted{};
    // White goes through the same compression as a colour in camFromXyz.
    for (int i = 0; i < 3; ++i) {
      const double factor = std::pow(v.fl * v.rgbD[i] * white[i] / 100.0, 0.42);
      adapted[i] = 400.0 * factor / (factor + 27.13);
    }
    // These are the weights of p2 in camFromXyz divided out (40, 20 and 1 over 20), so white gets
    // ac equal to aw and therefore J = 100.
    v.aw = (2.0 * adapted[0] + adapted[1] + 0.05 * adapted[2]) * v.nbb;
    return v;
  }
};

struct Cam {
  double hue, chroma, j;
};

Cam camFromXyz(const Vec3& xyz) {
  const ViewingConditions& v = ViewingConditions::standard();
  const Vec3 cone = cat16(xyz);
  Vec3 a{};
  for (int i = 0; i < 3; ++i) {
    const double discounted = v.rgbD[i] * cone[i];
    // A cone response can be negative, and a fractional power of a negative number is NaN. The
    // magnitude is compressed and copysign puts the sign back.
    const double af = std::pow(v.fl * std::fabs(discounted) / 100.0, 0.42);
    a[i] = std::copysign(400.0 * af / (af + 27.13), discounted);
  }
  const double redGreen = (11.0 * a[0] - 12.0 * a[1] + a[2]) / 11.0;
  const double yellowBlue = (a[0] + a[1] - 2.0 * a[2]) / 9.0;
  const double u = (20.0 * a[0] + 20.0 * a[1] + 21.0 * a[2]) / 20.0;
  const double p2 = (40.0 * a[0] + 20.0 * a[1] + a[2]) / 20.0;
  const double hue = sanitizeDegrees(std::atan2(yellowBlue, redGreen) * 180.0 / std::numbers::pi);
  const double ac = p2 * v.nbb;
  const double j = 100.0 * std::pow(ac / v.aw, v.c * v.z);
  // A full turn does not change the cosine below, which is why linearFromCam can use the hue
  // without this shift.
  const double huePrime = hue < 20.14 ? hue + 360.0 : hue;
  const double eHue = 0.25 * (std::cos(huePrime * std::numbers::pi / 180.0 + 2.0) + 3.8);
  const double p1 = 50000.0 / 13.0 * eHue * v.nc * v.ncb;
  // The 0.305 keeps the divisor above zero for black, where u and both colour differences are 0;
  // t, J and chroma then come out as 0.
  const double t = p1 * std::hypot(redGreen, yellowBlue) / (u + 0.305);
  const double alpha = std::pow(1.64 - std::pow(0.29, v.n), 0.73) * std::pow(t, 0.9);
  return {hue, alpha * std::sqrt(j / 100.0), j};
}

// Linear sRGB (0..100 scale, possibly out of range) of a CAM16 colour.
Vec3 linearFromCam(double j, double chroma, double hue) {
  const ViewingConditions& v = ViewingConditions::standard();
  // Chroma was multiplied by the root of J / 100 in camFromXyz, so it is divided out here. Black
  // has no such root to divide by and is treated as colourless.
  const double alpha = (chroma == 0.0 || j == 0.0) ? 0.0 : chroma / std::sqrt(j / 100.0);
  const double t = std::pow(alpha / std::pow(1.64 - std::pow(0.29, v.n), 0.73), 1.0 / 0.9);
  const double hRad = hue * std::numbers::pi / 180.0;
  const double eHue = 0.25 * (std::cos(hRad + 2.0) + 3.8);
  const double ac = v.aw * std::pow(j / 100.0, 1.0 / v.c / v.z);
  const double p1 = eHue * (50000.0 / 13.0) * v.nc * v.ncb;
  const double p2 = ac / v.nbb;
  const double hSin = std::sin(hRad);
  const double hCos = std::cos(hRad);
  // Solves the definition of t for the length of the colour vector along the known hue. A t of 0
  // gives a length of 0, hence a grey.
  const double gamma = 23.0 * (p2 + 0.305) * t / (23.0 * p1 + 11.0 * t * hCos + 108.0 * t * hSin);
  const double a = gamma * hCos;
  const double b = gamma * hSin;
  const Vec3 adapted{(460.0 * p2 + 451.0 * a + 288.0 * b) / 1403.0,
                     (460.0 * p2 - 891.0 * a - 261.0 * b) / 1403.0,
                     (460.0 * p2 - 220.0 * a - 6300.0 * b) / 1403.0};
  Vec3 cone{};
  for (int i = 0; i < 3; ++i) {
    // Undoes x = 400f / (f + 27.13). A magnitude beyond 400 has no counterpart and would give a
    // negative base, so the base is held at 0.
    const double base = std::max(0.0, 27.13 * std::fabs(adapted[i]) / (400.0 - std::fabs(adapted[i])));
    cone[i] = std::copysign(100.0 / v.fl * std::pow(base, 1.0 / 0.42), adapted[i]) / v.rgbD[i];
  }
  return linearFromXyz(inverseCat16(cone));
}

// Newton's method on J for the luminance `y`; none when the colour of that
// hue and chroma leaves the sRGB gamut on the way.
std::optional<Argb> solveByJ(double hue, double chroma, double y) {
  // A starting guess near the answer: a luminance of 18.4 starts at J of about 47.
  double j = std::sqrt(y) * 11.0;
  // Five evaluations with four corrections between them. Since Y is nearly proportional to J
  // squared, its slope is taken as 2Y / J, which saves a numeric derivative.
  for (int round = 0; round < 5; ++round) {
    const Vec3 linear = linearFromCam(j, chroma, hue);
    if (linear[0] < 0 || linear[1] < 0 || linear[2] < 0) return std::nullopt;
    const double fnj = 0.2126 * linear[0] + 0.7152 * linear[1] + 0.0722 * linear[2];
    if (fnj <= 0) return std::nullopt;
    // The last round accepts its result even when the luminance is still off by more than 0.002.
    if (round == 4 || std::fabs(fnj - y) < 0.002) {
      // The upper bound is tested only on the final colour, as an early guess may overshoot it.
      // The slack of 0.01 covers rounding.
      if (linear[0] > 100.01 || linear[1] > 100.01 || linear[2] > 100.01) return std::nullopt;
      return argbFromLinear(linear);
    }
    // Y grows roughly with J squared.
    j -= (fnj - y) * j / (2.0 * fnj);
  }
  return std::nullopt;
}

// True when b lies on the arc from a to c going up (degrees, cyclic).
bool inCyclicOrder(double a, double b, double c) {
  // Measuring both angles from a makes the wrap at 360 harmless: for a = 350, b = 10, c = 30 the
  // arcs are 20 and 40, so b lies between. The start of the arc counts as inside, its end does
  // not.
  const double ab = sanitizeDegrees(b - a);
  const double ac = sanitizeDegrees(c - a);
  return ab < ac;
}

double hueOfLinear(const Vec3& linear) { return camFromXyz(xyzFromLinear(linear)).hue; }

// The most colourful sRGB colour of luminance `y` at `hue`: a point on the
// edge of the plane section of the linear RGB cube at that luminance.
Argb boundaryColor(double hue, double y) {
  constexpr Vec3 k{0.2126, 0.7152, 0.0722};
  std::vector<std::pair<double, Vec3>> vertices;
  // Each of the cube's 12 edges has two channels fixed at 0 or 100; the third is solved for the
  // wanted luminance.
  for (int axis = 0; axis < 3; ++axis) {
    const int u = (axis + 1) % 3;
    const int v = (axis + 2) % 3;
    for (double fu : {0.0, 100.0}) {
      for (double fv : {0.0, 100.0}) {
        const double t = (y - k[u] * fu - k[v] * fv) / k[axis];
        // Keeps only points on the edge itself. For y = 50 with the other two channels at 0, green
        // gives 69.9 and stays, while red would need 235 and is dropped.
        if (t < 0.0 || t > 100.0) continue;
        Vec3 p{};
        p[axis] = t;
        p[u] = fu;
        p[v] = fv;
        vertices.emplace_back(hueOfLinear(p), p);
      }
    }
  }
  // No edge is met when y lies outside 0..100; the clamp in delinearized then yields black or
  // white.
  if (vertices.empty()) return argbFromLinear({y, y, y});
  std::sort(vertices.begin(), vertices.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // The section is convex and hue turns once around it: neighbours in hue
  // are neighbours on the edge.
  const std::size_t n = vertices.size();
  // The gap from the highest hue back to the lowest is the default, should no arc claim the hue.
  std::size_t from = n - 1;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t next = (i + 1) % n;
    if (vertices[i].first == hue) return argbFromLinear(vertices[i].second);
    if (inCyclicOrder(vertices[i].first, hue, vertices[next].first)) {
      from = i;
      break;
    }
  }
  Vec3 left = vertices[from].second;
  Vec3 right = vertices[(from + 1) % n].second;
  const double leftHue = vertices[from].first;
  // Halves the segment 40 times, keeping the half that holds the hue. A channel difference of at
  // most 100 shrinks to about 1e-10, far below one 8-bit step.
  for (int step = 0; step < 40; ++step) {
    Vec3 mid{};
    for (int i = 0; i < 3; ++i) mid[i] = (left[i] + right[i]) / 2.0;
    if (inCyclicOrder(leftHue, hue, hueOfLinear(mid))) {
      right = mid;
    } else {
      left = mid;
    }
  }
  Vec3 mid{};
  for (int i = 0; i < 3; ++i) mid[i] = (left[i] + right[i]) / 2.0;
  return argbFromLinear(mid);
}

}  // namespace

// Alpha is forced to opaque, so inputs that differ only in alpha give the same Hct.
Hct::Hct(Argb argb) : _argb(argb | 0xFF000000u) {
  const Vec3 xyz = xyzFromLinear(linearFromArgb(_argb));
  const Cam cam = camFromXyz(xyz);
  _hue = cam.hue;
  _chroma = cam.chroma;
  _tone = lstarFromY(xyz[1]);
}

Hct Hct::fromArgb(Argb argb) { return Hct(argb); }

Hct Hct::from(double hue, double chroma, double tone) {
  // Near zero chroma or at the ends of the tone range the hue has no visible effect, so a grey is
  // returned without a search.
  if (chroma < 0.0001 || tone < 0.0001 || tone > 99.9999) return Hct(argbFromLstar(tone));
  hue = sanitizeDegrees(hue);
  const double y = yFromLstar(tone);
  if (const auto exact = solveByJ(hue, chroma, y)) return Hct(*exact);
  // Out of gamut: the colour on the gamut's edge at that hue and tone.
  return Hct(boundaryColor(hue, y));
}

double Hct::lstarFromArgb(Argb argb) { return lstarFromY(xyzFromLinear(linearFromArgb(argb))[1]); }

Argb Hct::argbFromLstar(double lstar) {
  const double y = yFromLstar(lstar);
  // The luminance weights add up to 1, so three equal channels of y have exactly that luminance.
  // L* 50 becomes 0xFF777777.
  return argbFromLinear({y, y, y});
}

}  // namespace lumex
