/*
 * Builds a display list between two frames by matching their strips and moving vertices from old
 * towards new positions. The pairing walks both lists in order and tolerates strips that were
 * added or removed. The median movement of the paired strips' first vertices then decides whether
 * the two frames belong together at all. Only after that are pairs blended, strip by strip, into a
 * copy of the current list, so whatever is not blended keeps its current position.
 */
#include "render/interpolate.hpp"

#include <algorithm>
#include <cmath>

namespace vorda::render {

bool strips_match(const Strip& a, const Strip& b) {
  return a.count == b.count && a.pcw == b.pcw && a.isp == b.isp && a.tsp == b.tsp && a.tcw == b.tcw &&
         a.tsp1 == b.tsp1 && a.tcw1 == b.tcw1;
}

InterpolationStats pair_strips(const DisplayList& previous, const DisplayList& current, uint32_t lookahead,
                               std::vector<StripPair>& pairs) {
  InterpolationStats stats;
  pairs.clear();
  for (uint32_t type = 0; type < kListTypes; ++type) {
    const std::vector<Strip>& prev = previous.strips[type];
    const std::vector<Strip>& cur = current.strips[type];
    stats.previous_strips += uint32_t(prev.size());
    stats.current_strips += uint32_t(cur.size());
    for (const Strip& s : cur) stats.current_vertices += s.count;

    size_t j = 0, f = 0;
    while (j < prev.size() && f < cur.size()) {
      if (strips_match(prev[j], cur[f])) {
        pairs.push_back(StripPair{type, uint32_t(j), uint32_t(f)});
        ++stats.pairs;
        stats.paired_vertices += cur[f].count;
        ++j, ++f;
        continue;
      }
      bool moved = false;
      // Searches nearest first and, at equal distance, tries skipping previous strips before
      // current ones. With previous A B C and current B C, k = 1 finds B, so A stays unpaired and
      // B and C pair up. The pair itself is recorded on the next pass of the outer loop.
      for (size_t k = 1; k <= lookahead && !moved; ++k) {
        if (j + k < prev.size() && strips_match(prev[j + k], cur[f])) {
          j += k;
          moved = true;
        } else if (f + k < cur.size() && strips_match(cur[f + k], prev[j])) {
          f += k;
          moved = true;
        }
      }
      // Neither strip has a partner within reach; dropping both guarantees progress.
      if (!moved) ++j, ++f;
    }
  }
  return stats;
}

namespace {

bool on_screen(const Vertex& v) { return v.x >= 0 && v.x <= 640 && v.y >= 0 && v.y <= 480; }

bool finite(const Vertex& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

}  // namespace

bool interpolate(const DisplayList& previous, const DisplayList& current, const InterpolationParams& params,
                 std::vector<StripPair>& pairs, DisplayList& out, InterpolationStats& stats) {
  out.vertices = current.vertices;
  out.strips = current.strips;
  out.modifier_volumes = current.modifier_volumes;
  out.depth = current.depth;
  out.stats = current.stats;

  stats = pair_strips(previous, current, params.lookahead, pairs);

  // Pairs whose strips reach past their vertex arrays take no part (edits can leave such strips).
  auto usable = [&](const StripPair& p) {
    return previous.strip_in_range(previous.strips[p.list_type][p.previous]) &&
           current.strip_in_range(current.strips[p.list_type][p.current]);
  };

  std::vector<float> distances;
  distances.reserve(pairs.size());
  for (const StripPair& p : pairs) {
    const Strip& cs = current.strips[p.list_type][p.current];
    // An empty strip has no first vertex, and the range check has to come before either vertex
    // array is indexed.
    if (cs.count == 0 || !usable(p)) continue;
    const Vertex& c = current.vertices[cs.first];
    if (!on_screen(c)) continue;
    const Vertex& v = previous.vertices[previous.strips[p.list_type][p.previous].first];
    distances.push_back(std::hypot(c.x - v.x, c.y - v.y));
  }
  if (!distances.empty()) {
    auto mid = distances.begin() + distances.size() / 2;
    // Only the middle element needs to be in place, so a full sort is not required. Of four
    // distances this takes index 2, the third smallest. With none collected the median remains 0.
    std::nth_element(distances.begin(), mid, distances.end());
    stats.median_movement = *mid;
  }
  if (stats.median_movement > params.cut_threshold) {
    stats.camera_cut = true;
    return false;
  }

  const float w = params.blend;
  for (const StripPair& p : pairs) {
    if (!usable(p)) {
      ++stats.not_blended;
      continue;
    }
    const Strip& ps = previous.strips[p.list_type][p.previous];
    const Strip& cs = current.strips[p.list_type][p.current];
    bool plausible = true;
    for (uint32_t i = 0; i < cs.count && plausible; ++i) {
      const Vertex& a = previous.vertices[ps.first + i];
      const Vertex& b = current.vertices[cs.first + i];
      plausible = finite(a) && finite(b) && std::fabs(b.x - a.x) <= params.jump_limit &&
                  std::fabs(b.y - a.y) <= params.jump_limit;
    }
    // One implausible vertex rejects the whole strip, since moving only some of its vertices would
    // distort its shape.
    if (!plausible) {
      ++stats.not_blended;
      continue;
    }
    for (uint32_t i = 0; i < cs.count; ++i) {
      const Vertex& a = previous.vertices[ps.first + i];
      Vertex& o = out.vertices[cs.first + i];
      // The output still holds the current position here: from 100 to 110 with a weight of 0.5
      // gives 105.
      o.x = a.x + (o.x - a.x) * w;
      o.y = a.y + (o.y - a.y) * w;
      o.z = a.z + (o.z - a.z) * w;
    }
    ++stats.blended;
  }

  // Blended vertices can take depths from the previous frame's range, so the output range has to
  // cover both.
  if (previous.depth.any) {
    out.depth.extend(previous.depth.min);
    out.depth.extend(previous.depth.max);
  }
  return true;
}

}  // namespace vorda::render
