/*
 * Turns the 16-bit words of design file elements into points, line strings and polygons.
 * read_design_units comes first: it takes the scale, origin and dimension from a type 9 element,
 * and place() applies them to each coordinate read later. element_geometry then decodes a simple
 * element directly, or for types 12 and 14 puts together the line strings of its components.
 * Curves and arcs are stroked into line strings. Lengths are checked by the callers before
 * int32_at and vax_double read, as those two check nothing; after a false return `out` may be
 * partly filled.
 */
#include "tools/tavexport/ex_geometry.h"

#include <algorithm>
#include <cmath>

namespace tavex {

namespace {

constexpr double kPi = 3.14159265358979323846;

// The high word comes first: words 0x0001, 0x0002 give 65538, and 0xFFFF, 0xFFFF give -1. The
// caller must make sure that word i + 1 exists.
int32_t int32_at(const uint16_t* w, uint32_t i) {
  return static_cast<int32_t>((uint32_t{w[i]} << 16) | w[i + 1]);
}

// The origin is subtracted before scaling, so it has to be in the same stored units as the
// coordinates. In 2D, z is 0 whatever is passed.
Vertex place(const DesignUnits& u, double x, double y, double z) {
  return {(x - u.origin_x) * u.scale, (y - u.origin_y) * u.scale, u.three_d ? (z - u.origin_z) * u.scale : 0.0};
}

// Vertices from word `first` on, `n` of them; false when they do not fit.
bool read_vertices(const ElementWords& e, uint32_t first, uint32_t n, const DesignUnits& u, std::vector<Vertex>& out) {
  const uint32_t per = u.three_d ? 6 : 4;
  // The first test keeps the unsigned subtraction from wrapping, and dividing instead of
  // multiplying keeps a huge n from overflowing. With 27 words, first = 19 and 2D, (27 - 19) / 4
  // allows 2 vertices.
  if (first > e.count || n > (e.count - first) / per) return false;
  out.clear();
  out.reserve(n);
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t at = first + i * per;
    out.push_back(place(u, int32_at(e.w, at), int32_at(e.w, at + 2), u.three_d ? int32_at(e.w, at + 4) : 0));
  }
  return true;
}

// The points of an elliptical arc: one every 5 degrees of sweep, 2 to 90.
void stroke_arc(const Vertex& origin, double primary, double secondary, double rotation_deg, double start_deg,
                double sweep_deg, std::vector<Vertex>& out) {
  // A sweep of 90 degrees gives 19 points and a full 360 gives 73. At least 2 keeps n - 1 below
  // from being zero; past 445 degrees the cap of 90 holds and the steps grow wider than 5 degrees.
  int n = static_cast<int>(std::max(1.0, std::fabs(sweep_deg) / 5.0) + 1.0);
  n = std::min(n, 90);
  const double rot = rotation_deg * kPi / 180.0;
  const double cr = std::cos(rot), sr = std::sin(rot);
  out.clear();
  out.reserve(n);
  for (int i = 0; i < n; ++i) {
    // `a` is the ellipse's parameter, not the true direction from its centre unless both axes are
    // equal. The point is found on the unrotated ellipse, then turned and moved to the origin.
    const double a = (start_deg + sweep_deg * i / (n - 1)) * kPi / 180.0;
    const double ex = primary * std::cos(a), ey = secondary * std::sin(a);
    out.push_back({origin.x + cr * ex - sr * ey, origin.y + sr * ex + cr * ey, origin.z});
  }
}

// A curve through its vertices: the first two and last two vertices only
// steer the ends. `n` points in XY: each inner segment a cubic in its length,
// sampled at an even step along the inner segments, with the inner vertices
// themselves among the points; the last inner vertex fills up to `n`.
bool stroke_curve(const std::vector<Vertex>& v, int n, std::vector<Vertex>& out) {
  const int m = static_cast<int>(v.size());
  // Six vertices leave two inner ones after the two steering vertices at each end, the least that
  // makes a segment.
  if (m < 6 || n < m - 4) return false;
  std::vector<double> mx(m), my(m), d(m), tx(m), ty(m);
  for (int k = 0; k < m - 1; ++k) {
    d[k] = std::hypot(v[k + 1].x - v[k].x, v[k + 1].y - v[k].y);
    // Repeated vertices would make the divisions by d[k] fail, so they get a tiny length and no
    // direction.
    if (d[k] == 0.0) {
      d[k] = 0.0001;
      mx[k] = my[k] = 0.0;
    } else {
      mx[k] = (v[k + 1].x - v[k].x) / d[k];
      my[k] = (v[k + 1].y - v[k].y) / d[k];
    }
  }
  for (int k = 2; k < m - 2; ++k) {
    // The tangent at a vertex is a weighted mean of the directions before and after it, each
    // weighted by how much the direction changes on the opposite side. A straight run therefore
    // keeps its direction: with slopes 0, 0, 1, 3 around the vertex the weights are 2 and 0, and
    // the tangent is 0. This reads two segments on each side, hence the steering vertices. With no
    // change on either side the plain mean avoids 0 / 0.
    const double ax = std::fabs(mx[k + 1] - mx[k]), bx = std::fabs(mx[k - 1] - mx[k - 2]);
    const double ay = std::fabs(my[k + 1] - my[k]), by = std::fabs(my[k - 1] - my[k - 2]);
    tx[k] = ax + bx != 0.0 ? (ax * mx[k - 1] + bx * mx[k]) / (ax + bx) : (mx[k - 1] + mx[k]) / 2.0;
    ty[k] = ay + by != 0.0 ? (ay * my[k - 1] + by * my[k]) / (ay + by) : (my[k - 1] + my[k]) / 2.0;
  }
  double total = 0.0;
  for (int k = 2; k < m - 3; ++k) total += d[k];
  // Sets aside room for the inner vertices, which are added besides the even samples. The caller
  // passes n = 5m, so 6 vertices give n = 30 and a divisor of 27.
  const double step = total / (n - (m - 4) - 1);
  out.clear();
  out.reserve(n);
  double at = 0.0;
  for (int k = 2; k < m - 3; ++k) {
    const double dx = v[k + 1].x - v[k].x, dy = v[k + 1].y - v[k].y;
    const double cx = tx[k], cy = ty[k];
    // These coefficients make the cubic start at v[k] with tangent tx[k], ty[k] and reach v[k +
    // 1], at length d[k], with that vertex's tangent. Neighbouring segments thus join without a
    // kink.
    const double bx = (3.0 * dx / d[k] - 2.0 * tx[k] - tx[k + 1]) / d[k];
    const double by = (3.0 * dy / d[k] - 2.0 * ty[k] - ty[k + 1]) / d[k];
    const double ax = (tx[k] + tx[k + 1] - 2.0 * dx / d[k]) / (d[k] * d[k]);
    const double ay = (ty[k] + ty[k + 1] - 2.0 * dy / d[k]) / (d[k] * d[k]);
    for (; at < d[k] && static_cast<int>(out.size()) < n - 1; at += step)
      out.push_back({ax * at * at * at + bx * at * at + cx * at + v[k].x,
                     ay * at * at * at + by * at * at + cy * at + v[k].y, 0.0});
    // The overshoot carries into the next segment, so the even spacing runs on across vertices.
    at -= d[k];
    if (static_cast<int>(out.size()) < n - 1) out.push_back({v[k + 1].x, v[k + 1].y, 0.0});
  }
  while (static_cast<int>(out.size()) < n) out.push_back({v[m - 3].x, v[m - 3].y, 0.0});
  return true;
}

// Exact comparison without tolerance: pieces join only where their scaled coordinates are
// identical.
bool same(const Vertex& a, const Vertex& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

bool simple_geometry(const ElementWords& e, const DesignUnits& u, Geometry& out) {
  out = Geometry{};
  out.has_z = u.three_d;
  if (e.w == nullptr || e.count < 18) return false;
  // The type is the low seven bits of the first word's high byte: 0x8300 gives 3.
  const int type = (e.w[0] >> 8) & 0x7F;
  switch (type) {
    case 3:
      out.kind = Geometry::kLineString;
      return read_vertices(e, 18, 2, u, out.points);
    case 4:
    case 6:
    case 11: {
      if (e.count < 19) return false;
      // These types store their vertex count in word 18 and the vertices from word 19; type 3 has
      // no count and always two vertices.
      const uint32_t n = e.w[18];
      if (n < 2 || !read_vertices(e, 19, n, u, out.points)) return false;
      if (type == 4) {
        out.kind = Geometry::kLineString;
      } else if (type == 6) {
        out.kind = Geometry::kPolygon;
      } else {
        std::vector<Vertex> stroked;
        if (!stroke_curve(out.points, static_cast<int>(n) * 5, stroked)) return false;
        out.points = std::move(stroked);
        out.kind = Geometry::kLineString;
      }
      return true;
    }
    case 15:
    case 16: {
      // Arcs lead with start and sweep angles; then both share the layout of
      // an ellipse: axes, rotation (2D) or quaternion (3D), origin.
      const uint32_t base = type == 16 ? 22 : 18;
      // Two axes of four words each, then the rotation. A 2D ellipse has its origin at 18 + 8 + 2
      // = 28 and needs 36 words; a 2D arc has it at 32 and needs 40.
      const uint32_t origin_at = base + 8 + (u.three_d ? 8 : 2);
      if (e.count < origin_at + (u.three_d ? 12 : 8)) return false;
      double start = 0.0, sweep = 360.0;
      if (type == 16) {
        start = int32_at(e.w, 18) / 360000.0;
        // The sweep is a sign bit and a magnitude, not two's complement as the start angle is, so
        // int32_at would misread negative ones. Words 0x81EE, 0x6280 hold 32400000 with the sign
        // set: -90 degrees. A stored sweep of zero means the full ellipse.
        const uint32_t magnitude = (uint32_t{e.w[20] & 0x7FFFu} << 16) | e.w[21];
        sweep = ((e.w[20] & 0x8000) != 0 ? -1.0 : 1.0) * magnitude / 360000.0;
        if (sweep == 0.0) sweep = 360.0;
      }
      const double primary = vax_double(e.w + base) * u.scale;
      const double secondary = vax_double(e.w + base + 4) * u.scale;
      const double rotation = u.three_d ? 0.0 : int32_at(e.w, base + 8) / 360000.0;
      const Vertex origin = place(u, vax_double(e.w + origin_at), vax_double(e.w + origin_at + 4),
                                  u.three_d ? vax_double(e.w + origin_at + 8) : 0.0);
      if (!std::isfinite(primary) || !std::isfinite(secondary) || !std::isfinite(start) || !std::isfinite(origin.x) ||
          !std::isfinite(origin.y) || !std::isfinite(origin.z))
        return false;
      stroke_arc(origin, primary, secondary, rotation, start, sweep, out.points);
      out.kind = Geometry::kLineString;
      return true;
    }
    case 17: {
      const uint32_t at = u.three_d ? 31 : 25;
      out.kind = Geometry::kPoint;
      return read_vertices(e, at, 1, u, out.points);
    }
    default:
      return false;
  }
}

}  // namespace

// Reads a sign bit, 8 exponent bits and 55 fraction bits with an implied leading one. 0x4080
// followed by zero words is 1.0, and 0xC120 is -2.5. A zero exponent gives 0.0 whatever the other
// bits hold. The fraction is wider than a double's, so its lowest bits are rounded.
double vax_double(const uint16_t* w) {
  const int exponent = (w[0] >> 7) & 0xFF;
  if (exponent == 0) return 0.0;
  const uint64_t fraction = (uint64_t{w[0] & 0x7Fu} << 48) | (uint64_t{w[1]} << 32) | (uint64_t{w[2]} << 16) | w[3];
  const double value = std::ldexp(1.0 + std::ldexp(static_cast<double>(fraction), -55), exponent - 129);
  return (w[0] & 0x8000) != 0 ? -value : value;
}

// Needs 632 words because the last origin value fills words 628 to 631. `units` is reset first, so
// a failure leaves the defaults.
bool read_design_units(const uint16_t* w, uint32_t count, DesignUnits& units) {
  units = DesignUnits{};
  if (w == nullptr || count < 632 || ((w[0] >> 8) & 0x7F) != 9) return false;
  units.three_d = (w[607] & 0x40) != 0;  // byte 1214
  const int32_t subunits = int32_at(w, 556), positional = int32_at(w, 558);
  // The cast keeps the product from overflowing 32 bits. Counts of 10 and 100 give a scale of
  // 0.001; if either is zero the default scale stays.
  if (subunits != 0 && positional != 0) units.scale = 1.0 / (static_cast<double>(subunits) * positional);
  units.origin_x = vax_double(w + 620);
  units.origin_y = vax_double(w + 624);
  units.origin_z = vax_double(w + 628);
  return true;
}

bool element_geometry(const ElementWords& element, const std::vector<ElementWords>& components,
                      const DesignUnits& units, Geometry& out) {
  out = Geometry{};
  out.has_z = units.three_d;
  if (element.w == nullptr || element.count < 18) return false;
  const int type = (element.w[0] >> 8) & 0x7F;
  if (type != 12 && type != 14) return simple_geometry(element, units, out);
  std::vector<Geometry> lines;
  // A component that cannot be read or is not a line string is left out without failing the whole,
  // so type 12 can return true with no parts.
  for (const ElementWords& c : components) {
    Geometry g;
    if (simple_geometry(c, units, g) && g.kind == Geometry::kLineString) lines.push_back(std::move(g));
  }
  if (type == 12) {
    out.kind = Geometry::kMultiLineString;
    out.parts = std::move(lines);
    return true;
  }
  out.kind = Geometry::kPolygon;
  // Chains the pieces in the order given, dropping a point that repeats the one before it across a
  // join: A-B-C and C-A become A, B, C, A. The ring counts only if it closes exactly and has at
  // least four points, a triangle with its first point repeated. Otherwise the result is still
  // true but the polygon has no points, so callers must look at `points`.
  std::vector<Vertex> ring;
  for (const Geometry& g : lines)
    for (std::size_t i = 0; i < g.points.size(); ++i)
      if (i != 0 || ring.empty() || !same(ring.back(), g.points[i])) ring.push_back(g.points[i]);
  if (ring.size() >= 4 && same(ring.front(), ring.back())) out.points = std::move(ring);
  return true;
}

}  // namespace tavex
