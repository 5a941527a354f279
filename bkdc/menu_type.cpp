/*
 * Writes menu text with the font textures the game itself is drawing. learn_fonts scans a display
 * list for game glyphs, reads the character maps from game memory once they are filled, and keeps
 * one matching strip per font as a template. draw_text copies that template for every glyph it
 * adds, so nothing is drawn for a font until its template exists. retag_glyphs has to come after
 * these steps on a list, because the strips it changes no longer match the font's TSP word.
 */
#include "bkdc/menu_type.hpp"

#include "bkdc/extensions.hpp"
#include "mem/memory.hpp"
#include "sh4/system.hpp"

#include <cmath>

namespace bkdc::type {
namespace {

using vorda::render::DisplayList;
using vorda::render::Strip;
using vorda::render::Vertex;

constexpr uint32_t kGlyphIsp = 0x84000020;

Strip empty_strip() { return Strip{}; }

class Fonts : public vorda::host::Extension {
 public:
  const char* name() const override { return "BK menu type"; }
  void attach(vorda::System& system) override { reset(&system.memory); }
  void on_stop(vorda::System&, const char*) override { memory = nullptr; }

  // Clearing `learned` makes the next glyph strip read the maps again, from the new memory.
  void reset(vorda::Memory* m) {
    memory = m;
    a.strip_template = b.strip_template = empty_strip();
    a.learned = b.learned = false;
  }

  vorda::Memory* memory = nullptr;
  // The grid is 14 columns by 9 rows of 17 x 17 texels, which covers 238 x 153 of the 256 x 256
  // texture. The larger font has 9 x 21 cells of 25 x 24, or 225 x 504 of 512.
  FontAtlas a{256, 14, 9, 17, 17, 0x8C20BBF4, 0x8C27A40C, 0x2C9024ED, empty_strip(), {}, {}, {}, false};
  FontAtlas b{512, 9, 21, 25, 24, 0x8C20BC7C, 0x8C27A48C, 0x949004F6, empty_strip(), {}, {}, {}, false};
};

Fonts fonts;

FontAtlas* font_of(uint32_t tsp) {
  if (tsp == fonts.a.font_tsp) return &fonts.a;
  if (tsp == fonts.b.font_tsp) return &fonts.b;
  return nullptr;
}

// An empty strip has count 0 and a template has 4, so the count doubles as the "found" flag.
bool captured(const FontAtlas& f) { return f.strip_template.count != 0; }

// The size is tested first because the subtraction is unsigned and would wrap for fewer than four
// vertices.
bool four_vertices_in_list(const DisplayList& list, const Strip& s) {
  return s.count == 4 && list.vertices.size() >= 4 && s.first <= list.vertices.size() - 4;
}

// The character of a game glyph of font f, or 0.
uint8_t game_glyph(const DisplayList& list, const Strip& s, const FontAtlas& f) {
  if (s.tsp != f.font_tsp || s.isp != kGlyphIsp || !four_vertices_in_list(list, s)) return 0;
  const Vertex& p0 = list.vertices[s.first];
  const Vertex& p3 = list.vertices[s.first + 3];
  const float size = float(f.texture_size);
  // The comparisons are written as !(...) so that a NaN coordinate is rejected too.
  if (!(p0.z >= 1)) return 0;
  if (!(p0.u >= 0 && p0.u < 1 && p0.v >= 0 && p0.v < 1)) return 0;
  if (!(std::fabs((p3.v - p0.v) * size - float(f.cell_height - 1)) < 0.05f)) return 0;
  // Rounds to whole texels, and the corner must fall on a cell boundary. In the small font u =
  // 17/256 gives texel 17, which is column 1.
  const uint32_t cu = uint32_t(p0.u * size + 0.5f), cv = uint32_t(p0.v * size + 0.5f);
  if (cu % f.cell_width || cv % f.cell_height) return 0;
  const uint32_t column = cu / f.cell_width, row = cv / f.cell_height;
  if (column >= f.columns || row >= f.rows) return 0;
  // Cells are numbered down the columns: with 9 rows, column 1, row 1 is cell 10. The same
  // numbering is undone in draw_text.
  const uint8_t ch = f.char_of_cell[row + column * f.rows];
  if (!(std::fabs((p3.u - p0.u) * size - float(f.width_of_char[ch] + 1)) < 0.05f)) return 0;
  return ch;
}

// Until the first two cells read '0' and '1' and the first width is set, the maps are taken as not
// loaded; `learned` stays false and a later glyph strip tries again.
void learn_maps(FontAtlas& f, vorda::Memory& m) {
  if (m.read8(f.glyph_map_address) != '0' || m.read8(f.glyph_map_address + 1) != '1' ||
      m.read8(f.width_map_address) == 0)
    return;
  for (uint32_t j = 0; j < f.columns * f.rows; ++j) {
    const uint8_t g = m.read8(f.glyph_map_address + j);
    // The first cell found for a character is the one kept.
    if (g == 0 || f.width_of_char[g] != 0) continue;
    const uint8_t w = m.read8(f.width_map_address + j);
    // A glyph quad is one texel wider than the character, so w must be below the cell width to
    // stay inside its cell.
    if (w != 0 && w < f.cell_width) {
      f.cell_of_char[g] = uint8_t(j);
      f.width_of_char[g] = w;
      f.char_of_cell[j] = g;
    }
  }
  f.learned = f.width_of_char['0'] != 0;
}

// The four vertices must already be at the end of the list; the strip is pointed at them.
void add_to_list(DisplayList& list, const Strip& templ, float z) {
  Strip s = templ;
  s.first = uint32_t(list.vertices.size() - 4);
  s.count = 4;
  list.strips[vorda::render::kTranslucent].push_back(s);
  if (!list.depth.any || list.depth.max < z) list.depth.extend(z);
  ++list.stats.strips_closed;
}

}  // namespace

void attach_memory(vorda::Memory* memory) { fonts.reset(memory); }
FontAtlas& font_a() { return fonts.a; }
FontAtlas& font_b() { return fonts.b; }

bool learn_fonts(DisplayList& list) {
  // Templates are dropped on every call, so they always come from the list at hand, and
  // fonts_ready reports on the latest one.
  fonts.a.strip_template = fonts.b.strip_template = empty_strip();
  if (!fonts.memory) return false;
  for (const Strip& s : list.strips[vorda::render::kTranslucent]) {
    FontAtlas* f = font_of(s.tsp);
    if (!f || captured(*f) || s.isp != kGlyphIsp) continue;
    if (!f->learned) {
      learn_maps(*f, *fonts.memory);
      if (!f->learned) continue;
    }
    if (s.count == 4 && game_glyph(list, s, *f) != 0) f->strip_template = s;
    if (captured(fonts.a) && captured(fonts.b)) return true;
  }
  return false;
}

bool fonts_ready() { return captured(fonts.a) && captured(fonts.b); }

uint8_t glyph_at(const DisplayList& list, const Strip& strip) {
  const FontAtlas* f = font_of(strip.tsp);
  if (!f || !captured(*f) || strip.tcw != f->strip_template.tcw) return 0;
  return game_glyph(list, strip, *f);
}

// One walk both measures and draws: with a null list only the pen moves, so text_width agrees with
// the drawn text. The small font at size 18 has g = 1, so a character 8 texels wide advances 8
// units and is drawn 9 wide.
float draw_text(DisplayList* list, int style, std::string_view text, float x, float y, float size, uint32_t color) {
  const FontAtlas& f = style == kStyleSmall ? fonts.a : fonts.b;
  const bool capitals = style == kStyleTitle;
  const float g = size / float(f.cell_height + 1);
  const float e = style == kStyleTitle ? 0.42f * size : 0.0f;
  const float tex = float(f.texture_size);
  float pen = x;
  for (char raw : text) {
    uint8_t c = uint8_t(raw);
    if (capitals && c >= 'a' && c <= 'z') c = uint8_t(c - 'a' + 'A');
    uint32_t w = f.width_of_char[c];
    // An unknown character becomes '?'. Before the maps are learned that width is 0 as well.
    if (w == 0) c = '?', w = f.width_of_char['?'];
    if (list && captured(f) && !(c == ' ' && w != 0)) {
      const uint32_t cell = f.cell_of_char[c];
      const float u0 = float((cell / f.rows) * f.cell_width), v0 = float((cell % f.rows) * f.cell_height);
      const float right = pen + float(w + 1) * g;
      const float us[2] = {u0 / tex, (u0 + float(w) + 1) / tex};
      const float vs[2] = {v0 / tex, (v0 + float(f.cell_height) - 1) / tex};
      const float xs[2] = {pen, right}, ys[2] = {y, y + size};
      // Bit 0 of `corner` picks left or right and bit 1 top or bottom, which gives strip order.
      for (int corner = 0; corner < 4; ++corner) {
        Vertex v;
        v.x = xs[corner & 1], v.y = ys[corner >> 1], v.z = 256;
        v.u = us[corner & 1], v.v = vs[corner >> 1];
        v.base = color, v.offset = 0;
        list->vertices.push_back(v);
      }
      add_to_list(*list, f.strip_template, 256);
    }
    pen += float(w) * g + e;
  }
  // The spacing after the last character is taken off; empty text has none, so it would otherwise
  // come out negative for titles.
  return text.empty() ? 0.0f : pen - x - e;
}

float text_width(int style, std::string_view text, float size) { return draw_text(nullptr, style, text, 0, 0, size, 0); }

void draw_label(DisplayList& list, int style, std::string_view text, float x, float y, float size, uint32_t color) {
  if (!(size > 0) || !captured(style == kStyleSmall ? fonts.a : fonts.b)) return;
  // The title's shadow is added first, offset down and right, with the text following at the same
  // z.
  if (style == kStyleTitle) draw_text(&list, kStyleTitle, text, x + 0.19f * size, y + 0.16f * size, size, 0xB3000000);
  draw_text(&list, style, text, x, y, size, color);
}

void retag_glyphs(DisplayList& list) {
  for (Strip& s : list.strips[vorda::render::kTranslucent]) {
    const FontAtlas* f = font_of(s.tsp);
    if (f && captured(*f) && s.tcw == f->strip_template.tcw && game_glyph(list, s, *f) != 0) {
      // Keeps the low byte and replaces the rest: 0x2C9024ED becomes 0x949024ED and 0x949004F6
      // becomes 0x949024F6, the words enhance_known_texture looks for.
      s.tsp = (s.tsp & 0xFF) | 0x949024C0;
      continue;
    }
    if (!captured(fonts.b) || s.tsp != fonts.b.font_tsp || s.isp != kGlyphIsp || !four_vertices_in_list(list, s))
      continue;
    const Vertex& p0 = list.vertices[s.first];
    const Vertex& p3 = list.vertices[s.first + 3];
    // Also catches large-font quads that are not single glyphs: 512 units wide, spanning the full
    // texture width and a twelfth of its height. Setting this bit gives them the same 0x949024F6,
    // so they use the same texture word as the glyphs.
    if (p0.z >= 1 && p0.u == 0 && p3.u == 1 && p3.x - p0.x == 512 && std::fabs((p3.v - p0.v) * 12 - 1) < 0.001f)
      s.tsp |= 0x2000;
  }
}

}  // namespace bkdc::type

namespace bkdc {

// `fonts` is defined earlier in this same source, so it is already constructed when the
// initialiser below passes its address on.
void register_fonts() { register_extension(&type::fonts, ExtensionSlot::fonts); }

namespace {
// The Fonts extension joins the shell's registry before main runs.
const bool fonts_registered = (register_fonts(), true);
}  // namespace

}  // namespace bkdc
