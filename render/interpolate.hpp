#pragma once
// Frame interpolation: an in-between display list made from geometry. Strips of the previous
// and the current list are paired; every vertex of a plausibly moving pair is moved part of the
// way from its old to its new position. A camera cut (large median movement) refuses the blend.

#include "render/display_list.hpp"

#include <cstdint>
#include <vector>

namespace vorda::render {

struct InterpolationParams {
  float blend = 0.5f;          // weight of the current frame
  uint32_t lookahead = 8;      // how far the pairing searches ahead for a match
  float jump_limit = 64.0f;    // largest plausible x or y movement of a vertex, guest pixels
  float cut_threshold = 40.0f; // median strip movement above which the frame is a camera cut
};

struct StripPair {
  uint32_t list_type = 0;
  uint32_t previous = 0;  // strip index in the previous list
  uint32_t current = 0;   // strip index in the current list
};

struct InterpolationStats {
  uint32_t previous_strips = 0;
  uint32_t current_strips = 0;
  uint32_t pairs = 0;
  uint32_t current_vertices = 0;
  uint32_t paired_vertices = 0;
  uint32_t blended = 0;
  uint32_t not_blended = 0;  // a vertex jumped too far or was not finite
  float median_movement = 0;
  bool camera_cut = false;
};

// Equal vertex counts and equal control, ISP, TSP and texture words (both volumes).
bool strips_match(const Strip& a, const Strip& b);

// Pairs the strips of each list type; fills the first five statistics.
InterpolationStats pair_strips(const DisplayList& previous, const DisplayList& current, uint32_t lookahead,
                               std::vector<StripPair>& pairs);

// Builds the in-between list into `out`. False on a camera cut: `out` is then not to be drawn.
bool interpolate(const DisplayList& previous, const DisplayList& current, const InterpolationParams& params,
                 std::vector<StripPair>& pairs, DisplayList& out, InterpolationStats& stats);

}  // namespace vorda::render
