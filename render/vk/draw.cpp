// Per-frame drawing of a display list: textures prepared before the render pass, then opaque,
// punch-through, the opaque modifier volumes' shadow passes and translucent strips.

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "render/vk/renderer.hpp"

namespace vorda::render::vk {

namespace {

bool env_set(const char* name) { return std::getenv(name) != nullptr; }

// Reads alpha from the top byte, then red, green and blue downwards, and writes them in r, g, b, a
// order; 0xFF800000 becomes {0.502, 0, 0, 1}.
void unpack(uint32_t argb, float out[4]) {
  out[0] = ((argb >> 16) & 0xFF) / 255.0f;
  out[1] = ((argb >> 8) & 0xFF) / 255.0f;
  out[2] = (argb & 0xFF) / 255.0f;
  out[3] = (argb >> 24) / 255.0f;
}

// Takes the lowest byte first, unlike unpack: 0x800000FF gives red 1 and alpha 0.502.
void unpack_rgba(uint32_t rgba, float out[4]) {
  for (int i = 0; i < 4; ++i) out[i] = ((rgba >> (8 * i)) & 0xFF) / 255.0f;
}

enum Kind : uint8_t { kOpaqueItem, kPunchItem, kTranslucentItem };

struct Item {
  const Strip* strip;
  float sort_key;
  Kind kind;
};

// These bits share PushConstants::flags with fields packed in draw(): TSP bits 6-7 in bits 0-1,
// TSP bit 19 in bit 3 and the fog mode in bits 7-8. A new flag has to avoid those positions as
// well as the values here.
constexpr uint32_t kFlagTextured = 4;
constexpr uint32_t kFlagOffset = 16;
constexpr uint32_t kFlagPunchThrough = 32;
constexpr uint32_t kFlagUseAlpha = 64;
constexpr uint32_t kFlagOutsideClip = 512;

// In range, with every position a finite number: anything else never reaches the GPU.
bool drawable(const DisplayList& list, const Strip& s) {
  // The range check has to come first, because the loop indexes the vertex array with s.first + i.
  if (!list.strip_in_range(s)) return false;
  for (uint32_t i = 0; i < s.count; ++i) {
    const Vertex& v = list.vertices[s.first + i];
    if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z)) return false;
  }
  return true;
}

}  // namespace

void Renderer::prepare_textures(VkCommandBuffer cmd, const DisplayList& list) {
  frame_sets_.clear();
  fallback_set_ = textures.fallback_descriptor(cmd);
  struct Need {
    uint32_t tcw, tsp;
    bool wrap;
  };
  // One entry per texture key, in the order first met, with `index` mapping a key to its position.
  // If two strips share a key and just the second has UVs out of range, the single entry ends up
  // with wrap set.
  std::vector<std::pair<uint64_t, Need>> needs;
  std::unordered_map<uint64_t, size_t> index;
  for (const auto& strips : list.strips) {
    for (const Strip& s : strips) {
      if (!pcw::textured(s.pcw) || !drawable(list, s)) continue;
      // The per-frame key keeps the font flag of the cache key, so the enhanced and the plain
      // glyph textures never share an entry.
      const uint64_t key = texture_key(s.tcw, s.tsp, false);
      const bool wrap = list.uv_out_of_range(s);
      auto [it, fresh] = index.emplace(key, needs.size());
      if (fresh) needs.push_back({key, {s.tcw, s.tsp, wrap}});
      else needs[it->second].second.wrap |= wrap;
    }
  }
  // Lookups wait until the strips have all been scanned, since a later strip can still turn on
  // wrap for a key met earlier. draw() finds these sets again through the same texture_key call.
  for (const auto& [key, need] : needs) frame_sets_[key] = textures.lookup(cmd, need.tcw, need.tsp, need.wrap);
}

void Renderer::bind_pipeline(VkCommandBuffer cmd, VkPipeline p) {
  // `bound_` mirrors what this command buffer has bound. Code that binds a pipeline by another
  // route must reset it, or a needed bind is skipped here.
  if (p == bound_) return;
  vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, p);
  bound_ = p;
}

void Renderer::set_scissor(VkCommandBuffer cmd, const VkRect2D& rect) {
  if (scissor_set_ && rect.offset.x == scissor_.offset.x && rect.offset.y == scissor_.offset.y &&
      rect.extent.width == scissor_.extent.width && rect.extent.height == scissor_.extent.height)
    return;
  vkCmdSetScissor(cmd, 0, 1, &rect);
  scissor_ = rect;
  scissor_set_ = true;
}

void Renderer::draw(VkCommandBuffer cmd, const DisplayList& list, const RenderParams& params, uint32_t width,
                    uint32_t height) {
  // Counters are cleared before the early return, so a frame that cannot be drawn reports zeros
  // instead of the previous frame's numbers.
  stats.draws = stats.vertices = stats.textured = stats.translucent = stats.punch_through = 0;
  stats.modvol_triangles = stats.non_finite = 0;
  // Pipeline and scissor state does not carry over between command buffers, so the cached copies
  // are forgotten and the first strip sets both again.
  bound_ = VK_NULL_HANDLE;
  scissor_set_ = false;
  if (!context_ || !layout_) return;

  // Vertices.
  bool table_fog = false;
  for (const auto& strips : list.strips)
    for (const Strip& s : strips) {
      // Fog modes 0 and 3 take the per-vertex table value. One such strip in the list turns the
      // lookup on for the whole vertex array; with none, the lookups are skipped and fog stays 0.
      const uint32_t fog = (s.tsp >> 22) & 3;
      table_fog |= fog == 0 || fog == 3;
    }
  staging_.resize(list.vertices.size());
  for (size_t i = 0; i < list.vertices.size(); ++i) {
    const Vertex& v = list.vertices[i];
    GpuVertex& g = staging_[i];
    g.x = v.x;
    g.y = v.y;
    g.z = v.z;
    g.u = v.u;
    g.v = v.v;
    unpack(v.base, g.base);
    unpack(v.offset, g.offset);
    g.fog = table_fog ? params.fog.lookup(v.z) : 0.0f;
  }
  VkBuffer vertex_buffer = VK_NULL_HANDLE;
  if (!staging_.empty()) {
    // Four buffers are used in rotation, so the one written now was last used four non-empty draws
    // ago. This keeps the CPU from overwriting vertices that a recent frame may still be reading.
    Buffer& b = vertex_buffers_[vertex_index_];
    vertex_index_ = (vertex_index_ + 1) & 3;
    const VkDeviceSize bytes = staging_.size() * sizeof(GpuVertex);
    if (!b.create(*context_, bytes, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT) || !b.mapped) return;
    b.write(staging_.data(), bytes, 0);
    vertex_buffer = b.buffer;
    const VkDeviceSize offset = 0;
    vkCmdBindVertexBuffers(cmd, 0, 1, &vertex_buffer, &offset);
  }

  PushConstants base{};
  // Scale and offset are chosen so that x * scale + offset is -1 at params.x and +1 at params.x +
  // params.width, and likewise for y. With x = 0 and width = 640, position 320 maps to 0.
  base.scale[0] = 2.0f / params.width;
  base.scale[1] = 2.0f / params.height;
  base.offset[0] = -1.0f - 2.0f * params.x / params.width;
  base.offset[1] = -1.0f - 2.0f * params.y / params.height;
  unpack_rgba(params.fog.vertex_colour, base.fog_vertex);
  unpack_rgba(params.fog.table_colour, base.fog_table);
  base.alpha_ref = params.alpha_reference;

  const bool no_fog = env_set("VORDA_NO_FOG");
  const bool no_tile_clip = env_set("VORDA_NO_TILE_CLIP");
  const VkRect2D whole{{0, 0}, {width, height}};

  // A list without strips can still hold modifier volumes, so they are drawn over the whole target
  // before leaving.
  if (list.strips[kOpaque].empty() && list.strips[kPunchThrough].empty() && list.strips[kTranslucent].empty()) {
    set_scissor(cmd, whole);
    draw_modifier_volumes(cmd, list, params, vertex_buffer);
    return;
  }

  std::vector<Item> items;
  auto add = [&](ListType type, Kind kind) {
    for (const Strip& s : list.strips[type]) {
      // Tested apart from drawable(), which also rejects these strips, so that `non_finite` counts
      // just the strips with a bad position.
      if (!list.strip_in_range(s)) continue;  // edits can leave strips past the vertices
      if (!drawable(list, s)) {
        ++stats.non_finite;
        continue;
      }
      // The sort key is the strip's smallest z; vertices at 0.5, 0.2 and 0.3 give 0.2. 1e30 is the
      // starting bound for the minimum.
      float key = 1e30f;
      for (uint32_t i = 0; i < s.count; ++i) key = std::min(key, list.vertices[s.first + i].z);
      items.push_back({&s, key, kind});
    }
  };
  add(kOpaque, kOpaqueItem);
  add(kPunchThrough, kPunchItem);
  // Items before this index keep their list order; the sort below touches the translucent tail
  // alone.
  const size_t first_translucent = items.size();
  add(kTranslucent, kTranslucentItem);

  // A single translucent strip with either of these ISP words turns sorting off for the whole
  // translucent list, and also changes the depth compare and depth write chosen for each
  // translucent strip further down.
  bool sorted = true;
  for (size_t i = first_translucent; i < items.size(); ++i) {
    const uint32_t isp = items[i].strip->isp;
    if (isp == 0x54000020 || isp == 0x90000008) sorted = false;
  }
  // Smallest z is drawn first. The sort is stable, so strips with equal keys keep the order in
  // which the list gave them.
  if (sorted)
    std::stable_sort(items.begin() + static_cast<std::ptrdiff_t>(first_translucent), items.end(),
                     [](const Item& a, const Item& b) { return a.sort_key < b.sort_key; });

  // Factors from list coordinates to target pixels, used for the clip rectangles; a 1280-pixel
  // target over a width of 640 gives 2.
  const float sx = width / params.width;
  const float sy = height / params.height;
  bool volumes_drawn = false;
  VkDescriptorSet bound_set = VK_NULL_HANDLE;

  for (const Item& item : items) {
    const Strip& s = *item.strip;
    // The first translucent item triggers the volume passes, which places them after the opaque
    // and punch-through strips and before anything blended. They need the full scissor, as the
    // previous strip may have left a narrow one.
    if (item.kind == kTranslucentItem && !volumes_drawn) {
      set_scissor(cmd, whole);
      draw_modifier_volumes(cmd, list, params, vertex_buffer);
      volumes_drawn = true;
      bound_ = VK_NULL_HANDLE;
    }

    PipelineKey key;
    key.culling = (s.isp >> 27) & 3;
    key.source = s.tsp >> 29;
    key.destination = (s.tsp >> 26) & 7;
    const bool shadow = modvol_possible_ && ((s.pcw >> 7) & 1);
    switch (item.kind) {
      // Compare mode is the top three ISP bits, and ISP bit 26 disables depth writes: 0xC4000000
      // gives compare 6 without writing depth.
      case kOpaqueItem:
        key.compare = s.isp >> 29;
        key.depth_write = !((s.isp >> 26) & 1);
        key.shadow = shadow;
        break;
      // Punch-through ignores the strip's own compare and depth-write bits.
      case kPunchItem:
        key.compare = 6;
        key.depth_write = true;
        key.shadow = shadow;
        break;
      case kTranslucentItem:
        key.blend = true;
        // Sorted strips use a fixed compare when autosort is on. Otherwise the strip's own compare
        // applies, and depth is written just for an unsorted list whose strip leaves ISP bit 26
        // clear.
        if (sorted && params.autosort) {
          key.compare = 6;
        } else {
          key.compare = s.isp >> 29;
          key.depth_write = !sorted && !((s.isp >> 26) & 1);
        }
        break;
    }
    const VkPipeline p = pipeline(key.bits());
    if (!p) continue;

    PushConstants pc = base;
    VkDescriptorSet set = VK_NULL_HANDLE;
    if (pcw::textured(s.pcw)) {
      auto it = frame_sets_.find(texture_key(s.tcw, s.tsp, false));
      if (it != frame_sets_.end() && it->second) set = it->second;
    }
    // A missing or null set means the strip is drawn with the fallback set and without
    // kFlagTextured. The fallback is still bound because the pipeline layout expects a descriptor
    // set.
    if (set) {
      // With TSP bits 6-7 equal to 1 and bit 19 set, this gives 1 | 4 | 8 = 13.
      pc.flags = ((s.tsp >> 6) & 3) | kFlagTextured | ((s.tsp >> 19) & 1) << 3;
    } else {
      set = fallback_set_;
    }
    if (!set) continue;  // nothing can be bound for the sampler
    if (pcw::textured(s.pcw) && pcw::offset(s.pcw)) pc.flags |= kFlagOffset;
    if (item.kind == kPunchItem) pc.flags |= kFlagPunchThrough;
    if ((s.tsp >> 20) & 1) pc.flags |= kFlagUseAlpha;

    VkRect2D scissor = whole;
    // Mode 2 keeps the inside of the rectangle, which a scissor can do. Mode 3 needs the outside,
    // so the rectangle goes to the shader in pc.clip and the scissor stays whole. Clamping at 0
    // matters because Vulkan forbids negative scissor offsets. With sx = 2 and params.x = 0,
    // clip.x0 = 32 becomes pixel 64.
    if (!no_tile_clip && (s.clip_mode == 2 || s.clip_mode == 3)) {
      const float x0 = std::max(0.0f, (s.clip.x0 - params.x) * sx);
      const float y0 = std::max(0.0f, (s.clip.y0 - params.y) * sy);
      const float x1 = std::min((s.clip.x1 - params.x) * sx, static_cast<float>(width));
      const float y1 = std::min((s.clip.y1 - params.y) * sy, static_cast<float>(height));
      const int32_t ix = static_cast<int32_t>(x0), iy = static_cast<int32_t>(y0);
      const uint32_t w = static_cast<uint32_t>(std::max(0.0f, x1 - x0));
      const uint32_t h = static_cast<uint32_t>(std::max(0.0f, y1 - y0));
      if (s.clip_mode == 2) {
        scissor = {{ix, iy}, {w, h}};
      } else {
        pc.clip[0] = static_cast<float>(ix);
        pc.clip[1] = static_cast<float>(iy);
        pc.clip[2] = static_cast<float>(ix + static_cast<int32_t>(w));
        pc.clip[3] = static_cast<float>(iy + static_cast<int32_t>(h));
        pc.flags |= kFlagOutsideClip;
      }
    }
    const uint32_t fog = no_fog ? 2 : (s.tsp >> 22) & 3;
    pc.flags |= fog << 7;

    // Skipping before any bind keeps the cached state and the counters in step with what was
    // really recorded.
    if (scissor.extent.width == 0 || scissor.extent.height == 0) continue;  // clipped away
    bind_pipeline(cmd, p);
    if (set != bound_set) {
      vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, layout_, 0, 1, &set, 0, nullptr);
      bound_set = set;
    }
    set_scissor(cmd, scissor);
    if (set != fallback_set_) ++stats.textured;
    if (item.kind == kPunchItem) ++stats.punch_through;
    if (item.kind == kTranslucentItem) ++stats.translucent;
    vkCmdPushConstants(cmd, layout_, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof pc, &pc);
    vkCmdDraw(cmd, s.count, 1, s.first, 0);
    ++stats.draws;
    stats.vertices += s.count;
  }

  // Without a translucent item the loop never reached the volumes, so they are drawn here;
  // `volumes_drawn` keeps them to one pass per frame.
  set_scissor(cmd, whole);
  if (!volumes_drawn) draw_modifier_volumes(cmd, list, params, vertex_buffer);
}

// Uploads the non-translucent volume triangles followed by a quad over the whole view, runs passes
// 0 to 3 over the triangles volume by volume, and finishes with pass 4 over the quad. It replaces
// vertex binding 0 and the bound pipeline, so it puts the polygon buffer back and clears `bound_`
// before returning to the strip loop.
void Renderer::draw_modifier_volumes(VkCommandBuffer cmd, const DisplayList& list, const RenderParams& params,
                                     VkBuffer polygon_vertices) {
  if (!modvol_possible_ || list.modifier_volumes.empty() || env_set("VORDA_NO_MODVOL")) return;
  std::vector<const ModifierTriangle*> tris;
  for (const ModifierTriangle& t : list.modifier_volumes)
    if (!t.translucent) tris.push_back(&t);
  if (tris.empty()) return;

  modvol_staging_.clear();
  for (const ModifierTriangle* t : tris)
    for (int i = 0; i < 3; ++i) modvol_staging_.insert(modvol_staging_.end(), {t->x[i], t->y[i], t->z[i]});
  const float x = params.x, y = params.y, w = params.width, h = params.height;
  // Two triangles placed right after the volumes. With 10 volume triangles the quad occupies
  // vertices 30 to 35, which is why the last draw_range starts at tris.size().
  const float quad[6][2] = {{x, y}, {x + w, y}, {x, y + h}, {x + w, y}, {x + w, y + h}, {x, y + h}};
  for (const auto& q : quad) modvol_staging_.insert(modvol_staging_.end(), {q[0], q[1], 1.0f});

  Buffer& b = modvol_buffers_[modvol_index_];
  modvol_index_ = (modvol_index_ + 1) & 3;
  const VkDeviceSize bytes = modvol_staging_.size() * sizeof(float);
  if (!b.create(*context_, bytes, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT) || !b.mapped) return;
  b.write(modvol_staging_.data(), bytes, 0);
  const VkDeviceSize zero = 0;
  vkCmdBindVertexBuffers(cmd, 0, 1, &b.buffer, &zero);

  PushConstants pc{};
  pc.scale[0] = 2.0f / params.width;
  pc.scale[1] = 2.0f / params.height;
  pc.offset[0] = -1.0f - 2.0f * params.x / params.width;
  pc.offset[1] = -1.0f - 2.0f * params.y / params.height;
  // In these passes alpha_ref carries the darkening amount, not the alpha reference: a
  // shadow_scale of 0.75 sends 0.25. The strip loop pushes its own constants for each strip, so
  // this value does not leak into it.
  pc.alpha_ref = 1.0f - params.shadow_scale;
  vkCmdPushConstants(cmd, layout_, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof pc, &pc);

  // `first` and `count` are in triangles and are multiplied by 3 for the vertex draw. A missing
  // pipeline skips that range alone.
  auto draw_range = [&](uint32_t pass, uint32_t culling, size_t first, size_t count) {
    const VkPipeline p = modvol_pipeline(pass, culling);
    if (!p) return;
    bind_pipeline(cmd, p);
    vkCmdDraw(cmd, static_cast<uint32_t>(count * 3), 1, static_cast<uint32_t>(first * 3), 0);
  };

  size_t volume_begin = 0;
  // A run is a stretch of neighbouring triangles with the same volume; its first triangle supplies
  // the ISP word and pcw_bit6 for the whole run.
  for (size_t run = 0; run < tris.size();) {
    size_t end = run + 1;
    while (end < tris.size() && tris[end]->volume == tris[run]->volume) ++end;
    const uint32_t isp = tris[run]->isp;
    const uint32_t mode = isp >> 29;
    const uint32_t culling = (isp >> 27) & 3;
    draw_range(mode != 0 && !tris[run]->pcw_bit6 ? 1 : 0, culling, run, end - run);
    // Modes 1 and 2 close a group: pass 2 or 3 covers everything since the last close. If
    // triangles 0-3 have mode 0 and 4-7 have mode 1, the first run draws just its own pass, while
    // the second also draws pass 2 over 0-7 and moves volume_begin to 8.
    if (mode == 1 || mode == 2) {
      draw_range(mode == 1 ? 2 : 3, culling, volume_begin, end - volume_begin);
      volume_begin = end;
    }
    run = end;
  }
  draw_range(4, 0, tris.size(), 2);
  stats.modvol_triangles = static_cast<uint32_t>(tris.size());
  bound_ = VK_NULL_HANDLE;
  // Later translucent strips index into the polygon buffer with s.first, so it must be bound
  // again.
  if (polygon_vertices) vkCmdBindVertexBuffers(cmd, 0, 1, &polygon_vertices, &zero);
}

}  // namespace vorda::render::vk
